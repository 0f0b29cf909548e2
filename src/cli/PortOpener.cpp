/*
 * Binds the paths and URLs named on the command line once, then answers later requests by name
 * from what was bound. COM names go to the ports map instead, while the private lookup Bound hides
 * that split from Device and FirstRepeated. The table is filled only in the constructor and only
 * read afterwards, so the lookups here take no lock.
 */
#include "cli/PortOpener.h"

#include <set>
#include <utility>

#include "cli/Options.h"

namespace brenvo::cli {

CommandLineOpener::CommandLineOpener(platform::ComMap& map, platform::ComMapEnvironment environment,
                                     const std::vector<std::string>& ports)
    : map_(map), environment_(std::move(environment))
{
    for (const std::string& name : ports) {
        auto read = ReadPortName(name);
        // Starts as Unusable, but an entry is stored only after a branch below has set its real
        // kind.
        platform::ComPort port{name, platform::ComPort::Kind::Unusable, name, {}, {}, {}};
        if (read && read->form == PortForm::DevicePath) {
            port.kind = platform::ComPort::Kind::Device;
            port.device = platform::BindDevice(name);
        } else if (read && read->form == PortForm::NetworkUrl) {
            port.kind = platform::ComPort::Kind::Network;
            port.network = std::move(read->network);
        } else {
            // COM names and unreadable names get no entry; Open later reports the unreadable ones
            // as NoSuchDevice.
            continue;
        }
        // A path stays in the table even if no device was bound to it, so Open still passes it to
        // OpenBound. A name given twice keeps its first entry.
        bound_.emplace(name, std::move(port));
    }
}

// A name bound above is a path or a URL, never a COM name; the rest go to the map or nowhere.
std::unique_ptr<platform::SerialDevice> CommandLineOpener::Open(const std::string& name,
                                                                platform::PortError& why)
{
    if (IsComName(name)) {
        return map_.Open(name, why);
    }
    const auto port = bound_.find(name);
    if (port == bound_.end()) {
        why = {platform::PortFault::NoSuchDevice, name, {}};
        return nullptr;
    }
    return platform::OpenBound(port->second, environment_, why);
}

std::string CommandLineOpener::Describe(const std::string& name) const
{
    return IsComName(name) ? map_.Describe(name) : name;
}

std::optional<platform::ComPort> CommandLineOpener::Bound(const std::string& name) const
{
    if (IsComName(name)) {
        return map_.Find(name);
    }
    const auto port = bound_.find(name);
    return port != bound_.end() ? std::optional(port->second) : std::nullopt;
}

std::optional<platform::BoundDevice> CommandLineOpener::Device(const std::string& name) const
{
    const auto port = Bound(name);
    return port ? port->device : std::nullopt;
}

std::optional<std::string> CommandLineOpener::FirstRepeated(
    const std::vector<std::string>& ports) const
{
    // A device by its number, a network port by its address in one spelling: what two names
    // share when opening them reaches one printer.
    std::set<std::pair<int, std::string>> seen;
    for (const std::string& name : ports) {
        const auto port = Bound(name);
        std::pair<int, std::string> identity;
        if (port && port->kind == platform::ComPort::Kind::Network) {
            // The leading 0 or 1 keeps addresses and device numbers apart. If a link and its node
            // both have device number 1025, both give {1, "1025"} and the second name is returned.
            identity = {0,
                        platform::FormatNetworkPortUrl(platform::CanonicalAddress(port->network))};
        } else if (port && port->device) {
            identity = {1, std::to_string(port->device->number)};
        } else {
            // With nothing to compare, two missing devices are not reported as one port.
            continue;
        }
        if (!seen.insert(std::move(identity)).second) {
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace brenvo::cli
