#pragma once
// A worker whose body is given by the test, with the hand-off made reachable from that body.

#include <functional>
#include <utility>

#include "platform/UiThread.h"

namespace brenvo::platform::testing {

class TestWorker : public WorkerThread {
public:
    using Body = std::function<void(TestWorker&)>;
    TestWorker(UiThread& ui, Body body) : WorkerThread(ui), body_(std::move(body)) {}
    // body_ must outlive the thread, so the stop happens here and not in the base class.
    ~TestWorker() override
    {
        Terminate();
        WaitFor();
    }
    using WorkerThread::Pause;
    using WorkerThread::Synchronize;

protected:
    void Execute() override { body_(*this); }

private:
    Body body_;
};

}  // namespace brenvo::platform::testing
