#pragma once
// A serial port of a network serial server (RFC 2217): telnet and the com-port option on top of
// a TCP connection.

#include <memory>

#include <string>

#include "NetworkAddress.h"
#include "TcpConnection.h"
#include "platform/PortError.h"
#include "platform/SerialDevice.h"

namespace brenvo::platform {

// Connects to `address` and negotiates the port; null when that fails, with the cause (name
// lookup, refusal, time-out or negotiation) in the port trace and in `why` when given.
std::unique_ptr<SerialDevice> OpenRfc2217Device(const NetworkPortAddress& address,
                                                PortError* why = nullptr);

// The cause a failed connect stands for, with the port's URL as its detail.
PortError ConnectError(rfc2217::ConnectFailure failure, const std::string& url);

}  // namespace brenvo::platform
