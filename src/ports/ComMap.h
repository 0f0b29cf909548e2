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
// A name is bound to what it names when the map is read: the device node at the end of its links
// (with its device number) or the network address. Every later open of the name opens that same
// device, and only it: an adapter plugged in afterwards, or a link led elsewhere, does not move a
// name, so that the reopen after a printer's loader entry reaches that printer. The window reads
// the map when it fills its port list, the command line when it starts.
//
// Thread contract: Bind() runs while nothing else uses the map; everything else may be called from
// any thread at once.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PortHolders.h"
#include "platform/SerialDevice.h"
#include "platform/XdgDirs.h"
#include "rfc2217/NetworkAddress.h"

namespace brenvo::ports {

// The variable that names another folder for the lock files than /run/lock (see System()).
inline constexpr const char* kLockDirVariable = "BRENVO_LOCK_DIR";

// Where the map looks. The program uses System(), which takes the lock-file folder from
// kLockDirVariable when that names a folder of the user's alone; tests point every part at a
// temporary tree.
struct ComMapEnvironment {
    std::filesystem::path devDir;          // the device nodes, /dev
    std::filesystem::path sysClassTtyDir;  // the ttys' driver information, /sys/class/tty
    // The process environment, for XDG_CONFIG_HOME and HOME; nothing when a variable is unset.
    platform::GetEnv getEnv;
    // Opens a network port; null when that fails, with the cause in its second argument when
    // that is given.
    std::function<std::unique_ptr<platform::SerialDevice>(const rfc2217::NetworkPortAddress&,
                                                          platform::PortError*)>
        openNetwork;
    // Where other programs' hold on a local port shows.
    platform::HolderSources holders;

    static ComMapEnvironment System();
};

// A device node as it was when a name was bound to it.
struct BoundDevice {
    std::string path;  // the node itself, every link on the way resolved
    dev_t number = 0;
};

// The character device that `path` leads to now; nothing when there is none.
std::optional<BoundDevice> BindDevice(const std::string& path);

// Another program that holds `device`, when it is known: the one its lock file names, else one
// that has it open.
std::optional<platform::PortHolder> HolderOf(const platform::HolderSources& sources,
                                             const BoundDevice& device);

// The program's port names, COM1 to COM8, each bound to a device or an address of this machine.
inline constexpr int kComPortCount = 8;
// "COM<number>", for 1 to kComPortCount.
std::string ComName(int number);
// 1 to kComPortCount for "COM1" to "COM8", in any case, as a user may type it; 0 for any other
// name.
int ComNumber(std::string_view name);

struct ComPort {
    enum class Kind {
        Device,    // `target` is a device path
        Network,   // `network` is the server's address, `target` its URL
        Unusable,  // an entry that names the port but says nothing that can be opened
    };
    std::string name;  // COM1 to COM8, or a name given on the command line
    Kind kind = Kind::Unusable;
    std::string target;                   // as the entry or the machine names it: a path or a URL
    rfc2217::NetworkPortAddress network;  // only for Kind::Network
    // Only for Kind::Device: what `target` led to when the name was bound; nothing when no
    // character device was there then, and the name then opens nothing.
    std::optional<BoundDevice> device;
    // Only for Kind::Unusable: why the entry names nothing that can be opened, for the user.
    std::string unusable;
};

// Opens `port` as it was bound: its device node, provided it is still the same device, or its
// network address. Null when that fails; the trace says why, and so does `why`.
std::unique_ptr<platform::SerialDevice> OpenBound(const ComPort& port,
                                                  const ComMapEnvironment& environment,
                                                  platform::PortError& why);

class ComMap final : public platform::DeviceOpener {
public:
    // Reads the map and binds its names.
    explicit ComMap(ComMapEnvironment environment = ComMapEnvironment::System());

    // Reads the map again and binds every name to what it names now.
    void Bind();

    // The ports directory this environment names, or nothing when neither variable gives one.
    std::optional<std::filesystem::path> PortsDir() const;

    // Every name as bound, COM1 first.
    std::vector<ComPort> Ports() const;
    std::optional<ComPort> Find(const std::string& comName) const;
    // The device or URL behind a name, for the port list's tooltip; empty when there is none.
    std::string Describe(const std::string& comName) const;

    using platform::DeviceOpener::Open;
    std::unique_ptr<platform::SerialDevice> Open(const std::string& comName,
                                                 platform::PortError& why) override;

private:
    std::optional<std::vector<ComPort>> PinnedPorts() const;
    std::vector<ComPort> AutomaticPorts() const;

    ComMapEnvironment environment_;
    std::vector<ComPort> bound_;
};

}  // namespace brenvo::ports
