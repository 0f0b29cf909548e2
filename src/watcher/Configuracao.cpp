#include "Configuracao.h"

#include <algorithm>

namespace brenvo {

std::string VersionText(const PrinterInfo& info)
{
    const auto end = std::find(info.version.begin(), info.version.end(), '\0');
    std::string text(info.version.begin(), end);
    if (info.conversion) {
        text += "(CONV)";
    }
    return text;
}

ThreadTestaImpr::ThreadTestaImpr(const WatcherContext& context)
    : platform::WorkerThread(context.ui), context_(context)
{
}

ThreadTestaImpr::~ThreadTestaImpr()
{
    // Execute works through context_, which goes with this object: the thread must end first.
    Terminate();
    WaitFor();
}

bool ThreadTestaImpr::CtsOn()
{
    // A status that cannot be read comes back as 0, which reads as an absent printer.
    return (context_.link.GetModemStatus() & kCtsOn) != 0;
}

void ThreadTestaImpr::SetLed(LedColour colour)
{
    Synchronize([this, colour] { context_.view.SetLed(colour); });
}

void ThreadTestaImpr::ShowAbsent()
{
    // Cleared before the timer runs, so that no tick in between can show green and stop the
    // timer for a printer that is gone.
    context_.printerReady.store(false);
    Synchronize([this] {
        context_.view.EnableTimer();
        context_.view.SetLed(LedColour::Red);
    });
}

void ThreadTestaImpr::ShowReady()
{
    context_.printerReady.store(true);
    const std::string version = VersionText(context_.protocol.ReadPrinterInfo());
    Synchronize([this, &version] {
        context_.view.ShowVersion(version);
        // Green comes only from the timer's next tick. The timer may already have stopped
        // itself while this printer was ready before (a dip of CTS shorter than a check, or a
        // new watcher after a port change), and the LED would then keep red or yellow.
        context_.view.EnableTimer();
    });
}

void ThreadTestaImpr::ShowFailure()
{
    context_.printerReady.store(false);
    Synchronize([this] { context_.view.EnableTimer(); });
    Synchronize([this] { context_.view.ClearVersion(); });
}

bool ThreadTestaImpr::WaitForChange(bool noted)
{
    for (;;) {
        const bool now = CtsOn();
        if (Terminated()) {
            return false;
        }
        Pause(context_.clock, kChangePoll);
        if (now != noted) {
            break;
        }
    }
    if (Terminated()) {
        return false;
    }
    SetLed(LedColour::Red);
    Pause(context_.clock, kAfterChange);
    return true;
}

void ThreadTestaImpr::Execute()
{
    platform::Clock& clock = context_.clock;
    bool seen = false;
    int attempts = 0;

    context_.link.PurgePort();
    // Dropping RTS for a moment makes a printer that is already on announce itself afresh.
    context_.link.SetLine(LineFunction::ClearRts);
    context_.link.SetLine(LineFunction::SetRts);
    Pause(clock, kRtsSettle);

    for (;;) {
        if (Terminated()) {
            return;
        }
        // The change wait compares with this reading, not with a fresh one taken after the UI
        // hand-offs: a printer switched off while a hand-off waited must still count as a change.
        const bool ctsOn = CtsOn();
        if (!ctsOn) {
            ShowAbsent();
            seen = false;
            Synchronize([this] { context_.view.ClearVersion(); });
            if (!WaitForChange(ctsOn)) {
                return;
            }
            continue;
        }

        if (!seen) {
            SetLed(LedColour::Yellow);
            const platform::Millis start = clock.TickCount();
            while (!Terminated() &&
                   platform::Elapsed(start, clock.TickCount()) < kFirstSightingWait) {
                Pause(clock, kFirstSightingLook);
            }
        }
        seen = true;
        Pause(clock, kBeforeIdentify);
        // A stop that came during the pause must not send another identify command: whoever
        // stopped the watcher (the update) may be about to talk to the printer itself.
        if (Terminated()) {
            return;
        }

        // A retry's drain lasts as long as the line keeps talking, up to its limit; a stop must
        // not wait for that, since the window's port change or close waits for this thread.
        if (context_.protocol.IdentifyPrinter(attempts, [this] { return Terminated(); })) {
            attempts = 0;
            ShowReady();
            if (!WaitForChange(ctsOn)) {
                return;
            }
            continue;
        }

        ShowFailure();
        ++attempts;
        if (attempts <= kLastRetry) {
            continue;
        }
        SetLed(LedColour::Red);
        if (!WaitForChange(ctsOn)) {
            return;
        }
    }
}

}  // namespace brenvo
