#pragma once
// One serial device as the serial link sees it, whatever carries it: a local tty or a port of a
// network serial server. The link adds burst framing, the reader thread and the time-outs on top;
// a backend only moves bytes and modem lines.
//
// Thread contract: one reader thread calls Read() while the thread that owns the port calls
// Write(), Purge(), ModemStatus() and SetRts(); Wake() may be called from any thread. Nothing else
// runs concurrently, and the device is destroyed only after the reader has ended.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brenvo::platform {

// Modem-status bits as the link reports them to its callers. Only CTS is looked at; the others
// are passed on so that a status read shows every line the device knows.
inline constexpr std::uint32_t kModemCts = 0x10;
inline constexpr std::uint32_t kModemDsr = 0x20;
inline constexpr std::uint32_t kModemRing = 0x40;
inline constexpr std::uint32_t kModemCd = 0x80;

enum class ReadStatus {
    Data,     // `got` bytes (at least one) were stored
    Timeout,  // nothing arrived within the time-out
    Woken,    // Wake() was called; the wake-up is used up by this return
    Failed,   // the device is gone or the connection dropped; every later Read fails too
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // 8 data bits, no parity, one stop bit, no flow control, DTR and RTS raised, at `baud` bit/s.
    // A speed the device refuses leaves the previous speed in force, with the rest of the line set
    // as above, and returns false.
    virtual bool Configure(std::uint32_t baud) = 0;

    // Returns once the device has taken every byte (not once they have left the wire).
    virtual bool Write(const std::uint8_t* bytes, std::size_t length) = 0;

    // Reads what has arrived, at most `max` bytes, waiting up to `timeoutMs` for the first one.
    // A pending Wake() makes it return Woken at once, also when called before the Read began.
    virtual ReadStatus Read(std::uint8_t* buffer, std::size_t max, int timeoutMs,
                            std::size_t& got) = 0;
    virtual void Wake() = 0;

    // Discards both directions' queued bytes.
    virtual bool Purge() = 0;

    // Modem-status bits (kModemCts and others), or nothing when they cannot be read.
    virtual std::optional<std::uint32_t> ModemStatus() = 0;

    virtual bool SetRts(bool raised) = 0;
};

// Maps the program's port names (COM1 to COM8) to devices and opens them.
class DeviceOpener {
public:
    virtual ~DeviceOpener() = default;
    // Opens the named port exclusively, or returns null when it does not exist or is held.
    virtual std::unique_ptr<SerialDevice> Open(const std::string& comName) = 0;
};

}  // namespace brenvo::platform
