#pragma once
// The programs without their window: options on the command line, questions and progress on
// the terminal, any number of printers at once. Links QtCore only; no GUI platform is loaded.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/PrinterRun.h"
#include "platform/Clock.h"
#include "platform/ComMap.h"
#include "ui/UpdateCommand.h"
#include "variants/VariantConfig.h"

namespace brenvo::cli {

// Exit statuses.
inline constexpr int kExitAllUpdated = 0;
inline constexpr int kExitSomeNotUpdated = 1;
inline constexpr int kExitUsage = 2;

// Makes, for one port, whoever keeps the record of its update; null when none.
using RecorderFactory = std::function<std::unique_ptr<UpdateObserver>(
    const std::string& port, const CommandLineOptions& options)>;

// Everything the command line runs over; the program uses the process's own, tests their own.
struct CommandLineEnvironment {
    std::string programName;
    platform::ComMapEnvironment ports;
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool outputIsTerminal = false;  // progress lines are redrawn in place
    platform::Clock& clock;
    platform::Millis printerReadyWait = kPrinterReadyWait;
    RecorderFactory makeRecorder{};
};

// `args` without the program's name; returns the exit status.
int RunCommandLine(const std::vector<std::string>& args, const VariantConfig& variant,
                   CommandLineEnvironment& environment);

// The process's entry when it has arguments: standard streams, the system's ports and clock.
int RunCommandLine(int argc, char** argv, const VariantConfig& variant);

}  // namespace brenvo::cli
