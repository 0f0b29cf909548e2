#pragma once
// The line (--line): a working day on the ports, not one run. Every port stays open and, on its
// own thread, serves printer after printer for as long as the program runs: it waits for a
// printer, recognises it, updates it when it is behind the build's target (as a run with --yes
// does, with the same gates, record and signal guard), has the technician switch it off and on
// and reads its version back, then waits for it to leave before it waits for the next. A printer
// is never flashed twice on one plug-in, whatever it comes back as. A port that does not open, or
// whose adapter is lost, is tried again every few seconds, between printers only.
//
// Thread contract: RunLine runs on the command line's thread and returns once every port's
// thread has ended, after the run was asked to end.

#include <functional>
#include <string>
#include <vector>

#include "cli/JsonLines.h"
#include "cli/PrinterRun.h"
#include "cli/Terminal.h"
#include "platform/Clock.h"
#include "ports/PortOpener.h"

namespace brenvo::cli {

// How long a port that did not open, or was lost, waits before it is tried again.
inline constexpr platform::Millis kPortRetry = 3000;

// How printers have ended on one port over the line's life.
struct LineCounts {
    unsigned updated = 0;   // took the image and came back verified
    unsigned upToDate = 0;  // already at the target, or newer: left as they were
    unsigned failed = 0;    // anything else: refused, not recognised, failed, not verified
};

struct LineSettings {
    // Each port's printers go through these, with --yes's answers; no bound on any wait.
    const PrinterRunSettings& printers;
    ports::PortOpener& opener;
    // Each printer's object, written as soon as its attempt has ended; null without --json.
    JsonLines* json = nullptr;
    // Rings the terminal's bell when a printer is to be switched off and on; none: no bell.
    std::function<void()> bell{};
    // The time of day for a printer's line in the log, "14:02:11".
    std::function<std::string()> timeOfDay{};
};

// Serves every port of `ports` until the run is asked to end, then writes the closing table of
// every port's counters and the totals; the exit status: 0 when no printer failed during the
// line's life, 1 when any did. A signal is the line's normal end.
int RunLine(const std::vector<ports::PortName>& ports, const LineSettings& settings);

}  // namespace brenvo::cli
