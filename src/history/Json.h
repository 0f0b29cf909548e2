#pragma once
// The little JSON the program writes: quoted strings that any reader accepts, and one writer of
// objects for every line it prints or records (the record's lines, --json's objects, the port
// list's), so that each key is spelled and each value escaped alike.
//
// Thread contract: functions of their arguments, and a JsonObject used by one thread at a time.

#include <cstdint>
#include <optional>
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

// One JSON object on one line, its members in the order they are added. A value that is not
// known (an empty optional) is written null.
class JsonObject {
public:
    JsonObject& Text(std::string_view key, std::string_view value);
    JsonObject& TextOrNull(std::string_view key, const std::optional<std::string>& value);
    JsonObject& Number(std::string_view key, std::optional<std::int64_t> value);
    JsonObject& Bool(std::string_view key, std::optional<bool> value);
    // A value already written as JSON: a number in a format of its own, or an object.
    JsonObject& Json(std::string_view key, std::string_view json);
    JsonObject& Null(std::string_view key) { return Json(key, "null"); }

    // The object, without a line break.
    std::string Written() const { return "{" + members_ + "}"; }

private:
    std::string members_;
};

}  // namespace brenvo::history
