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
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = platform::Utf8SequenceLength(text, i);
            if (length == 0) {
                out.append(kReplacement);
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

}  // namespace brenvo::history
