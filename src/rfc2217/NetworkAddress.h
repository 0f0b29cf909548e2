#pragma once
// The address of a network serial port as the user writes it, rfc2217://HOST:PORT. Read once,
// where the ports directory is read; everything after that passes the parsed address on.

#include <cstdint>
#include <optional>
#include <string>

namespace brenvo::rfc2217 {

struct NetworkPortAddress {
    std::string host;  // a name, a dotted IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;

    bool operator==(const NetworkPortAddress&) const = default;
};

// Reads rfc2217://HOST:PORT: the port is 1 to 65535 in at most five decimal digits, the host a
// DNS name, a dotted IPv4 address of four parts or an IPv6 address in brackets; nothing may
// precede or follow. Anything else, including white space, user parts, paths and queries, gives
// nothing. An IPv4 address is taken in four decimal parts only: the resolver reads 1.2.3 as
// 1.2.0.3, 0x7f.1 as 127.0.0.1 and 192.168.1.010 as 192.168.1.8, spellings in which one address
// would pass for two and a number may not be the one meant.
std::optional<NetworkPortAddress> ParseNetworkPortUrl(const std::string& url);

// For a URL refused for spelling an IPv4 address otherwise (0x7f.0.0.1, 0177.0.0.1, 127.1,
// 2130706433), the address the C library reads there, in four decimal parts, with its port:
// what to write instead, if that is the address meant. Nothing for any other URL.
std::optional<NetworkPortAddress> DottedAddressOf(const std::string& url);

// The address in one spelling: a host name in lower case, an IP address as inet_ntop(3) writes
// it, an IPv4 address mapped into IPv6 as the IPv4 address. Two addresses name one server's port
// when these are equal; a name is not resolved, so a name and its address still differ.
NetworkPortAddress CanonicalAddress(const NetworkPortAddress& address);

// The address written back as a URL that ParseNetworkPortUrl reads as the same address.
std::string FormatNetworkPortUrl(const NetworkPortAddress& address);

}  // namespace brenvo::rfc2217
