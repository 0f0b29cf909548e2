#include "ports/PortName.h"

#include <utility>

#include "ports/ComMap.h"

namespace brenvo::ports {

std::optional<PortName> ReadPortName(const std::string& written)
{
    // A user types com1 as readily as COM1; the map and every table know it by one spelling.
    if (const int number = ComNumber(written); number != 0) {
        return PortName{PortName::Kind::ComName, ComName(number), {}};
    }
    if (written.size() > 1 && written.front() == '/') {
        return PortName{PortName::Kind::DevicePath, written, {}};
    }
    if (auto address = rfc2217::ParseNetworkPortUrl(written)) {
        return PortName{PortName::Kind::NetworkAddress, written, std::move(*address)};
    }
    return std::nullopt;
}

std::optional<std::string> PortNameHint(const std::string& written)
{
    const auto dotted = rfc2217::DottedAddressOf(written);
    if (!dotted) {
        return std::nullopt;
    }
    return "endereço IPv4 em hexadecimal, octal ou abreviado, lido como " +
           rfc2217::FormatNetworkPortUrl(*dotted) + ": escreva-o em decimal com pontos";
}

}  // namespace brenvo::ports
