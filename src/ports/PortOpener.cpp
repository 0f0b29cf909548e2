/*
 * Keeps a table of paths and URLs, bound at construction, beside the ports map, and picks between
 * the two for each request. Open tries the table by text first and falls through to the map, while
 * the queries choose by the name's kind. Device, Holder and FirstRepeated build on Bound, which
 * hands out copies, so no port is opened or searched for holders under the lock. After
 * construction only Rebind changes an entry.
 */
#include "ports/PortOpener.h"

#include <set>
#include <utility>

namespace brenvo::ports {

PortOpener::PortOpener(ComMap& map, ComMapEnvironment environment,
                       const std::vector<PortName>& ports)
    : map_(map), environment_(std::move(environment))
{
    for (const PortName& name : ports) {
        ComPort port{name.text, ComPort::Kind::Unusable, name.text, {}, {}, {}};
        switch (name.kind) {
            case PortName::Kind::ComName:
                continue;  // the map bound it already
            case PortName::Kind::DevicePath:
                port.kind = ComPort::Kind::Device;
                port.device = BindDevice(name.text);
                break;
            case PortName::Kind::NetworkAddress:
                port.kind = ComPort::Kind::Network;
                port.network = name.network;
                break;
        }
        // A text listed twice keeps its first binding, since emplace leaves an existing key alone.
        bound_.emplace(name.text, std::move(port));
    }
}

// The paths and URLs bound above open as bound; the map knows its own names, and says so of
// any other.
std::unique_ptr<platform::SerialDevice> PortOpener::Open(const std::string& name,
                                                         platform::PortError& why)
{
    std::optional<ComPort> port;
    {
        // Held for the copy only: a slow connection then blocks neither Rebind nor other opens.
        const std::lock_guard<std::mutex> guard(lock_);
        if (const auto bound = bound_.find(name); bound != bound_.end()) {
            port = bound->second;
        }
    }
    if (!port) {
        // An unbound path or URL ends here too, and the map refuses it with NoSuchDevice.
        return map_.Open(name, why);
    }
    return OpenBound(*port, environment_, why);
}

void PortOpener::Rebind(const PortName& port)
{
    if (port.kind != PortName::Kind::DevicePath) {
        return;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (const auto bound = bound_.find(port.text); bound != bound_.end()) {
        // With no device there now, the binding becomes empty and the next open fails until
        // another Rebind finds one.
        bound->second.device = BindDevice(port.text);
    }
}

std::string PortOpener::Describe(const PortName& port) const
{
    return port.kind == PortName::Kind::ComName ? map_.Describe(port.text) : port.text;
}

std::optional<ComPort> PortOpener::Bound(const PortName& port) const
{
    if (port.kind == PortName::Kind::ComName) {
        return map_.Find(port.text);
    }
    const std::lock_guard<std::mutex> guard(lock_);
    const auto bound = bound_.find(port.text);
    return bound != bound_.end() ? std::optional(bound->second) : std::nullopt;
}

std::optional<BoundDevice> PortOpener::Device(const PortName& port) const
{
    const auto bound = Bound(port);
    return bound ? bound->device : std::nullopt;
}

std::optional<platform::PortHolder> PortOpener::Holder(const PortName& port) const
{
    const auto device = Device(port);
    return device ? HolderOf(environment_.holders, *device) : std::nullopt;
}

std::optional<PortName> PortOpener::FirstRepeated(const std::vector<PortName>& ports) const
{
    // A device by its number, a network port by its address in one spelling: what two names
    // share when opening them reaches one printer.
    std::set<std::pair<int, std::string>> seen;
    for (const PortName& name : ports) {
        const auto port = Bound(name);
        // The leading 0 or 1 keeps addresses and device numbers from ever comparing equal.
        std::pair<int, std::string> identity;
        if (port && port->kind == ComPort::Kind::Network) {
            identity = {0, rfc2217::FormatNetworkPortUrl(rfc2217::CanonicalAddress(port->network))};
        } else if (port && port->device) {
            // If com1 links to /dev/ttyUSB0, COM1 and that path yield the same number, so the
            // later one is returned.
            identity = {1, std::to_string(port->device->number)};
        } else {
            // Missing devices and unusable entries have no identity to compare, so they never
            // count as repeats.
            continue;
        }
        if (!seen.insert(std::move(identity)).second) {
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace brenvo::ports
