// brenvo-placeholder-image SLOT LENGTH OUTPUT: writes the placeholder image of SLOT.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "PlaceholderImage.h"

// Exits with 2 for unusable arguments and 1 when the output cannot be written, so a build step can
// tell them apart.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: brenvo-placeholder-image SLOT LENGTH OUTPUT\n");
        return 2;
    }
    const std::string_view slot = argv[1];
    const std::string_view lengthText = argv[2];
    std::uint32_t length = 0;
    const auto [end, error] =
        std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // Parsing stops at the first character that is no digit, so "12k" is caught by the end
    // pointer, while an empty or too large number sets the error.
    if (error != std::errc() || end != lengthText.data() + lengthText.size()) {
        std::fprintf(stderr, "brenvo-placeholder-image: bad length '%s'\n", argv[2]);
        return 2;
    }

    const auto image = brenvo::MakePlaceholderImage(slot, length);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // Closing flushes what is buffered, so a late write failure still shows in the check below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "brenvo-placeholder-image: cannot write '%s'\n", argv[3]);
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
