#pragma once
// The programs without their window: options on the command line, questions and progress on
// the terminal, any number of printers at once. Links QtCore only; no GUI platform is loaded.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/EndRequest.h"
#include "cli/Options.h"
#include "cli/PrinterRun.h"
#include "cli/Terminal.h"
#include "host/Battery.h"
#include "host/SleepInhibitor.h"
#include "platform/Clock.h"
#include "ports/ComMap.h"
#include "update/UpdateCommand.h"
#include "variants/VariantConfig.h"

namespace brenvo::cli {

// Exit statuses.
inline constexpr int kExitAllUpdated = 0;
inline constexpr int kExitSomeNotUpdated = 1;
inline constexpr int kExitUsage = 2;

// Everything the command line runs over; the program uses the process's own, tests their own.
struct CommandLineEnvironment {
    std::string programName;
    brenvo::ports::ComMapEnvironment ports;
    std::istream& in;
    // Whether what stands behind `in` is at its end, told without reading or waiting: a dry run
    // asks nothing, yet finds nobody to answer where the real run's questions would. None: the
    // input is found closed only by a question that reads it.
    Terminal::InputEnd inputAtEnd{};
    std::ostream& out;
    std::ostream& err;
    bool outputIsTerminal = false;  // progress lines are redrawn in place
    // The output terminal's window, read at each redraw; none: 80 by 24.
    Terminal::WindowSize windowSize{};
    // Likewise for the error output, where everything but the objects goes with --json.
    bool errorIsTerminal = false;
    Terminal::WindowSize errorWindowSize{};
    platform::Clock& clock;
    platform::Millis printerReadyWait = kPrinterReadyWait;
    // Where each attempt is recorded unless --log names another file; none: not recorded.
    std::optional<std::filesystem::path> recordFile{};
    // Keeps the host awake while a printer sits in its loader; none: nothing is held.
    host::LoginManager* loginManager = nullptr;
    // Whether the host runs on a low battery; none counts as unknown.
    std::function<host::LowBattery()> lowBattery{};
    // Where a signal asks the run to end; none: nothing does.
    EndRequest* end = nullptr;
};

// `args` without the program's name; returns the exit status: kExitAllUpdated, kExitSomeNotUpdated
// or kExitUsage, or SignalExitStatus of the signal that ended the run before any printer entered
// its loader. Once one has, the run ends only after every transfer begun has, and its printers'
// outcomes give the status.
int RunCommandLine(const std::vector<std::string>& args, const variants::VariantConfig& variant,
                   CommandLineEnvironment& environment);

}  // namespace brenvo::cli
