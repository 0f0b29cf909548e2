#include "rfc2217/NetworkAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace brenvo::rfc2217 {

namespace {

constexpr std::string_view kScheme = "rfc2217://";

// True for letters, digits and hyphens, not starting or ending with a hyphen, 1 to 63 long.
bool IsDnsLabel(std::string_view label)
{
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

// The address that the C library (inet_aton, behind the resolver) reads `host` as when it spells
// an IPv4 address otherwise than in four decimal parts: hexadecimal or octal parts, or fewer parts
// than four. Such a host is no name: the resolver never looks it up, so every spelling of one
// address must read as that address. Only letters, digits and dots are looked at, as inet_aton
// stops at white space and takes what follows for nothing.
std::optional<in_addr> OtherIpv4Spelling(std::string_view host)
{
    const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.';
    });
    if (host.empty() || !plain) {
        return std::nullopt;
    }
    const std::string text(host);
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) == 1 || inet_aton(text.c_str(), &address) == 0) {
        return std::nullopt;
    }
    return address;
}

bool IsHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253 || OtherIpv4Spelling(host)) {
        return false;
    }
    const bool numeric = std::all_of(host.begin(), host.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (numeric) {
        in_addr address{};
        return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        if (!IsDnsLabel(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// rfc2217://HOST:PORT cut where the grammar cuts it, nothing checked but the frame.
struct UrlParts {
    std::string_view host;
    bool bracketed = false;  // an IPv6 address's [ ]
    std::string_view port;
};

std::optional<UrlParts> SplitUrl(std::string_view rest)
{
    if (!rest.starts_with(kScheme)) {
        return std::nullopt;
    }
    rest.remove_prefix(kScheme.size());
    UrlParts parts;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        parts.host = rest.substr(1, close - 1);
        parts.bracketed = true;
        rest.remove_prefix(close + 1);
    } else {
        parts.host = rest.substr(0, rest.find(':'));
        rest.remove_prefix(parts.host.size());
    }
    if (!rest.starts_with(':')) {
        return std::nullopt;
    }
    parts.port = rest.substr(1);
    return parts;
}

}  // namespace

std::optional<NetworkPortAddress> ParseNetworkPortUrl(const std::string& url)
{
    const auto parts = SplitUrl(url);
    if (!parts) {
        return std::nullopt;
    }
    if (parts->bracketed) {
        in6_addr address{};
        if (parts->host.empty() ||
            inet_pton(AF_INET6, std::string(parts->host).c_str(), &address) != 1) {
            return std::nullopt;
        }
    } else if (!IsHostName(parts->host)) {
        return std::nullopt;
    }
    const auto port = ParsePort(parts->port);
    if (!port) {
        return std::nullopt;
    }
    return NetworkPortAddress{std::string(parts->host), *port};
}

std::optional<NetworkPortAddress> DottedAddressOf(const std::string& url)
{
    const auto parts = SplitUrl(url);
    if (!parts || parts->bracketed) {
        return std::nullopt;
    }
    const auto address = OtherIpv4Spelling(parts->host);
    const auto port = ParsePort(parts->port);
    char text[INET_ADDRSTRLEN] = {};
    if (!address || !port || inet_ntop(AF_INET, &*address, text, sizeof text) == nullptr) {
        return std::nullopt;
    }
    return NetworkPortAddress{text, *port};
}

NetworkPortAddress CanonicalAddress(const NetworkPortAddress& address)
{
    NetworkPortAddress canonical = address;
    in6_addr v6{};
    in_addr v4{};
    char text[INET6_ADDRSTRLEN] = {};
    // Never fails with room for the longest address; the host as written if it ever did.
    const auto written = [&](const char* result) {
        return result != nullptr ? std::string(text) : address.host;
    };
    if (inet_pton(AF_INET6, address.host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
            canonical.host = written(inet_ntop(AF_INET, &v4, text, sizeof text));
        } else {
            canonical.host = written(inet_ntop(AF_INET6, &v6, text, sizeof text));
        }
    } else if (inet_pton(AF_INET, address.host.c_str(), &v4) == 1) {
        canonical.host = written(inet_ntop(AF_INET, &v4, text, sizeof text));
    } else {
        std::transform(
            canonical.host.begin(), canonical.host.end(), canonical.host.begin(),
            [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    }
    return canonical;
}

std::string FormatNetworkPortUrl(const NetworkPortAddress& address)
{
    // Only an IPv6 address holds a colon, and only it needs the brackets.
    const bool v6 = address.host.find(':') != std::string::npos;
    return std::string(kScheme) + (v6 ? "[" + address.host + "]" : address.host) + ":" +
           std::to_string(address.port);
}

}  // namespace brenvo::rfc2217
