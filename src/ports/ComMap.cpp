#include "ports/ComMap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <tuple>

#include "platform/Trace.h"
#include "platform/TtySerialDevice.h"
#include "platform/XdgDirs.h"
#include "ports/PortName.h"
#include "rfc2217/Rfc2217Device.h"

namespace brenvo::ports {

using platform::lcPort;
using platform::PortError;
using platform::PortFault;
using platform::SerialDevice;

namespace fs = std::filesystem;

namespace {

// Longer than any valid URL (a 253-character host, brackets, a port): a longer first line is not
// a URL, and the rest of a large file is never read.
constexpr std::size_t kEntryFileReadLimit = 512;

// 1 to 8 for exactly "com1" to "com8" (or "COM1" to "COM8" with `prefix` "COM"); 0 otherwise.
int PortNumber(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + 1 || name.substr(0, prefix.size()) != prefix) {
        return 0;
    }
    const char digit = name.back();
    return digit >= '1' && digit <= '0' + kComPortCount ? digit - '0' : 0;
}

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first line of a small regular file, without its line break; nothing when the file cannot
// be read or its first line is too long to be a URL.
std::optional<std::string> FirstLine(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text(kEntryFileReadLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    const std::size_t end = text.find('\n');
    if (end == std::string::npos && text.size() == kEntryFileReadLimit) {
        return std::nullopt;
    }
    text.resize(std::min(end, text.size()));
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return text;
}

ComPort ReadEntry(const fs::path& dir, const fs::directory_entry& entry, int number)
{
    ComPort port{ComName(number), ComPort::Kind::Unusable, {}, {}, {}, {}};
    // Said of the entry by its own path, since it names nothing else.
    const auto unusable = [&port, &entry](const std::string& why) {
        port.unusable = entry.path().string() + ": " + why;
    };
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    if (error) {
        unusable("não pôde ser lida");
        return port;
    }
    if (fs::is_symlink(status)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error || target.empty()) {
            unusable("link que não pôde ser lido");
        } else {
            port.kind = ComPort::Kind::Device;
            port.target = (target.is_absolute() ? target : dir / target).lexically_normal();
            // Through every further link, such as a /dev/serial/by-id/ name: the adapter it
            // leads to now is the one the name keeps.
            port.device = BindDevice(port.target);
        }
    } else if (fs::is_regular_file(status)) {
        const auto line = FirstLine(entry.path());
        if (const auto address = line ? rfc2217::ParseNetworkPortUrl(*line) : std::nullopt) {
            port.kind = ComPort::Kind::Network;
            port.target = rfc2217::FormatNetworkPortUrl(*address);
            port.network = *address;
        } else if (!line) {
            unusable("arquivo ilegível, ou de primeira linha longa demais");
        } else {
            const auto hint = PortNameHint(*line);
            unusable("a primeira linha não é rfc2217://HOST:PORTA" +
                     (hint ? " (" + *hint + ")" : std::string()));
        }
    } else {
        unusable("nem link para um dispositivo nem arquivo comum");
    }
    return port;
}

// The number after `prefix` in a device name such as ttyUSB12, or nothing.
std::optional<unsigned long> DeviceNumber(std::string_view name, std::string_view prefix)
{
    if (name.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size());
    if (!AllDigits(digits) || digits.size() > 6) {
        return std::nullopt;
    }
    return std::strtoul(std::string(digits).c_str(), nullptr, 10);
}

// The kernel lists a UART type for every ttyS it creates; 0 means no chip answers behind it.
bool HasUart(const fs::path& sysClassTtyDir, const std::string& name)
{
    std::ifstream in(sysClassTtyDir / name / "type");
    int type = 0;
    return static_cast<bool>(in >> type) && type != 0;
}

// BRENVO_LOCK_DIR takes the lock files elsewhere than /run/lock, so that a test run leaves the
// machine's folder alone. Only a folder of this user's alone is taken (an absolute path, itself
// no link, owned by the effective user, writable by no one else): in one that others can write,
// they could take our lock's place or plant a link there. Other programs look for lock files in
// /run/lock only, so one written elsewhere keeps none of them off the port.
std::filesystem::path LockDir()
{
    const platform::HolderSources machine;
    const char* value = std::getenv(kLockDirVariable);
    if (value == nullptr) {
        return machine.lockDir;
    }
    struct stat found {};
    if (value[0] == '/' && ::lstat(value, &found) == 0 && S_ISDIR(found.st_mode) &&
        found.st_uid == ::geteuid() && (found.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return value;
    }
    qCWarning(lcPort, "%s is not a folder of this user's alone: lock files go to %s",
              kLockDirVariable, machine.lockDir.c_str());
    return machine.lockDir;
}

}  // namespace

std::string ComName(int number)
{
    return "COM" + std::to_string(number);
}

int ComNumber(std::string_view name)
{
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return PortNumber(upper, "COM");
}

ComMapEnvironment ComMapEnvironment::System()
{
    ComMapEnvironment environment;
    environment.devDir = "/dev";
    environment.sysClassTtyDir = "/sys/class/tty";
    environment.holders.lockDir = LockDir();
    environment.getEnv = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    environment.openNetwork = [](const rfc2217::NetworkPortAddress& address, PortError* why) {
        return rfc2217::OpenRfc2217Device(address, why);
    };
    return environment;
}

std::optional<BoundDevice> BindDevice(const std::string& path)
{
    std::error_code error;
    const fs::path node = fs::canonical(path, error);
    struct stat found {};
    if (error || ::stat(node.c_str(), &found) != 0 || !S_ISCHR(found.st_mode)) {
        return std::nullopt;
    }
    return BoundDevice{node.string(), found.st_rdev};
}

std::unique_ptr<SerialDevice> OpenBound(const ComPort& port, const ComMapEnvironment& environment,
                                        PortError& why)
{
    switch (port.kind) {
        case ComPort::Kind::Device: {
            if (!port.device) {
                qCInfo(lcPort, "%s did not open: no device was at %s when the name was bound",
                       port.name.c_str(), port.target.c_str());
                why = {PortFault::NoSuchDevice, port.target, {}};
                return nullptr;
            }
            auto device =
                platform::TtySerialDevice::Open(port.device->path, {}, environment.holders, &why);
            const std::string bound = platform::DeviceIdentity(port.device->number);
            if (device && device->Identity() != bound) {
                // The node was removed and made again for another device since the name was
                // bound: whatever is there now is not the port the user picked.
                qCInfo(lcPort, "%s did not open: %s is now %s, not %s as when the name was bound",
                       port.name.c_str(), port.device->path.c_str(), device->Identity().c_str(),
                       bound.c_str());
                why = {PortFault::NoSuchDevice,
                       port.device->path + " agora é outro dispositivo; escolha a porta de novo",
                       {}};
                return nullptr;
            }
            return device;
        }
        case ComPort::Kind::Network:
            if (!environment.openNetwork) {
                why = {PortFault::NoSuchDevice, port.target, {}};
                return nullptr;
            }
            return environment.openNetwork(port.network, &why);
        case ComPort::Kind::Unusable:
            qCInfo(lcPort, "%s did not open: unusable ports entry: %s", port.name.c_str(),
                   port.unusable.c_str());
            why = {PortFault::BadPortsEntry, port.unusable, {}};
            return nullptr;
    }
    return nullptr;
}

ComMap::ComMap(ComMapEnvironment environment) : environment_(std::move(environment))
{
    Bind();
}

void ComMap::Bind()
{
    auto pinned = PinnedPorts();
    bound_ = pinned ? std::move(*pinned) : AutomaticPorts();
}

std::optional<fs::path> ComMap::PortsDir() const
{
    if (!environment_.getEnv) {
        return std::nullopt;
    }
    const auto config = platform::XdgDir(environment_.getEnv, "XDG_CONFIG_HOME", ".config");
    if (!config) {
        return std::nullopt;
    }
    return *config / "brenvo" / "ports";
}

std::optional<std::vector<ComPort>> ComMap::PinnedPorts() const
{
    const auto dir = PortsDir();
    std::error_code error;
    if (!dir || !fs::is_directory(*dir, error)) {
        return std::nullopt;
    }
    std::vector<ComPort> ports;
    for (fs::directory_iterator it(*dir, error), end; !error && it != end; it.increment(error)) {
        const int number = PortNumber(it->path().filename().string(), "com");
        if (number != 0) {
            ports.push_back(ReadEntry(*dir, *it, number));
        }
    }
    if (ports.empty()) {
        return std::nullopt;
    }
    std::sort(ports.begin(), ports.end(), [](const ComPort& a, const ComPort& b) {
        return PortNumber(a.name, "COM") < PortNumber(b.name, "COM");
    });
    return ports;
}

std::vector<ComPort> ComMap::AutomaticPorts() const
{
    // USB adapters come first: on a machine that has both, they are what the technician has
    // just plugged the printer into.
    constexpr std::array<std::string_view, 3> kFamilies{"ttyUSB", "ttyACM", "ttyS"};
    std::vector<std::tuple<std::size_t, unsigned long, std::string>> found;
    std::error_code error;
    for (fs::directory_iterator it(environment_.devDir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        for (std::size_t family = 0; family < kFamilies.size(); ++family) {
            const auto number = DeviceNumber(name, kFamilies[family]);
            if (!number) {
                continue;
            }
            if (kFamilies[family] != "ttyS" || HasUart(environment_.sysClassTtyDir, name)) {
                found.emplace_back(family, *number, name);
            }
            break;
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<ComPort> ports;
    for (const auto& [family, number, name] : found) {
        if (ports.size() == kComPortCount) {
            break;
        }
        const std::string target = (environment_.devDir / name).string();
        ComPort port;
        port.name = ComName(static_cast<int>(ports.size()) + 1);
        port.kind = ComPort::Kind::Device;
        port.target = target;
        port.device = BindDevice(target);
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<ComPort> ComMap::Ports() const
{
    return bound_;
}

std::optional<ComPort> ComMap::Find(const std::string& comName) const
{
    if (PortNumber(comName, "COM") == 0) {
        return std::nullopt;
    }
    for (const ComPort& port : bound_) {
        if (port.name == comName) {
            return port;
        }
    }
    return std::nullopt;
}

std::string ComMap::Describe(const std::string& comName) const
{
    const auto port = Find(comName);
    return port ? port->target : std::string();
}

std::optional<platform::PortHolder> HolderOf(const platform::HolderSources& sources,
                                             const BoundDevice& device)
{
    if (auto holder = platform::LockFileHolder(sources, device.path)) {
        return holder;
    }
    return platform::OpenedByAnother(sources, device.number);
}

std::unique_ptr<SerialDevice> ComMap::Open(const std::string& comName, PortError& why)
{
    const auto port = Find(comName);
    if (!port) {
        qCInfo(lcPort, "%s did not open: not in the ports map", comName.c_str());
        why = {PortFault::NoSuchDevice, comName + " não está no mapa de portas", {}};
        return nullptr;
    }
    return OpenBound(*port, environment_, why);
}

}  // namespace brenvo::ports
