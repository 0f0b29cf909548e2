#pragma once
// The line speeds a printer's firmware may listen at: the window's list and the command line's
// --speed offer these and no others, and a local port refuses any other before its driver is
// asked.

#include <array>
#include <cstdint>
#include <string>

namespace brenvo::platform {

inline constexpr std::array<std::uint32_t, 9> kLineSpeeds{1200,  2400,  4800,   9600,  19200,
                                                          38400, 57600, 115200, 230400};
// Every printer of the family answers at 9600 bit/s as delivered.
inline constexpr std::uint32_t kDefaultLineSpeed = 9600;

// "1200, 2400, … ou 230400", for a message that lists them.
inline std::string LineSpeedsText()
{
    std::string text;
    for (std::size_t i = 0; i < kLineSpeeds.size(); ++i) {
        if (i > 0) {
            text += i + 1 == kLineSpeeds.size() ? " ou " : ", ";
        }
        text += std::to_string(kLineSpeeds[i]);
    }
    return text;
}

}  // namespace brenvo::platform
