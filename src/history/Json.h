#pragma once
// The little JSON a record line needs: quoted strings that any reader accepts.

#include <string>
#include <string_view>

namespace brenvo::history {

// `text` as a JSON string with its quotes. Quotes, backslashes and control characters are
// escaped; valid UTF-8 passes through as it is, and every byte that is not part of a valid UTF-8
// sequence becomes U+FFFD, so that a printer's or a device's odd bytes never break the line.
std::string JsonQuoted(std::string_view text);

}  // namespace brenvo::history
