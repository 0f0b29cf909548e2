#pragma once
// A serial port of a network serial server, reached as rfc2217://HOST:PORT.

#include <memory>
#include <string>

#include "platform/SerialDevice.h"

namespace brenvo::platform {

// Connects to `url` (rfc2217://HOST:PORT) and negotiates the port; null when that fails.
std::unique_ptr<SerialDevice> OpenRfc2217Device(const std::string& url);

}  // namespace brenvo::platform
