#include "platform/UiThread.h"

#include <poll.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestWorker.h"

namespace brenvo::platform {
namespace {

using testing::TestWorker;

// Blocks until a worker's hand-off is queued, without guessing a delay: the event fd turns
// readable exactly when a step waits.
void WaitUntilStepPending(const UiThread& ui)
{
    pollfd fd{ui.EventFd(), POLLIN, 0};
    while (::poll(&fd, 1, -1) != 1) {
    }
}

bool StepPending(const UiThread& ui)
{
    pollfd fd{ui.EventFd(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

TEST(UiThreadTest, StepsRunOnUiThreadInOrderAndWorkerSeesTheirEffect)
{
    UiThread ui;
    const auto uiId = std::this_thread::get_id();
    std::vector<int> order;
    int lastSet = -1;
    int offThread = 0;
    int staleReads = 0;

    TestWorker worker(ui, [&](TestWorker& self) {
        for (int i = 0; i < 200; ++i) {
            self.Synchronize([&, i] {
                order.push_back(i);
                lastSet = i;
                if (std::this_thread::get_id() != uiId) {
                    ++offThread;
                }
            });
            // The hand-off returns only after the step has run.
            if (lastSet != i) {
                ++staleReads;
            }
        }
    });
    worker.Start();
    worker.WaitFor();

    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(staleReads, 0);
    EXPECT_TRUE(worker.Finished());
}

TEST(UiThreadTest, WaitForServesAWorkerAlreadyBlockedInAHandOff)
{
    UiThread ui;
    bool stepRan = false;
    bool stepRanBeforeEnd = false;
    TestWorker worker(ui, [&](TestWorker& self) {
        self.Synchronize([&] { stepRan = true; });
        stepRanBeforeEnd = stepRan;
    });
    worker.Start();
    WaitUntilStepPending(ui);
    EXPECT_FALSE(stepRan);
    EXPECT_FALSE(worker.Finished());

    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(stepRan);
    EXPECT_TRUE(stepRanBeforeEnd);
    EXPECT_TRUE(worker.Finished());
}

TEST(UiThreadTest, WorkerSeesTerminateBetweenItsHandOffs)
{
    UiThread ui;
    int steps = 0;
    bool leftLoop = false;
    TestWorker worker(ui, [&](TestWorker& self) {
        while (!self.Terminated()) {
            self.Synchronize([&] { ++steps; });
        }
        leftLoop = true;
    });
    worker.Start();
    ui.ServeUntil([&] { return steps >= 5; });
    EXPECT_FALSE(worker.Finished());

    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(leftLoop);
    EXPECT_GE(steps, 5);
}

// A stop must not wait for the rest of a pause: on the program's clock the pause ends at once,
// on a clock that moves only when slept on it runs its whole length (so logic tests keep their
// timings). Before, an hour's pause here held WaitFor for the hour.
TEST(UiThreadTest, PauseEndsAtTerminateOnTheSystemClockAndRunsWholeOnAVirtualOne)
{
    UiThread ui;
    SystemClock system;
    std::atomic<bool> pausing{false};
    TestWorker sleeper(ui, [&](TestWorker& self) {
        pausing.store(true);
        self.Pause(system, 3600 * 1000);
    });
    sleeper.Start();
    while (!pausing.load()) {
        std::this_thread::yield();
    }
    sleeper.Terminate();
    sleeper.WaitFor();
    EXPECT_TRUE(sleeper.Finished());

    VirtualClock virtualClock;
    Millis paused = 0;
    TestWorker counter(ui, [&](TestWorker& self) {
        const Millis start = virtualClock.TickCount();
        self.Pause(virtualClock, 1300);
        paused = Elapsed(start, virtualClock.TickCount());
    });
    counter.Start();
    counter.WaitFor();
    EXPECT_EQ(paused, 1300u);
}

TEST(UiThreadTest, WaitForReturnsForAWorkerThatNeverHandsOver)
{
    UiThread ui;
    TestWorker worker(ui, [](TestWorker& self) {
        while (!self.Terminated()) {
            std::this_thread::yield();
        }
    });
    worker.Start();
    // Asked from another thread, as the contract allows.
    std::thread([&] { worker.Terminate(); }).join();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
}

// The UI thread waiting for one worker must also serve another worker's hand-off, or a worker
// that depends on the other would never end.
TEST(UiThreadTest, WaitForOneWorkerServesAnotherWorkersHandOffs)
{
    UiThread ui;
    std::atomic<bool> otherStepRan{false};
    TestWorker other(ui, [&](TestWorker& self) { self.Synchronize([&] { otherStepRan = true; }); });
    TestWorker waited(ui, [&](TestWorker&) {
        while (!otherStepRan.load()) {
            std::this_thread::yield();
        }
    });
    other.Start();
    WaitUntilStepPending(ui);
    waited.Start();
    waited.WaitFor();
    EXPECT_TRUE(otherStepRan.load());
    other.WaitFor();
}

TEST(UiThreadTest, EventFdIsReadableExactlyWhileAStepWaits)
{
    UiThread ui;
    TestWorker worker(ui, [](TestWorker& self) { self.Synchronize([] {}); });
    EXPECT_FALSE(StepPending(ui));
    worker.Start();
    WaitUntilStepPending(ui);
    EXPECT_EQ(ui.ServePending(), 1);
    EXPECT_FALSE(StepPending(ui));
    worker.WaitFor();
    EXPECT_EQ(ui.ServePending(), 0);
}

TEST(UiThreadTest, HandOffFromTheUiThreadRunsDirectly)
{
    UiThread ui;
    bool ran = false;
    ui.RunOnUiThread([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(StepPending(ui));
}

TEST(UiThreadTest, ExceptionOfAStepReachesTheWorkerAndEscapingExecuteIsKept)
{
    UiThread ui;
    bool caughtInWorker = false;
    TestWorker worker(ui, [&](TestWorker& self) {
        try {
            self.Synchronize([] { throw std::runtime_error("step"); });
        } catch (const std::runtime_error&) {
            caughtInWorker = true;
        }
        throw std::logic_error("body");
    });
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(caughtInWorker);
    ASSERT_TRUE(worker.FatalException());
    EXPECT_THROW(std::rethrow_exception(worker.FatalException()), std::logic_error);
}

TEST(UiThreadTest, WaitForWithoutStartOrTwiceReturns)
{
    UiThread ui;
    TestWorker idle(ui, [](TestWorker&) {});
    idle.WaitFor();
    EXPECT_FALSE(idle.Finished());

    TestWorker once(ui, [](TestWorker&) {});
    once.Start();
    once.WaitFor();
    once.WaitFor();
    once.Start();  // a second start does nothing
    once.WaitFor();
    EXPECT_TRUE(once.Finished());
}

}  // namespace
}  // namespace brenvo::platform
