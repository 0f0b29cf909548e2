#pragma once
// A queue of printers for one port, as the command line gives it: queue files and --printer
// options, each printer described in the simulator's own option syntax. What a queue file holds
// is taken as anyone's text: bounded, checked, and read without following a link.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"

namespace brenvo::sim {

// Far beyond any day's printers, and any line that describes one.
inline constexpr std::size_t kQueueFileLimit = std::size_t{1} << 20;
inline constexpr std::size_t kQueueLineLimit = 4096;

// One printer from its options as a queue line holds them: words separated by blanks, read by
// the command line's parser on top of `base` (the options given outside the queue), and no
// option but a printer's. With a queue the technician switches a printer off and on after its
// update unless its options say when. False with `error` set.
bool ParseQueueLine(std::string_view line, const SimOptions& base, QueuedPrinter& printer,
                    std::string& error);

// Every printer of a queue file's text, appended to `printers`; blank lines and lines whose
// first word starts with # are skipped. `name` names the file in an error, which also names the
// line.
bool ParseQueueText(std::string_view text, std::string_view name, const SimOptions& base,
                    std::vector<QueuedPrinter>& printers, std::string& error);

// The text of the queue file at `path`: a regular file, not reached through a link in its last
// part, of at most kQueueFileLimit bytes.
bool ReadQueueFile(const std::string& path, std::string& text, std::string& error);

// Reads the queue that the options name (--queue and --printer, in their order) into
// `options.printers`, and refuses what does not go with a queue, or needs one.
bool LoadQueue(SimOptions& options, std::string& error);

}  // namespace brenvo::sim
