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
#include <optional>
#include <thread>
#include <vector>

#include <signal.h>

#include "platform/Descriptor.h"

namespace brenvo::platform {

// A closed pipe or socket then fails the write that met it with EPIPE, which its writer handles,
// instead of ending the program.
void IgnoreBrokenPipe();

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
