#pragma once
// A request to end the run (an interrupt, a hang-up, a termination) weighed against the printers
// that sit in their loaders. A printer between its loader entry and the end of its transfer is
// left without firmware if its transfer stops, so nothing ends it: the request keeps every other
// printer out of its loader, cuts every other wait short, and the run ends once the last transfer
// has.
//
// A stop asked by the terminal (Ctrl-Z) is weighed the same way: held, and told once, while a
// printer sits in its loader; passed on otherwise.
//
// Thread contract: every member may be called from any thread, the signal's thread and every
// printer's thread alike; the functions it is given are called without its lock held, on the
// thread that made the request (but the stop that Suspend passes on, which runs under it).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/SignalWatch.h"

namespace brenvo::cli {

using platform::SignalText;

class EndRequest {
public:
    // How long a printer in its loader still needs, as its run estimates it now; called with
    // the request's lock held, so it must not call back.
    using TimeLeft = std::function<platform::Millis()>;
    // Told once, of the first request: the signal, and how long the printers in their loaders
    // still need at most (nothing when none is in its loader). Told as well, once, of the first
    // stop held (SIGTSTP), with how long they still need.
    using Told = std::function<void(int signal, std::optional<platform::Millis> longestLeft)>;

    // `stops`, when given, is held from the first printer's loader entry to the last one's
    // leaving, so that the terminal cannot stop the program meanwhile either.
    explicit EndRequest(platform::TerminalStops* stops = nullptr) : stops_(stops) {}
    ~EndRequest();
    EndRequest(const EndRequest&) = delete;
    EndRequest& operator=(const EndRequest&) = delete;

    // Asks the run to end, because of `signal`. Only the first request counts; the others are
    // held as it is.
    void Request(int signal);
    // The terminal asks the program to stop (`signal`, SIGTSTP): held while any printer sits in
    // its loader, the first such stop told to the listeners; otherwise `stop` is carried out at
    // once, with no printer let into its loader until it has returned.
    void Suspend(int signal, const std::function<void()>& stop);
    // The signal of the first request; nothing while none came.
    std::optional<int> Requested() const;

    // A printer's last step before its loader entry: false once the end was requested, and then
    // the printer must stay out of its loader. True counts the printer in its loader until
    // LeftLoader(`port`), so that a request in between is held for it.
    bool EnterLoader(const std::string& port, TimeLeft timeLeft);
    void LeftLoader(const std::string& port);
    // Whether any printer of the run entered its loader: a run that a request ended before that
    // exits as the signal would have ended it.
    bool AnyEnteredLoader() const;

    // Told of the first request (a request that came already is told at once), until Forget
    // with what this returned; Forget waits for a telling under way.
    std::size_t OnRequest(Told told);
    void Forget(std::size_t listener);

private:
    // How long the printers in their loaders still need at most; nothing when none is. Under
    // the lock.
    std::optional<platform::Millis> LongestLeft() const;
    // Tells every listener, without the lock, holding `telling_`.
    void Tell(int signal, std::optional<platform::Millis> longestLeft);

    platform::TerminalStops* stops_;
    mutable std::mutex lock_;
    std::optional<int> requested_;
    std::map<std::string, TimeLeft> inLoader_;
    bool anyEntered_ = false;
    bool stopTold_ = false;
    std::map<std::size_t, Told> told_;
    std::size_t nextListener_ = 0;
    // Held while the listeners are told, so that one that is forgotten is told no more.
    std::mutex telling_;
};

// The input of a terminal that a request to end closes: a question that waits on the keyboard
// is answered as closed input is (No), at once, and every later read finds the input closed.
// Reads the file descriptor itself, so that nothing reads ahead of what a question takes.
class InputUntilEnd final : public std::streambuf {
public:
    // `fd` stays open and is not closed here; the request is followed from here on.
    InputUntilEnd(int fd, EndRequest& end);
    InputUntilEnd(const InputUntilEnd&) = delete;
    InputUntilEnd& operator=(const InputUntilEnd&) = delete;

protected:
    int_type underflow() override;

private:
    int fd_;
    // An eventfd, written when the end is requested; shared with the request, which may come
    // after this input is gone.
    std::shared_ptr<platform::Descriptor> wake_;
    char byte_ = 0;
};

// The exit status of a run that `signal` ended before any printer entered its loader, as a
// shell gives it to a program the signal ended.
constexpr int SignalExitStatus(int signal)
{
    return 128 + signal;
}

}  // namespace brenvo::cli
