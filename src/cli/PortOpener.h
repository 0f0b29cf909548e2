#pragma once
// Opens a port named on the command line in any of its three forms: a COM name through the
// ports map, a device path directly, a network serial port through its URL. Every name is bound
// when the command line starts, as the map's are: a device path to the node its links lead to
// then, so that every later open of it (the reopen after the loader entry, --verify's) reaches
// the same device.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ComMap.h"
#include "platform/SerialDevice.h"

namespace brenvo::cli {

class CommandLineOpener final : public platform::DeviceOpener {
public:
    // `environment` gives the network client and where other programs' hold on a port shows;
    // `map` resolves COM names. `ports`, as given on the command line, are bound here.
    CommandLineOpener(platform::ComMap& map, platform::ComMapEnvironment environment,
                      const std::vector<std::string>& ports = {});

    // Null, with `why` said, when the port does not exist, cannot be opened or is held, or is a
    // path or URL that was not bound; never reaches a shell. May be called from several threads
    // at once.
    using platform::DeviceOpener::Open;
    std::unique_ptr<platform::SerialDevice> Open(const std::string& name,
                                                 platform::PortError& why) override;

    // The device or address behind a name, for the user.
    std::string Describe(const std::string& name) const;
    // The device node a name was bound to; nothing for a network port or a missing device.
    std::optional<platform::BoundDevice> Device(const std::string& name) const;
    // The first of `ports` that names the port of one before it under another name: a link and
    // the node it leads to, a COM name and its device or address, two spellings of one network
    // address. Nothing when each names a port of its own.
    std::optional<std::string> FirstRepeated(const std::vector<std::string>& ports) const;

private:
    // What `name` was bound to: a COM name's entry in the map, or a path's or URL's own.
    std::optional<platform::ComPort> Bound(const std::string& name) const;

    platform::ComMap& map_;
    platform::ComMapEnvironment environment_;
    std::map<std::string, platform::ComPort> bound_;  // paths and URLs, by the name given
};

}  // namespace brenvo::cli
