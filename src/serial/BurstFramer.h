#pragma once
// How the reader cuts reply bursts out of what a device delivers: a burst runs from its first
// byte until the line has been silent for more than kBurstSilence, and is at most one reply
// buffer long. A function of its own, without the reader's thread, so that the framing can be
// driven byte by byte against a scripted device.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/SerialDevice.h"

namespace brenvo::serial {

// A reply is complete once the line has been silent this long; the printer sends a reply in one
// go, so a longer gap starts the next reply.
inline constexpr std::chrono::milliseconds kBurstSilence{150};
// Longest the reader blocks before it looks for a quit request again. StopReader also wakes it,
// so this only bounds a wake-up that went astray.
inline constexpr std::chrono::milliseconds kQuitCheckInterval{1200};

// One burst into `burst`: waits up to kQuitCheckInterval for its first byte, then reads until
// the line has been silent for kBurstSilence or `burst` is full. Data, with the burst's length
// in `length`, when a burst is complete; Timeout when nothing began. A wake-up or a failure
// drops a burst in progress, since the port closes or is lost right after. `begun`, when given,
// is called once the burst's first bytes are in, before the wait for its silence.
platform::ReadStatus ReadBurst(platform::SerialDevice& device, std::span<std::uint8_t> burst,
                               std::size_t& length, const std::function<void()>& begun = {});

}  // namespace brenvo::serial
