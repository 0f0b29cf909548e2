/*
 * Works a queue of printers through a single port, one at a time, and judges afterwards what each
 * of them got. Repeated calls to Tick move the queue along by comparing clock readings, while
 * Command lets a console line push a printer in ahead of the queue or take one off. Each printer
 * has a record whose index is its identity throughout, and the port's counters are copied into it
 * as the printer leaves. Finish must run before Summary and ExitStatus when a printer may still be
 * plugged, since both read only the records.
 */
#include "Technician.h"

#include <algorithm>
#include <utility>

#include "Queue.h"
#include "SimApp.h"

namespace brenvo::sim {

namespace {

// The order in which the exit status names a shortfall when there are several: harm done to a
// printer first, then what it lacks, then what was never tried.
constexpr int kShortfallOrder[] = {kExitUnexpectedUpdate, kExitPrinterGotTwo, kExitImageBad,
                                   kExitNoUpdate, kExitPrinterNotServed};

// Gives a view into the caller's text, so it lives no longer than that text. For " plug \r" the
// first kept character is at 1 and the last at 4, hence a length of 4 - 1 + 1.
std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Times(std::uint32_t count)
{
    return count == 1 ? "once" : std::to_string(count) + " times";
}

}  // namespace

TechnicianPauses PausesOf(const SimOptions& options)
{
    // The defaults come from the member initializers of the struct. A pause set to 0 is kept as 0,
    // because only an unset option falls back.
    const TechnicianPauses defaults;
    return {options.plugAfter.value_or(defaults.plugAfter),
            options.plugGap.value_or(defaults.plugGap),
            options.unplugAfter.value_or(defaults.unplugAfter)};
}

// The free time starts counting here with plugAfter as its wait, so the first queued printer
// follows the same rule as the later ones, which wait plugGap.
Technician::Technician(std::vector<QueuedPrinter> queue, TechnicianPauses pauses,
                       SimOptions handBase, PrinterModel& port, platform::Clock& clock, SimLog& log,
                       EventSink say)
    : pauses_(pauses),
      handBase_(std::move(handBase)),
      port_(port),
      clock_(clock),
      log_(log),
      say_(std::move(say)),
      queued_(queue.size()),
      freeSince_(clock.TickCount()),
      wait_(pauses.plugAfter)
{
    for (auto& printer : queue) {
        Record record;
        record.printer = std::move(printer);
        records_.push_back(std::move(record));
    }
    // A printer plugged by hand is described by its own line, so the base options must not bring
    // the queue along.
    handBase_.queue.clear();
    handBase_.printers.clear();
    port_.Unplug();
}

void Technician::Tick(bool clientConnected)
{
    const Millis now = clock_.TickCount();
    if (!clientConnected) {
        // A client that leaves and returns starts again from zero.
        clientSince_.reset();
    } else if (!clientSince_) {
        clientSince_ = now;
    }
    if (plugged_) {
        const Millis connected = clientSince_ ? platform::Elapsed(*clientSince_, now) : 0;
        // The shorter of the two spans counts: a port quiet for 9000 ms with a client on it for
        // 2000 ms has been left alone for 2000 ms. Without a client the span is 0.
        const Millis alone = std::min(port_.QuietFor(), connected);
        if (alone >= pauses_.unplugAfter) {
            Unplug("left alone for " + std::to_string(alone) + " ms");
        }
        // Never on in the same turn as the one before came off: the port must show it gone.
        return;
    }
    const bool waited = platform::Elapsed(freeSince_, now) >= wait_;
    // One plugged by hand goes on at once on a port that has had none yet.
    if (!byHand_.empty() && (waited || !everUnplugged_)) {
        const std::size_t index = byHand_.front();
        byHand_.pop_front();
        // Printers plugged by hand go before the rest of the queue, which resumes once none of
        // them waits.
        Plug(index);
    } else if (byHand_.empty() && waited && nextQueued_ < queued_) {
        Plug(nextQueued_++);
    }
}

bool Technician::Command(std::string_view line)
{
    line = Trim(line);
    // With no blank in the line, the whole line is the word and the rest is empty, so a bare
    // "plug" is still parsed.
    const auto blank = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    if (word == "plug") {
        QueuedPrinter printer;
        std::string error;
        if (!ParseQueueLine(rest, handBase_, printer, error)) {
            Tell("plug: " + error);
            return true;
        }
        Record record;
        record.printer = std::move(printer);
        record.byHand = true;
        // Recorded before the current printer comes off, so that the total in the messages already
        // counts the new one: "printer 2/4" becomes "printer 2/5". Tick does the plugging later.
        records_.push_back(std::move(record));
        byHand_.push_back(records_.size() - 1);
        if (plugged_) {
            Unplug("by hand");
        }
        Tell(Name(records_.size() - 1) + " to be plugged by hand");
        return true;
    }
    if (line == "unplug") {
        if (plugged_) {
            Unplug("by hand");
        } else {
            Tell("unplug: no printer is plugged");
        }
        return true;
    }
    if (line == "status") {
        std::string status = "queue: ";
        status += plugged_ ? Name(*plugged_) + " plugged" : std::string("no printer plugged");
        const std::size_t waiting = byHand_.size() + (queued_ - nextQueued_);
        status += ", " + std::to_string(waiting) + " still to come";
        Tell(status);
    }
    // A status line ends here too, after its answer, so the caller can go on to answer it as well.
    return false;
}

bool Technician::Done() const
{
    return !plugged_ && byHand_.empty() && nextQueued_ == queued_;
}

void Technician::Plug(std::size_t index)
{
    Record& record = records_[index];
    port_.Plug(record.printer.profile, record.printer.faults);
    record.plugged = true;
    plugged_ = index;
    std::string text = Name(index) + " plugged" + (record.byHand ? " by hand" : "") + ": " +
                       record.printer.profile.model + " " + record.printer.profile.version;
    if (!record.printer.options.empty()) {
        text += " (" + record.printer.options + ")";
    }
    // Told before the tag is set, since the text already names the printer.
    Tell(text);
    // From here on, whatever it does is told as this printer's.
    log_.SetTag(Name(index) + ": ");
}

void Technician::Unplug(std::string_view why)
{
    Record& record = records_[*plugged_];
    // The record is filled while the printer is still on the port, and plugged_ is cleared only
    // after its last use as an index below.
    TakeDown(record);
    record.unplugged = true;
    port_.Unplug();
    log_.SetTag("");
    Tell(Name(*plugged_) + " unplugged, " + std::string(why));
    plugged_.reset();
    freeSince_ = clock_.TickCount();
    wait_ = pauses_.plugGap;
    everUnplugged_ = true;
}

void Technician::TakeDown(Record& record)
{
    record.loaderEntries = port_.LoaderEntries();
    record.transfersEnded = port_.TransfersEnded();
    record.transfersChecked = port_.TransfersChecked();
    record.cablePulled = port_.CablePulled();
    // Left empty when no header was seen, which Summary words as no transfer announced.
    record.lastTransfer = port_.Report().headerSeen ? TransferWords(port_) : "";
}

// Leaves the printer plugged and its record not marked unplugged, so Shortfalls reports it as
// still plugged at the end.
void Technician::Finish()
{
    if (plugged_) {
        TakeDown(records_[*plugged_]);
    }
    log_.SetTag("");
}

void Technician::Tell(const std::string& text)
{
    log_.Line(text);
    // Calling an empty std::function would throw.
    if (say_) {
        say_(text);
    }
}

std::string Technician::Name(std::size_t index) const
{
    return "printer " + std::to_string(index + 1) + "/" + std::to_string(records_.size());
}

// One record can yield several shortfalls: a printer that expects no update but whose loader was
// entered twice gets both kExitUnexpectedUpdate and kExitPrinterGotTwo. A printer never plugged
// yields just that one, as its counters say nothing.
std::vector<Technician::Shortfall> Technician::Shortfalls(const Record& record)
{
    if (!record.plugged) {
        return {{kExitPrinterNotServed, "never plugged"}};
    }
    std::vector<Shortfall> found;
    if (record.printer.noUpdateExpected && record.loaderEntries > 0) {
        found.push_back({kExitUnexpectedUpdate,
                         "its loader was entered, though no update was "
                         "expected"});
    }
    if (record.loaderEntries > 1) {
        found.push_back(
            {kExitPrinterGotTwo, "its loader was entered " + Times(record.loaderEntries)});
    }
    if (record.transfersEnded > 1) {
        found.push_back({kExitPrinterGotTwo,
                         std::to_string(record.transfersEnded) + " images came to their end"});
    }
    // A printer whose cable was pulled cannot have its image; one attempt is all it may get.
    if (!record.printer.noUpdateExpected && !record.cablePulled) {
        if (record.transfersEnded > 0 && record.transfersChecked == 0) {
            found.push_back({kExitImageBad, "its image failed the check"});
        } else if (record.transfersEnded == 0) {
            found.push_back({kExitNoUpdate, "no image came to its end"});
        }
    }
    if (!record.unplugged) {
        found.push_back({kExitPrinterNotServed, "still plugged at the end"});
    }
    return found;
}

std::vector<std::string> Technician::Summary() const
{
    std::vector<std::string> lines;
    std::size_t served = 0;
    std::size_t updated = 0;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const Record& record = records_[i];
        const QueuedPrinter& printer = record.printer;
        std::string line = Name(i) + " (" + printer.profile.model + " " + printer.profile.version +
                           (printer.noUpdateExpected ? ", no update expected" : "") +
                           (record.byHand ? ", plugged by hand" : "") + "): ";
        if (!record.plugged) {
            line += "never plugged";
        } else if (record.loaderEntries == 0) {
            line += "loader never entered";
        } else {
            line += "loader entered " + Times(record.loaderEntries);
            line += record.cablePulled ? ", cable pulled" : "";
            line += record.lastTransfer.empty() ? ", no transfer announced"
                                                : "; " + record.lastTransfer;
        }
        const auto shortfalls = Shortfalls(record);
        if (shortfalls.empty()) {
            line += ": ok";
        } else {
            line += ": FAILED";
            for (std::size_t s = 0; s < shortfalls.size(); ++s) {
                line += (s == 0 ? ": " : "; ") + shortfalls[s].words;
            }
            ++failed;
        }
        served += record.plugged && record.unplugged ? 1 : 0;
        // Counted apart from success: a printer with a checked image can still be among the
        // failed.
        updated += record.transfersChecked > 0 ? 1 : 0;
        lines.push_back(std::move(line));
    }
    lines.push_back("totals: " + std::to_string(records_.size()) + " printers, " +
                    std::to_string(served) + " served, " + std::to_string(updated) + " updated, " +
                    std::to_string(records_.size() - failed) + " ok, " + std::to_string(failed) +
                    " failed");
    return lines;
}

int Technician::ExitStatus() const
{
    std::vector<int> found;
    for (const Record& record : records_) {
        for (const Shortfall& shortfall : Shortfalls(record)) {
            found.push_back(shortfall.status);
        }
    }
    // The order of the table decides, not that of the printers. A status Shortfalls can give must
    // be listed there, or a run with only that shortfall would end as a success.
    for (const int status : kShortfallOrder) {
        if (std::find(found.begin(), found.end(), status) != found.end()) {
            return status;
        }
    }
    return kExitUpdateChecked;
}

}  // namespace brenvo::sim
