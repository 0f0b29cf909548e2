#pragma once
// Reads a fuzzer's input as a script: small numbers and byte runs taken from the front, with
// zeros once the input is used up, so that every input, however short, is a complete script.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace brenvo::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    bool Empty() const { return bytes_.empty(); }
    std::size_t Remaining() const { return bytes_.size(); }

    std::uint8_t Byte()
    {
        if (bytes_.empty()) {
            return 0;
        }
        const std::uint8_t b = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return b;
    }

    std::uint16_t Word()
    {
        const auto high = static_cast<std::uint16_t>(Byte() << 8);
        return static_cast<std::uint16_t>(high | Byte());
    }

    // A value from 0 to `max`, from as few bytes as it needs.
    std::size_t Below(std::size_t max)
    {
        const std::size_t value = max < 0x100 ? Byte() : Word();
        return max == 0 ? 0 : value % (max + 1);
    }

    bool Flag() { return (Byte() & 1) != 0; }

    // Up to `count` bytes, fewer when the input runs out.
    std::vector<std::uint8_t> Take(std::size_t count)
    {
        const std::size_t n = std::min(count, bytes_.size());
        std::vector<std::uint8_t> out(bytes_.begin(),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(n));
        bytes_ = bytes_.subspan(n);
        return out;
    }

    std::vector<std::uint8_t> Rest() { return Take(bytes_.size()); }

private:
    std::span<const std::uint8_t> bytes_;
};

// An invariant that does not hold: tell which and end the run, so that libFuzzer keeps the input.
[[noreturn]] inline void Violated(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, what);
    std::abort();
}

}  // namespace brenvo::fuzz

#define FUZZ_CHECK(condition)                                         \
    do {                                                              \
        if (!(condition)) {                                           \
            ::brenvo::fuzz::Violated(#condition, __FILE__, __LINE__); \
        }                                                             \
    } while (false)
