#include "platform/SignalWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

namespace brenvo::platform {

namespace {

sigset_t SetOf(const std::vector<int>& wanted)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : wanted) {
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

void IgnoreBrokenPipe()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

std::vector<int> EndSignals()
{
    return {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
}

std::vector<int> HeldSignals()
{
    std::vector<int> held = EndSignals();
    held.push_back(SIGTSTP);
    return held;
}

std::string SignalText(int signal)
{
    switch (signal) {
        case SIGINT:
            return "interrupção (Ctrl-C)";
        case SIGTERM:
            return "pedido de término (SIGTERM)";
        case SIGHUP:
            return "terminal desconectado (SIGHUP)";
        case SIGQUIT:
            return "pedido de saída (SIGQUIT)";
        case SIGTSTP:
            return "suspensão (Ctrl-Z)";
        default:
            return "sinal " + std::to_string(signal);
    }
}

void StopAsTheTerminalAsked()
{
    // Sent to this thread alone and let in here alone, so that it meets its usual action, the
    // system's own rules included (no stop for a program that no shell could continue), while
    // every other thread keeps it blocked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t previous;
    ::pthread_kill(::pthread_self(), SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &stop, &previous);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TerminalStops::~TerminalStops()
{
    const std::lock_guard guard(lock_);
    if (holds_ > 0) {
        ::sigaction(SIGTTIN, &readFound_, nullptr);
        ::sigaction(SIGTTOU, &writeFound_, nullptr);
    }
}

void TerminalStops::Hold()
{
    const std::lock_guard guard(lock_);
    if (holds_++ > 0) {
        return;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTIN, &ignore, &readFound_);
    ::sigaction(SIGTTOU, &ignore, &writeFound_);
}

void TerminalStops::Release()
{
    const std::lock_guard guard(lock_);
    if (holds_ == 0 || --holds_ > 0) {
        return;
    }
    ::sigaction(SIGTTIN, &readFound_, nullptr);
    ::sigaction(SIGTTOU, &writeFound_, nullptr);
}

bool TerminalStops::Held() const
{
    const std::lock_guard guard(lock_);
    return holds_ > 0;
}

namespace {

// Blocks `set` in this thread, keeping the mask it had in `previous`; a descriptor that reads
// them, or -1 (and the mask as it was) when none can be made.
int BlockAndRead(const sigset_t& set, sigset_t& previous)
{
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) {
        sigemptyset(&previous);
        return -1;
    }
    const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        // Unread, a blocked signal would be lost: better its usual action.
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    return fd;
}

}  // namespace

SignalFd::SignalFd(const std::vector<int>& wanted) : fd_(BlockAndRead(SetOf(wanted), previous_)) {}

SignalFd::~SignalFd()
{
    if (fd_.Get() < 0) {
        return;
    }
    // One that came while nobody read any more is dropped here rather than delivered with its
    // usual action once unblocked: the program that held it is on its way out anyway.
    while (Take()) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<int> SignalFd::Take()
{
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t got = ::read(fd_.Get(), &info, sizeof info);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof info)) {
            return std::nullopt;
        }
        return static_cast<int>(info.ssi_signo);
    }
}

SignalWatch::SignalWatch(const std::vector<int>& wanted, Handler handler)
    : signals_(wanted),
      handler_(std::move(handler)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (signals_.Fd() >= 0 && stop_.Get() >= 0) {
        thread_ = std::thread([this] { Run(); });
    }
}

SignalWatch::~SignalWatch()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_.Get(), &one, sizeof one);
        thread_.join();
    }
}

void SignalWatch::Run()
{
    std::array<pollfd, 2> fds{pollfd{.fd = signals_.Fd(), .events = POLLIN, .revents = 0},
                              pollfd{.fd = stop_.Get(), .events = POLLIN, .revents = 0}};
    for (;;) {
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        while (const std::optional<int> signal = signals_.Take()) {
            handler_(*signal);
        }
    }
}

}  // namespace brenvo::platform
