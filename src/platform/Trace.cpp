#include "platform/Trace.h"

#include <cstdlib>

namespace brenvo::platform {

// Debug lines are off by default; warnings (a port that failed in a way the user cannot see)
// would be too, since the program reports failures only through its message boxes.
Q_LOGGING_CATEGORY(lcPort, "brenvo.port", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFrames, "brenvo.frames", QtInfoMsg)

std::string HexBytes(const std::uint8_t* bytes, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i != 0) {
            text.push_back(' ');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

void InstallTracePattern()
{
    if (std::getenv("QT_MESSAGE_PATTERN") == nullptr) {
        qSetMessagePattern(QStringLiteral("%{time hh:mm:ss.zzz} %{category}: %{message}"));
    }
}

}  // namespace brenvo::platform
