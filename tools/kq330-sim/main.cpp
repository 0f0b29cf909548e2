// kq330-sim: one simulated KQ330 printer behind an RFC 2217 server on 127.0.0.1.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "Options.h"
#include "Queue.h"
#include "SimApp.h"
#include "platform/SafeText.h"

namespace {

// Written to by the signal handler: an interrupt becomes an ordinary "quit" line, so the
// summary and the exit status come out as on any other ending.
int gQuitPipe = -1;

void OnSignal(int)
{
    const char line[] = "quit\n";
    [[maybe_unused]] const auto written = ::write(gQuitPipe, line, sizeof line - 1);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace brenvo::sim;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    SimOptions options;
    std::string error;
    if (!ParseOptions(args, options, error)) {
        std::cerr << "kq330-sim: " << brenvo::platform::TerminalSafe(error)
                  << "\nTry kq330-sim --help.\n";
        return kExitUsage;
    }
    if (options.help) {
        std::cout << HelpText();
        return kExitUpdateChecked;
    }
    if (options.version) {
        std::cout << VersionText();
        return kExitUpdateChecked;
    }
    if (!LoadQueue(options, error)) {
        std::cerr << "kq330-sim: " << brenvo::platform::TerminalSafe(error)
                  << "\nTry kq330-sim --help.\n";
        return kExitUsage;
    }

    std::vector<int> controls = {STDIN_FILENO};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        gQuitPipe = fds[1];
        struct sigaction action {};
        action.sa_handler = OnSignal;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        controls.push_back(fds[0]);
    }
    ::signal(SIGPIPE, SIG_IGN);
    return RunSimulator(options, std::cout, std::cerr, controls);
}
