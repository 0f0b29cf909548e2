#pragma once
// Everything in which the three programs differ but the window's geometry and fonts, which the
// window keeps beside it. Each program is built over exactly one of these records and its images;
// no other code asks which program it is.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brenvo::variants {

struct FirmwareImage {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    // The build was given no firmware file for this image and made a stand-in of its length, so
    // that everything builds and tests without the printer maker's files.
    bool placeholder = false;
};

struct ModelRow {
    std::array<char, 5> code;  // as the printer reports it, no terminator
    std::uint8_t imageIndex;
    bool conversion;  // an older L, M or H printer that the update converts
};

struct HeadingText {
    std::string_view versionPrefix;
    std::string_view lowerLines;  // CR LF between its lines
};

// The red label in the lower left corner of the window that names the build. Which control
// shows it, and where, is the window's layout.
struct BuildLabel {
    std::string_view caption;
};

using Version = std::array<char, 8>;  // "NN.NN.NN", no terminator

struct VariantConfig {
    std::string_view windowCaption;
    HeadingText headingText;
    std::span<const ModelRow> models;
    std::span<const FirmwareImage> images;  // one or two, addressed by index
    Version targetVersion;
    std::optional<Version> serialOnlyUpTo;
    std::optional<Version> minimumVersion;
    BuildLabel buildLabel;
    int versionLength;  // 8 or 9 characters of the printer's version are taken and shown
};

// Spelled as in the tables, without their terminating NUL.
constexpr Version MakeVersion(const char (&text)[9])
{
    return {text[0], text[1], text[2], text[3], text[4], text[5], text[6], text[7]};
}
constexpr std::array<char, 5> MakeModelCode(const char (&text)[6])
{
    return {text[0], text[1], text[2], text[3], text[4]};
}

// The three programs' records, each defined by its own variant library.
const VariantConfig& VariantLeHe();
const VariantConfig& VariantLp();
const VariantConfig& VariantEthE();

// First row whose code equals the 5 bytes exactly, or null.
const ModelRow* FindModel(const VariantConfig& variant, const std::uint8_t* code5);
// What a record or --version names as the build: the program's own version and the firmware
// version it installs, e.g. "1.0.0/01.21.04".
std::string BuildText(const VariantConfig& variant);

// True when any image of the program is a placeholder: a program for tests, whose updates
// leave a printer without working firmware. Such a program says so wherever it is used.
bool CarriesTestImages(const VariantConfig& variant);
// What --version, the window and the command line say of such a program; one line of a terminal.
inline constexpr std::string_view kTestImagesNotice =
    "COMPILAÇÃO DE TESTE: imagens de teste, não são firmware de impressora.";

// versionPrefix, targetVersion, CR LF, lowerLines.
std::string ComposeHeading(const VariantConfig& variant);
// Image 1 when asked for and present, image 0 otherwise.
const FirmwareImage& SelectImage(const VariantConfig& variant, std::uint8_t imageIndex);
// Byte-wise over 8 characters as unsigned bytes: <0, 0 or >0.
int CompareVersion(const char* a8, const char* b8);

// Where a printer's version stands against the version the build installs, by the rule of
// every version gate: its first 8 characters, byte by byte (an LP or ETH-e printer reports a
// ninth, which does not count).
enum class TargetStanding { Below, At, Above };
TargetStanding StandingOf(const char* version8, const VariantConfig& variant);
// The version the build installs, as text: "01.21.04".
std::string TargetText(const VariantConfig& variant);

}  // namespace brenvo::variants
