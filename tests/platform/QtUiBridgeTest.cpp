#include "platform/QtUiBridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QtApplicationFixture.h"
#include "TestWorker.h"

namespace brenvo::platform {
namespace {

using testing::TestWorker;
using QtUiBridgeTest = testing::WithQtApplication<QCoreApplication>;

// A worker hands over while the UI thread sits in its ordinary loop, as the watcher does while
// the window waits for the user.
TEST_F(QtUiBridgeTest, ServesHandOffsFromTheIdleEventLoop)
{
    UiThread ui;
    QtUiBridge bridge(ui);
    const auto uiId = std::this_thread::get_id();
    std::vector<int> order;
    int offThread = 0;
    QEventLoop loop;

    TestWorker worker(ui, [&](TestWorker& self) {
        for (int i = 0; i < 50; ++i) {
            self.Synchronize([&, i] {
                order.push_back(i);
                offThread += std::this_thread::get_id() != uiId ? 1 : 0;
            });
        }
        self.Synchronize([&] { loop.quit(); });
    });
    bool gaveUp = false;
    // Only a guard against hanging the suite; the loop ends through the worker's last step.
    QTimer::singleShot(60000, &loop, [&] {
        gaveUp = true;
        loop.quit();
    });
    worker.Start();
    loop.exec();
    worker.WaitFor();

    EXPECT_FALSE(gaveUp);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(offThread, 0);
}

// Inside WaitFor only hand-offs run: a timer or a posted event that is due must wait for the
// ordinary loop, or a handler could run in the middle of a stop sequence.
TEST_F(QtUiBridgeTest, WaitForRunsNeitherTimersNorPostedEvents)
{
    UiThread ui;
    QtUiBridge bridge(ui);
    QObject context;
    bool timerRan = false;
    bool postedRan = false;
    QTimer::singleShot(0, &context, [&] { timerRan = true; });
    QMetaObject::invokeMethod(
        &context, [&] { postedRan = true; }, Qt::QueuedConnection);
    int stepsThatSawOthers = 0;
    int steps = 0;

    TestWorker worker(ui, [&](TestWorker& self) {
        for (int i = 0; i < 10; ++i) {
            self.Synchronize([&] {
                ++steps;
                stepsThatSawOthers += (timerRan || postedRan) ? 1 : 0;
            });
        }
    });
    worker.Start();
    worker.WaitFor();

    EXPECT_EQ(steps, 10);
    EXPECT_EQ(stepsThatSawOthers, 0);
    EXPECT_FALSE(timerRan);
    EXPECT_FALSE(postedRan);

    // The ordinary loop still delivers them afterwards.
    for (int i = 0; i < 100 && !(timerRan && postedRan); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(postedRan);
}

}  // namespace
}  // namespace brenvo::platform
