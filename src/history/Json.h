#pragma once
// The little JSON a record line needs: quoted strings that any reader accepts.

#include <string>
#include <string_view>

namespace brenvo::history {

// `text` as a JSON string with its quotes. Quotes, backslashes, and every character that a reader
// may take as a line break or a control or that reorders or hides text (C0, DEL, C1, NEL, U+2028,
// U+2029, the bidirectional controls, the zero-width characters) are escaped as \uXXXX; other
// valid UTF-8 passes through as it is, and every byte that is not part of a valid UTF-8 sequence
// becomes U+FFFD, so that a printer's or a device's odd bytes never break the line or the reader
// that splits a stream into lines.
std::string JsonQuoted(std::string_view text);

}  // namespace brenvo::history
