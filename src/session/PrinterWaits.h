#pragma once
// The blocking waits over a printer session, for a caller without an event loop of its own (the
// command line): each is a goal over the session's cycle (PrinterCycle.h), met by serving the
// session's one watcher on the calling thread and reading the port's CTS line meanwhile. Any of
// them may run again on the same session, any number of times, printer after printer, without
// opening the port again or restarting a watcher that runs.
//
// Thread contract: run on the session's UI thread (the thread that created its UiThread); they
// return with no hand-off left pending.

#include <functional>
#include <optional>

#include "platform/Clock.h"
#include "printer/PrinterProtocol.h"
#include "session/PrinterSession.h"

namespace brenvo::session {

// After the transfer, a watcher that has given up on a silent printer waits only for its CTS
// to change, and an off and on while it was still asking (the loader keeps CTS up) may have
// gone unseen: the wait for the printer's return asks again this long after each such give-up.
inline constexpr platform::Millis kReturnLookAgain = 2000;
// How often a wait reads the port's CTS line itself, whatever the watcher is doing: as often as
// the watcher does while it waits for a change.
inline constexpr platform::Millis kLineLook = 100;

// Whether a wait is to be cut short now: the run is ending.
using CutShort = std::function<bool()>;
// Called on the waiting thread between the rounds of a wait, every few milliseconds: what the
// caller does meanwhile (a board that says how long a port has been waiting).
using Meanwhile = std::function<void()>;

enum class WaitGoal {
    Recognised,          // a printer identified; a sighting whose attempts all failed ends it too
    RecognisedOrAbsent,  // likewise, and a line found down ends it at once
    Gone,                // the printer left the port
};
enum class WaitEnd {
    Reached,         // the goal: the session's protocol holds what a recognised printer answered
    NotRecognised,   // every identification of one sighting failed
    Absent,          // CTS was found down (WaitGoal::RecognisedOrAbsent)
    TimedOut,        // the bound passed
    ConnectionLost,  // the port's reader ended on a failed read: nothing more will come
    Interrupted,     // `cut` said so
};
struct PrinterWait {
    WaitEnd end = WaitEnd::TimedOut;
    // CTS was seen coming up during the wait: something was there.
    bool sighted = false;
};

// Serves the session's watcher (started when none runs) until `goal` is met, for at most
// `bound` (none: for as long as it takes). The watcher goes on after the wait.
PrinterWait Await(PrinterSession& session, WaitGoal goal, std::optional<platform::Millis> bound,
                  const CutShort& cut = {}, const Meanwhile& meanwhile = {});

// After a transfer to the printer that was `before`, with the port open again at the speed it
// watches at: follows the printer for up to `bound` (none: for as long as it takes) until it
// answers as one back from its power cycle, by the session's rule (PrinterSession::ExpectReturn).
// The version and model it had, with no sign of a switch-off, is waited past, and is what comes
// back at the bound. Nothing when the printer did not answer. However often the printer fails to
// answer, it is asked again every kReturnLookAgain until the bound, since it may be switched off
// and on at any moment. `cut`, when it says so, ends the wait with what was found so far.
std::optional<PrinterReturn> AwaitReturn(PrinterSession& session,
                                         const printer::PrinterInfo& before,
                                         std::optional<platform::Millis> bound,
                                         const CutShort& cut = {});

}  // namespace brenvo::session
