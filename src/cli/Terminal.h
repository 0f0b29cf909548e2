#pragma once
// The terminal that every printer's thread shares: its questions and messages, labelled with
// the port, and the progress of each transfer.
//
// Thread contract: every member may be called from any printer's thread; one lock keeps a
// question, a message or a redraw of the progress lines whole.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Messages.h"

namespace brenvo::cli {

// The box's text as a terminal shows it: LF line breaks.
std::string TerminalText(const std::string& text);

using platform::MinutesSeconds;

// What a typed answer means: Yes, No, the default (an empty line) or nothing (ask again).
std::optional<platform::MsgResult> ReadAnswer(const std::string& line,
                                              platform::MsgResult defaultButton);

// A terminal's window, in character cells.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};

// The window of the terminal `fd` writes to, read afresh at each call: the user may resize it
// while the progress lines are drawn. Nothing when `fd` is no terminal.
std::optional<TerminalSize> WindowSizeOf(int fd);

struct TransferState {
    std::uint16_t sent = 0;  // blocks begun
    std::uint16_t all = 0;
    platform::Millis elapsed = 0;
    unsigned resends = 0;
    unsigned restarts = 0;
};

// What the line (--line) shows of one port on its line of the board: what the port is doing,
// the printer on it, and how its printers have ended so far.
struct PortLine {
    std::string state;  // a few words: "aguardando impressora", "porta perdida: ..."
    // How long the port has been waiting, in whole minutes; nothing while it is not.
    std::optional<unsigned> waitingMinutes{};
    std::string printer{};  // model and version; empty when none is known
    unsigned updated = 0;
    unsigned upToDate = 0;
    unsigned failed = 0;
};

// An answer that the command line gives a question beforehand, and why: shown after the
// question in place of reading one.
struct GivenAnswer {
    platform::MsgResult answer;
    std::string why;  // such as "--yes", or "padrão; --reinstall responde Sim"
    // A dry run's guess at what a technician at the terminal answers, where the real run would
    // read the answer: with the input at its end there is nobody to give it, and the question
    // meets the closed input as the real run's would.
    bool assumed = false;
};

// Whether a read of `fd` now would find its end, told without reading from it and without
// waiting: /dev/null, a pipe or socket whose writer is gone and that holds nothing, a file read to
// its end, a descriptor that is not open. A terminal, or a pipe whose writer is still there, is
// not at its end even with nothing in it: a read would wait for what comes.
bool InputAtEnd(int fd);

class Terminal {
public:
    using WindowSize = std::function<std::optional<TerminalSize>()>;
    // Whether what stands behind the input stream is at its end (InputAtEnd of its descriptor),
    // told without reading or waiting.
    using InputEnd = std::function<bool()>;

    // `redraw`: the output is a terminal, where the progress lines are redrawn in place, fitted
    // to the window that `windowSize` reads at each redraw (80 by 24 when it cannot tell);
    // otherwise a plain line is written at each tenth of an image. Without `inputEnd` the input
    // is found closed only by a question that reads it.
    Terminal(std::istream& in, std::ostream& out, bool redraw, WindowSize windowSize = {},
             InputEnd inputEnd = {});

    // Every text below may carry a printer's or a peer's words: it is shown through
    // TerminalSafe, its line breaks kept.

    // A question (Yes/No) or a message (Ok) of one printer's update. A question takes `given`
    // when there is one (an assumed one only while the input is open), and is otherwise answered
    // from the input; closed input answers No, so that nothing starts on a guess, and
    // `closedInput`, when given, says whether it did so for this question.
    platform::MsgResult Show(const std::string& port, const platform::MessageBoxRequest& request,
                             const std::optional<GivenAnswer>& given = std::nullopt,
                             bool* closedInput = nullptr);
    // One line about a printer.
    void Say(const std::string& port, const std::string& text);
    // One of the program's own messages, about no printer in particular.
    void Tell(const std::string& text);
    // True once a question met closed input, read or found at its end.
    bool InputClosed();

    // The progress of one printer's transfer, each time it moves.
    void Progress(const std::string& port, const TransferState& state);
    // Text already made for a terminal, written as it is.
    void Write(const std::string& text);
    // A table (TableText), on a terminal fitted to its window.
    void WriteTable(const std::vector<std::vector<std::string>>& rows);

    // The line's board. From here on each port keeps one line of the board, with a line of
    // totals under them, and everything else is written above the board, which is drawn again
    // below it; `ports` get their lines in this order. Into a pipe or a file there is no board:
    // a port's state is written as a plain line each time it changes.
    void KeepLineBoard(const std::vector<std::string>& ports);
    // One port's line of the board: its state and counters; while its transfer goes, its
    // progress stands for its state.
    void ShowPort(const std::string& port, const PortLine& line);
    // The board stays as it was last drawn; what follows is written below it.
    void LeaveLineBoard();
    // One line of the log above the board, `port` between `before` and `after`: fitted to the
    // window by shortening the port in its middle, never broken.
    void LogLine(const std::string& before, const std::string& port, const std::string& after);

private:
    struct Row {
        std::string port;
        TransferState state;
        int tenthsShown = 0;
        std::optional<PortLine> line{};
    };
    // The line's board: a port's line and the totals, fitted to `width`.
    std::string PortLineText(const Row& row, std::size_t width) const;
    std::string TotalsText(std::size_t width) const;
    // Lock held. Whatever is written next starts below the progress lines, which are drawn
    // afresh after it.
    void LeaveBoard();
    // Lock held. The line's board again, below what was just written.
    void BackToTheBoard();
    void DrawBoard();
    // The board's lines for a window of `size`, each narrower than the window.
    std::vector<std::string> BoardLines(const TerminalSize& size) const;
    // The window as it is now, or as assumed when it cannot be read.
    TerminalSize Window() const;
    // How wide a line may be to stay on one line of the window; nothing when the output is no
    // terminal, where nothing is cut or broken.
    std::optional<std::size_t> LineWidth() const;
    // `safeText` (a message, already through TerminalSafe) broken at spaces to the window.
    std::string Fitted(const std::string& safeText) const;
    // Lock held. Whether a question that read the input now would find it closed; nothing is
    // read, and nothing waited for.
    bool InputEnded();

    std::mutex lock_;
    std::istream& in_;
    std::ostream& out_;
    bool redraw_;
    WindowSize windowSize_;
    InputEnd inputEnd_;
    bool inputClosed_ = false;
    std::vector<Row> rows_;
    bool lineBoard_ = false;  // KeepLineBoard
    int linesDrawn_ = 0;
    TerminalSize drawnSize_;  // the window the lines on screen were fitted to
};

// Rows of cells in columns padded to their widest cell, two spaces apart. Every cell is shown
// through TerminalSafe and measured in display columns, so that no cell can move another. With
// `width`, the first column's cells are shortened in their middle as far as the lines need to
// stay within it (down to a few columns); if that is not enough, the widest other column breaks
// its cells at spaces onto further lines of their row, down to its longest word. No other cell
// is cut, and a row that no break can narrow enough runs over.
std::string TableText(const std::vector<std::vector<std::string>>& rows,
                      std::optional<std::size_t> width = std::nullopt);

// `safeText` in lines of at most `width` display columns, broken at spaces; every line after the
// first starts with `indent` spaces, counted in its width. A word too long for a line has one
// of its own.
std::vector<std::string> WrapAtSpaces(const std::string& safeText, std::size_t width,
                                      std::size_t indent = 0);

}  // namespace brenvo::cli
