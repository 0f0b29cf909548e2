#pragma once
// The program's port names COM1 to COM8 on a machine that has none: each stands for a local tty
// or for a port of a network serial server.
//
// The user may pin the names in a ports directory ($XDG_CONFIG_HOME/brenvo/ports, by default
// ~/.config/brenvo/ports) with entries com1 to com8: a symbolic link to a device node, or a
// regular file whose first line is rfc2217://HOST:PORT. When that directory holds at least one
// such entry, exactly those names exist. Otherwise the machine's serial devices are numbered:
// USB adapters first (ttyUSB*, then ttyACM*), then built-in ports with a real UART (ttyS*).
//
// The map is read afresh on every call, so adapters plugged in while the program runs are seen
// at the next probe. Thread contract: a ComMap holds no mutable state; any thread may use it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"
#include "platform/rfc2217/NetworkAddress.h"

namespace brenvo::platform {

// Where the map looks. The program uses System(); tests point every part at a temporary tree.
struct ComMapEnvironment {
    std::filesystem::path devDir;          // the device nodes, /dev
    std::filesystem::path sysClassTtyDir;  // the ttys' driver information, /sys/class/tty
    // The process environment, for XDG_CONFIG_HOME and HOME; nothing when a variable is unset.
    std::function<std::optional<std::string>(const std::string&)> getEnv;
    // Opens a network port; null when that fails.
    std::function<std::unique_ptr<SerialDevice>(const NetworkPortAddress&)> openNetwork;

    static ComMapEnvironment System();
};

struct ComPort {
    enum class Kind {
        Device,    // `target` is a device path
        Network,   // `network` is the server's address, `target` its URL
        Unusable,  // an entry that names the port but says nothing that can be opened
    };
    std::string name;  // COM1 to COM8
    Kind kind = Kind::Unusable;
    std::string target;
    NetworkPortAddress network;  // only for Kind::Network
};

class ComMap final : public DeviceOpener {
public:
    explicit ComMap(ComMapEnvironment environment = ComMapEnvironment::System());

    // The ports directory this environment names, or nothing when neither variable gives one.
    std::optional<std::filesystem::path> PortsDir() const;

    // Every name that exists now, COM1 first.
    std::vector<ComPort> Ports() const;
    std::optional<ComPort> Find(const std::string& comName) const;
    // The device or URL behind a name, for the port list's tooltip; empty when there is none.
    std::string Describe(const std::string& comName) const;

    std::unique_ptr<SerialDevice> Open(const std::string& comName) override;

private:
    std::optional<std::vector<ComPort>> PinnedPorts() const;
    std::vector<ComPort> AutomaticPorts() const;

    ComMapEnvironment environment_;
};

}  // namespace brenvo::platform
