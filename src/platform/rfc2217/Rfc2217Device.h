#pragma once
// A serial port of a network serial server, reached as rfc2217://HOST:PORT.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/SerialDevice.h"

namespace brenvo::platform {

struct NetworkPortAddress {
    std::string host;  // a name, a dotted IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;

    bool operator==(const NetworkPortAddress&) const = default;
};

// Reads rfc2217://HOST:PORT: the port is 1 to 65535 in at most five decimal digits, the host a
// DNS name, a dotted IPv4 address of four parts or an IPv6 address in brackets; nothing may
// precede or follow. Anything else, including white space, user parts, paths and queries, gives
// nothing. A host of digits and dots only must be a full IPv4 address: the resolver would read
// 1.2.3 as 1.2.0.3.
std::optional<NetworkPortAddress> ParseNetworkPortUrl(const std::string& url);

// Connects to `url` (rfc2217://HOST:PORT) and negotiates the port; null when that fails.
std::unique_ptr<SerialDevice> OpenRfc2217Device(const std::string& url);

}  // namespace brenvo::platform
