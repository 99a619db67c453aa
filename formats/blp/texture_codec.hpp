#pragma once
// The mip filter of texture encoding.

#include <cstdint>
#include <span>
#include <vector>

namespace vostrel::formats::blp {

// The next level of an RGBA8 surface: max(1, w / 2) by max(1, h / 2) pixels,
// each the rounded mean of a 2x2 source square.
std::vector<std::uint8_t> box_downsample(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h);

}  // namespace vostrel::formats::blp
