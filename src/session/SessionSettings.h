#pragma once
// What every update of one program shares, whichever printer and port it is for.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/UiThread.h"
#include "watcher/Configuracao.h"

namespace brenvo::host {
class LoginManager;
}

namespace brenvo::session {

// Builds the watcher that follows the printer; the session starts it and owns it.
using WatcherFactory =
    std::function<std::unique_ptr<platform::WorkerThread>(const watcher::WatcherContext&)>;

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

}  // namespace brenvo::session
