#include "session/PrinterWaits.h"

#include <algorithm>
#include <array>

namespace brenvo::session {

using printer::PrinterInfo;

namespace {

using platform::Millis;

// How long the waiting thread sleeps between serving the watcher's hand-offs; each hand-off
// waits at most this long.
constexpr Millis kServeSlice = 10;

// Whether an event has reached the session since this was made.
class EventsSince {
public:
    explicit EventsSince(const PrinterSession& session) : session_(session)
    {
        for (std::size_t event = 0; event < kCycleEvents; ++event) {
            at_[event] = session.EventsSeen(static_cast<CycleEvent>(event));
        }
    }
    bool operator()(CycleEvent event) const
    {
        return session_.EventsSeen(event) > at_[static_cast<std::size_t>(event)];
    }

private:
    const PrinterSession& session_;
    std::array<unsigned, kCycleEvents> at_{};
};

// How a wait ends, as far as its goal tells; nothing while it goes on.
using GoalEnd = std::function<std::optional<WaitEnd>()>;

// Reads the port's CTS line into the session's cycle.
void LookAtTheLine(PrinterSession& session)
{
    session.LineRead((session.Link().GetModemStatus() & platform::kModemCts) != 0);
}

// Serves the session's watcher on this thread, which is its UI thread, and reads the line every
// kLineLook, until the goal ends the wait, the link is lost, `cut` says so, or `bound` passes.
WaitEnd Serve(PrinterSession& session, std::optional<Millis> bound, const GoalEnd& goal,
              const CutShort& cut, const Meanwhile& meanwhile = {})
{
    platform::Clock& clock = session.Clock();
    const Millis start = clock.TickCount();
    std::optional<Millis> looked;
    for (;;) {
        session.Ui().ServePending();
        session.CheckDeparture();
        const Millis now = clock.TickCount();
        if (!looked || platform::Elapsed(*looked, now) >= kLineLook) {
            looked = now;
            LookAtTheLine(session);
        }
        if (const std::optional<WaitEnd> end = goal()) {
            return *end;
        }
        // A link whose reader failed reads no CTS and gets no reply: waiting on, or counting its
        // silence as failed identifications, would blame the printer.
        if (session.ReaderFault()) {
            return WaitEnd::ConnectionLost;
        }
        if (cut && cut()) {
            return WaitEnd::Interrupted;
        }
        if (bound && platform::Elapsed(start, now) >= *bound) {
            return WaitEnd::TimedOut;
        }
        if (meanwhile) {
            meanwhile();
        }
        clock.Sleep(kServeSlice);
    }
}

// A pause with no watcher, the line still read: a printer switched off and on meanwhile is seen.
void PauseLooking(PrinterSession& session, Millis pause, const CutShort& cut)
{
    for (Millis paused = 0; paused < pause && !(cut && cut()); paused += kLineLook) {
        LookAtTheLine(session);
        session.Clock().Sleep(std::min(kLineLook, pause - paused));
    }
}

}  // namespace

PrinterWait Await(PrinterSession& session, WaitGoal goal, std::optional<Millis> bound,
                  const CutShort& cut, const Meanwhile& meanwhile)
{
    if (!session.Watching()) {
        session.Watch();
    }
    // By what happened since the wait began, not by the state alone: a printer may be gone and
    // the next one coming up within one serving of the hand-offs.
    const EventsSince since(session);
    const WaitEnd end = Serve(
        session, bound,
        [&]() -> std::optional<WaitEnd> {
            if (goal == WaitGoal::Gone) {
                return since(CycleEvent::Departed) ? std::optional(WaitEnd::Reached) : std::nullopt;
            }
            if (since(CycleEvent::Recognised)) {
                return WaitEnd::Reached;
            }
            if (since(CycleEvent::GaveUp)) {
                return WaitEnd::NotRecognised;
            }
            if (goal == WaitGoal::RecognisedOrAbsent && since(CycleEvent::LineDown)) {
                return WaitEnd::Absent;
            }
            return std::nullopt;
        },
        cut, meanwhile);
    return {.end = end, .sighted = since(CycleEvent::LineUp)};
}

std::optional<PrinterReturn> AwaitReturn(PrinterSession& session, const PrinterInfo& before,
                                         std::optional<Millis> bound, const CutShort& cut)
{
    platform::Clock& clock = session.Clock();
    const Millis start = clock.TickCount();
    session.ExpectReturn(before,
                         bound ? std::optional<Millis>(start + *bound) : std::optional<Millis>());
    const auto left = [&]() -> std::optional<Millis> {
        if (!bound) {
            return std::nullopt;
        }
        const Millis spent = platform::Elapsed(start, clock.TickCount());
        return spent < *bound ? *bound - spent : 0;
    };
    for (;;) {
        if (left() == Millis{0}) {
            break;
        }
        // The session's watcher: the update stopped it before the loader entry, and a give-up
        // below stopped it again.
        if (!session.Watching()) {
            session.Watch();
        }
        const EventsSince since(session);
        const WaitEnd end = Serve(
            session, left(),
            [&]() -> std::optional<WaitEnd> {
                if (since(CycleEvent::CameBack)) {
                    return WaitEnd::Reached;
                }
                if (since(CycleEvent::GaveUp)) {
                    return WaitEnd::NotRecognised;
                }
                return std::nullopt;
            },
            cut);
        if (end != WaitEnd::NotRecognised) {
            break;
        }
        // Given up on a silent printer: asked again a little later, as long as the bound lets.
        session.StopWatching();
        PauseLooking(session, std::min(kReturnLookAgain, left().value_or(kReturnLookAgain)), cut);
        if (cut && cut()) {
            break;
        }
    }
    return session.Return();
}

}  // namespace brenvo::session
