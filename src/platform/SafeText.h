#pragma once
// Text from outside the program (a printer's version and model, a device name from a ports
// entry, a network peer's words) shown on a terminal. A terminal obeys the control characters in
// what it is given: an ESC sequence can retitle the window, move the cursor or rewrite lines
// already shown, and the 8-bit controls (U+0080 to U+009F, and the lone bytes 0x80 to 0x9F that
// some terminals read the same way) do it in a single character. Such text is therefore passed
// through TerminalSafe wherever it is written for a person, and laid out by its display columns.
//
// Thread contract: pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvo::platform {

// The length of the valid UTF-8 sequence that starts at `at` (1 for an ASCII byte), or 0 when
// there is none there: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
// The character of the valid sequence of `length` bytes (Utf8SequenceLength's) at `at`.
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t length);

// A character that some reader obeys rather than shows, or that hides or reorders the text
// around it: C0, DEL, C1, NEL, the line and paragraph separators, the bidirectional controls
// and the zero-width characters. Those that ask for a new line are among them, so text without
// them stays on its line wherever it is read (a terminal, or a tool splitting lines).
bool IsControlOrInvisible(char32_t c);

enum class LineBreaks {
    Escape,  // a line break is shown as \x0a: the text stays on one line
    Keep,    // LF passes as the line break it is (a message of several lines)
};

// `text` made visible and inert on a terminal: every control character (C0, DEL, C1), every
// character that reorders or hides text (bidirectional overrides, zero-width characters), and
// every byte that is not part of valid UTF-8 is written as \xNN, one per byte; a backslash is
// written \\ so that no \xNN is ambiguous. Everything else, UTF-8 included, passes as it is.
std::string TerminalSafe(std::string_view text, LineBreaks breaks = LineBreaks::Escape);

// The columns a terminal gives to text that TerminalSafe returned: one for most characters, two
// for wide East Asian ones and emoji, none for combining marks. A line break counts nothing.
std::size_t DisplayColumns(std::string_view safeText);

// The longest start of safe text that takes at most `columns`.
std::string FitColumns(std::string_view safeText, std::size_t columns);

// Safe text in at most `columns`: as it is when it fits, otherwise its start and its end around
// an ellipsis, so that the end that tells ports apart (an adapter's serial number, a network
// port) is kept.
std::string ShortenMiddle(std::string_view safeText, std::size_t columns);

}  // namespace brenvo::platform
