#pragma once
// Small helpers shared by the tests that run the network port against real servers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"

namespace brenvo::testing {

// Reads until `count` bytes have come or `timeout` has passed; returns what came.
std::vector<std::uint8_t> ReadBytes(platform::SerialDevice& device, std::size_t count,
                                    std::chrono::milliseconds timeout);

// Lower-case hexadecimal, two digits a byte, as the test servers print and take bytes.
std::string Hex(const std::vector<std::uint8_t>& bytes);

// Every byte value once, 0xFF among them several times: data that a telnet layer could mangle.
std::vector<std::uint8_t> AwkwardBytes();

// Calls ModemStatus() every 100 ms, as the printer watcher does, until CTS is `raised` or
// `limit` has passed; returns the time it took, or nothing.
std::optional<std::chrono::milliseconds> WaitForCts(platform::SerialDevice& device, bool raised,
                                                    std::chrono::milliseconds limit);

}  // namespace brenvo::testing
