// A queue of printers on one port, worked by the technician, on the simulator's virtual clock:
// a scripted client does what the program's line mode does (waits for a printer, identifies it,
// updates it or leaves it be, reads its version back after the power cycle, and waits for it to
// leave), and the technician plugs, switches and unplugs the printers around it and judges what
// each one got.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "PrinterFixture.h"
#include "Queue.h"
#include "Technician.h"

namespace brenvo::sim::test {
namespace {

// The client's own pauses, as the program's watcher and transfer keep them.
constexpr Millis kWatchMs = 100;      // between looks at CTS
constexpr Millis kSightingMs = 1800;  // from CTS up to the first command
constexpr Millis kLoaderStartMs = 15000;
constexpr Millis kRestartPauseMs = 15000;
constexpr Millis kResendPauseMs = 500;
constexpr Millis kReconnectMs = 1000;
// Longer than anything in a printer's day: a printer that does not come or go by then never does.
constexpr Millis kLongestWaitMs = 120000;
constexpr Millis kFirmwareBaud = 9600;

// What the client does with a printer once it has identified it.
enum class Act {
    Update,          // updates it, waits for the power cycle and reads its version back
    UpdateTwice,     // ...and then once more
    UpdateWrongSum,  // updates it with a header whose sum is wrong
    Leave,           // leaves it as it is (at the target version, or an unknown model)
    Stop,            // leaves the port for good, the printer still plugged
};

struct Served {
    std::string model;
    std::string version;
    std::string versionAfter;  // read back after the power cycle
};

// When the technician plugged (a printer's index) or unplugged (none) a printer.
struct PlugChange {
    Millis at;
    std::optional<std::size_t> plugged;
};

class SimQueueTest : public SimPrinterFixture {
protected:
    void StartQueue(const std::vector<std::string>& lines, TechnicianPauses pauses = {})
    {
        std::vector<QueuedPrinter> queue;
        for (const auto& line : lines) {
            QueuedPrinter queued;
            std::string error;
            EXPECT_TRUE(ParseQueueLine(line, SimOptions{}, queued, error)) << error;
            queue.push_back(queued);
        }
        Start();
        technician = std::make_unique<Technician>(
            queue, pauses, SimOptions{}, *printer, clock, log,
            [this](std::string_view text) { told.emplace_back(text); });
        everyStep = [this] {
            technician->Tick(connected);
            if (changes.empty() || changes.back().plugged != technician->Plugged()) {
                changes.push_back({clock.TickCount(), technician->Plugged()});
            }
        };
    }

    // A frame from the client, and what came back within the listening time.
    Bytes Ask(const Bytes& frame)
    {
        lastAsked = clock.TickCount();
        return Exchange(frame);
    }

    // Looks at CTS every kWatchMs until it reads as `up`; false when it never does.
    bool WaitCts(bool up)
    {
        for (Millis waited = 0; waited <= kLongestWaitMs; waited += kWatchMs) {
            if (printer->Cts() == up) {
                return true;
            }
            Collect(kWatchMs);
        }
        return false;
    }

    Served Identify()
    {
        Served served;
        const Bytes identify = Ask(kIdentify);
        const Bytes information = Ask(kInformation);
        if (identify.size() >= 6) {
            served.model.assign(identify.begin() + 1, identify.begin() + 6);
        }
        if (information.size() >= 9) {
            served.version.assign(information.begin() + 1, information.begin() + 9);
        }
        return served;
    }

    // The cable came off: the client's connection is gone, and it connects again, to the port,
    // at the firmware's speed, to go on with the next printer.
    void Reconnect()
    {
        connected = false;
        Collect(kReconnectMs);
        connected = true;
        printer->SetLineSpeed(kFirmwareBaud);
    }

    // The update as the program runs it; false when the cable came off on the way.
    bool Update(std::uint16_t sumFlip = 0)
    {
        Ask(kInterface);
        EXPECT_EQ(Ask(LoaderEntryFrame(profile.infoBlock)), kAck);
        printer->SetLineSpeed(printer->ListeningBaud());
        Collect(kLoaderStartMs);
        EXPECT_EQ(Ask(HeaderFrame(image.blocks, image.sum ^ sumFlip)), kAck);
        for (std::uint16_t b = 0; b < image.blocks;) {
            const Bytes reply = Ask(DataFrame(image, b));
            if (printer->TakeDropRequest()) {
                Reconnect();
                return false;
            }
            if (reply == kAck) {
                ++b;
            } else if (reply == Refusal(3)) {
                Collect(kRestartPauseMs);
                b = 0;
            } else if (reply == Refusal(1) || reply == Refusal(2)) {
                Collect(kResendPauseMs);
            } else {
                ADD_FAILURE() << "block " << b << " answered with " << reply.size() << " bytes";
                return false;
            }
        }
        Ask(EndFrame());
        printer->SetLineSpeed(kFirmwareBaud);
        return true;
    }

    // The client's part with one printer, from waiting for it to seeing it leave.
    Served Serve(Act act)
    {
        EXPECT_TRUE(WaitCts(true)) << "no printer came";
        Collect(kSightingMs);
        Served served = Identify();
        if (act == Act::Stop) {
            connected = false;
            return served;
        }
        const int updates = act == Act::Leave ? 0 : act == Act::UpdateTwice ? 2 : 1;
        for (int i = 0; i < updates; ++i) {
            if (!Update(act == Act::UpdateWrongSum ? 0x0100 : 0)) {
                break;
            }
            EXPECT_TRUE(WaitCts(false)) << "not switched off after its update";
            EXPECT_TRUE(WaitCts(true)) << "not switched on after its update";
            Collect(kSightingMs);
            served.versionAfter = Identify().version;
        }
        EXPECT_TRUE(WaitCts(false)) << "never left";
        return served;
    }

    // Lets the technician finish what is left, up to the longest wait.
    void RunOut()
    {
        for (Millis waited = 0; waited < kLongestWaitMs && !technician->Done();) {
            Collect(kWatchMs);
            waited += kWatchMs;
        }
        technician->Finish();
    }

    std::string Told() const
    {
        std::string all;
        for (const auto& line : told) {
            all += line + "\n";
        }
        return all;
    }

    std::unique_ptr<Technician> technician;
    bool connected = true;
    std::vector<std::string> told;
    std::vector<PlugChange> changes;
    Millis lastAsked = 0;
    PaddedImage image = Pad(PatternImage(3 * 1020));
};

// Three printers, one after another: one behind the target whose loader asks for a restart half
// way, one already at the target, one of a model no program knows. Each is plugged a gap after
// the one before left, stays through every pause of its transfer, is switched off and on after
// its update, and is unplugged once the client has left it alone for the pause.
TEST_F(SimQueueTest, ThreePrintersAreServedOneAfterAnother)
{
    TechnicianPauses pauses;
    pauses.plugGap = 3000;
    pauses.unplugAfter = 5000;
    StartQueue({"--updated-version 01.21.04 --nak-block 1:3",
                "--firmware-version 01.21.04 --no-update-expected",
                "--unknown-model --no-update-expected"},
               pauses);
    std::vector<Millis> lastAskedOf;

    const Served behind = Serve(Act::Update);
    lastAskedOf.push_back(lastAsked);
    EXPECT_EQ(behind.version, "01.20.00");
    EXPECT_EQ(behind.versionAfter, "01.21.04");
    const Served atTarget = Serve(Act::Leave);
    lastAskedOf.push_back(lastAsked);
    EXPECT_EQ(atTarget.version, "01.21.04");
    const Served unknown = Serve(Act::Leave);
    lastAskedOf.push_back(lastAsked);
    EXPECT_EQ(unknown.model, "99999");
    RunOut();

    EXPECT_TRUE(technician->Done()) << Told();
    // Plugged and unplugged in turn, once each: 1, none, 2, none, 3, none.
    ASSERT_EQ(changes.size(), 6u) << Told();
    for (std::size_t i = 0; i < 3; ++i) {
        const PlugChange& plugged = changes[2 * i];
        const PlugChange& unplugged = changes[2 * i + 1];
        EXPECT_EQ(plugged.plugged, std::optional<std::size_t>(i));
        EXPECT_EQ(unplugged.plugged, std::nullopt);
        const Millis alone = platform::Elapsed(lastAskedOf[i], unplugged.at);
        EXPECT_GE(alone, pauses.unplugAfter) << "printer " << i + 1;
        EXPECT_LE(alone, pauses.unplugAfter + 2 * kStepMs) << "printer " << i + 1;
        if (i > 0) {
            const Millis gap = platform::Elapsed(changes[2 * i - 1].at, plugged.at);
            EXPECT_GE(gap, pauses.plugGap) << "printer " << i + 1;
            EXPECT_LE(gap, pauses.plugGap + 2 * kStepMs) << "printer " << i + 1;
        }
    }
    EXPECT_EQ(technician->ExitStatus(), kExitUpdateChecked);
    const auto summary = technician->Summary();
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[0].rfind("printer 1/3 (10078 01.20.00): loader entered once; blocks 3/3, "
                               "resends 0, header resends 0, restarts 1,",
                               0),
              0u)
        << summary[0];
    EXPECT_TRUE(summary[0].ends_with("image checked: ok")) << summary[0];
    EXPECT_EQ(summary[1],
              "printer 2/3 (10078 01.21.04, no update expected): loader never entered: ok");
    EXPECT_EQ(summary[2],
              "printer 3/3 (99999 01.20.00, no update expected): loader never entered: ok");
    EXPECT_EQ(summary[3], "totals: 3 printers, 3 served, 1 updated, 3 ok, 0 failed");
    EXPECT_EQ(told.front(),
              "printer 1/3 plugged: 10078 01.20.00 (--updated-version 01.21.04 "
              "--nak-block 1:3)");
}

// A printer in its loader that waits for its transfer to go on is never taken for one the
// program is done with, however long the wait: the program may be in its start-up pause, a
// restart's pause, or slow.
TEST_F(SimQueueTest, LoaderWaitingForItsTransferIsNeverUnplugged)
{
    StartQueue({""});
    ASSERT_TRUE(WaitCts(true));
    Ask(LoaderEntryFrame(profile.infoBlock));
    printer->SetLineSpeed(printer->ListeningBaud());
    Collect(kLongestWaitMs);
    EXPECT_EQ(technician->Plugged(), std::optional<std::size_t>(0));
    // Once the transfer has ended, the printer is the program's no more than any other.
    EXPECT_EQ(Ask(HeaderFrame(image.blocks, image.sum)), kAck);
    for (std::uint16_t b = 0; b < image.blocks; ++b) {
        EXPECT_EQ(Ask(DataFrame(image, b)), kAck);
    }
    Ask(EndFrame());
    printer->SetLineSpeed(kFirmwareBaud);
    RunOut();
    EXPECT_TRUE(technician->Done()) << Told();
    EXPECT_EQ(technician->ExitStatus(), kExitUpdateChecked) << Told();
}

// Only a client can be done with a printer: while none is connected, the printer stays however
// quiet it is; one that the client keeps asking (here in vain, at a speed it does not hear)
// stays too, and goes once the client has given up and left it alone for the pause.
TEST_F(SimQueueTest, PrinterIsUnpluggedOnlyOnceAConnectedClientLeftItAlone)
{
    TechnicianPauses pauses;
    pauses.unplugAfter = 5000;
    StartQueue({"--baud 19200"}, pauses);
    connected = false;
    Collect(3 * pauses.unplugAfter);
    EXPECT_EQ(technician->Plugged(), std::optional<std::size_t>(0)) << Told();

    connected = true;
    for (int attempt = 0; attempt < 6; ++attempt) {
        EXPECT_TRUE(Ask(kIdentify).empty());
        Collect(pauses.unplugAfter - 1000);
        EXPECT_EQ(technician->Plugged(), std::optional<std::size_t>(0)) << "attempt " << attempt;
    }
    Collect(1000);
    EXPECT_EQ(technician->Plugged(), std::nullopt) << Told();
}

struct QueueCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<Act> acts;  // the client's, printer by printer, until it stops
    int status;
};

void PrintTo(const QueueCase& row, std::ostream* out)
{
    *out << row.name;
}

class SimQueueStatusTest : public SimQueueTest, public ::testing::WithParamInterface<QueueCase> {};

// What the exit status says of a day, one kind of shortfall a row.
TEST_P(SimQueueStatusTest, SaysWhetherEveryPrinterGotWhatItExpected)
{
    TechnicianPauses pauses;
    pauses.plugGap = 2000;
    pauses.unplugAfter = 4000;
    StartQueue(GetParam().lines, pauses);
    for (const Act act : GetParam().acts) {
        Serve(act);
    }
    RunOut();
    std::string summary;
    for (const auto& line : technician->Summary()) {
        summary += line + "\n";
    }
    EXPECT_EQ(technician->ExitStatus(), GetParam().status) << summary << Told();
}

const std::string kBehind = "--updated-version 01.21.04";
const std::string kAtTarget = "--firmware-version 01.21.04 --no-update-expected";

INSTANTIATE_TEST_SUITE_P(
    Days, SimQueueStatusTest,
    ::testing::Values(
        QueueCase{"every_printer_served", {kBehind, kAtTarget}, {Act::Update, Act::Leave}, 0},
        // The transfer's own resend mends the refusal; the pulled cable gets one attempt and
        // the day goes on with the next printer.
        QueueCase{"faults_mended_and_cable_pulled",
                  {kBehind + " --nak-block 2:2", kBehind + " --drop-at-block 1", kBehind},
                  {Act::Update, Act::Update, Act::Update},
                  0},
        QueueCase{"printer_not_updated", {kBehind, kAtTarget}, {Act::Leave, Act::Leave}, 1},
        QueueCase{"image_failed_its_check", {kBehind}, {Act::UpdateWrongSum}, 3},
        QueueCase{"update_not_expected", {kAtTarget, kBehind}, {Act::Update, Act::Update}, 4},
        QueueCase{"second_image", {kBehind, kAtTarget}, {Act::UpdateTwice, Act::Leave}, 6},
        QueueCase{
            "client_stopped_early", {kBehind, kAtTarget, kBehind}, {Act::Update, Act::Stop}, 7},
        // Harm done to a printer is named before what another lacks.
        QueueCase{"worst_first", {kAtTarget, kBehind}, {Act::Update, Act::Leave}, 4}),
    [](const auto& row) { return std::string(row.param.name); });

// A printer plugged by hand for a demonstration: the one on the port comes off at once, the new
// one goes on after the gap, and the queue goes on after it; it is judged as any other.
TEST_F(SimQueueTest, PlugByHandTakesThePortAndTheQueueGoesOnAfter)
{
    TechnicianPauses pauses;
    pauses.plugGap = 2000;
    StartQueue({kAtTarget, kAtTarget}, pauses);
    Collect(kWatchMs);
    ASSERT_EQ(technician->Plugged(), std::optional<std::size_t>(0));

    EXPECT_FALSE(technician->Command("status"));
    EXPECT_EQ(told.back(), "queue: printer 1/2 plugged, 1 still to come");
    EXPECT_TRUE(technician->Command("plug --port 4000"));
    EXPECT_NE(told.back().find("plug: --port does not go on a queue line"), std::string::npos)
        << told.back();
    EXPECT_EQ(technician->Count(), 2u);

    EXPECT_TRUE(technician->Command("  plug --model 10073 --no-update-expected "));
    EXPECT_FALSE(printer->Cts());
    EXPECT_EQ(technician->Plugged(), std::nullopt);
    Collect(pauses.plugGap - kWatchMs);
    EXPECT_FALSE(printer->Cts());
    Collect(kWatchMs);
    ASSERT_EQ(technician->Plugged(), std::optional<std::size_t>(2)) << Told();
    EXPECT_EQ(Identify().model, "10073");

    EXPECT_TRUE(technician->Command("unplug"));
    EXPECT_TRUE(technician->Command("unplug"));
    EXPECT_EQ(told.back(), "unplug: no printer is plugged");
    Collect(pauses.plugGap);
    EXPECT_EQ(technician->Plugged(), std::optional<std::size_t>(1)) << Told();
    technician->Command("unplug");
    technician->Finish();
    EXPECT_TRUE(technician->Done());
    EXPECT_EQ(technician->ExitStatus(), kExitUpdateChecked) << Told();
    EXPECT_EQ(technician->Summary()[2],
              "printer 3/3 (10073 01.20.00, no update expected, plugged "
              "by hand): loader never entered: ok");
}

// Before the first printer of the queue is due, one plugged by hand goes on at once.
TEST_F(SimQueueTest, PlugByHandOnAnUntouchedPortIsAtOnce)
{
    TechnicianPauses pauses;
    pauses.plugAfter = 60000;
    StartQueue({kAtTarget}, pauses);
    Collect(kWatchMs);
    EXPECT_FALSE(printer->Cts());
    technician->Command("plug");
    Collect(kWatchMs);
    EXPECT_EQ(technician->Plugged(), std::optional<std::size_t>(1));
    EXPECT_TRUE(printer->Cts());
}

}  // namespace
}  // namespace brenvo::sim::test
