#pragma once
// The simulator's frame log: one line per frame seen or sent, stamped with the milliseconds since
// the simulator started, so a session can be replayed against the host's own timings.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace brenvo::sim {

class SimLog {
public:
    // `out` may be null: the log is then kept quiet (tests that do not look at it).
    SimLog(platform::Clock& clock, std::ostream* out);

    // One line, shown through TerminalSafe.
    void Line(std::string_view text);
    // Words that every line starts with from now on (which printer of a queue is plugged);
    // empty for none.
    void SetTag(std::string tag);
    std::string Tag();
    // Milliseconds since the log was created.
    platform::Millis Now();

private:
    platform::Clock& clock_;
    platform::Millis start_;
    std::ostream* out_;
    std::mutex mutex_;
    std::string tag_;
};

// "01 00 00 61 .. D2 (1024 bytes)": whole when short, its ends only when long.
std::string HexPreview(std::span<const std::uint8_t> bytes);

}  // namespace brenvo::sim
