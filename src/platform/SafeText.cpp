#include "platform/SafeText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace brenvo::platform {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Characters that a terminal draws nowhere but that reorder, join or hide the text around them:
// a printer's version could otherwise show as another version.
constexpr std::array<Range, 8> kInvisible{{
    {0x061C, 0x061C},  // Arabic letter mark
    {0x180E, 0x180E},  // Mongolian vowel separator
    {0x200B, 0x200F},  // zero-width space, joiners, directional marks
    {0x2028, 0x202E},  // line and paragraph separators, directional embeddings and overrides
    {0x2060, 0x2064},  // word joiner, invisible operators
    {0x2066, 0x2069},  // directional isolates
    {0xFEFF, 0xFEFF},  // zero-width no-break space
    {0xFFF9, 0xFFFB},  // interlinear annotation
}};

// Combining marks, drawn over the character before them.
constexpr std::array<Range, 13> kZeroWidth{{
    {0x0300, 0x036F},
    {0x0483, 0x0489},
    {0x0591, 0x05BD},
    {0x0610, 0x061A},
    {0x064B, 0x065F},
    {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},
}};

// Wide and fullwidth characters, two columns each. Counting a narrow one as wide only leaves a
// column unused; counting a wide one as narrow would let a line wrap, so the emoji planes are
// taken whole.
constexpr std::array<Range, 17> kWide{{
    {0x1100, 0x115F},
    {0x231A, 0x231B},
    {0x2329, 0x232A},
    {0x23E9, 0x23EC},
    {0x2E80, 0x303E},
    {0x3041, 0x33FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},
    {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F000, 0x1FAFF},
    {0x20000, 0x3FFFD},
}};

template <std::size_t N>
bool In(const std::array<Range, N>& ranges, char32_t c)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [c](const Range& range) { return c >= range.first && c <= range.last; });
}

}  // namespace

char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t length)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    if (length == 1) {
        return byte(0);
    }
    static constexpr std::array<std::uint8_t, 5> kLeadBits{0, 0, 0x1F, 0x0F, 0x07};
    char32_t c = byte(0) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        c = (c << 6) | (byte(i) & 0x3FU);
    }
    return c;
}

bool IsControlOrInvisible(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    return control || In(kInvisible, c);
}

namespace {

void AppendEscaped(std::string& out, std::uint8_t byte)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

struct Glyph {
    std::size_t at;
    std::size_t length;
    std::size_t columns;
};

// Safe text as its characters; a byte that is no valid sequence (text that did not go through
// TerminalSafe) counts as one column.
std::vector<Glyph> Glyphs(std::string_view text)
{
    std::vector<Glyph> glyphs;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(text, i), 1);
        const char32_t c = DecodeUtf8(text, i, length);
        std::size_t columns = 1;
        if (c == '\n' || In(kZeroWidth, c)) {
            columns = 0;
        } else if (In(kWide, c)) {
            columns = 2;
        }
        glyphs.push_back({i, length, columns});
        i += length;
    }
    return glyphs;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const auto continuation = [&](std::size_t i) {
        return at + i < text.size() && (byte(i) & 0xC0) == 0x80;
    };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        const bool overlong = lead == 0xE0 && byte(1) < 0xA0;
        const bool surrogate = lead == 0xED && byte(1) >= 0xA0;
        return overlong || surrogate ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        const bool overlong = lead == 0xF0 && byte(1) < 0x90;
        const bool tooHigh = lead == 0xF4 && byte(1) >= 0x90;
        return overlong || tooHigh ? 0 : 4;
    }
    return 0;
}

std::string TerminalSafe(std::string_view text, LineBreaks breaks)
{
    std::string out;
    out.reserve(text.size());
    const char* const bytes = text.data();
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII, nearly all of any log or trace line, goes through a run at a time:
        // looked up character by character, a simulator's log of a flooding client cost more
        // than all else it did.
        std::size_t plain = i;
        while (plain < text.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7F &&
               bytes[plain] != '\\') {
            ++plain;
        }
        if (plain > i) {
            out.append(bytes + i, plain - i);
            i = plain;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            AppendEscaped(out, static_cast<std::uint8_t>(text[i]));
            ++i;
            continue;
        }
        const char32_t c = DecodeUtf8(text, i, length);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n' && breaks == LineBreaks::Keep) {
            out += '\n';
        } else if (IsControlOrInvisible(c)) {
            for (std::size_t k = 0; k < length; ++k) {
                AppendEscaped(out, static_cast<std::uint8_t>(text[i + k]));
            }
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::size_t DisplayColumns(std::string_view safeText)
{
    std::size_t columns = 0;
    for (const Glyph& glyph : Glyphs(safeText)) {
        columns += glyph.columns;
    }
    return columns;
}

std::string FitColumns(std::string_view safeText, std::size_t columns)
{
    std::size_t used = 0;
    std::size_t end = 0;
    for (const Glyph& glyph : Glyphs(safeText)) {
        if (used + glyph.columns > columns) {
            break;
        }
        used += glyph.columns;
        end = glyph.at + glyph.length;
    }
    return std::string(safeText.substr(0, end));
}

std::string ShortenMiddle(std::string_view safeText, std::size_t columns)
{
    static constexpr std::string_view kEllipsis = "\u2026";
    const std::vector<Glyph> glyphs = Glyphs(safeText);
    std::size_t all = 0;
    for (const Glyph& glyph : glyphs) {
        all += glyph.columns;
    }
    if (all <= columns) {
        return std::string(safeText);
    }
    if (columns == 0) {
        return {};
    }
    const std::size_t headColumns = (columns - 1) / 2;
    std::string head = FitColumns(safeText, headColumns);
    // The end, taken backwards as far as it fits in what the start and the ellipsis leave.
    const std::size_t tailColumns = columns - 1 - DisplayColumns(head);
    std::size_t used = 0;
    std::size_t first = glyphs.size();
    while (first > 0 && used + glyphs[first - 1].columns <= tailColumns) {
        used += glyphs[first - 1].columns;
        --first;
    }
    // A combining mark whose character was cut off has nothing to sit on.
    while (first < glyphs.size() && glyphs[first].columns == 0) {
        ++first;
    }
    const std::size_t tailAt = first < glyphs.size() ? glyphs[first].at : safeText.size();
    return head + std::string(kEllipsis) + std::string(safeText.substr(tailAt));
}

}  // namespace brenvo::platform
