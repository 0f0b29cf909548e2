#include "platform/Trace.h"

#include <cstdlib>

namespace brenvo::platform {

// Off unless switched on: the program tells the user everything through its message boxes, and
// a technician who wants the causes and the frames asks for them.
Q_LOGGING_CATEGORY(lcPort, "brenvo.port", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFrames, "brenvo.frames", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMessages, "brenvo.messages", QtWarningMsg)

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
