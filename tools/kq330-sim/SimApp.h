#pragma once
// The simulator as a program: wires the printer, its log and the server together, tells a
// person what happens, and turns the outcome into an exit status.

#include <ostream>
#include <string>
#include <vector>

#include "Options.h"
#include "PrinterModel.h"

namespace brenvo::sim {

// Runs until quit (a control line, --quit-at, --exit-after-update); returns the exit status.
// `out` gets the URL first, then state changes and the summary; `err` the frame log unless the
// options send it to a file. Lines read from `controlFds` steer the printer.
int RunSimulator(const SimOptions& options, std::ostream& out, std::ostream& err,
                 const std::vector<int>& controlFds);

// "summary: blocks 3/3, resends 0, ..." for the printer's last transfer.
std::string SummaryLine(const PrinterModel& printer);
// "blocks 3/3, resends 0, ..., image checked": the printer's last transfer, once one was
// announced.
std::string TransferWords(const PrinterModel& printer);

// What the run amounts to, as the exit statuses of --help.
int ExitStatusFor(const SimOptions& options, const PrinterModel& printer);

}  // namespace brenvo::sim
