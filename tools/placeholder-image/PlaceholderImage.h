#pragma once
// A stand-in firmware image: a readable marker that names it as such, then bytes that depend
// only on the slot's name, so that every build makes the same file and no two slots are alike.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

// The marker that opens every placeholder; `slot` is the build's name for the image.
std::string PlaceholderMarker(std::string_view slot);

// Exactly `length` bytes; when `length` is shorter than the marker, the marker is cut.
std::vector<std::uint8_t> MakePlaceholderImage(std::string_view slot, std::uint32_t length);

}  // namespace brenvo
