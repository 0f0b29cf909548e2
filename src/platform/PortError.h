#pragma once
// Why a port cannot be used, as the user is told it: which of the things that stand between the
// program and a printer failed, a short cause and what to do about it, in Portuguese, and the
// detail that makes it concrete (the device, who holds it, the speed granted, what the server
// said). Every opener and device reports its failures as one of these, so that the window's
// tooltip, the command line and the trace all name the same cause.
//
// The detail may hold outside text (a device path from a ports entry, a program's name from
// /proc): whoever writes it to a terminal passes it through TerminalSafe.
//
// Thread contract: plain values and pure functions.

#include <cstdint>
#include <optional>
#include <string>

namespace brenvo::platform {

enum class PortFault {
    NoSuchDevice,        // nothing is there, or no longer the device the name was bound to
    NoPermission,        // the user may not open the device
    HeldByAnother,       // another program (or another open of ours) holds it
    NotSerialPort,       // a file, a directory, a device that is no terminal, our own terminal
    BadPortsEntry,       // a ports entry that is neither a device link nor an rfc2217:// line
    NameLookupFailed,    // the network port's host name has no address
    ConnectionRefused,   // the host answers, but nothing listens on that port
    NoAnswer,            // the host or the server did not answer within the bound
    NegotiationRefused,  // the server refused the telnet or com-port options
    ConnectionLost,      // the device vanished or the connection dropped while in use
    SpeedRefused,        // the device runs the line at another speed than asked
};

struct PortError {
    PortFault fault = PortFault::NoSuchDevice;
    std::string detail;                    // what makes it concrete; may be empty
    std::optional<std::uint32_t> granted;  // SpeedRefused: the speed in force, when known

    // "sem permissão de acesso (/dev/ttyUSB0)": the cause and its detail, one line.
    std::string Text() const;
    // What the user can do about it, one line.
    std::string Hint() const;
    // The cause in the trace's words, with its detail.
    std::string TraceText() const;
};

// Short Portuguese cause, hint, and the trace's English name of each fault.
const char* CauseText(PortFault fault);
const char* HintText(PortFault fault);
const char* TraceName(PortFault fault);

// The fault an errno value of open(), stat() or flock() stands for: ENOENT and its kin are
// NoSuchDevice, EACCES/EPERM NoPermission, EBUSY/EWOULDBLOCK HeldByAnother; anything else is
// NoSuchDevice with the system's words as its detail.
PortError PortErrorOfErrno(int error, const std::string& detail);

// The speed refusal as told: the speed asked and, when known, the one granted.
PortError SpeedRefusal(std::uint32_t asked, std::optional<std::uint32_t> granted);

}  // namespace brenvo::platform
