// The wait for a printer's return after its transfer, in virtual time over a scripted line: a
// session gives the printer its image, then follows it with its one watcher until it comes back.
// A printer that comes back with the target version, another version or another model is back
// whether or not anyone saw it switched off; only the version and model it had, with no
// switch-off seen by the watcher or the wait's own look at the line, is waited past.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedLink.h"
#include "platform/UiThread.h"
#include "session/PrinterSession.h"
#include "session/PrinterWaits.h"
#include "variants/VariantConfig.h"
#include "watcher/Configuracao.h"

namespace brenvo::session {

using watcher::VersionText;

using printer::PrinterInfo;

using variants::VariantLeHe;

namespace {

using testing::Burst;
using testing::Bytes;
using testing::Millis;
using testing::ScriptedLink;

// The virtual clock as the watcher moves it. The thread that serves the watcher (this test's)
// only reads it: its sleeps take a moment of real time instead, so every sighting comes at the
// same virtual time on every run, however the two threads are scheduled.
class WatcherTime final : public platform::Clock {
public:
    explicit WatcherTime(platform::VirtualClock& time)
        : time_(time), server_(std::this_thread::get_id())
    {
    }
    Millis TickCount() override { return time_.TickCount(); }
    void Sleep(Millis ms) override
    {
        if (std::this_thread::get_id() == server_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        time_.Sleep(ms);
    }

private:
    platform::VirtualClock& time_;
    std::thread::id server_;
};

constexpr Millis kBound = 60000;
const char* const kBefore = "01.20.00";  // the printer's version before its transfer
const char* const kTarget = "01.21.04";  // the L-e/H-e build's

// A time when the printer's power is off: CTS down, nothing heard.
struct Off {
    Millis from;
    Millis to;
};

struct ReturnCase {
    const char* name;
    // What answers from the start: empty for the loader, which hears nothing at the firmware's
    // speed, or the firmware with this version.
    std::string first;
    std::vector<Off> offs;
    std::string then;  // what answers once the power was first off; empty: nothing
    std::optional<std::string> read;
    bool restarted;
    Millis bound = kBound;
    // The model it answers with once the power was first off.
    std::string modelThen = "10078";
    // Another printer put in its place at this time, with no switch-off on the line.
    std::optional<Millis> swapAt = std::nullopt;
};

void PrintTo(const ReturnCase& row, std::ostream* out)
{
    *out << row.name;
}

// The printer of a row at a virtual time: off, or answering with a version (empty: silent).
struct ScriptedPrinter {
    const ReturnCase& row;

    bool Off(Millis at) const
    {
        for (const auto& off : row.offs) {
            if (at >= off.from && at < off.to) {
                return true;
            }
        }
        return false;
    }
    bool Cycled(Millis at) const
    {
        return (!row.offs.empty() && at >= row.offs.front().from) ||
               (row.swapAt && at >= *row.swapAt);
    }
    std::string Version(Millis at) const { return Cycled(at) ? row.then : row.first; }
    std::string Model(Millis at) const { return Cycled(at) ? row.modelThen : "10078"; }
};

// Answers every question of the update and every message with Yes or OK.
class Agreeing final : public update::UpdateView {
public:
    platform::MsgResult Show(const platform::MessageBoxRequest& request) override
    {
        return request.buttons == platform::MsgButtons::YesNo ? platform::MsgResult::Yes
                                                              : platform::MsgResult::Ok;
    }
    void PrepareForTransfer() override {}
    void transferStarted(std::uint16_t) override {}
    void blockStarting(std::uint16_t) override {}
    void blocksDone() override {}
};

// The printer before and during its transfer: its firmware at `kBefore`, then its loader.
std::vector<Burst> TakingItsImage(const Bytes& frame)
{
    if (frame.size() == 2 && frame[1] == 0xC7) {
        return {{40, testing::InformationReply(kBefore)}};
    }
    if (frame.size() == 2 && frame[1] == 0xE5) {
        Bytes reply(12, '0');
        reply[10] = '1';
        return {{40, reply}};
    }
    if (!frame.empty() &&
        (frame[0] == 0x1C || frame[0] == 0x02 || frame[0] == 0x01 || frame[0] == 0x03)) {
        return {{40, {0x06, 0x00}}};
    }
    return {};
}

class ReturnWait : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnWait, JudgesWhatThePrinterAnswersNotWhetherItsSwitchOffWasSeen)
{
    const ReturnCase& row = GetParam();
    platform::VirtualClock time;
    WatcherTime clock(time);
    platform::UiThread ui;
    ScriptedLink link(time);
    PrinterSession session(VariantLeHe(), link, clock, ui, {});
    const ScriptedPrinter printer{row};
    // The rows' times count from the start of the wait, once the printer took its image.
    std::optional<Millis> waitFrom;
    link.modemStatus = [&](Millis now) -> std::uint32_t {
        return waitFrom && printer.Off(now - *waitFrom) ? 0U : 0x10U;
    };
    link.respond = [&](const Bytes& frame, Millis now) -> std::vector<Burst> {
        if (!waitFrom) {
            return TakingItsImage(frame);
        }
        const Millis at = now - *waitFrom;
        const std::string version = printer.Version(at);
        if (printer.Off(at) || version.empty() || frame.size() != 2) {
            return {};
        }
        if (frame[1] == 0xC3) {
            return {{40, testing::IdentifyReply(printer.Model(at))}};
        }
        if (frame[1] == 0xC7) {
            return {{40, testing::InformationReply(version)}};
        }
        return {};
    };
    PrinterInfo before;
    std::copy_n(kBefore, 8, before.version.begin());
    before.modelCode = {'1', '0', '0', '7', '8'};

    Agreeing view;
    ASSERT_EQ(session.Update(view).Outcome(), update::UpdateOutcome::Transferred);
    ASSERT_EQ(session.State(), PrinterState::AwaitingReturn);
    waitFrom = time.TickCount();

    const auto back = AwaitReturn(session, before, row.bound);

    ASSERT_EQ(back.has_value(), row.read.has_value())
        << (back ? VersionText(back->info) : std::string("nothing"));
    if (back) {
        EXPECT_EQ(VersionText(back->info), *row.read);
        EXPECT_EQ(back->restarted, row.restarted);
    }
    EXPECT_EQ(session.State(),
              back && back->restarted ? PrinterState::Returned : PrinterState::AwaitingReturn);
}

// The watcher starts at 0: it reads CTS at 200, then looks away for the 1300 ms of its first
// sighting and the 500 ms before identifying at 2000, and again while an identification waits;
// a silent loader has it give up after its attempt at 19100, and it asks again from 23740 on.
// (The wait itself also reads the line every 100 ms of real time, which virtual time does not
// keep step with: the command line's tests show what it sees.)
INSTANTIATE_TEST_SUITE_P(
    AfterTheTransfer, ReturnWait,
    ::testing::Values(
        // A quick technician: off and on while the watcher does not look at the line.
        ReturnCase{"QuickCycleInTheFirstSighting", "", {{1000, 1800}}, kTarget, kTarget, true},
        ReturnCase{"QuickCycleDuringTheIdentification", "", {{2500, 3500}}, kTarget, kTarget, true},
        ReturnCase{
            "QuickCycleToAVersionItNeverHad", "", {{1000, 1800}}, "01.20.05", "01.20.05", true},
        // The switch-off seen: whatever then answers is the verdict.
        ReturnCase{"SeenOffThenTarget", "", {{0, 3000}}, kTarget, kTarget, true},
        ReturnCase{"SeenOffThenAnotherVersion", "", {{0, 3000}}, "01.20.05", "01.20.05", true},
        ReturnCase{"SeenOffThenTheOldVersion", "", {{0, 3000}}, kBefore, kBefore, true},
        // Another printer of the build's models in its place, its line never seen down: not the
        // printer that was sent the image, which may still be switched off and on.
        ReturnCase{"AnotherModelInItsPlace", "", {}, kBefore, kBefore, true, kBound, "10079", 1000},
        // The old version with no switch-off seen is not the verdict while the bound runs...
        ReturnCase{
            "OldVersionThenCycledToTarget", kBefore, {{10000, 12000}}, kTarget, kTarget, true},
        ReturnCase{
            "OldVersionThenCycledStillOld", kBefore, {{10000, 12000}}, kBefore, kBefore, true},
        // ...but is what was read when nothing else comes by the bound.
        ReturnCase{"OldVersionAllAlong", kBefore, {}, "", kBefore, false},
        ReturnCase{"OldVersionThenOffForGood", kBefore, {{10000, 200000}}, "", std::nullopt, false},
        ReturnCase{"LoaderAllAlong", "", {}, "", std::nullopt, false},
        ReturnCase{"BackAfterTheBound", "", {{0, 70000}}, kTarget, std::nullopt, false},
        // Off and on while the watcher's last identification waited (from 19100): it gives up
        // with the line as it last read it, and only asking again finds the printer back.
        ReturnCase{
            "QuickCycleInTheLastIdentification", "", {{19300, 19800}}, kTarget, kTarget, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brenvo::session
