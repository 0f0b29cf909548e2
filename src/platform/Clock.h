#pragma once
// The millisecond tick and the sleep that every pause and time-out of the program runs on, and
// the wait for a condition that another thread signals. Logic takes a Clock& so that tests can
// run it in virtual time; the program passes its ServingClock, which is the system clock except
// where the UI thread must keep its window alive while it waits.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace brenvo::platform {

using Millis = std::uint32_t;

class Clock {
public:
    virtual ~Clock() = default;
    // A free-running 32-bit millisecond counter; it wraps, so compare ticks only through Elapsed().
    virtual Millis TickCount() = 0;
    virtual void Sleep(Millis ms) = 0;

    // Moves the tick count past the part of a pause of `ms` that this clock does not wait out in
    // real time, and returns that part. A caller that spends a pause on work of its own (serving
    // a window) asks this first and spends only the rest. Nothing on a clock that waits out every
    // pause, as the system clock does; a test's clock may pass over the long ones.
    virtual Millis PassOver(Millis /*ms*/) { return 0; }

    // Waits at most `slice` ms for `ready()` to hold. `lock` holds the mutex under which `ready`
    // is read and `changed` is notified; it is held again on return. Returning early without
    // `ready()` is allowed: callers loop over their own deadline. This default sleeps the whole
    // slice on this clock, which is what a clock that moves only when slept on needs.
    virtual void AwaitChange(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                             Millis slice, const std::function<bool()>& ready);
};

// Unsigned subtraction stays right across one wrap of the counter.
constexpr Millis Elapsed(Millis since, Millis now)
{
    return static_cast<Millis>(now - since);
}

// A duration as a person reads it: "1:05" for 65 s.
std::string MinutesSeconds(Millis ms);

class SystemClock final : public Clock {
public:
    Millis TickCount() override;
    void Sleep(Millis ms) override;
    // Blocks on the condition variable, so a change is seen the moment it is signalled.
    void AwaitChange(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                     Millis slice, const std::function<bool()>& ready) override;
};

// Time moves only when a thread sleeps on it (or a test advances it), so a test that sleeps
// through a 15-second pause takes no real time and always sees the same sequence of ticks.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Millis start = 0) : now_(start) {}
    Millis TickCount() override { return now_.load(); }
    void Sleep(Millis ms) override { now_.fetch_add(ms); }
    void Advance(Millis ms) { now_.fetch_add(ms); }

private:
    std::atomic<Millis> now_;
};

}  // namespace brenvo::platform
