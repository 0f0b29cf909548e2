#pragma once
// One printer on one port, as the window and the command line both work with it: the serial
// link, the printer protocol over it and the running printer watcher, opened at a speed, watched,
// updated (with the attempt's record and the host kept awake) and reopened for the return.
//
// Thread contract: created, used and destroyed on one thread, which is the UI thread of its
// watcher (`ui`'s): the window's, or a command-line printer's own. The watcher's reports arrive
// there, in its hand-offs. PrinterReady may be read from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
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
#include "update/UpdateCommand.h"
#include "variants/VariantConfig.h"
#include "watcher/Configuracao.h"
#include "watcher/WatcherEvents.h"

namespace brenvo::host {
class LoginManager;
}

namespace brenvo::session {

class AttemptObservers;

// Builds the watcher that follows the printer; the session starts it and owns it.
using WatcherFactory =
    std::function<std::unique_ptr<platform::WorkerThread>(const watcher::WatcherContext&)>;

// What every update of one program shares.
struct SessionSettings {
    // Name what runs (e.g. "brenvo-le-he", "1.0.0/01.21.04"), in the record and to the desktop.
    std::string program{};
    std::string build{};
    // Where each attempt is recorded; none: not recorded.
    std::optional<std::filesystem::path> recordFile{};
    // Keeps the host awake while a printer sits in its loader; null: nothing is held.
    host::LoginManager* loginManager = nullptr;
    // Names the device or address behind a port as the user named it, for the record; none: the
    // port's own name.
    std::function<std::string(const std::string& port)> describeDevice{};
    // Builds the printer watcher; none: the program's own (ThreadTestaImpr).
    WatcherFactory makeWatcher{};
};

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

class PrinterSession {
public:
    // Opens devices through `opener`; every pause and time-out runs on `clock`. All four outlive
    // the session.
    PrinterSession(const variants::VariantConfig& variant, platform::DeviceOpener& opener,
                   platform::Clock& clock, platform::UiThread& ui, SessionSettings settings);
    ~PrinterSession();  // stops the watcher, closes the port
    PrinterSession(const PrinterSession&) = delete;
    PrinterSession& operator=(const PrinterSession&) = delete;

    // Stops the watcher and closes whatever is open, then opens `port` at `speed`. False when it
    // did not open; LastError says why (also of a speed the port did not take although it
    // opened).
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
    // not. The port in use is left as it is.
    std::vector<std::string> ProbePorts(const std::vector<std::string>& names,
                                        std::vector<std::optional<platform::PortError>>* causes);

    // Starts following the printer, reporting to `events` (which outlives the watch) in the
    // hand-offs of the session's UI thread. A watcher already running is stopped first.
    void Watch(watcher::WatcherEvents& events);
    // Likewise, the session keeping `events` until the watch ends.
    void Watch(std::unique_ptr<watcher::WatcherEvents> events);
    // Stops the watcher, serving its hand-offs until it has ended; nothing when none runs.
    void StopWatching();
    // Set by the watcher once a printer is identified, cleared when it is lost.
    std::atomic<bool>& PrinterReady() { return printerReady_; }

    // The update command over this port: the attempt's record and the host lock are built here,
    // the watcher is stopped and the port reopened at the transfer speed by the session itself.
    update::UpdateOutcome Update(update::UpdateView& view, const UpdateRequest& request = {});
    // The version read back after the power cycle, into the last attempt's record.
    void SetVersionReadBack(std::string version, bool verified);
    // The last attempt's line as the record holds it (or would, when none is kept); nothing
    // before an attempt started.
    std::optional<std::string> RecordLine() const;

    printer::PrinterProtocol& Protocol() { return protocol_; }
    serial::SerialLink& Link() { return serial_; }
    const variants::VariantConfig& Variant() const { return variant_; }
    platform::Clock& Clock() { return clock_; }
    platform::UiThread& Ui() { return ui_; }
    SessionSettings& Settings() { return settings_; }

private:
    void StartWatcher(watcher::WatcherEvents& events);

    const variants::VariantConfig& variant_;
    platform::Clock& clock_;
    platform::UiThread& ui_;
    SessionSettings settings_;
    serial::Serial_new serial_;
    printer::PrinterProtocol protocol_;
    std::string port_;
    std::atomic<bool> printerReady_{false};
    // The watch's reports when the session keeps them; they go after the watcher.
    std::unique_ptr<watcher::WatcherEvents> ownedEvents_;
    // The running printer watcher, null while none runs; cleared in the step that frees it.
    std::unique_ptr<platform::WorkerThread> WatcherThread;
    std::unique_ptr<AttemptObservers> attempt_;
};

}  // namespace brenvo::session
