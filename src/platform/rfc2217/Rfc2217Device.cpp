#include "Rfc2217Device.h"

namespace brenvo::platform {

// Network ports come in their own change; until then such a port does not open.
std::unique_ptr<SerialDevice> OpenRfc2217Device(const std::string&)
{
    return nullptr;
}

}  // namespace brenvo::platform
