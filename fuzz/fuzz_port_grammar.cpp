// The port grammar: --port values (COM names, device paths, rfc2217:// URLs) on a whole command
// line, and the network address that a URL or a ports entry gives.
//
// Input: the arguments, separated by NUL bytes (at most 64 of them, 4 KiB in all).
// Holds: no crash; a refused command line comes back with a message and an accepted one without
// one, its ports each read as a port name, none twice; a name reads as a COM name exactly when
// the map's numbering knows it and as a network address exactly when it is a URL, and its text
// reads back as the same port; a URL that reads gives an address in range that, written back,
// reads as the same address; and the canonical form of an address is a fixed point that still
// writes and reads back. A URL that spells an IPv4 address otherwise (hexadecimal, octal, short)
// never reads, and the address offered in its place reads, as its own canonical form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "cli/Options.h"
#include "ports/ComMap.h"
#include "ports/PortName.h"
#include "rfc2217/NetworkAddress.h"

namespace {

using namespace brenvo;

// Past this the checks only repeat themselves; the cap keeps each run short.
constexpr std::size_t kMaxInput = 4096;
constexpr std::size_t kMaxArgs = 64;

void CheckAddressRoundTrip(const rfc2217::NetworkPortAddress& address)
{
    FUZZ_CHECK(address.port >= 1);
    FUZZ_CHECK(!address.host.empty());
    FUZZ_CHECK(rfc2217::ParseNetworkPortUrl(rfc2217::FormatNetworkPortUrl(address)) == address);
}

void CheckName(const std::string& name)
{
    using Kind = ports::PortName::Kind;
    const auto read = ports::ReadPortName(name);
    const int comNumber = ports::ComNumber(name);
    FUZZ_CHECK((comNumber != 0) == (read && read->kind == Kind::ComName));
    if (read) {
        FUZZ_CHECK(read->text == (comNumber != 0 ? ports::ComName(comNumber) : name));
        FUZZ_CHECK(ports::ReadPortName(read->text) == read);
        FUZZ_CHECK(read->kind != Kind::DevicePath || name.front() == '/');
    }
    const auto url = rfc2217::ParseNetworkPortUrl(name);
    FUZZ_CHECK(url.has_value() == (read && read->kind == Kind::NetworkAddress));
    if (const auto dotted = rfc2217::DottedAddressOf(name)) {
        FUZZ_CHECK(!url);
        FUZZ_CHECK(ports::PortNameHint(name).has_value());
        FUZZ_CHECK(rfc2217::ParseNetworkPortUrl(rfc2217::FormatNetworkPortUrl(*dotted)) == dotted);
        FUZZ_CHECK(rfc2217::CanonicalAddress(*dotted) == *dotted);
    }
    if (!url) {
        return;
    }
    FUZZ_CHECK(read->network == *url);
    CheckAddressRoundTrip(*url);
    const rfc2217::NetworkPortAddress canonical = rfc2217::CanonicalAddress(*url);
    FUZZ_CHECK(rfc2217::CanonicalAddress(canonical) == canonical);
    CheckAddressRoundTrip(canonical);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
    std::vector<std::string> args;
    std::size_t begin = 0;
    while (begin <= text.size() && args.size() < kMaxArgs) {
        std::size_t end = text.find('\0', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        args.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }

    for (const std::string& arg : args) {
        CheckName(arg);
    }

    const cli::ParsedCommandLine parsed = cli::ParseCommandLine(args);
    FUZZ_CHECK(parsed.options.has_value() == parsed.error.empty());
    if (parsed.options) {
        const std::vector<ports::PortName>& read = parsed.options->ports;
        for (std::size_t i = 0; i < read.size(); ++i) {
            FUZZ_CHECK(ports::ReadPortName(read[i].text) == read[i]);
            FUZZ_CHECK(std::find_if(read.begin() + static_cast<std::ptrdiff_t>(i) + 1, read.end(),
                                    [&](const ports::PortName& other) {
                                        return other.text == read[i].text;
                                    }) == read.end());
        }
    }
    return 0;
}
