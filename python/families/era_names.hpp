#pragma once
// The era class names of a versioned family: the family name followed by the
// span of releases the era serves (M2RootCataToMop, SkinCataPlus).

#include <span>
#include <string>
#include <string_view>

#include "core/version.hpp"

namespace vostrel_py {

// The Python name of the era class serving `release` (an Expansion value,
// 0 to 10): the era of a release is the run of listed releases that share its
// gate (the greatest gate at or below its build); its stem starts at the
// first of them. Throws std::invalid_argument for an empty release list or a
// release outside the supported ones.
std::string era_class_name(std::string_view family, int release, std::span<const vostrel::ClientVersion> gates,
                           std::span<const vostrel::ClientVersion> releases);

// The era word of a supported build (its Expansion name).
constexpr std::string_view era_word(vostrel::ClientVersion build) {
    for (std::size_t i = 0; i < vostrel::version_table.size(); ++i)
        if (vostrel::version_table[i] == build) return vostrel::expansion_names[i];
    return "Vanilla";
}

}  // namespace vostrel_py
