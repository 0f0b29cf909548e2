#pragma once
// A serial port of a network serial server (RFC 2217): telnet and the com-port option on top of
// a TCP connection.

#include <memory>

#include "NetworkAddress.h"
#include "platform/SerialDevice.h"

namespace brenvo::platform {

// Connects to `address` and negotiates the port; null when that fails, with the cause (name
// lookup, refusal, time-out or negotiation) in the port trace.
std::unique_ptr<SerialDevice> OpenRfc2217Device(const NetworkPortAddress& address);

}  // namespace brenvo::platform
