#pragma once
// The two one-byte enumerations of the BLP2 header.

#include <cstdint>

namespace vostrel::formats::blp {

// The header's colour-encoding byte: how the level payloads are stored.
enum class ColorEncoding : std::uint8_t {
    Jpeg = 0,        // kept and rewritten verbatim, never decoded or produced
    Palettized = 1,  // one index byte per pixel, then an alpha plane of alpha_depth bits per pixel
    Dxt = 2,         // 4x4 blocks; the block format follows from preferred_format and alpha_depth
    Bgra = 3,        // 4 bytes per pixel: b, g, r, a
    BgraAlt = 4,     // the Bgra payload under another client-side pixel format
};

// The header's preferred-format byte. For Dxt files it selects the block
// format; the others are upload hints of the client. There is no value 10.
enum class PixelFormat : std::uint8_t {
    Dxt1 = 0,
    Dxt3 = 1,
    Argb8888 = 2,
    Argb1555 = 3,
    Argb4444 = 4,
    Rgb565 = 5,
    A8 = 6,
    Dxt5 = 7,
    Unspecified = 8,
    Argb2565 = 9,
    Bc5 = 11,
};

constexpr bool is_block_format(PixelFormat f) noexcept {
    return f == PixelFormat::Dxt1 || f == PixelFormat::Dxt3 || f == PixelFormat::Dxt5 || f == PixelFormat::Bc5;
}

// The bytes of one 4x4 block of a block format.
constexpr std::uint32_t block_bytes(PixelFormat f) noexcept { return f == PixelFormat::Dxt1 ? 8 : 16; }

}  // namespace vostrel::formats::blp
