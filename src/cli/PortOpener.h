#pragma once
// Opens a port named on the command line in any of its three forms: a COM name through the
// ports map, a device path directly, a network serial port through its URL.

#include <memory>
#include <string>

#include "platform/ComMap.h"
#include "platform/SerialDevice.h"

namespace brenvo::cli {

class CommandLineOpener final : public platform::DeviceOpener {
public:
    // `environment` gives the network client; `map` resolves COM names.
    CommandLineOpener(platform::ComMap& map, const platform::ComMapEnvironment& environment);

    // Null when the port does not exist, cannot be opened or is held; never reaches a shell.
    // May be called from several threads at once.
    std::unique_ptr<platform::SerialDevice> Open(const std::string& name) override;

    // The device or address behind a name, for the user.
    std::string Describe(const std::string& name) const;

private:
    platform::ComMap& map_;
    std::function<std::unique_ptr<platform::SerialDevice>(const platform::NetworkPortAddress&)>
        openNetwork_;
};

}  // namespace brenvo::cli
