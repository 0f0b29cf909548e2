// The terminal's text sanitiser and its column layout, against any bytes from outside (a
// printer's version, a device name, a peer's words).
//
// Input: one byte that picks the line-break mode and the width, then the text (at most 4 KiB).
// Holds: no crash; the safe text is valid UTF-8 and holds no control, line break (but LF where
// breaks are kept) or bidirectional control; undoing its \\ and \xNN gives the input back, byte
// for byte; and the text fitted or shortened to a width is no wider than it, fitting keeps a start
// of the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzText.h"
#include "platform/SafeText.h"

namespace {

using namespace brenvo::platform;
using brenvo::fuzz::HexDigit;
using brenvo::fuzz::ReadUtf8;

// Past this the checks only repeat themselves; the cap keeps each run short.
constexpr std::size_t kMaxText = 4096;

// The bytes that `safe` stands for; a backslash that starts neither \\ nor \xNN breaks the
// invariant, since it would make the text ambiguous.
std::string Unescape(std::string_view safe)
{
    std::string out;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        if (safe[i] != '\\') {
            out.push_back(safe[i]);
            continue;
        }
        FUZZ_CHECK(i + 1 < safe.size());
        if (safe[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        FUZZ_CHECK(safe[i + 1] == 'x' && i + 3 < safe.size());
        const int high = HexDigit(safe[i + 2]);
        const int low = HexDigit(safe[i + 3]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
    }
    return out;
}

void CheckSafe(std::string_view safe, LineBreaks breaks)
{
    for (std::size_t at = 0; at < safe.size();) {
        const auto c = ReadUtf8(safe, at);
        FUZZ_CHECK(c.has_value());
        const bool keptBreak = breaks == LineBreaks::Keep && c->value == '\n';
        FUZZ_CHECK(keptBreak || !brenvo::fuzz::IsLineBreakOrControl(c->value));
        at += c->length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    brenvo::fuzz::FuzzInput input(data, size);
    const std::uint8_t pick = input.Byte();
    const auto bytes = input.Take(kMaxText);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t width = pick >> 1;

    for (const LineBreaks breaks : {LineBreaks::Escape, LineBreaks::Keep}) {
        const std::string safe = TerminalSafe(text, breaks);
        CheckSafe(safe, breaks);
        FUZZ_CHECK(Unescape(safe) == text);
    }

    const std::string safe =
        TerminalSafe(text, (pick & 1) != 0 ? LineBreaks::Keep : LineBreaks::Escape);
    const std::string fitted = FitColumns(safe, width);
    FUZZ_CHECK(safe.starts_with(fitted));
    FUZZ_CHECK(DisplayColumns(fitted) <= width);
    FUZZ_CHECK(brenvo::fuzz::IsValidUtf8(fitted));
    if (DisplayColumns(safe) <= width) {
        FUZZ_CHECK(fitted == safe);
    }
    const std::string shortened = ShortenMiddle(safe, width);
    FUZZ_CHECK(DisplayColumns(shortened) <= width);
    FUZZ_CHECK(brenvo::fuzz::IsValidUtf8(shortened));
    return 0;
}
