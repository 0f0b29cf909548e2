// The trace read on a terminal: a device name or a printer's text in a trace line is shown, not
// obeyed.

#include <gtest/gtest.h>

#include <QString>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Trace.h"

namespace brenvo::platform {
namespace {

std::mutex gLock;
std::vector<std::string> gLines;

void Collect(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& message)
{
    const std::lock_guard lock(gLock);
    gLines.push_back(message.toStdString());
}

TEST(Trace, ShowsOutsideTextInertAndKeepsLineBreaks)
{
    const QtMessageHandler before = qInstallMessageHandler(&Collect);
    // The program's handler goes on top, and passes each line on to the one that was there.
    InstallTracePattern();
    InstallTracePattern();
    qCWarning(lcPort, "%s did not open", "/dev/tty\x1b]0;PWN\x07\xc2\x9b");
    qCWarning(lcPort, "two\nlines\r");
    qInstallMessageHandler(before);

    const std::lock_guard lock(gLock);
    ASSERT_EQ(gLines.size(), 2U);
    EXPECT_EQ(gLines[0], "/dev/tty\\x1b]0;PWN\\x07\\xc2\\x9b did not open");
    EXPECT_EQ(gLines[1], "two\nlines\\x0d");
}

}  // namespace
}  // namespace brenvo::platform
