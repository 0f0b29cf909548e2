#pragma once
// Signals read as data rather than handled where they land: the signals named are blocked in the
// thread that creates the watch, and so in every thread started after it, and are read from a
// descriptor, by a thread of the watch's own (SignalWatch) or by an event loop (SignalFd::Fd).
// No thread is ever interrupted by them: a transfer's reads and writes never see EINTR, and
// nothing runs in a signal handler.
//
// Thread contract: create on the program's main thread before it starts any other thread (a
// thread started before keeps the signals unblocked, and they may land there with their default
// action); destroy on the same thread. Take reads on one thread at a time.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "platform/Descriptor.h"

namespace brenvo::platform {

// A closed pipe or socket then fails the write that met it with EPIPE, which its writer handles,
// instead of ending the program.
void IgnoreBrokenPipe();

// The signals that ask a program to end: both faces take them as a request (the window as a
// close, the command line as the end of its run), which a printer in its loader holds.
std::vector<int> EndSignals();
// The signals read as data in either face: the ends, and the terminal's stop (SIGTSTP), which
// is held as they are while a printer sits in its loader and passed on otherwise.
std::vector<int> HeldSignals();
// A signal as the user knows it, in Portuguese: "interrupção (Ctrl-C)".
std::string SignalText(int signal);

// Stops the whole program as the terminal's SIGTSTP would have, and returns once the program is
// continued (at once where the system drops such a stop, as for a program no shell can continue).
// For a SIGTSTP read as data: call it on a thread that has SIGTSTP blocked, as every thread has
// under a SignalFd that reads it.
void StopAsTheTerminalAsked();

// The terminal's other ways to stop a program, which would freeze a transfer as surely as a kill
// ends it: a program in the background that reads its terminal (SIGTTIN) or writes to it while
// the terminal says so (SIGTTOU). While anything holds them they are ignored: the read fails and
// the write goes through, and the transfer goes on. They stop the program as usual otherwise, so
// that a question asked in the background waits for the technician to bring it back.
//
// Thread contract: any thread; one object per program, created before any hold.
class TerminalStops {
public:
    TerminalStops() = default;
    // A hold still taken is let go, so the actions are as they were found.
    ~TerminalStops();
    TerminalStops(const TerminalStops&) = delete;
    TerminalStops& operator=(const TerminalStops&) = delete;

    // Each Hold is let go by one Release; the first ignores the stops, the last puts back the
    // actions that the first found.
    void Hold();
    void Release();
    bool Held() const;

private:
    mutable std::mutex lock_;
    int holds_ = 0;
    struct sigaction readFound_ {};
    struct sigaction writeFound_ {};
};

class SignalFd {
public:
    explicit SignalFd(const std::vector<int>& wanted);
    // Unblocks the signals again once none is pending.
    ~SignalFd();
    SignalFd(const SignalFd&) = delete;
    SignalFd& operator=(const SignalFd&) = delete;

    // Readable while a signal is pending; -1 when none could be made (the signals then keep
    // their usual actions).
    int Fd() const { return fd_.Get(); }
    // One pending signal, without waiting; nothing when none is.
    std::optional<int> Take();

private:
    // Made before the descriptor, which blocks the signals for its life.
    sigset_t previous_{};
    Descriptor fd_;
};

class SignalWatch {
public:
    using Handler = std::function<void(int signal)>;
    // `handler` is called on the watch's thread, once for each signal that arrives.
    SignalWatch(const std::vector<int>& wanted, Handler handler);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void Run();

    SignalFd signals_;
    Handler handler_;
    Descriptor stop_;  // an eventfd, written when the watch ends
    std::thread thread_;
};

}  // namespace brenvo::platform
