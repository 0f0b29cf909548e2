#include "PlaceholderImage.h"

#include <algorithm>

namespace brenvo {

std::string PlaceholderMarker(std::string_view slot)
{
    return "BRENVO PLACEHOLDER IMAGE " + std::string(slot) +
           " - NOT PRINTER FIRMWARE, NEVER SEND IT TO A PRINTER\r\n";
}

std::vector<std::uint8_t> MakePlaceholderImage(std::string_view slot, std::uint32_t length)
{
    std::vector<std::uint8_t> image(length);
    const std::string marker = PlaceholderMarker(slot);
    const std::size_t markerLength = std::min<std::size_t>(marker.size(), length);
    std::copy_n(marker.begin(), markerLength, image.begin());

    // FNV-1a of the slot name seeds a xorshift generator: plain integer arithmetic, so the
    // bytes are the same on every machine and compiler.
    std::uint32_t state = 2166136261u;
    for (const char c : slot) {
        state = (state ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    if (state == 0) {
        state = 1;
    }
    for (std::size_t i = markerLength; i < image.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

}  // namespace brenvo
