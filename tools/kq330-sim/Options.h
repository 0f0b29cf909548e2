#pragma once
// The simulator's command line: every option maps onto the printer's profile, its fault
// script, or how the program runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SimConfig.h"

namespace brenvo::sim {

// Exit statuses, as --help tells them.
enum ExitStatus : int {
    kExitUpdateChecked = 0,     // an update ended and the image checked (or, with
                                // --no-update-expected, the loader was never entered)
    kExitNoUpdate = 1,          // no update ran to its end frame
    kExitUsage = 2,             // the command line was wrong
    kExitImageBad = 3,          // the last update ended but its image failed the check
    kExitUnexpectedUpdate = 4,  // --no-update-expected, yet the loader was entered
    kExitFailure = 5,           // the simulator itself could not run or save
};

struct SimOptions {
    PrinterProfile profile;
    FaultScript faults;
    std::uint16_t port = 0;  // 0: any free port
    bool pace = false;
    Millis refuseAfterClose = 0;            // see ServerOptions
    std::optional<std::uint32_t> maxSpeed;  // likewise
    std::string logFile;                    // empty: standard error
    std::string saveFile;                   // empty: the image is not saved
    bool exitAfterUpdate = false;
    std::optional<Millis> quitAt;
    bool noUpdateExpected = false;
    bool help = false;
    bool version = false;
};

// Fills `options` from the arguments (without the program name); false with `error` set when
// an argument is wrong.
bool ParseOptions(const std::vector<std::string_view>& args, SimOptions& options,
                  std::string& error);

std::string HelpText();
// "kq330-sim VERSION": the distribution's version, which every program of it shows.
std::string VersionText();

}  // namespace brenvo::sim
