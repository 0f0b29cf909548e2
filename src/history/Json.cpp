/*
 * Builds JSON by appending to strings, with no tree in between. The typed member methods of
 * JsonObject all end in Json, which alone adds the comma, the quoted key and the colon; string
 * values pass through JsonQuoted first. Members gather without their braces, which Written puts
 * around a copy, so an object can still grow after being read out. Repeated keys are not looked
 * for.
 */
#include "history/Json.h"

#include <cstdint>

#include "platform/SafeText.h"

namespace brenvo::history {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// \uXXXX; every character escaped here lies in the Basic Multilingual Plane.
void AppendUnicodeEscape(std::string& out, char32_t c)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.append("\\u");
    // Takes four bits at a time from the top, so U+2028 gives 2, 0, 2, 8; bits above the lowest
    // sixteen would be dropped.
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(kHex[(c >> shift) & 0x0FU]);
    }
}

}  // namespace

std::string JsonQuoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Each path through the body advances i itself, by one byte or by a whole sequence.
    for (std::size_t i = 0; i < text.size();) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and miss the test
        // below.
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = platform::Utf8SequenceLength(text, i);
            if (length == 0) {
                out.append(kReplacement);
                // Skips just the bad byte, so a valid character right after it survives: FF 41
                // becomes U+FFFD and A.
                ++i;
                continue;
            }
            // JSON allows them raw, but a reader that splits its input into lines at NEL or at
            // the separators (as Python's splitlines does) would cut the object in two, and a
            // person shown the value would have it reordered or hidden.
            if (const char32_t decoded = platform::DecodeUtf8(text, i, length);
                platform::IsControlOrInvisible(decoded)) {
                AppendUnicodeEscape(out, decoded);
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (platform::IsControlOrInvisible(c)) {
                    AppendUnicodeEscape(out, c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

JsonObject& JsonObject::Json(std::string_view key, std::string_view json)
{
    // The comma precedes every member but the first, so none trails. The value is added unchecked
    // and must be complete JSON.
    if (!members_.empty()) {
        members_ += ',';
    }
    members_ += JsonQuoted(key);
    members_ += ':';
    members_ += json;
    return *this;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value)
{
    return Json(key, JsonQuoted(value));
}

JsonObject& JsonObject::TextOrNull(std::string_view key, const std::optional<std::string>& value)
{
    // A present but empty string is written as "", not null.
    return value ? Text(key, std::string_view(*value)) : Null(key);
}

JsonObject& JsonObject::Number(std::string_view key, std::optional<std::int64_t> value)
{
    return value ? Json(key, std::to_string(*value)) : Null(key);
}

JsonObject& JsonObject::Bool(std::string_view key, std::optional<bool> value)
{
    // The outer test asks whether a value exists, so a known false is not written as null.
    return value ? Json(key, *value ? "true" : "false") : Null(key);
}

}  // namespace brenvo::history
