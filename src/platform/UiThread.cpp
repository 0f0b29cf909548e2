#include "platform/UiThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace brenvo::platform {

// One hand-off. It lives on the stack of the worker that waits for it; the UI thread must not
// touch it once `done` is set, since the worker may have returned by then.
struct UiThread::Step {
    const std::function<void()>* run;
    bool done = false;
    std::exception_ptr error;
};

UiThread::UiThread() : uiThreadId_(std::this_thread::get_id())
{
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

UiThread::~UiThread()
{
    ::close(eventFd_);
}

void UiThread::RunOnUiThread(const std::function<void()>& step)
{
    if (IsUiThread()) {
        step();
        return;
    }
    Step pending{&step, false, nullptr};
    {
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&pending);
        const std::uint64_t one = 1;
        // The counter cannot overflow with one increment per waiting worker, so a failed write
        // has nothing to report.
        if (::write(eventFd_, &one, sizeof one) < 0) {
        }
        changed_.notify_all();
        changed_.wait(lock, [&pending] { return pending.done; });
    }
    if (pending.error) {
        std::rethrow_exception(pending.error);
    }
}

UiThread::Step* UiThread::TakeNextLocked()
{
    Step* next = nullptr;
    if (!queue_.empty()) {
        next = queue_.front();
        queue_.pop_front();
    }
    if (queue_.empty()) {
        std::uint64_t count = 0;
        // EAGAIN only says that it was already clear.
        if (::read(eventFd_, &count, sizeof count) < 0) {
        }
    }
    return next;
}

// Outside the queue's lock, so that the step may itself hand over or wait.
void UiThread::RunAndRelease(Step& step)
{
    std::exception_ptr error;
    try {
        (*step.run)();
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    step.error = error;
    step.done = true;
    changed_.notify_all();
}

int UiThread::ServePending()
{
    int served = 0;
    for (;;) {
        Step* step = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            step = TakeNextLocked();
        }
        if (step == nullptr) {
            return served;
        }
        RunAndRelease(*step);
        ++served;
    }
}

void UiThread::ServeUntil(const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (Step* step = TakeNextLocked()) {
            lock.unlock();
            RunAndRelease(*step);
            lock.lock();
            continue;
        }
        if (done()) {
            return;
        }
        changed_.wait(lock);
    }
}

void UiThread::Wake()
{
    // Taking the lock orders this wake after a waiter's look at its condition, so it is not
    // lost between that look and the wait.
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    changed_.notify_all();
}

WorkerThread::WorkerThread(UiThread& ui) : ui_(ui) {}

WorkerThread::~WorkerThread()
{
    if (thread_.joinable()) {
        Terminate();
        WaitFor();
    }
}

void WorkerThread::Terminate()
{
    {
        const std::lock_guard<std::mutex> lock(stopMutex_);
        terminated_.store(true);
    }
    stopRequested_.notify_all();
}

void WorkerThread::Pause(Clock& clock, Millis ms)
{
    const Millis start = clock.TickCount();
    std::unique_lock<std::mutex> lock(stopMutex_);
    for (Millis elapsed = 0; elapsed < ms && !Terminated();
         elapsed = Elapsed(start, clock.TickCount())) {
        clock.AwaitChange(lock, stopRequested_, ms - elapsed, [this] { return Terminated(); });
    }
}

void WorkerThread::Start()
{
    if (thread_.joinable() || finished_.load()) {
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

void WorkerThread::Run()
{
    try {
        Execute();
    } catch (...) {
        // Kept for the owner rather than ending the process: a thread has no one to report to.
        fatalException_ = std::current_exception();
    }
    finished_.store(true);
    ui_.Wake();
}

void WorkerThread::WaitFor()
{
    if (!thread_.joinable()) {
        return;
    }
    if (ui_.IsUiThread()) {
        ui_.ServeUntil([this] { return finished_.load(); });
    }
    thread_.join();
}

}  // namespace brenvo::platform
