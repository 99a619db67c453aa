#pragma once
// The 4x4 block codec of Dxt-encoded levels: BC1 (Dxt1), BC2 (Dxt3),
// BC3 (Dxt5) and BC5. Decoding is entirely our own; encoding hands colour
// halves, interpolated alpha halves and BC5 channels to stb_dxt and does the
// explicit BC2 alpha and BC1 blocks with transparent pixels itself.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "formats/blp/pixel_format.hpp"

namespace vostrel::formats::blp {

// RGBA8 pixels of one level, width * height * 4 bytes. Pixels a short payload
// does not reach stay (0, 0, 0, 0); bytes after the last needed block are
// ignored.
Result<std::vector<std::uint8_t>> dxt_decode(PixelFormat format, ByteSpan payload, std::uint32_t width,
                                             std::uint32_t height);
// The blocks of one level in raster order. `pixels` holds width * height RGBA8 pixels.
Result<Bytes> dxt_encode(PixelFormat format, std::span<const std::uint8_t> pixels, std::uint32_t width,
                         std::uint32_t height);

// The number of bytes of the RGBA8 surface a level decodes to. Width, height
// and payloads come from files and a short payload still decodes to its full
// size, so a hostile header could ask for gigabytes from a few bytes: the
// surface may be at most a small multiple of its payload (a full level needs
// at most 8 surface bytes per payload byte), plus a fixed allowance for the
// short tail levels real files carry.
Result<std::size_t> surface_bytes(std::size_t payload_size, std::uint32_t width, std::uint32_t height);

namespace block {

// Within the codec a pixel is one little-endian u32: r in the low byte, alpha in the top byte.
using Pixels = std::array<std::uint32_t, 16>;

// Each takes one 8-byte half of a block.
void decode_color_block(ByteSpan half, bool allow_three_color, Pixels& out) noexcept;
void decode_explicit_alpha(ByteSpan half, Pixels& pixels) noexcept;
std::array<std::uint8_t, 16> decode_interpolated_alpha(ByteSpan half) noexcept;
Pixels gather_block(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                    std::uint32_t bx, std::uint32_t by) noexcept;
std::array<std::uint8_t, 8> encode_punch_through_block(const Pixels& pixels) noexcept;

}  // namespace block
}  // namespace vostrel::formats::blp
