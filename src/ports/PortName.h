#pragma once
// A port as the user names it, read once into what it is: a COM name for the ports map, a device
// path, or a network serial port's address. Whoever reads a name passes this value on, so that no
// later step has to guess again from the text which of the three it was.
//
// Thread contract: plain values and a pure function; any thread.

#include <optional>
#include <string>

#include "rfc2217/NetworkAddress.h"

namespace brenvo::ports {

struct PortName {
    enum class Kind {
        ComName,         // COM1 to COM8, through the ports map
        DevicePath,      // an absolute path to a tty, such as /dev/ttyUSB0 or /dev/serial/by-id/...
        NetworkAddress,  // rfc2217://HOST:PORT
    };
    Kind kind = Kind::ComName;
    // The name as the program shows and opens it: a COM name in capitals, a path or a URL as
    // written. Two names that read alike have the same text.
    std::string text;
    rfc2217::NetworkPortAddress network;  // only for Kind::NetworkAddress

    bool operator==(const PortName&) const = default;
};

// Nothing when `written` is none of the three (COM9, a relative path, a bad URL).
std::optional<PortName> ReadPortName(const std::string& written);

// What to write instead of `written`, in Portuguese for the user, when ReadPortName refuses it but
// what it stands for is known: a URL spelling an IPv4 address in hexadecimal, octal or fewer parts
// than four, told with the address it is read as. Nothing otherwise.
std::optional<std::string> PortNameHint(const std::string& written);

}  // namespace brenvo::ports
