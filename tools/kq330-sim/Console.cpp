#include "Console.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace brenvo::sim {

namespace {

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
    } else if (line == "status") {
        say_(std::string("status: power ") + (printer_.PoweredOn() ? "on" : "off") + ", " +
             (printer_.InLoader() ? "loader" : "firmware") + " listening at " +
             std::to_string(printer_.ListeningBaud()) + " bit/s, line at " +
             std::to_string(printer_.LineSpeed()) + " bit/s, " +
             (clientConnected ? "client connected" : "no client"));
    } else {
        say_("unknown command '" + std::string(line) + "' (on, off, status, quit)");
    }
}

bool LineReader::Read(const std::function<void(std::string_view)>& onLine)
{
    char buffer[256];
    const auto got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) {
        return got != 0 && (errno == EAGAIN || errno == EINTR);
    }
    partial_.append(buffer, static_cast<std::size_t>(got));
    for (auto newline = partial_.find('\n'); newline != std::string::npos;
         newline = partial_.find('\n')) {
        const std::string line = partial_.substr(0, newline);
        partial_.erase(0, newline + 1);
        onLine(line);
    }
    return true;
}

}  // namespace brenvo::sim
