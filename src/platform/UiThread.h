#pragma once
// Worker threads that hand steps to the UI thread and wait for them, and a UI thread that keeps
// running those steps while it waits for a worker to end, so that neither waits for the other
// forever.
//
// Thread contract: UiThread is created on the UI thread and outlives every WorkerThread. Only
// the UI thread calls ServePending(), WorkerThread::WaitFor() and destroys workers; only a
// worker calls Synchronize() on itself. Terminate() may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace brenvo::platform {

class UiThread {
public:
    UiThread();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // From a worker: runs `step` on the UI thread and returns once it has run. From the UI
    // thread itself it runs the step directly.
    void RunOnUiThread(const std::function<void()>& step);

    // UI thread: runs every step handed over so far. Returns how many ran.
    int ServePending();

    // UI thread: serves handed-over steps (and nothing else: no input, timers or paints) until
    // `done()` holds. `done` is re-evaluated after every Wake().
    void ServeUntil(const std::function<bool()>& done);

    // Wakes a ServeUntil() so that it looks at its condition again.
    void Wake();

    // Readable while steps wait to be served; the event loop watches it (see QtUiBridge).
    int EventFd() const { return eventFd_; }
    bool IsUiThread() const { return std::this_thread::get_id() == uiThreadId_; }

private:
    struct Step;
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
    virtual ~WorkerThread();  // the thread must have ended (WaitFor) before destruction
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void Start();
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // UI thread: waits until Execute() has returned, serving handed-over steps meanwhile.
    void WaitFor();
    bool Finished() const { return finished_.load(); }

protected:
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& step) { ui_.RunOnUiThread(step); }

private:
    UiThread& ui_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace brenvo::platform
