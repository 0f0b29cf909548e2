#pragma once
// The millisecond tick and the sleep that every pause and time-out of the program runs on.
// Logic takes a Clock& so that tests can run it in virtual time; the program passes SystemClock.

#include <atomic>
#include <cstdint>

namespace brenvo::platform {

using Millis = std::uint32_t;

class Clock {
public:
    virtual ~Clock() = default;
    // A free-running 32-bit millisecond counter; it wraps, so compare ticks only through Elapsed().
    virtual Millis TickCount() = 0;
    virtual void Sleep(Millis ms) = 0;
};

// Unsigned subtraction stays right across one wrap of the counter.
constexpr Millis Elapsed(Millis since, Millis now)
{
    return static_cast<Millis>(now - since);
}

class SystemClock final : public Clock {
public:
    Millis TickCount() override;
    void Sleep(Millis ms) override;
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
