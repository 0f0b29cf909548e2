#include "platform/Trace.h"

#include <cstdio>
#include <cstdlib>

#include "platform/SafeText.h"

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

namespace {

QtMessageHandler gNextHandler = nullptr;

// A trace line carries device names and printers' texts; it reaches the terminal as any other
// line does, so it is made safe first. Its own line breaks stay: Qt's messages use them.
void SafeTraceLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString safe =
        QString::fromStdString(TerminalSafe(message.toStdString(), LineBreaks::Keep));
    if (gNextHandler != nullptr) {
        gNextHandler(type, context, safe);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, safe)));
}

}  // namespace

void InstallTracePattern()
{
    if (std::getenv("QT_MESSAGE_PATTERN") == nullptr) {
        qSetMessagePattern(QStringLiteral("%{time hh:mm:ss.zzz} %{category}: %{message}"));
    }
    static const bool installed = [] {
        gNextHandler = qInstallMessageHandler(&SafeTraceLine);
        return true;
    }();
    (void)installed;
}

}  // namespace brenvo::platform
