#pragma once
// What the printer protocol and the watcher use of the serial link: one frame out, one reply
// burst back, the purge and the modem lines. Serial_new is the real one; tests script fakes.

#include <cstddef>
#include <cstdint>

#include "platform/Clock.h"

namespace brenvo::serial {

// Time-out of one reply wait: one of the three below, on the link's clock.
enum class WaitKind {
    Long,    // kLongReplyTimeout
    Medium,  // kMediumReplyTimeout
    Short,   // kShortReplyTimeout
};

// The information and interface commands and every loader frame: the printer may be busy
// writing flash before it answers.
inline constexpr platform::Millis kLongReplyTimeout = 6000;
// The identify command: a live printer answers at once; this bounds one watcher attempt.
inline constexpr platform::Millis kMediumReplyTimeout = 2000;
// Only drains bytes that came in late between attempts.
inline constexpr platform::Millis kShortReplyTimeout = 100;

// Extended line functions for SetLine, numbered as the printer's documentation numbers them.
enum class LineFunction : int { SetRts = 3, ClearRts = 4 };

// Bytes a reply buffer must hold (one whole burst) and the part of it cleared before a wait.
inline constexpr std::size_t kReplyBufferSize = 1200;
inline constexpr std::size_t kReplyClearedBytes = 1000;

class SerialLink {
public:
    virtual ~SerialLink() = default;
    // 1 when the port is open (whatever became of the bytes), 0 when it is closed.
    virtual int WritePort(const std::uint8_t* bytes, std::size_t length) = 0;
    // Byte count of the reply burst copied into `buffer` (kReplyBufferSize bytes), 0 when none.
    virtual std::uint16_t WaitReply(std::uint8_t* buffer, WaitKind kind) = 0;
    virtual bool PurgePort() = 0;
    // Modem-status bits; CTS is 0x10. 0 when they cannot be read or no port is open.
    virtual std::uint32_t GetModemStatus() = 0;
    virtual bool SetLine(LineFunction function) = 0;
};

}  // namespace brenvo::serial
