#include "Clock.h"

#include <chrono>
#include <thread>

namespace brenvo::platform {

Millis SystemClock::TickCount()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<Millis>(static_cast<std::uint64_t>(ms));
}

void SystemClock::Sleep(Millis ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace brenvo::platform
