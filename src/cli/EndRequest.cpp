/*
 * Coordinates a request to end the run with printers that must not be interrupted, and makes a
 * blocked keyboard read give way to it. Two mutexes divide the work: `lock_` guards the state,
 * `telling_` puts the calls to listeners in sequence, and where both are needed `telling_` is
 * taken first. Printers pass through EnterLoader and LeftLoader, while Request and Suspend read
 * the same map to decide what to tell. InputUntilEnd is one such listener and turns the telling
 * into a readable descriptor.
 */
#include "cli/EndRequest.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

namespace brenvo::cli {

// Gives back a hold still in place when printers never reported leaving, so that Hold and Release
// stay paired.
EndRequest::~EndRequest()
{
    const std::lock_guard<std::mutex> guard(lock_);
    if (stops_ != nullptr && !inLoader_.empty()) {
        stops_->Release();
    }
}

// With 30000 and 45000 left the result is 45000. A printer without an estimate counts as 0, which
// differs from nullopt: that means no printer is in its loader.
std::optional<platform::Millis> EndRequest::LongestLeft() const
{
    std::optional<platform::Millis> longest;
    // Under the lock: a printer that leaves its loader takes it first, so what an estimate
    // reads is still there.
    for (const auto& [port, left] : inLoader_) {
        longest = std::max(longest.value_or(0), left ? left() : 0);
    }
    return longest;
}

void EndRequest::Tell(int signal, std::optional<platform::Millis> longestLeft)
{
    // Copied so that the listeners run without `lock_` and may call Requested or EnterLoader. They
    // must not call Request, Suspend, OnRequest or Forget, which take the `telling_` mutex this
    // thread already holds.
    std::vector<Told> told;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [listener, tell] : told_) {
            told.push_back(tell);
        }
    }
    for (const Told& tell : told) {
        tell(signal, longestLeft);
    }
}

void EndRequest::Request(int signal)
{
    const std::lock_guard<std::mutex> telling(telling_);
    std::optional<platform::Millis> longestLeft;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (requested_) {
            return;
        }
        // Set under the same lock EnterLoader checks: a printer is either already in the map and
        // counted in the estimate, or is refused entry.
        requested_ = signal;
        longestLeft = LongestLeft();
    }
    Tell(signal, longestLeft);
}

void EndRequest::Suspend(int signal, const std::function<void()>& stop)
{
    const std::lock_guard<std::mutex> telling(telling_);
    std::optional<platform::Millis> longestLeft;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (inLoader_.empty()) {
            // Under the lock, so that no printer enters its loader on its way to the stop: the
            // whole program stops here and goes on from here once continued.
            if (stop) {
                stop();
            }
            return;
        }
        if (stopTold_) {
            return;
        }
        // Not reset when the loaders empty, so later held stops are dropped silently for the life
        // of this object.
        stopTold_ = true;
        longestLeft = LongestLeft();
    }
    Tell(signal, longestLeft);
}

std::optional<int> EndRequest::Requested() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return requested_;
}

// Test and registration share one lock, leaving no gap for a request between them. Entering the
// same port again replaces its estimate.
bool EndRequest::EnterLoader(const std::string& port, TimeLeft timeLeft)
{
    const std::lock_guard<std::mutex> guard(lock_);
    if (requested_) {
        return false;
    }
    if (stops_ != nullptr && inLoader_.empty()) {
        stops_->Hold();
    }
    inLoader_[port] = std::move(timeLeft);
    anyEntered_ = true;
    return true;
}

void EndRequest::LeftLoader(const std::string& port)
{
    const std::lock_guard<std::mutex> guard(lock_);
    // Only a port that was registered can trigger the release, so a repeated call does nothing.
    // With two printers, Hold comes at the first entry and Release at the second leaving.
    if (inLoader_.erase(port) > 0 && inLoader_.empty() && stops_ != nullptr) {
        stops_->Release();
    }
}

bool EndRequest::AnyEnteredLoader() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return anyEntered_;
}

std::size_t EndRequest::OnRequest(Told told)
{
    // Keeps a request from being told between registration and the check below, so a listener
    // hears of it exactly once, from Tell or from here.
    const std::lock_guard<std::mutex> telling(telling_);
    std::optional<int> already;
    std::size_t listener = 0;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        listener = nextListener_++;
        told_.emplace(listener, told);
        already = requested_;
    }
    if (already) {
        told(*already, std::nullopt);
    }
    return listener;
}

void EndRequest::Forget(std::size_t listener)
{
    const std::lock_guard<std::mutex> telling(telling_);
    const std::lock_guard<std::mutex> guard(lock_);
    told_.erase(listener);
}

// The listener captures the shared descriptor, not this object, and is never forgotten. If the end
// was already requested, it runs during construction.
InputUntilEnd::InputUntilEnd(int fd, EndRequest& end)
    : fd_(fd),
      wake_(std::make_shared<platform::Descriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)))
{
    end.OnRequest([wake = wake_](int signal, std::optional<platform::Millis>) {
        // A stop held for a printer in its loader ends nothing.
        if (signal == SIGTSTP) {
            return;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake->Get(), &one, sizeof one);
    });
}

InputUntilEnd::int_type InputUntilEnd::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    std::array<pollfd, 2> fds{pollfd{.fd = fd_, .events = POLLIN, .revents = 0},
                              pollfd{.fd = wake_->Get(), .events = POLLIN, .revents = 0}};
    for (;;) {
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Checked before the input, so a request wins over typed bytes still waiting. The eventfd
        // is never read back, so it stays readable and later calls end here too.
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
            return traits_type::eof();
        }
        // One byte at a time: what a question does not take stays for the next one.
        const ssize_t got = ::read(fd_, &byte_, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return traits_type::eof();
        }
        setg(&byte_, &byte_, &byte_ + 1);
        // to_int_type keeps a 0xFF byte as 255, distinct from eof.
        return traits_type::to_int_type(byte_);
    }
}

}  // namespace brenvo::cli
