#pragma once
// Opens a port named in any of its three forms: a COM name through the ports map, a device path
// directly, a network serial port through its URL. Every name is bound when the opener is made,
// as the map's are: a device path to the node its links lead to then, so that every later open of
// it (the reopen after the loader entry, --verify's) reaches the same device.
//
// Thread contract: made and bound on one thread before any other uses it; after that every
// method may be called from several threads at once.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"
#include "ports/ComMap.h"
#include "ports/PortName.h"

namespace brenvo::ports {

class PortOpener final : public platform::DeviceOpener {
public:
    // `environment` gives the network client and where other programs' hold on a port shows;
    // `map` resolves COM names. `ports`, as the user named them, are bound here.
    PortOpener(ComMap& map, ComMapEnvironment environment, const std::vector<PortName>& ports = {});

    // Null, with `why` said, when the port does not exist, cannot be opened or is held, or is a
    // path or URL that was not bound; never reaches a shell. `name` is a PortName's text, or a
    // name of the map's.
    using platform::DeviceOpener::Open;
    std::unique_ptr<platform::SerialDevice> Open(const std::string& name,
                                                 platform::PortError& why) override;

    // The device or address behind a port, for the user.
    std::string Describe(const PortName& port) const;
    // The device node a port was bound to; nothing for a network port or a missing device.
    std::optional<BoundDevice> Device(const PortName& port) const;
    // Another program that holds the local port, a COM name's or a path's, when it is known.
    std::optional<platform::PortHolder> Holder(const PortName& port) const;
    // Binds a device path again to the node its links lead to now, for a port whose adapter was
    // lost and may be back under the same path (a new node); the next open reaches that. A COM
    // name keeps what the map bound it to, and a network address needs no binding.
    void Rebind(const PortName& port);
    // The first of `ports` that names the port of one before it under another name: a link and
    // the node it leads to, a COM name and its device or address, two spellings of one network
    // address. Nothing when each names a port of its own.
    std::optional<PortName> FirstRepeated(const std::vector<PortName>& ports) const;

private:
    // What `port` was bound to: a COM name's entry in the map, or a path's or URL's own.
    std::optional<ComPort> Bound(const PortName& port) const;

    ComMap& map_;
    ComMapEnvironment environment_;
    // Paths and URLs, by their text; a path's binding may change (Rebind) while others open.
    mutable std::mutex lock_;
    std::map<std::string, ComPort> bound_;
};

}  // namespace brenvo::ports
