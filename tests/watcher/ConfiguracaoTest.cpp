#include "watcher/Configuracao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptedLink.h"

namespace brenvo {
namespace {

using testing::Millis;
using testing::ScriptedLink;

enum class Ev { Grey, Yellow, Red, Green, Timer, Show, Clear };

const char* NameOf(Ev ev)
{
    switch (ev) {
        case Ev::Grey:
            return "Grey";
        case Ev::Yellow:
            return "Yellow";
        case Ev::Red:
            return "Red";
        case Ev::Green:
            return "Green";
        case Ev::Timer:
            return "Timer";
        case Ev::Show:
            return "Show";
        case Ev::Clear:
            return "Clear";
    }
    return "?";
}

// One change to a control, with the virtual time at which the UI thread made it and what
// PrinterReady held then.
struct Event {
    Millis at;
    Ev what;
    bool ready;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{" << e.at << ", " << NameOf(e.what) << ", " << (e.ready ? "ready" : "-") << "}";
}

// What the watcher reported, in its own words.
enum class Report { Seen, Identified, Failed, Absent, NotReady, LineChanged, GaveUp };

const char* NameOf(Report report)
{
    switch (report) {
        case Report::Seen:
            return "Seen";
        case Report::Identified:
            return "Identified";
        case Report::Failed:
            return "Failed";
        case Report::Absent:
            return "Absent";
        case Report::NotReady:
            return "NotReady";
        case Report::LineChanged:
            return "LineChanged";
        case Report::GaveUp:
            return "GaveUp";
    }
    return "?";
}

struct Heard {
    Millis at;
    Report what;
    bool operator==(const Heard&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Heard& h)
{
    return os << "{" << h.at << ", " << NameOf(h.what) << "}";
}

// The window as the watcher sees it: each report is recorded, then shown by the control changes
// that the window makes for it (TfmMain's own mapping is pinned by the window's tests), so that
// what the user sees can be checked step by step. Every report must come on the UI thread (the
// test's).
class RecordingView final : public WatcherEvents {
public:
    RecordingView(platform::UiThread& ui, platform::Clock& clock, PrinterProtocol& protocol,
                  const std::atomic<bool>& ready)
        : ui_(ui), clock_(clock), protocol_(protocol), ready_(ready)
    {
    }

    void printerSeen() override
    {
        Hear(Report::Seen);
        Record(Ev::Yellow);
    }
    void printerIdentified(const std::string& version) override
    {
        Hear(Report::Identified);
        Record(Ev::Show);
        if (onShow) {
            onShow();
        }
        label = version;
        button = true;
        Record(Ev::Timer);
    }
    void identificationFailed() override
    {
        Hear(Report::Failed);
        Record(Ev::Timer);
    }
    void printerAbsent() override
    {
        Hear(Report::Absent);
        Record(Ev::Timer);
        Record(Ev::Red);
    }
    void printerNotReady() override
    {
        Hear(Report::NotReady);
        Record(Ev::Clear);
        label.clear();
        button = false;
    }
    void lineChanged() override
    {
        Hear(Report::LineChanged);
        Record(Ev::Red);
    }
    void gaveUp() override
    {
        Hear(Report::GaveUp);
        Record(Ev::Red);
    }

    std::vector<Heard> reports;
    std::vector<Event> events;
    std::string label;
    bool button = false;
    int offUiThread = 0;
    // Runs inside printerIdentified, while the watcher waits for that hand-off.
    std::function<void()> onShow;

private:
    void Hear(Report what)
    {
        if (!ui_.IsUiThread()) {
            ++offUiThread;
        }
        reports.push_back({clock_.TickCount(), what});
    }
    void Record(Ev what) { events.push_back({clock_.TickCount(), what, ready_.load()}); }

    platform::UiThread& ui_;
    platform::Clock& clock_;
    PrinterProtocol& protocol_;
    const std::atomic<bool>& ready_;
};

// What the LED looks like at `until`, by the window's blink timer replayed over the recorded
// changes: enabled at 0 (the window starts it before the first watcher), a tick every 500 ms,
// and the first tick that finds PrinterReady makes the LED green and stops the timer. Enabling
// a running timer does not restart it.
struct LedState {
    Ev colour;
    bool timerEnabled;
    bool operator==(const LedState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LedState& s)
{
    return os << "{" << NameOf(s.colour) << ", timer " << (s.timerEnabled ? "on" : "off") << "}";
}

constexpr Millis kTimerInterval = 500;

LedState Replay(const std::vector<Event>& events, Millis until)
{
    LedState state{Ev::Grey, true};
    Millis nextTick = kTimerInterval;
    bool ready = false;
    const auto tickBefore = [&](Millis limit) {
        while (state.timerEnabled && nextTick < limit) {
            if (ready) {
                state = {Ev::Green, false};
            }
            nextTick += kTimerInterval;
        }
    };
    for (const Event& e : events) {
        if (e.at > until) {
            break;
        }
        tickBefore(e.at);
        ready = e.ready;
        if (e.what == Ev::Timer && !state.timerEnabled) {
            state.timerEnabled = true;
            nextTick = e.at + kTimerInterval;
        } else if (e.what == Ev::Yellow || e.what == Ev::Red) {
            state.colour = e.what;
        }
    }
    tickBefore(until + 1);
    return state;
}

// Everything a watcher runs over, with the test's thread as the UI thread. Only the watcher
// thread moves the virtual clock, so every recorded time is the same on every run.
struct Rig {
    explicit Rig(const VariantConfig& variant = VariantLeHe()) : protocol(link, variant, clock) {}
    ~Rig() { StopWatcher(); }

    // The main window's start and stop of a watcher, with the test's thread as the UI thread.
    void StartWatcher()
    {
        watcher = std::make_unique<ThreadTestaImpr>(
            WatcherContext{ui, link, protocol, view, clock, printerReady});
        watcher->Start();
    }
    void StopWatcher()
    {
        if (watcher) {
            watcher->Terminate();
            watcher->WaitFor();
            watcher.reset();
        }
    }

    // CTS as a function of virtual time; the other status bits stay up, since only CTS counts.
    // The watcher is asked to stop at its first status read from `horizon` on, so that it ends
    // at the same step on every run.
    void Cts(std::function<bool(Millis)> on)
    {
        link.modemStatus = [this, on = std::move(on)](Millis now) -> std::uint32_t {
            if (now >= horizon) {
                watcher->Terminate();
            }
            return (on(now) ? platform::kModemCts : 0u) | 0x20u | 0x80u;
        };
    }

    // Runs one watcher until it stops itself at `until`, serving its UI steps meanwhile.
    void RunWatcherUntil(Millis until)
    {
        horizon = until;
        StartWatcher();
        watcher->WaitFor();
        StopWatcher();
    }

    std::vector<Millis> IdentifyFrameTimes() const
    {
        std::vector<Millis> times;
        for (const auto& w : link.written) {
            if (w.frame[1] == kIdentifyCommand) {
                times.push_back(w.at);
            }
        }
        return times;
    }

    platform::VirtualClock clock;
    ScriptedLink link{clock};
    platform::UiThread ui;
    PrinterProtocol protocol;
    std::atomic<bool> printerReady{false};
    RecordingView view{ui, clock, protocol, printerReady};
    std::unique_ptr<ThreadTestaImpr> watcher;
    Millis horizon = 0;
};

bool Always(Millis)
{
    return true;
}

// Replies come 40 ms after their frame: a successful first identification that starts at t
// ends at t + 120 (identify, identify, information).

TEST(WatcherTest, StartWithPrinterShowsYellowThenVersionAndTurnsGreen)
{
    Rig rig;
    rig.Cts(Always);
    rig.link.respond = testing::AnsweringPrinter("10078", "01.21.04");

    rig.RunWatcherUntil(5000);

    // Purge, RTS drop and raise, 200 ms; yellow; 1300 ms + 500 ms; identification from 2000.
    EXPECT_EQ(rig.view.events, (std::vector<Event>{
                                   {200, Ev::Yellow, false},
                                   {2120, Ev::Show, true},
                                   {2120, Ev::Timer, true},
                               }));
    EXPECT_EQ(rig.view.reports,
              (std::vector<Heard>{{200, Report::Seen}, {2120, Report::Identified}}));
    EXPECT_EQ(rig.link.lines, (std::vector<std::pair<Millis, LineFunction>>{
                                  {0, LineFunction::ClearRts}, {0, LineFunction::SetRts}}));
    EXPECT_EQ(rig.link.purges, (std::vector<Millis>{0, 2000}));
    EXPECT_EQ(rig.link.Commands(),
              (std::vector<std::uint8_t>{kIdentifyCommand, kIdentifyCommand, kInformationCommand}));
    EXPECT_EQ(rig.view.label, "01.21.04");
    EXPECT_TRUE(rig.view.button);
    EXPECT_TRUE(rig.printerReady.load());
    EXPECT_EQ(Replay(rig.view.events, 1000), (LedState{Ev::Yellow, true}));
    EXPECT_EQ(Replay(rig.view.events, 2500), (LedState{Ev::Green, false}));
    EXPECT_EQ(rig.view.offUiThread, 0);
    EXPECT_EQ(rig.watcher, nullptr);
}

TEST(WatcherTest, ConvertedPrinterIsMarkedAfterItsVersion)
{
    Rig rig;
    rig.Cts(Always);
    rig.link.respond = testing::AnsweringPrinter("10071", "01.21.04");

    rig.RunWatcherUntil(3000);

    EXPECT_EQ(rig.view.label, "01.21.04(CONV)");
}

TEST(WatcherTest, StartWithoutPrinterOrWithoutPortShowsBlinkingRed)
{
    for (const bool portOpen : {true, false}) {
        SCOPED_TRACE(portOpen ? "port open, CTS off" : "port closed");
        Rig rig;
        rig.link.open = portOpen;
        rig.Cts([](Millis) { return false; });
        rig.link.respond = testing::AnsweringPrinter("10078", "01.21.04");

        rig.RunWatcherUntil(3000);

        EXPECT_EQ(rig.view.events, (std::vector<Event>{
                                       {200, Ev::Timer, false},
                                       {200, Ev::Red, false},
                                       {200, Ev::Clear, false},
                                   }));
        EXPECT_EQ(rig.view.reports,
                  (std::vector<Heard>{{200, Report::Absent}, {200, Report::NotReady}}));
        EXPECT_TRUE(rig.link.written.empty());
        EXPECT_FALSE(rig.view.button);
        EXPECT_EQ(Replay(rig.view.events, 3000).colour, Ev::Red);
    }
}

TEST(WatcherTest, SwitchedOffAfterReadyThenOnAgain)
{
    Rig rig;
    rig.Cts([](Millis now) { return now < 4000 || now >= 6000; });
    rig.link.respond = testing::AnsweringPrinter("10078", "01.21.04");

    rig.RunWatcherUntil(10000);

    EXPECT_EQ(rig.view.events,
              (std::vector<Event>{
                  {200, Ev::Yellow, false},
                  {2120, Ev::Show, true},
                  {2120, Ev::Timer, true},
                  // Off at 4000: the poll at 4020 sees it, red after its 100 ms sleep.
                  {4120, Ev::Red, true},
                  // Absent 100 ms later.
                  {4220, Ev::Timer, false},
                  {4220, Ev::Red, false},
                  {4220, Ev::Clear, false},
                  // On at 6000: red, then the whole first sighting again.
                  {6120, Ev::Red, false},
                  {6220, Ev::Yellow, false},
                  {8140, Ev::Show, true},
                  {8140, Ev::Timer, true},
              }));
    EXPECT_EQ(rig.view.reports, (std::vector<Heard>{
                                    {200, Report::Seen},
                                    {2120, Report::Identified},
                                    {4120, Report::LineChanged},
                                    {4220, Report::Absent},
                                    {4220, Report::NotReady},
                                    {6120, Report::LineChanged},
                                    {6220, Report::Seen},
                                    {8140, Report::Identified},
                                }));
    EXPECT_EQ(Replay(rig.view.events, 5000), (LedState{Ev::Red, true}));
    EXPECT_EQ(Replay(rig.view.events, 10000), (LedState{Ev::Green, false}));
}

// The printer is switched off while the watcher waits for the UI thread to show its version:
// the change wait must compare with what the check read, not with a reading taken after the
// hand-off, or the window would stay ready for a printer that is gone.
TEST(WatcherTest, SwitchedOffWhileReadyIsShownIsSeenAtTheNextPoll)
{
    Rig rig;
    std::atomic<bool> switchedOff{false};
    rig.view.onShow = [&] { switchedOff.store(true); };
    rig.Cts([&](Millis) { return !switchedOff.load(); });
    rig.link.respond = testing::AnsweringPrinter("10078", "01.21.04");

    rig.RunWatcherUntil(3000);

    EXPECT_EQ(rig.view.events, (std::vector<Event>{
                                   {200, Ev::Yellow, false},
                                   {2120, Ev::Show, true},
                                   {2120, Ev::Timer, true},
                                   // The first poll sees CTS off: red after its sleep.
                                   {2220, Ev::Red, true},
                                   {2320, Ev::Timer, false},
                                   {2320, Ev::Red, false},
                                   {2320, Ev::Clear, false},
                               }));
    EXPECT_FALSE(rig.printerReady.load());
    EXPECT_FALSE(rig.view.button);
}

TEST(WatcherTest, SilentPrinterGetsSixAttemptsThenOneAfterOffAndOn)
{
    Rig rig;
    rig.Cts([](Millis now) { return now < 23000 || now >= 25000; });

    rig.RunWatcherUntil(32000);

    // A first attempt (two identify commands) takes 4040 ms; each retry 2000 + 20 + 500 + 120.
    EXPECT_EQ(rig.view.events, (std::vector<Event>{
                                   {200, Ev::Yellow, false},
                                   {6040, Ev::Timer, false},
                                   {6040, Ev::Clear, false},
                                   {9180, Ev::Timer, false},
                                   {9180, Ev::Clear, false},
                                   {12320, Ev::Timer, false},
                                   {12320, Ev::Clear, false},
                                   {15460, Ev::Timer, false},
                                   {15460, Ev::Clear, false},
                                   {18600, Ev::Timer, false},
                                   {18600, Ev::Clear, false},
                                   {21740, Ev::Timer, false},
                                   {21740, Ev::Clear, false},
                                   {21740, Ev::Red, false},  // given up
                                   {23140, Ev::Red, false},  // off at 23000
                                   {23240, Ev::Timer, false},
                                   {23240, Ev::Red, false},
                                   {23240, Ev::Clear, false},
                                   {25140, Ev::Red, false},  // on at 25000
                                   {25240, Ev::Yellow, false},
                                   // One attempt, as a retry, and red at once.
                                   {29680, Ev::Timer, false},
                                   {29680, Ev::Clear, false},
                                   {29680, Ev::Red, false},
                               }));
    // The red after the last failure is the watcher giving up; the next two are CTS changing.
    std::vector<Heard> reports{{200, Report::Seen}};
    for (const Millis at : std::vector<Millis>{6040, 9180, 12320, 15460, 18600, 21740}) {
        reports.push_back({at, Report::Failed});
        reports.push_back({at, Report::NotReady});
    }
    reports.insert(reports.end(), {{21740, Report::GaveUp},
                                   {23140, Report::LineChanged},
                                   {23240, Report::Absent},
                                   {23240, Report::NotReady},
                                   {25140, Report::LineChanged},
                                   {25240, Report::Seen},
                                   {29680, Report::Failed},
                                   {29680, Report::NotReady},
                                   {29680, Report::GaveUp}});
    EXPECT_EQ(rig.view.reports, reports);
    // Only the very first attempt sends the identify command twice.
    EXPECT_EQ(rig.IdentifyFrameTimes(),
              (std::vector<Millis>{2000, 4020, 6540, 9680, 12820, 15960, 19100, 27040}));
    EXPECT_EQ(Replay(rig.view.events, 32000), (LedState{Ev::Red, true}));
}

TEST(WatcherTest, SuccessOnARetryStartsTheCountAfresh)
{
    Rig rig;
    rig.Cts([](Millis now) { return now < 10000 || now >= 12000; });
    // Silent at first, answers from 6000, silent again once it has been switched off.
    const auto printer = testing::AnsweringPrinter("10078", "01.21.04");
    rig.link.respond = [&](const testing::Bytes& frame, Millis at) {
        return at >= 6000 && at < 10000 ? printer(frame, at) : std::vector<testing::Burst>{};
    };

    rig.RunWatcherUntil(18000);

    // First attempt fails; the retry at 6540 succeeds; after off and on the next attempt is a
    // first one again and sends the identify command twice (14060, 16080); the check after its
    // failure reads past the horizon, and the stop ends the pause before the next retry, which
    // then sends nothing.
    EXPECT_EQ(rig.IdentifyFrameTimes(),
              (std::vector<Millis>{2000, 4020, 6540, 6580, 14060, 16080}));
}

// A dip of CTS that the change wait catches but that is over before the next check: the LED
// has gone red with the timer stopped, and the identification that follows must bring green.
TEST(WatcherTest, ReadyAfterShortDipTurnsGreenAgain)
{
    Rig rig;
    rig.Cts([](Millis now) { return now < 4000 || now >= 4150; });
    rig.link.respond = testing::AnsweringPrinter("10078", "01.21.04");

    rig.RunWatcherUntil(7000);

    EXPECT_EQ(rig.view.events, (std::vector<Event>{
                                   {200, Ev::Yellow, false},
                                   {2120, Ev::Show, true},
                                   {2120, Ev::Timer, true},
                                   {4120, Ev::Red, true},
                                   // No Absent and no yellow: straight to the identification.
                                   {4840, Ev::Show, true},
                                   {4840, Ev::Timer, true},
                               }));
    EXPECT_EQ(rig.view.reports, (std::vector<Heard>{{200, Report::Seen},
                                                    {2120, Report::Identified},
                                                    {4120, Report::LineChanged},
                                                    {4840, Report::Identified}}));
    EXPECT_EQ(Replay(rig.view.events, 4800), (LedState{Ev::Red, false}));
    EXPECT_EQ(Replay(rig.view.events, 7000), (LedState{Ev::Green, false}));
}

// A new watcher after a port change while the printer was ready: its first sighting turns the
// LED yellow with the timer stopped, and its Ready must bring green.
TEST(WatcherTest, ReadyInNewWatcherTurnsGreenAgain)
{
    Rig rig;
    rig.Cts(Always);
    rig.link.respond = testing::AnsweringPrinter("10078", "01.21.04");

    rig.RunWatcherUntil(4000);  // ends at its poll at 4020
    rig.RunWatcherUntil(9000);

    EXPECT_EQ(rig.view.events, (std::vector<Event>{
                                   {200, Ev::Yellow, false},
                                   {2120, Ev::Show, true},
                                   {2120, Ev::Timer, true},
                                   // Starting a watcher leaves PrinterReady as it was.
                                   {4220, Ev::Yellow, true},
                                   {6140, Ev::Show, true},
                                   {6140, Ev::Timer, true},
                               }));
    EXPECT_EQ(Replay(rig.view.events, 6000), (LedState{Ev::Yellow, false}));
    EXPECT_EQ(Replay(rig.view.events, 9000), (LedState{Ev::Green, false}));
}

TEST(WatcherTest, StopDuringIdentificationWaitsForItAndItsUiStep)
{
    Rig rig;
    rig.Cts(Always);
    rig.horizon = 100000;
    std::atomic<bool> identifying{false};
    std::latch stopAsked(1);
    const auto printer = testing::AnsweringPrinter("10078", "01.21.04");
    rig.link.respond = [&](const testing::Bytes& frame, Millis at) {
        if (frame[1] == kInformationCommand) {
            identifying.store(true);
            rig.ui.Wake();
            stopAsked.wait();
        }
        return printer(frame, at);
    };

    rig.StartWatcher();
    rig.ui.ServeUntil([&] { return identifying.load(); });
    rig.watcher->Terminate();
    stopAsked.count_down();
    rig.StopWatcher();

    EXPECT_EQ(rig.watcher, nullptr);
    EXPECT_EQ(rig.view.events, (std::vector<Event>{
                                   {200, Ev::Yellow, false},
                                   {2120, Ev::Show, true},
                                   {2120, Ev::Timer, true},
                               }));
    // The change wait's first poll saw the request before sleeping.
    EXPECT_EQ(rig.clock.TickCount(), 2120u);
}

// A printer that stays silent for the first attempt and, just after the retry's first identify
// command went unanswered, starts to stream without pause: the stop asked for during the drain
// ends it after the wait under way, not at the drain's limit or never.
TEST(WatcherTest, StopDuringARetryDrainEndsItAtOnce)
{
    Rig rig;
    rig.Cts(Always);
    rig.horizon = 1000000;
    int identifies = 0;
    rig.link.respond = [&](const testing::Bytes& frame, Millis at) {
        if (frame[1] == kIdentifyCommand && ++identifies == 3) {
            rig.link.stream = testing::Stream{at + 2100, 50, {0x55}, 100000};
        }
        return std::vector<testing::Burst>{};
    };
    constexpr Millis kStopAt = 9500;
    rig.link.onLook = [&](Millis now) {
        if (now >= kStopAt) {
            rig.watcher->Terminate();
        }
    };

    rig.StartWatcher();
    rig.watcher->WaitFor();

    // Attempt 0 at 2000 (two identify commands), attempt 1 at 6540; its drain starts at 9060.
    EXPECT_EQ(rig.IdentifyFrameTimes(), (std::vector<Millis>{2000, 4020, 6540}));
    EXPECT_EQ(rig.clock.TickCount(), kStopAt);
    EXPECT_EQ(rig.view.events.back(), (Event{kStopAt, Ev::Clear, false}));
}

}  // namespace
}  // namespace brenvo
