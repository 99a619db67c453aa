#pragma once
// The 256-colour table of Palettized textures: exact colours when an image
// has at most 256, a median cut otherwise, and the mapping of pixels to table
// indices with the packed alpha plane that follows them.

#include <array>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/common_types.hpp"

namespace vostrel::formats::blp {

using Palette = std::array<common::CImVector, 256>;

// Only red, green and blue take part; 1 to 3 trailing bytes are ignored.
Palette build_palette(std::span<const std::uint8_t> pixels);
// width * height index bytes followed by an alpha plane of depth bits per pixel.
// `pixels` holds width * height RGBA8 pixels.
Bytes palettize(std::uint8_t alpha_depth, std::span<const std::uint8_t> pixels, const Palette& palette,
                std::uint32_t width, std::uint32_t height);
// The first entry nearest to (r, g, b) in squared RGB distance; every entry takes part.
std::uint8_t nearest_palette_index(const Palette& palette, std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept;

// Alpha plane packing: depth 1 is one bit per pixel, least significant first;
// depth 4 a nibble per pixel, the even pixel in the low nibble; depth 8 a byte.
// The plane must be zeroed before storing.
inline void store_alpha_sample(std::span<std::byte> plane, std::uint8_t depth, std::uint64_t i,
                               std::uint8_t a) noexcept {
    switch (depth) {
        case 1:
            if (a >= 128) plane[i / 8] |= std::byte(1u << (i % 8));
            break;
        case 4:
            plane[i / 2] |= std::byte(((a + 8u) / 17u) << (i % 2 ? 4 : 0));
            break;
        case 8:
            plane[i] = std::byte{a};
            break;
        default:
            break;
    }
}

// The alpha of pixel i; 0 where the plane ends early, 255 for a depth without a plane.
inline std::uint8_t read_alpha_sample(std::span<const std::byte> plane, std::uint8_t depth, std::uint64_t i) noexcept {
    switch (depth) {
        case 1:
            if (i / 8 >= plane.size()) return 0;
            return (std::to_integer<unsigned>(plane[i / 8]) >> (i % 8)) & 1u ? 255 : 0;
        case 4:
            if (i / 2 >= plane.size()) return 0;
            return static_cast<std::uint8_t>(((std::to_integer<unsigned>(plane[i / 2]) >> (i % 2 ? 4 : 0)) & 15u) * 17u);
        case 8:
            if (i >= plane.size()) return 0;
            return std::to_integer<std::uint8_t>(plane[i]);
        default:
            return 255;
    }
}

}  // namespace vostrel::formats::blp
