#pragma once
// The technician who works a queue of printers on one port, as a shop does through a day: plugs
// each printer in its turn, switches it off and on after its update (the printer's own power
// cycle after an update, which its queue line sets), unplugs it once the program on the port is
// done with it, and plugs the next. At the end it says what each printer got, and whether that
// was what the printer expected.
//
// Not thread-safe: the thread that drives the printer model drives it too.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"
#include "PrinterModel.h"
#include "SimLog.h"
#include "platform/Clock.h"

namespace brenvo::sim {

struct TechnicianPauses {
    Millis plugAfter = 0;  // from the start to the first printer
    Millis plugGap = kDefaultPlugGapMs;
    Millis unplugAfter = kDefaultUnplugAfterMs;
};

// The pauses the options set, the defaults where they set none.
TechnicianPauses PausesOf(const SimOptions& options);

class Technician {
public:
    using EventSink = std::function<void(std::string_view)>;

    // Takes over the connector of `port`: what is on it now is taken off, and the queue's
    // printers go on it in turn. A console `plug` line starts from `handBase`, as a queue line
    // does from the options outside the queue. `say` hears what happens, as the log does.
    Technician(std::vector<QueuedPrinter> queue, TechnicianPauses pauses, SimOptions handBase,
               PrinterModel& port, platform::Clock& clock, SimLog& log, EventSink say = {});

    // Does what is due by now. `clientConnected` says whether a client (the program) is on the
    // port: a printer counts as left alone only while one is, since only the program can be done
    // with it.
    void Tick(bool clientConnected);
    // The console's plug [OPTIONS] and unplug, and its status, which the console answers too;
    // false for a line that is not the technician's to carry out.
    bool Command(std::string_view line);

    // Every printer has been plugged and unplugged, and none waits to be.
    bool Done() const;
    // Which printer is plugged (0 for the first), if any; how many printers there are.
    std::optional<std::size_t> Plugged() const { return plugged_; }
    std::size_t Count() const { return records_.size(); }

    // The run is over: takes down what the printer still plugged got.
    void Finish();
    // One line per printer ("printer 2/4 (...): ...: ok"), then one of totals.
    std::vector<std::string> Summary() const;
    // 0 when every printer got what it expected, else the status of the worst shortfall.
    int ExitStatus() const;

private:
    struct Record {
        QueuedPrinter printer;
        bool byHand = false;
        bool plugged = false;
        bool unplugged = false;
        // What it got, taken down as it is unplugged.
        std::uint32_t loaderEntries = 0;
        std::uint32_t transfersEnded = 0;
        std::uint32_t transfersChecked = 0;
        bool cablePulled = false;
        std::string lastTransfer;
    };
    struct Shortfall {
        int status;
        std::string words;
    };

    void Plug(std::size_t index);
    void Unplug(std::string_view why);
    void TakeDown(Record& record);
    void Tell(const std::string& text);
    std::string Name(std::size_t index) const;
    static std::vector<Shortfall> Shortfalls(const Record& record);

    TechnicianPauses pauses_;
    SimOptions handBase_;
    PrinterModel& port_;
    platform::Clock& clock_;
    SimLog& log_;
    EventSink say_;

    std::vector<Record> records_;  // the queue's printers first, then those plugged by hand
    std::size_t queued_;           // how many of them are the queue's
    std::size_t nextQueued_ = 0;
    std::deque<std::size_t> byHand_;  // plugged by hand, waiting for the port
    std::optional<std::size_t> plugged_;
    // The port has been free since `freeSince_`; the next printer goes on after `wait_` ms.
    Millis freeSince_;
    Millis wait_;
    bool everUnplugged_ = false;
    std::optional<Millis> clientSince_;
};

}  // namespace brenvo::sim
