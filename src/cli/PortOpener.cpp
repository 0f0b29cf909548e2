#include "cli/PortOpener.h"

#include "cli/Options.h"
#include "platform/TtySerialDevice.h"

namespace brenvo::cli {

CommandLineOpener::CommandLineOpener(platform::ComMap& map,
                                     const platform::ComMapEnvironment& environment)
    : map_(map), openNetwork_(environment.openNetwork)
{
}

std::unique_ptr<platform::SerialDevice> CommandLineOpener::Open(const std::string& name)
{
    const auto form = ClassifyPort(name);
    if (!form) {
        return nullptr;
    }
    switch (*form) {
        case PortForm::ComName:
            return map_.Open(name);
        case PortForm::DevicePath:
            return platform::TtySerialDevice::Open(name);
        case PortForm::NetworkUrl: {
            const auto address = platform::ParseNetworkPortUrl(name);
            return address && openNetwork_ ? openNetwork_(*address) : nullptr;
        }
    }
    return nullptr;
}

std::string CommandLineOpener::Describe(const std::string& name) const
{
    return ClassifyPort(name) == PortForm::ComName ? map_.Describe(name) : name;
}

}  // namespace brenvo::cli
