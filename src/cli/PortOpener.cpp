#include "cli/PortOpener.h"

#include "cli/Options.h"

namespace brenvo::cli {

CommandLineOpener::CommandLineOpener(platform::ComMap& map, platform::ComMapEnvironment environment,
                                     const std::vector<std::string>& ports)
    : map_(map), environment_(std::move(environment))
{
    for (const std::string& name : ports) {
        auto read = ReadPortName(name);
        platform::ComPort port{name, platform::ComPort::Kind::Unusable, name, {}, {}, {}};
        if (read && read->form == PortForm::DevicePath) {
            port.kind = platform::ComPort::Kind::Device;
            port.device = platform::BindDevice(name);
        } else if (read && read->form == PortForm::NetworkUrl) {
            port.kind = platform::ComPort::Kind::Network;
            port.network = std::move(read->network);
        } else {
            continue;
        }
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

std::optional<platform::BoundDevice> CommandLineOpener::Device(const std::string& name) const
{
    if (IsComName(name)) {
        const auto port = map_.Find(name);
        return port ? port->device : std::nullopt;
    }
    const auto port = bound_.find(name);
    return port != bound_.end() ? port->second.device : std::nullopt;
}

}  // namespace brenvo::cli
