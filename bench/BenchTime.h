#pragma once
// Steady-clock intervals as the numbers the benchmarks report.

#include <chrono>

namespace brenvo::bench {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds between two instants, with the fraction kept.
double MillisBetween(SteadyClock::time_point from, SteadyClock::time_point to);
double SecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to);

}  // namespace brenvo::bench
