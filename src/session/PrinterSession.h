#pragma once
// One port and the printers on it, as the window and the command line both work with it: the
// serial link, the printer protocol over it and the session's one printer watcher, opened at a
// speed, watched, updated (with the attempt's record and the host kept awake) and reopened for
// the printer's return. The session knows where its printer is in its cycle (PrinterCycle.h) and
// follows printer after printer on the same port without opening it again or restarting its
// watcher between them.
//
// Thread contract: created, used and destroyed on one thread, which is the UI thread of its
// watcher (`ui`'s): the window's, or a command-line port's own. The watcher's reports arrive
// there, in its hand-offs, and move the cycle there; nothing else touches the cycle. PrinterReady
// may be read from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/PortError.h"
#include "platform/SerialDevice.h"
#include "platform/UiThread.h"
#include "printer/PrinterProtocol.h"
#include "serial/Serial_new.h"
#include "session/Attempt.h"
#include "session/PrinterCycle.h"
#include "session/SessionSettings.h"
#include "update/UpdateCommand.h"
#include "variants/VariantConfig.h"
#include "watcher/Configuracao.h"
#include "watcher/WatcherEvents.h"

namespace brenvo::session {

// A printer whose line stays down this long has left, or was switched off and on and is to be
// seen anew; a shorter drop is a bounce of the connector and says nothing. Nobody switches a
// printer off and on, or swaps it for the next, within a second.
inline constexpr platform::Millis kDepartureHold = 1000;

// What the caller adds to an update: who else hears of its milestones and when it must stop.
struct UpdateRequest {
    // Told of the milestones before the attempt's record; null when nobody else listens.
    update::UpdateObserver* observer = nullptr;
    // Told as the watcher is stopped before the loader entry: from here on the session no longer
    // follows the printer and the printer may soon sit in its loader.
    std::function<void()> watcherStopping{};
    // As UpdateCollaborators::ending and ::enterLoader.
    std::function<bool()> ending{};
    std::function<bool()> enterLoader{};
    // A plan rather than an update (UpdateCollaborators::stopBeforeLoader): nothing is recorded
    // and the host is not held.
    bool stopBeforeLoader = false;
};

// What a printer answered after its transfer.
struct PrinterReturn {
    printer::PrinterInfo info;
    // False when it only ever answered with the version and model it had before, and its line
    // was never seen going down: it may not have been switched off and on at all.
    bool restarted = false;
};

class PrinterSession {
public:
    // Opens devices through `opener`; every pause and time-out runs on `clock`. All four outlive
    // the session.
    PrinterSession(const variants::VariantConfig& variant, platform::DeviceOpener& opener,
                   platform::Clock& clock, platform::UiThread& ui, SessionSettings settings);
    // Over a link that is already there and stays open (a test's scripted line): it cannot be
    // opened, and it takes every speed and every reopen as it is.
    PrinterSession(const variants::VariantConfig& variant, serial::SerialLink& link,
                   platform::Clock& clock, platform::UiThread& ui, SessionSettings settings);
    ~PrinterSession();  // stops the watcher, closes the port
    PrinterSession(const PrinterSession&) = delete;
    PrinterSession& operator=(const PrinterSession&) = delete;

    // Stops the watcher and closes whatever is open, then opens `port` at `speed`; the cycle
    // starts afresh with no printer. False when it did not open; LastError says why (also of a
    // speed the port did not take although it opened).
    bool Open(const std::string& port, std::uint32_t speed);
    // Stops the watcher and closes the port.
    void Close();
    // Reopens the port last opened, as the same device, at `speed` (a speed it does not take
    // fails it); a network server that still holds the old connection is tried again for up to
    // `retryFor`.
    bool Reopen(std::uint32_t speed, platform::Millis retryFor);
    bool IsOpen() const;
    // The port last opened, as the user named it.
    const std::string& Port() const { return port_; }
    const std::optional<platform::PortError>& LastError() const;
    // Why the port's reader ended, when it did: nothing more comes from the port.
    std::optional<platform::PortError> ReaderFault();
    // Which of `names` open, each tried at once; `causes`, when given, says why each other did
    // not. The port in use is closed first.
    std::vector<std::string> ProbePorts(const std::vector<std::string>& names,
                                        std::vector<std::optional<platform::PortError>>* causes);

    // Starts the session's watcher over the open port (a watcher already running is stopped
    // first). Its reports move the cycle and are then told to `listener` (which outlives the
    // watch; null: to nobody else), in the hand-offs of the session's UI thread.
    void Watch(watcher::WatcherEvents* listener = nullptr);
    void Watch(watcher::WatcherEvents& listener) { Watch(&listener); }
    // Stops the watcher, serving its hand-offs until it has ended; nothing when none runs.
    void StopWatching();
    bool Watching() const { return WatcherThread != nullptr; }
    // Set by the watcher once a printer is identified, cleared when it is lost; a stopped
    // watcher leaves it as it was.
    bool PrinterReady() const { return printerReady_.load(); }

    // Where the printer is in its cycle, and how often each event has reached it since the
    // session was made (so that a wait can tell what happened while it waited, however the
    // state moved on since).
    PrinterState State() const { return state_; }
    unsigned EventsSeen(CycleEvent event) const;
    // Tells the cycle that the watcher has found the line down for kDepartureHold by now, if it
    // has: the printer departed. Asked by the waits between the watcher's reports.
    void CheckDeparture();
    // A reading of the port's CTS line, taken by a wait on the session's thread: one seen down
    // after the printer's transfer is the start of its power cycle, whatever the watcher was
    // looking at then (it looks away while a printer starts and while it is asked who it is).
    void LineRead(bool ctsUp);

    // The update command over this port: the attempt's record and the host lock are built here,
    // the watcher is stopped and the port reopened at the transfer speed by the session itself.
    // The attempt is the caller's, with its record open until the caller says its line is final.
    Attempt Update(update::UpdateView& view, const UpdateRequest& request = {});

    // After a transfer to the printer that was `before`: from here on, each identification is
    // judged as a possible return from its power cycle (`Return`), until `until` on the
    // session's clock (none: for as long as it takes). The target version settles it at once,
    // whether or not the line was seen going down (it may have been down and up again while
    // nobody looked), and so does any answer once the line was seen going down, or another
    // version or model. The version and model it had, with no sign of a switch-off, is kept as
    // the answer so far, but the wait goes on.
    void ExpectReturn(const printer::PrinterInfo& before, std::optional<platform::Millis> until);
    // What the printer last answered since ExpectReturn, judged; nothing while it did not answer
    // (or went down again after it did).
    const std::optional<PrinterReturn>& Return() const { return return_; }

    printer::PrinterProtocol& Protocol() { return protocol_; }
    serial::SerialLink& Link() { return link_; }
    const variants::VariantConfig& Variant() const { return variant_; }
    platform::Clock& Clock() { return clock_; }
    platform::UiThread& Ui() { return ui_; }
    SessionSettings& Settings() { return settings_; }

private:
    class CycleEvents;
    class CycleView;
    class CycleObserver;

    // Moves the cycle by its table.
    void Apply(CycleEvent event);
    // The watcher saw the line change or come up: a departure is told first if it was one.
    void LineBackUp();
    // The watcher's report of a printer recognised, while a return is expected: judged.
    void JudgeReturn();

    const variants::VariantConfig& variant_;
    platform::Clock& clock_;
    platform::UiThread& ui_;
    SessionSettings settings_;
    // The port the session opens itself; null over a link given to it.
    std::unique_ptr<serial::Serial_new> serial_;
    serial::SerialLink& link_;
    printer::PrinterProtocol protocol_;
    std::string port_;
    std::atomic<bool> printerReady_{false};

    PrinterState state_ = PrinterState::NoPrinter;
    std::array<unsigned, kCycleEvents> eventsSeen_{};
    // When the watcher found the line down, until it saw it change or come up again.
    std::optional<platform::Millis> absentSince_;
    // Since ExpectReturn: the printer before its transfer, and whether its line went down.
    std::optional<printer::PrinterInfo> before_;
    std::optional<platform::Millis> returnUntil_;
    bool lineWentDown_ = false;
    std::optional<PrinterReturn> return_;
    // The watcher's sighting under way: from its printerSeen until the line went down, changed or
    // was given up. A printer that is not ready outside one has gone.
    bool inSighting_ = false;

    // The watcher's reports as they move the cycle; they go after the watcher.
    std::unique_ptr<CycleEvents> events_;
    // The running printer watcher, null while none runs; cleared in the step that frees it.
    std::unique_ptr<platform::WorkerThread> WatcherThread;
};

}  // namespace brenvo::session
