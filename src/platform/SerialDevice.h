#pragma once
// One serial device as the serial link sees it, whatever carries it: a local tty or a port of a
// network serial server. The link adds burst framing, the reader thread and the time-outs on top;
// a backend only moves bytes and modem lines.
//
// Thread contract: one reader thread calls Read() while the thread that owns the port calls
// Write(), Purge(), ModemStatus(), SetRts() and the line's hand-over; Wake() may be called from
// any thread. Nothing else runs concurrently, and the device is destroyed only after the reader
// has ended.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/PortError.h"

namespace brenvo::platform {

// Modem-status bits as the link reports them to its callers. Only CTS is looked at; the others
// are passed on so that a status read shows every line the device knows.
inline constexpr std::uint32_t kModemCts = 0x10;
inline constexpr std::uint32_t kModemDsr = 0x20;
inline constexpr std::uint32_t kModemRing = 0x40;
inline constexpr std::uint32_t kModemCd = 0x80;

// Slack a write gets beyond the time its bytes need on the wire. The queues between us and the
// wire (the driver's, a USB adapter's, a network server's socket) may still hold earlier bytes
// that go first, and a loaded machine or a network adds delays of its own; two seconds covers
// those without letting a write that is stuck look like a frozen program.
inline constexpr std::chrono::milliseconds kWriteMargin{2000};

// How long Write() may take for `length` bytes at `baud` bit/s: ten bits a byte on the wire
// (start, eight data, stop) plus kWriteMargin.
inline std::chrono::milliseconds WriteTimeLimit(std::size_t length, std::uint32_t baud)
{
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 10;
    const std::uint64_t rate = baud == 0 ? 1 : baud;
    return std::chrono::milliseconds((bits * 1000 + rate - 1) / rate) + kWriteMargin;
}

enum class ReadStatus {
    Data,     // `got` bytes (at least one) were stored
    Timeout,  // nothing arrived within the time-out
    Woken,    // Wake() was called; the wake-up is used up by this return
    Failed,   // the device is gone or the connection dropped; every later Read fails too
};

// What a device puts back on its line when the port is closed for good: a local port's settings
// as it found them at its first open. Only the backend that made it can read it.
class LineToRestore {
public:
    virtual ~LineToRestore() = default;
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // 8 data bits, no parity, one stop bit, no flow control, DTR and RTS raised, at `baud` bit/s.
    // A speed the device refuses leaves the previous speed in force, with the rest of the line set
    // as above, and returns false.
    virtual bool Configure(std::uint32_t baud) = 0;

    // Returns true once the device has taken every byte (not once they have left the wire).
    // Bounded in time: it gives up after WriteTimeLimit(length, the configured speed), and a
    // Wake() cuts short a write that cannot proceed. A write that runs out or is woken returns
    // false, with some of the bytes perhaps taken. (The Wake() stays pending for the next Read.)
    virtual bool Write(const std::uint8_t* bytes, std::size_t length) = 0;

    // Reads what has arrived, at most `max` bytes. `timeoutMs` < 0 waits without limit (until
    // data, Wake() or failure); 0 only looks; > 0 waits up to that long for the first byte.
    // A pending Wake() makes it return Woken at once, also when called before the Read began.
    virtual ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                            std::size_t& got) = 0;
    virtual void Wake() = 0;

    // Whether bytes have arrived that no Read() has taken yet (in the driver's queue, or on their
    // way through a network connection). A reply wait that has run out asks this before it calls
    // a reply missing: a program that was stopped or starved of the processor may have let its
    // reply arrive unread. Any thread may ask; a device that cannot tell says false.
    virtual bool InputWaiting() const { return false; }
    // How many bytes Read() has handed out since the device was opened: what InputWaiting() no
    // longer counts, whether or not its reader has dealt with them yet. Any thread may ask; a
    // device that does not count says 0.
    virtual std::uint64_t BytesDelivered() const { return 0; }

    // Discards both directions' queued bytes.
    virtual bool Purge() = 0;

    // Modem-status bits (kModemCts and others), or nothing when they cannot be read.
    virtual std::optional<std::uint32_t> ModemStatus() = 0;

    virtual bool SetRts(bool raised) = 0;

    // What tells this device from every other one while the program runs: a local port's device
    // number, a network port's address. Two opens that give the same text reached the same
    // device; a reopen that gives another has reached something else.
    virtual std::string Identity() const = 0;

    // What went wrong with the device since it was opened: the connection lost under a read or
    // an answer, or the last speed refused (with the speed in force). Nothing while all is well.
    // Any thread may ask; a device that cannot tell says nothing.
    virtual std::optional<PortError> Fault() const { return std::nullopt; }

    // For a close that is only the first half of a reopen (the same port again at once, at
    // another speed): the close that follows leaves the line as it is now, and what the last
    // close must put back is handed over, to be given to the next open of the port with
    // TakeOverLineToRestore. Otherwise the line would go back to what was found (a cooked,
    // echoing tty) between the two opens, and echo to the printer whatever it sent then.
    // Nothing from a device that puts nothing back.
    virtual std::unique_ptr<LineToRestore> HandOverLineToRestore() { return nullptr; }
    // What the last close puts back, handed over by the close of this same port just before,
    // in place of what this open found (which that close left as it was). One handed over by
    // another device is not taken: that device's settings never go onto this one.
    virtual void TakeOverLineToRestore(std::unique_ptr<LineToRestore> line) { (void)line; }

    // Whether the port may still count as held for a moment after this device is closed: a
    // network serial server that serves one client turns a new connection away until it has
    // seen the old one end. A local port is free once it is closed.
    virtual bool MayStayHeldAfterClose() const { return false; }
};

// Opens a port by the name the user gave it: a COM name, a device path or an rfc2217://
// address, each to the local device or network port it stands for. An opener may know only
// some of them (the COM-name map opens its COM names alone) and says so in `why` for the rest.
class DeviceOpener {
public:
    virtual ~DeviceOpener() = default;
    // Opens `port` exclusively; null, with `why` said, when it does not exist, is held or cannot
    // be used.
    virtual std::unique_ptr<SerialDevice> Open(const std::string& port, PortError& why) = 0;
    // The same for a caller that needs to know only whether it opened.
    std::unique_ptr<SerialDevice> Open(const std::string& port)
    {
        PortError ignored;
        return Open(port, ignored);
    }
};

}  // namespace brenvo::platform
