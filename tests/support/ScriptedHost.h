#pragma once
// The host's frames, built independently of the simulator's own code, so that the tests check
// the simulator against the layouts rather than against itself.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "SimConfig.h"

namespace brenvo::sim::test {

inline Bytes LoaderEntryFrame(const InfoBlock& info)
{
    // Frames are sized up front: GCC 12 at -O2 mistakes a range insert into a short vector for
    // an out-of-bounds copy.
    Bytes frame(3 + info.size());
    frame[0] = 0x1C;
    frame[1] = 0x4D;
    frame[2] = 0xC7;
    std::copy(info.begin(), info.end(), frame.begin() + 3);
    std::uint8_t x = 0;
    for (const auto byte : frame) {
        x = static_cast<std::uint8_t>(x ^ byte);
    }
    frame.push_back(x);
    return frame;
}

struct PaddedImage {
    Bytes bytes;
    std::uint16_t blocks = 0;
    std::uint16_t sum = 0;
};

inline PaddedImage Pad(const Bytes& image)
{
    PaddedImage padded;
    padded.blocks = static_cast<std::uint16_t>((image.size() + 1019) / 1020);
    padded.bytes.assign(static_cast<std::size_t>(padded.blocks) * 1020, 0xFF);
    std::copy(image.begin(), image.end(), padded.bytes.begin());
    unsigned sum = 0;
    for (const auto byte : padded.bytes) {
        sum += byte;
    }
    padded.sum = static_cast<std::uint16_t>(sum);
    return padded;
}

inline Bytes HeaderFrame(std::uint16_t blocks, std::uint16_t sum)
{
    return {0x02, static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks),
            static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)};
}

inline Bytes DataFrame(const PaddedImage& image, std::uint16_t block)
{
    Bytes frame(3 + 1020);
    frame[0] = 0x01;
    frame[1] = static_cast<std::uint8_t>(block >> 8);
    frame[2] = static_cast<std::uint8_t>(block);
    const auto from = image.bytes.begin() + static_cast<std::ptrdiff_t>(block) * 1020;
    std::copy(from, from + 1020, frame.begin() + 3);
    unsigned sum = 0;
    for (const auto byte : frame) {
        sum += byte;
    }
    frame.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return frame;
}

inline Bytes EndFrame()
{
    return {0x03, 0x00, 0x00};
}

inline const Bytes kAck = {0x06, 0x00};
inline Bytes Refusal(std::uint8_t code)
{
    return {0x15, code};
}

// An image whose bytes differ from block to block, so a block stored in the wrong place shows.
inline Bytes PatternImage(std::size_t length)
{
    Bytes image(length);
    for (std::size_t i = 0; i < length; ++i) {
        image[i] = static_cast<std::uint8_t>((i * 7 + i / 1020) & 0xFF);
    }
    return image;
}

}  // namespace brenvo::sim::test
