/*
 * Turns typed lines into calls on the printer model and answers through a text sink. LineReader
 * gathers bytes from a descriptor and hands finished lines to a callback; Console::Handle takes
 * one such line, trims it and acts on it, leaving the numbers of flood and flap to HandleFault. A
 * quit just sets a flag, which the caller has to look at through QuitAsked.
 */
#include "Console.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace brenvo::sim {

namespace {

constexpr std::string_view kCommands = "on, off, status, quit, flood [BYTES], flap PERIOD [COUNT]";

// The result is a view into the caller's text and must not outlive it. A carriage return is
// stripped at the end alone, where a CRLF line leaves one.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

}  // namespace

Console::Console(PrinterModel& printer, EventSink say) : printer_(printer), say_(std::move(say)) {}

void Console::Handle(std::string_view line, bool clientConnected)
{
    line = Trim(line);
    if (line.empty()) {
        return;
    }
    if (line == "off") {
        printer_.PowerOff();
    } else if (line == "on") {
        printer_.PowerOn();
    } else if (line == "quit") {
        quit_ = true;
    } else if (line.starts_with("flood") || line.starts_with("flap")) {
        // Matched by prefix because arguments may follow; HandleFault compares the whole first
        // word, so "floods" is refused there.
        HandleFault(line);
    } else if (line == "status") {
        const std::string printer =
            printer_.Plugged()
                ? std::string("power ") + (printer_.PoweredOn() ? "on" : "off") + ", " +
                      (printer_.InLoader() ? "loader" : "firmware") + " listening at " +
                      std::to_string(printer_.ListeningBaud()) + " bit/s"
                : std::string("no printer plugged");
        say_("status: " + printer + ", line at " + std::to_string(printer_.LineSpeed()) +
             " bit/s, " + (clientConnected ? "client connected" : "no client"));
    } else {
        say_("unknown command '" + std::string(line) + "' (" + std::string(kCommands) + ")");
    }
}

void Console::HandleFault(std::string_view line)
{
    // "flood", "flood BYTES", "flap PERIOD" or "flap PERIOD COUNT".
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const auto blank = line.find(' ');
        words.push_back(line.substr(0, blank));
        // Trimming the rest skips a run of blanks: "flap  500 3" still splits into flap, 500 and
        // 3.
        line = blank == std::string_view::npos ? std::string_view{} : Trim(line.substr(blank));
    }
    std::optional<std::uint32_t> second;
    std::optional<std::uint32_t> third;
    bool ok = words.size() <= 3;
    if (ok && words.size() >= 2) {
        second = ParseUint(words[1]);
        ok = second && *second > 0;
    }
    if (ok && words.size() == 3) {
        third = ParseUint(words[2]);
        ok = third && *third > 0;
    }
    // flood takes at most one number and passes on an empty optional without it; flap must have
    // its period, so a bare "flap" ends in the error below.
    if (ok && words[0] == "flood" && words.size() <= 2) {
        printer_.StartFlood(second);
    } else if (ok && words[0] == "flap" && second) {
        printer_.StartCtsFlap(*second, third);
        say_("CTS flapping every " + std::to_string(*second) + " ms");
    } else {
        say_("bad command (flood [BYTES], flap PERIOD [COUNT])");
    }
}

bool LineReader::Read(const std::function<void(std::string_view)>& onLine)
{
    char buffer[256];
    const auto got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
        // A read that found nothing yet or was interrupted keeps the descriptor in use; end of
        // input (0) or another error ends it.
        return got != 0 && (errno == EAGAIN || errno == EINTR);
    }
    partial_.append(buffer, static_cast<std::size_t>(got));
    for (auto newline = partial_.find('\n'); newline != std::string::npos;
         newline = partial_.find('\n')) {
        // Copied out and erased before the callback runs, so partial_ already holds just the rest:
        // of "on\nsta", "sta" waits for the next read.
        const std::string line = partial_.substr(0, newline);
        partial_.erase(0, newline + 1);
        onLine(line);
    }
    return true;
}

}  // namespace brenvo::sim
