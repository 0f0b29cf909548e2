#pragma once
// The parts of the three builds' variant records that identification reads: the model table and
// the version length. The tests carry their own so that they need no firmware images.

#include <array>
#include <span>

#include "variants/VariantConfig.h"

namespace brenvo::testing {

inline constexpr std::array<ModelRow, 5> kLeHeModels{{
    {{'1', '0', '0', '7', '8'}, 0, false},
    {{'1', '0', '0', '7', '9'}, 1, false},
    {{'1', '0', '0', '7', '0'}, 0, true},
    {{'1', '0', '0', '7', '1'}, 1, true},
    {{'1', '0', '0', '7', '2'}, 1, true},
}};
inline constexpr std::array<ModelRow, 1> kLpModels{{{{'1', '0', '0', '7', '3'}, 0, false}}};
inline constexpr std::array<ModelRow, 1> kEthEModels{{{{'1', '0', '0', '7', '7'}, 0, false}}};

inline VariantConfig WithModels(std::span<const ModelRow> models, int versionLength)
{
    VariantConfig variant{};
    variant.models = models;
    variant.versionLength = versionLength;
    return variant;
}

inline const VariantConfig& TestLeHe()
{
    static const VariantConfig variant = WithModels(kLeHeModels, 8);
    return variant;
}

inline const VariantConfig& TestLp()
{
    static const VariantConfig variant = WithModels(kLpModels, 9);
    return variant;
}

inline const VariantConfig& TestEthE()
{
    static const VariantConfig variant = WithModels(kEthEModels, 9);
    return variant;
}

}  // namespace brenvo::testing
