#pragma once
// What the command line writes to a terminal, judged as a terminal would take it.

#include <cstdint>
#include <regex>
#include <string>

#include "platform/SafeText.h"

namespace brenvo::testing {

// What a terminal would obey in `out`, or could not read as UTF-8 (a control character other
// than the line break, DEL, a C1 control, a byte of no valid sequence), once the progress board's
// own escapes (back up N lines, erase a line, erase below) are set aside: the first such byte
// with what precedes it, shown safely; empty when there is none.
inline std::string LiveByte(const std::string& out)
{
    static const std::regex kBoardEscapes("\033\\[([0-9]+F|2K|J)");
    const std::string text = std::regex_replace(out, kBoardEscapes, "");
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = platform::Utf8SequenceLength(text, i);
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const bool c1 =
            length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) < 0xA0;
        if (length == 0 || c1 || (lead < 0x20 && lead != '\n') || lead == 0x7F) {
            const std::size_t from = i > 40 ? i - 40 : 0;
            return platform::TerminalSafe(text.substr(from, i - from + 2));
        }
        i += length;
    }
    return {};
}

// The column at which the byte at `at` of a screen row is drawn: one for each character before it
// (the rows compared here hold no wide characters).
inline std::size_t ColumnOf(const std::string& row, std::size_t at)
{
    std::size_t column = 0;
    for (std::size_t i = 0; i < at && i < row.size(); ++i) {
        column += (static_cast<std::uint8_t>(row[i]) & 0xC0U) != 0x80U ? 1U : 0U;
    }
    return column;
}

// The column at which `cell` is drawn in `row`; npos when it is not there.
inline std::size_t CellColumn(const std::string& row, const std::string& cell)
{
    const std::size_t at = row.find(cell);
    return at == std::string::npos ? at : ColumnOf(row, at);
}

}  // namespace brenvo::testing
