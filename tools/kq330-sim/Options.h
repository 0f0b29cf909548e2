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
    // With a queue, 1, 3 and 4 speak of any printer of it, and two more can come.
    kExitPrinterGotTwo = 6,     // a printer's loader entered twice, or two images ended
    kExitPrinterNotServed = 7,  // a printer never plugged, or still plugged at the end
};

// With a queue, the pauses of the technician who works it, unless the options say otherwise: a
// printer is switched off this long after its update's end frame was answered (and on
// kPowerCycleOffMs later), unplugged once it has been left alone this long, and the next plugged
// this long after.
inline constexpr Millis kDefaultTechnicianCycleMs = 3000;
inline constexpr Millis kDefaultUnplugAfterMs = 5000;
inline constexpr Millis kDefaultPlugGapMs = 3000;

// One printer of a queue: what it is, what it does wrong, and whether it must be left as it is.
struct QueuedPrinter {
    PrinterProfile profile;
    FaultScript faults;
    bool noUpdateExpected = false;
    std::string options;  // as written, to name it by
};

// Where a queue's printers come from: a queue file's path, or one --printer's options.
struct QueueSource {
    bool file = false;
    std::string text;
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

    std::vector<QueueSource> queue;       // --queue and --printer, in their order
    std::vector<QueuedPrinter> printers;  // what LoadQueue read from them
    std::optional<Millis> plugAfter;
    std::optional<Millis> plugGap;
    std::optional<Millis> unplugAfter;
    bool exitAfterQueue = false;
};

// What a list of options may describe: the whole run, or one printer of a queue (a queue line),
// which leaves the simulator's own options (port, pace, log, how it ends, the queue) out.
enum class OptionScope { Run, Printer };

// Fills `options` from the arguments (without the program name); false with `error` set when
// an argument is wrong.
bool ParseOptions(const std::vector<std::string_view>& args, SimOptions& options,
                  std::string& error, OptionScope scope = OptionScope::Run);
// Whether `name` (such as "--model") describes one printer, and so may stand on a queue line.
bool IsPrinterOption(std::string_view name);

std::string HelpText();
// "kq330-sim VERSION": the distribution's version, which every program of it shows.
std::string VersionText();

}  // namespace brenvo::sim
