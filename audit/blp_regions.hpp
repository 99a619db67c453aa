#pragma once
// The regions of a texture file by which the texture audit names a divergence.

#include <cstdint>
#include <span>
#include <string>

namespace vostrel::audit {

// "header" (bytes 0 to 147), "palette" (148 to 1171), "mip {i}" for the lowest
// level i whose offset and size are both nonzero and whose range holds
// `position`, else "gap/tail".
std::string blp_region(std::uint64_t position, std::span<const std::uint32_t, 16> offsets,
                       std::span<const std::uint32_t, 16> sizes);

}  // namespace vostrel::audit
