#pragma once
// Worker threads that hand steps to the UI thread and wait for them, and a UI thread that keeps
// running those steps while it waits for a worker to end, so that neither waits for the other
// forever.
//
// Thread contract: UiThread is created on the UI thread and outlives every WorkerThread. Only
// the UI thread calls ServePending(), ServeUntil(), WorkerThread::WaitFor() and destroys
// workers; only a worker calls Synchronize() on itself. Terminate() may be called from any
// thread.
//
// The hand-off is a queue under a mutex, not a queued Qt connection: a blocking queued
// connection deadlocks against a UI thread that is joining the worker, and a queue of our own
// lets WaitFor() serve hand-offs without also running input, timers and paints.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace brenvo::platform {

class UiThread {
public:
    UiThread();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // From a worker: runs `step` on the UI thread and returns once it has run. From the UI
    // thread itself it runs the step directly. An exception that the step throws on the UI
    // thread is thrown again here, in the caller, as the caller's own failure.
    void RunOnUiThread(const std::function<void()>& step);

    // UI thread: runs every step handed over so far, oldest first, including steps handed
    // over while it runs. Returns how many ran.
    int ServePending();

    // UI thread: serves handed-over steps (and nothing else: no input, timers or paints) until
    // `done()` holds. `done` is evaluated with the queue's lock held, after every hand-off and
    // every Wake(); it must be cheap and must not hand anything over itself.
    void ServeUntil(const std::function<bool()>& done);

    // Wakes a ServeUntil() so that it looks at its condition again.
    void Wake();

    // Readable exactly while steps wait to be served; the event loop watches it (QtUiBridge).
    int EventFd() const { return eventFd_; }
    bool IsUiThread() const { return std::this_thread::get_id() == uiThreadId_; }

private:
    struct Step;
    // Takes the oldest waiting step off the queue, or returns null; clears the event fd when
    // the queue is left empty, so that the event loop does not spin on it. Lock held.
    Step* TakeNextLocked();
    // Runs the step and lets its worker go on.
    void RunAndRelease(Step& step);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step*> queue_;
    int eventFd_ = -1;
    std::thread::id uiThreadId_;
};

// A thread with a stop flag, a join that keeps the UI thread serving, and a blocking hand-off.
class WorkerThread {
public:
    explicit WorkerThread(UiThread& ui);
    // A derived class stops its thread (Terminate, WaitFor) in its own destructor, while its
    // Execute() and members still exist. A worker found still running here is stopped and
    // waited for only as a last resort instead of ending the process.
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts Execute() on a new thread; once per object.
    void Start();
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // UI thread: waits until Execute() has returned, serving handed-over steps meanwhile. From
    // any other thread it only waits. Returns at once for a worker never started or already
    // waited for.
    void WaitFor();
    bool Finished() const { return finished_.load(); }
    // What escaped Execute(), if anything; read it after WaitFor().
    std::exception_ptr FatalException() const { return fatalException_; }

protected:
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& step) { ui_.RunOnUiThread(step); }
    // Waits `ms` on `clock`, or less when Terminate is called meanwhile: whoever stops this
    // worker (a port change, the update, the window's close) waits for the stop, not for the
    // rest of a pause.
    void Pause(Clock& clock, Millis ms);

private:
    void Run();

    UiThread& ui_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::mutex stopMutex_;
    std::condition_variable stopRequested_;
    std::atomic<bool> finished_{false};
    std::exception_ptr fatalException_;
};

}  // namespace brenvo::platform
