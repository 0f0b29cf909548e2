#pragma once
// Where one port's printer is in its cycle, as one state with one table of transitions: found,
// recognised, put into its loader, given its image, back from its power cycle, and gone again,
// for printer after printer on the same port. The watcher's reports, the update's milestones and
// the port's CTS line are the events; a wait is a goal over the state.
//
// Thread contract: constant data and functions of their arguments; any thread.

#include <array>
#include <cstddef>
#include <string_view>

namespace brenvo::session {

enum class PrinterState {
    NoPrinter,       // CTS down, or not looked at yet
    Identifying,     // CTS up: a printer is starting, or being asked who it is
    Identified,      // recognised: the protocol holds what it answered
    NotRecognised,   // every attempt of this sighting failed: silent, or a model not of this build
    EnteringLoader,  // the update stopped the watcher and is putting the printer into its loader
    InLoader,        // the loader answered its entry: the image goes, or went and failed
    AwaitingReturn,  // the transfer is over: the printer is to be switched off and on
    Returned,        // back from its power cycle, with what it answered then
    Gone,            // CTS held down long enough that it is not a bounce: the printer left
};

enum class CycleEvent {
    LineUp,            // the watcher saw CTS come up (printerSeen)
    Recognised,        // the watcher identified the printer (printerIdentified)
    GaveUp,            // the watcher's attempts for this sighting are used up (gaveUp)
    LineDown,          // the watcher found CTS down (printerAbsent)
    LineChanged,       // CTS changed while the watcher waited for it (lineChanged)
    LoaderEntering,    // the update stopped the watcher; the loader entry is next
    LoaderAnswered,    // the loader answered its entry
    LoaderUnanswered,  // it did not: the printer still runs its firmware, unwatched
    TransferDone,      // the loader took the whole image and answered its end
    TransferFailed,    // the transfer ended early: the printer stays in its loader
    CameBack,          // after the transfer, the printer answered as one back from its power cycle
    Departed,          // CTS has been down for kDepartureHold
};

inline constexpr std::size_t kPrinterStates = 9;
inline constexpr std::size_t kCycleEvents = 12;
static_assert(static_cast<std::size_t>(PrinterState::Gone) + 1 == kPrinterStates);
static_assert(static_cast<std::size_t>(CycleEvent::Departed) + 1 == kCycleEvents);

struct CycleTransition {
    PrinterState from;
    CycleEvent event;
    PrinterState to;
};

// Every change of state there is; an event that no row names for a state leaves it as it is.
// From the loader entry to the printer's return only the update and the return wait move the
// state: the watcher is stopped meanwhile, or follows a printer whose power cycle is expected,
// so that its line going down then is no departure.
inline constexpr std::array<CycleTransition, 33> kCycleTransitions{{
    {PrinterState::NoPrinter, CycleEvent::LineUp, PrinterState::Identifying},
    {PrinterState::NoPrinter, CycleEvent::Departed, PrinterState::Gone},

    {PrinterState::Identifying, CycleEvent::Recognised, PrinterState::Identified},
    {PrinterState::Identifying, CycleEvent::GaveUp, PrinterState::NotRecognised},
    {PrinterState::Identifying, CycleEvent::LineDown, PrinterState::NoPrinter},
    {PrinterState::Identifying, CycleEvent::Departed, PrinterState::Gone},

    // A new watcher's sighting, or a dip of CTS that the watcher's next check finds over: the
    // printer is asked again who it is.
    {PrinterState::Identified, CycleEvent::LineUp, PrinterState::Identifying},
    {PrinterState::Identified, CycleEvent::LineChanged, PrinterState::Identifying},
    {PrinterState::Identified, CycleEvent::LineDown, PrinterState::NoPrinter},
    {PrinterState::Identified, CycleEvent::LoaderEntering, PrinterState::EnteringLoader},
    {PrinterState::Identified, CycleEvent::Departed, PrinterState::Gone},

    {PrinterState::NotRecognised, CycleEvent::LineUp, PrinterState::Identifying},
    {PrinterState::NotRecognised, CycleEvent::LineChanged, PrinterState::Identifying},
    {PrinterState::NotRecognised, CycleEvent::LineDown, PrinterState::NoPrinter},
    {PrinterState::NotRecognised, CycleEvent::Departed, PrinterState::Gone},

    // The update goes on from its presence check whatever the watcher reported while its
    // questions were open: the printer that answered it is the one that goes into its loader.
    {PrinterState::NoPrinter, CycleEvent::LoaderEntering, PrinterState::EnteringLoader},
    {PrinterState::Identifying, CycleEvent::LoaderEntering, PrinterState::EnteringLoader},
    {PrinterState::NotRecognised, CycleEvent::LoaderEntering, PrinterState::EnteringLoader},
    {PrinterState::Returned, CycleEvent::LoaderEntering, PrinterState::EnteringLoader},
    {PrinterState::Gone, CycleEvent::LoaderEntering, PrinterState::EnteringLoader},
    {PrinterState::EnteringLoader, CycleEvent::LoaderAnswered, PrinterState::InLoader},
    {PrinterState::EnteringLoader, CycleEvent::LoaderUnanswered, PrinterState::Identified},

    {PrinterState::InLoader, CycleEvent::TransferDone, PrinterState::AwaitingReturn},
    // Left in its loader: only taking it away ends its cycle.
    {PrinterState::InLoader, CycleEvent::Departed, PrinterState::Gone},

    {PrinterState::AwaitingReturn, CycleEvent::CameBack, PrinterState::Returned},

    {PrinterState::Returned, CycleEvent::LineUp, PrinterState::Identifying},
    {PrinterState::Returned, CycleEvent::LineChanged, PrinterState::Identifying},
    {PrinterState::Returned, CycleEvent::LineDown, PrinterState::NoPrinter},
    {PrinterState::Returned, CycleEvent::Departed, PrinterState::Gone},

    // The next printer, or the same one plugged in again, is seen anew; a watcher that never
    // saw the line down in between asks who it is without a new sighting.
    {PrinterState::Gone, CycleEvent::LineUp, PrinterState::Identifying},
    {PrinterState::Gone, CycleEvent::Recognised, PrinterState::Identified},
    {PrinterState::Gone, CycleEvent::GaveUp, PrinterState::NotRecognised},
    {PrinterState::Gone, CycleEvent::LineChanged, PrinterState::Identifying},
}};

// The state `event` leads to from `state`: the table's row, or `state` when there is none.
constexpr PrinterState NextState(PrinterState state, CycleEvent event)
{
    for (const CycleTransition& row : kCycleTransitions) {
        if (row.from == state && row.event == event) {
            return row.to;
        }
    }
    return state;
}

// For the trace and the tests' names.
std::string_view StateName(PrinterState state);
std::string_view EventName(CycleEvent event);

}  // namespace brenvo::session
