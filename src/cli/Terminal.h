#pragma once
// The terminal that every printer's thread shares: its questions and messages, labelled with
// the port, and the progress of each transfer.
//
// Thread contract: every member may be called from any printer's thread; one lock keeps a
// question, a message or a redraw of the progress lines whole.

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageBox.h"

namespace brenvo::cli {

// The box's text as a terminal shows it: LF line breaks.
std::string TerminalText(const std::string& text);

// A duration as minutes and seconds, 2:05.
std::string MinutesSeconds(platform::Millis ms);

// What a typed answer means: Yes, No, the default (an empty line) or nothing (ask again).
std::optional<platform::MsgResult> ReadAnswer(const std::string& line,
                                              platform::MsgResult defaultButton);

struct TransferState {
    std::uint16_t sent = 0;  // blocks begun
    std::uint16_t all = 0;
    platform::Millis elapsed = 0;
    unsigned resends = 0;
    unsigned restarts = 0;
};

class Terminal {
public:
    // `redraw`: the output is a terminal, where the progress lines are redrawn in place;
    // otherwise a plain line is written at each tenth of an image.
    Terminal(std::istream& in, std::ostream& out, bool redraw, bool assumeYes);

    // A question (Yes/No) or a message (Ok) of one printer's update. A question is answered
    // from the input; closed input answers No, so that nothing starts on a guess.
    platform::MsgResult Show(const std::string& port, const platform::MessageBoxRequest& request);
    // One line about a printer.
    void Say(const std::string& port, const std::string& text);
    // True once a question met closed input.
    bool InputClosed();

    // The progress of one printer's transfer, each time it moves.
    void Progress(const std::string& port, const TransferState& state);
    // Plain text, such as the closing table.
    void Write(const std::string& text);

private:
    struct Row {
        std::string port;
        TransferState state;
        int tenthsShown = 0;
    };
    // Lock held. Whatever is written next starts below the progress lines, which are drawn
    // afresh after it.
    void LeaveBoard();
    void DrawBoard();

    std::mutex lock_;
    std::istream& in_;
    std::ostream& out_;
    bool redraw_;
    bool assumeYes_;
    bool inputClosed_ = false;
    std::vector<Row> rows_;
    int linesDrawn_ = 0;
};

}  // namespace brenvo::cli
