// The JSON writer's strings, against any bytes that a record line may carry (a printer's
// version and model, a port's name, a message with a peer's words in it).
//
// Input: the text (at most 4 KiB).
// Holds: no crash; the quoted string is one JSON string that a strict reader takes back to the
// text, every byte outside valid UTF-8 read as U+FFFD; and it holds no raw line break of any
// kind (LF, CR, NEL, U+2028, U+2029) nor any other control, so that a record stays one line for
// every reader that splits lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzText.h"
#include "history/Json.h"

namespace {

using brenvo::fuzz::AppendUtf8;
using brenvo::fuzz::ReadUtf8;

// Past this the checks only repeat themselves; the cap keeps each run short.
constexpr std::size_t kMaxText = 4096;

std::optional<char32_t> ReadHex4(std::string_view text, std::size_t at)
{
    if (text.size() - at < 4) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = brenvo::fuzz::HexDigit(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

// One JSON string (RFC 8259) and nothing else, as a strict reader takes it; nothing when a
// reader may refuse it.
std::optional<std::string> ParseJsonString(std::string_view json)
{
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
        return std::nullopt;
    }
    const std::string_view body = json.substr(1, json.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < body.size();) {
        const char c = body[i];
        if (c == '"') {
            return std::nullopt;
        }
        if (c != '\\') {
            const auto raw = ReadUtf8(body, i);
            if (!raw || raw->value < 0x20) {
                return std::nullopt;
            }
            out.append(body.substr(i, raw->length));
            i += raw->length;
            continue;
        }
        if (i + 1 >= body.size()) {
            return std::nullopt;
        }
        const char escape = body[i + 1];
        i += 2;
        switch (escape) {
            case '"':
                out.push_back('"');
                continue;
            case '\\':
                out.push_back('\\');
                continue;
            case '/':
                out.push_back('/');
                continue;
            case 'b':
                out.push_back('\b');
                continue;
            case 'f':
                out.push_back('\f');
                continue;
            case 'n':
                out.push_back('\n');
                continue;
            case 'r':
                out.push_back('\r');
                continue;
            case 't':
                out.push_back('\t');
                continue;
            case 'u':
                break;
            default:
                return std::nullopt;
        }
        auto unit = ReadHex4(body, i);
        if (!unit) {
            return std::nullopt;
        }
        i += 4;
        char32_t value = *unit;
        if (value >= 0xDC00 && value <= 0xDFFF) {
            return std::nullopt;
        }
        if (value >= 0xD800 && value <= 0xDBFF) {
            if (body.substr(i, 2) != "\\u") {
                return std::nullopt;
            }
            const auto low = ReadHex4(body, i + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return std::nullopt;
            }
            value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
        }
        AppendUtf8(out, value);
    }
    return out;
}

// The text as the writer promises to keep it: valid UTF-8 as it is, every other byte U+FFFD.
std::string Expected(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (const auto c = ReadUtf8(text, i)) {
            out.append(text.substr(i, c->length));
            i += c->length;
        } else {
            AppendUtf8(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    brenvo::fuzz::FuzzInput input(data, size);
    const auto bytes = input.Take(kMaxText);
    const std::string text(bytes.begin(), bytes.end());

    const std::string json = brenvo::history::JsonQuoted(text);
    const auto back = ParseJsonString(json);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == Expected(text));
    // The reader above already refuses raw C0; what is left is to see that nothing a reader may
    // split lines at, or that would reorder what a person is shown, went through raw.
    for (std::size_t at = 0; at < json.size();) {
        const auto c = ReadUtf8(json, at);
        FUZZ_CHECK(c.has_value());
        FUZZ_CHECK(!brenvo::fuzz::IsLineBreakOrControl(c->value));
        at += c->length;
    }
    return 0;
}
