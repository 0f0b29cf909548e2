#pragma once
// The simulator's console: the lines a person (or a test) types to switch the printer and to
// ask how it stands, and the reading of those lines from descriptors.

#include <functional>
#include <string>
#include <string_view>

#include "PrinterModel.h"

namespace brenvo::sim {

class Console {
public:
    using EventSink = std::function<void(std::string_view)>;

    Console(PrinterModel& printer, EventSink say);

    // Carries out one line: on, off, status, quit, or a fault started at once (flood [BYTES],
    // flap PERIOD [COUNT]); blanks around it do not count.
    // `clientConnected` completes the status line.
    void Handle(std::string_view line, bool clientConnected);
    bool QuitAsked() const { return quit_; }

private:
    void HandleFault(std::string_view line);

    PrinterModel& printer_;
    EventSink say_;
    bool quit_ = false;
};

// A descriptor read in whatever pieces arrive, handed on a whole line at a time.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    int Fd() const { return fd_; }
    // Reads what is there and passes on every line it completes; false once the descriptor
    // reached its end or failed, when it is to be read no more.
    bool Read(const std::function<void(std::string_view)>& onLine);

private:
    int fd_;
    std::string partial_;
};

}  // namespace brenvo::sim
