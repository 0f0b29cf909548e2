#pragma once
// What the command line asks for, read from the arguments without touching any port.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/LineSpeeds.h"
#include "ports/PortName.h"

namespace brenvo::cli {

// A technician switches a printer off and on by hand, often several in a row.
inline constexpr unsigned kDefaultVerifySeconds = 300;
// Longer than a day is a mistake in the number, not a wait anyone means.
inline constexpr unsigned kLongestVerifySeconds = 86400;

struct CommandLineOptions {
    std::vector<brenvo::ports::PortName> ports;  // read once, here; no name twice
    std::uint32_t speed = platform::kDefaultLineSpeed;
    bool speedGiven = false;
    bool yes = false;        // --yes: Yes to the confirmation only
    bool reinstall = false;  // --reinstall: Yes to the question about an up-to-date printer
    bool convert = false;    // --convert: Yes to the conversion of an older printer
    bool json = false;       // --json: one JSON object per printer (or port) on the output
    bool listPorts = false;
    std::optional<unsigned> verifySeconds;  // set by --verify
    std::string logFile;                    // --log: where the record of updates goes
    bool force = false;                     // --force: update even when the host is short of power
    // --dry-run: each printer identified and every gate and question weighed as the run would,
    // stopping where its loader entry would be; nothing that changes a printer is sent
    bool dryRun = false;
    // --line: every port stays open and serves printer after printer until the run is ended
    bool line = false;
    bool help = false;
    bool version = false;
};

struct ParsedCommandLine {
    std::optional<CommandLineOptions> options;
    std::string error;  // why the line is a usage error, when options is empty
};

// `args` without the program's name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText(const std::string& program);

}  // namespace brenvo::cli
