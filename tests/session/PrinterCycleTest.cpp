// The printer's cycle on one port: the table itself, every state against every event, and a
// session following printer after printer with its one watcher, in virtual time over a scripted
// line.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ScriptedLink.h"
#include "platform/UiThread.h"
#include "session/PrinterCycle.h"
#include "session/PrinterSession.h"
#include "session/PrinterWaits.h"
#include "variants/VariantConfig.h"
#include "watcher/Configuracao.h"

namespace brenvo::session {

using variants::VariantLeHe;

namespace {

using testing::Burst;
using testing::Bytes;
using testing::Millis;
using testing::ScriptedLink;

using enum PrinterState;

// Where each event leads from one state, the events in CycleEvent's order: LineUp, Recognised,
// GaveUp, LineDown, LineChanged, LoaderEntering, LoaderAnswered, LoaderUnanswered, TransferDone,
// TransferFailed, CameBack, Departed.
struct StateRow {
    PrinterState from;
    std::array<PrinterState, kCycleEvents> to;
};

void PrintTo(const StateRow& row, std::ostream* out)
{
    *out << StateName(row.from);
}

const StateRow kEveryStateAndEvent[] = {
    // A printer leaves while it is identified, or before: the line down takes it back to none,
    // held down it is gone.
    {NoPrinter,
     {Identifying, NoPrinter, NoPrinter, NoPrinter, NoPrinter, EnteringLoader, NoPrinter, NoPrinter,
      NoPrinter, NoPrinter, NoPrinter, Gone}},
    {Identifying,
     {Identifying, Identified, NotRecognised, NoPrinter, Identifying, EnteringLoader, Identifying,
      Identifying, Identifying, Identifying, Identifying, Gone}},
    {Identified,
     {Identifying, Identified, Identified, NoPrinter, Identifying, EnteringLoader, Identified,
      Identified, Identified, Identified, Identified, Gone}},
    {NotRecognised,
     {Identifying, NotRecognised, NotRecognised, NoPrinter, Identifying, EnteringLoader,
      NotRecognised, NotRecognised, NotRecognised, NotRecognised, NotRecognised, Gone}},
    // Between the loader entry and the return, the watcher's reports and the line say nothing.
    {EnteringLoader,
     {EnteringLoader, EnteringLoader, EnteringLoader, EnteringLoader, EnteringLoader,
      EnteringLoader, InLoader, Identified, EnteringLoader, EnteringLoader, EnteringLoader,
      EnteringLoader}},
    {InLoader,
     {InLoader, InLoader, InLoader, InLoader, InLoader, InLoader, InLoader, InLoader,
      AwaitingReturn, InLoader, InLoader, Gone}},
    // A printer switched off and on is expected here: its line down is no departure.
    {AwaitingReturn,
     {AwaitingReturn, AwaitingReturn, AwaitingReturn, AwaitingReturn, AwaitingReturn,
      AwaitingReturn, AwaitingReturn, AwaitingReturn, AwaitingReturn, AwaitingReturn, Returned,
      AwaitingReturn}},
    {Returned,
     {Identifying, Returned, Returned, NoPrinter, Identifying, EnteringLoader, Returned, Returned,
      Returned, Returned, Returned, Gone}},
    {Gone,
     {Identifying, Identified, NotRecognised, Gone, Identifying, EnteringLoader, Gone, Gone, Gone,
      Gone, Gone, Gone}},
};

class PrinterCycleTable : public ::testing::TestWithParam<StateRow> {};

TEST_P(PrinterCycleTable, EveryEventLeadsWhereTheCycleSays)
{
    const StateRow& row = GetParam();
    for (std::size_t event = 0; event < kCycleEvents; ++event) {
        const auto e = static_cast<CycleEvent>(event);
        EXPECT_EQ(StateName(NextState(row.from, e)), StateName(row.to[event])) << EventName(e);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryState, PrinterCycleTable, ::testing::ValuesIn(kEveryStateAndEvent),
                         [](const auto& row) { return std::string(StateName(row.param.from)); });

TEST(PrinterCycleTable, NamesEachStateOnceAndEachChangeOnce)
{
    EXPECT_EQ(std::size(kEveryStateAndEvent), kPrinterStates);
    std::set<std::pair<PrinterState, CycleEvent>> seen;
    for (const CycleTransition& row : kCycleTransitions) {
        EXPECT_TRUE(seen.insert({row.from, row.event}).second)
            << StateName(row.from) << " on " << EventName(row.event) << " twice";
        EXPECT_NE(row.from, row.to) << "a row that changes nothing: " << StateName(row.from);
    }
}

// The virtual clock as the watcher moves it, in step with the thread that serves the watcher
// (this test's): after each of the watcher's pauses, time stands still until the serving thread
// has been round its wait's loop, so that a wait sees every moment the watcher acts at, as it
// would in real time, and a wait's goal or bound is never overtaken. The serving thread's own
// pauses take a moment of real time and move nothing.
class StepTime final : public platform::Clock {
public:
    explicit StepTime(platform::VirtualClock& time)
        : time_(time), server_(std::this_thread::get_id())
    {
    }
    Millis TickCount() override { return time_.TickCount(); }
    void Sleep(Millis ms) override
    {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == server_) {
            ++rounds_;
            changed_.notify_all();
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        time_.Sleep(ms);
        // Two rounds: the one under way may have looked at the time before it moved. Between
        // waits nobody goes round; the watcher then goes on after a while of real time.
        const unsigned seen = rounds_;
        changed_.wait_for(lock, std::chrono::seconds(2), [&] { return rounds_ >= seen + 2; });
    }

private:
    platform::VirtualClock& time_;
    std::thread::id server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned rounds_ = 0;
};

// A printer at the port from `from` until `to` (none: for good), answering as `model` with
// `version`, or silent when `version` is empty.
struct Plugged {
    Millis from;
    std::optional<Millis> to;
    std::string model;
    std::string version;
};

class PortOverADay : public ::testing::Test {
protected:
    explicit PortOverADay() : clock(time), link(time), session(VariantLeHe(), link, clock, ui, {})
    {
        link.modemStatus = [this](Millis now) -> std::uint32_t {
            return At(now) != nullptr ? 0x10U : 0U;
        };
        link.respond = [this](const Bytes& frame, Millis now) -> std::vector<Burst> {
            const Plugged* printer = At(now);
            if (printer == nullptr || printer->version.empty() || frame.size() != 2) {
                return {};
            }
            if (frame[1] == 0xC3) {
                return {{40, testing::IdentifyReply(printer->model)}};
            }
            if (frame[1] == 0xC7) {
                return {{40, testing::InformationReply(printer->version)}};
            }
            return {};
        };
    }

    const Plugged* At(Millis now) const
    {
        for (const Plugged& printer : printers) {
            if (now >= printer.from && (!printer.to || now < *printer.to)) {
                return &printer;
            }
        }
        return nullptr;
    }

    std::string Version() { return watcher::VersionText(session.Protocol().ReadPrinterInfo()); }

    int RtsDrops() const
    {
        int drops = 0;
        for (const auto& [at, function] : link.lines) {
            drops += function == serial::LineFunction::ClearRts ? 1 : 0;
        }
        return drops;
    }

    std::vector<Plugged> printers;
    platform::VirtualClock time;
    StepTime clock;
    platform::UiThread ui;
    ScriptedLink link;
    PrinterSession session;
};

// Printer after printer on one port, each found, recognised and seen leaving, with the one
// watcher that started with the first: no drop and rise of RTS between them.
TEST_F(PortOverADay, FollowsPrinterAfterPrinterWithOneWatcher)
{
    printers = {{0, 10000, "10078", "01.20.00"},
                {16000, 30000, "10079", "01.21.04"},
                {36000, std::nullopt, "10078", "01.19.02"}};
    for (const std::string version : {"01.20.00", "01.21.04", "01.19.02"}) {
        SCOPED_TRACE(version);
        const PrinterWait found = Await(session, WaitGoal::Recognised, 30000);
        ASSERT_EQ(found.end, WaitEnd::Reached);
        EXPECT_TRUE(found.sighted);
        EXPECT_EQ(session.State(), Identified);
        EXPECT_EQ(Version(), version);
        if (version != std::string("01.19.02")) {
            ASSERT_EQ(Await(session, WaitGoal::Gone, 30000).end, WaitEnd::Reached);
        }
    }
    EXPECT_EQ(RtsDrops(), 1) << "the watcher started once";
    EXPECT_TRUE(session.Watching());
}

// A printer taken away while it is asked who it is: no printer, and once its line has stayed
// down, gone.
TEST_F(PortOverADay, APrinterThatLeavesWhileIdentifyingIsGoneOnceItsLineStaysDown)
{
    printers = {{0, 6000, "10078", ""}};
    const PrinterWait wait = Await(session, WaitGoal::Recognised, 5900);
    EXPECT_EQ(wait.end, WaitEnd::TimedOut);
    EXPECT_TRUE(wait.sighted);

    ASSERT_EQ(Await(session, WaitGoal::Gone, 30000).end, WaitEnd::Reached);
    EXPECT_GE(time.TickCount(), 6000U + kDepartureHold);
    EXPECT_EQ(session.EventsSeen(CycleEvent::Recognised), 0U);
}

// A connector that bounces (the line down half a second) is no departure: the printer is asked
// again who it is, and is still the one on the port.
TEST_F(PortOverADay, ABounceIsNoDeparture)
{
    printers = {{0, 10000, "10078", "01.20.00"}, {10500, std::nullopt, "10078", "01.20.00"}};
    ASSERT_EQ(Await(session, WaitGoal::Recognised, 30000).end, WaitEnd::Reached);

    EXPECT_EQ(Await(session, WaitGoal::Gone, 20000).end, WaitEnd::TimedOut);
    EXPECT_EQ(session.EventsSeen(CycleEvent::Departed), 0U);
    EXPECT_GE(session.EventsSeen(CycleEvent::LineDown), 1U) << "the watcher saw the bounce";
    EXPECT_EQ(RtsDrops(), 1);
}

}  // namespace
}  // namespace brenvo::session
