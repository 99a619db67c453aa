/*
 * Converts between 4x4 block-compressed payloads and RGBA8 surfaces. dxt_decode checks the format,
 * gets the output size from surface_bytes and picks one decode_blocks instantiation, which decodes
 * block after block into a four-row strip and appends that to the result. dxt_encode runs the
 * other way: gather_block collects 16 pixels per block, and stb_dxt or the code here writes them.
 * Pixel k of a block sits at column k % 4 and row k / 4, and index bits are consumed from the low
 * end. Pixels move between u32 and bytes by memcpy, so the r, g, b, a byte order depends on a
 * little-endian host.
 */
#include "formats/blp/block_codec.hpp"

#include <algorithm>
#include <cstring>

#include <stb/stb_dxt.h>

namespace vostrel::formats::blp {
namespace {

// Each argument must already lie in 0..255, since a larger one would spill into the next channel.
// For example pack(1, 2, 3, 255) gives 0xFF030201.
constexpr std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) noexcept {
    return r | (g << 8) | (b << 16) | (a << 24);
}
// c counts from the low byte: 0 is r, 3 is alpha. channel(0xFF030201, 1) gives 2.
constexpr std::uint32_t channel(std::uint32_t pixel, int c) noexcept { return (pixel >> (8 * c)) & 0xFF; }

// Signed members let the encoder subtract two colours without wrapping, and leave room for sums
// such as 2 * 255 + 255.
struct Rgb {
    int r, g, b;
};

// Red sits in the top five bits. The high bits are repeated in the low ones so that full scale
// reaches 255 and zero stays 0: a 5-bit 16 becomes 128 | 4 = 132, and 31 becomes 248 | 7 = 255.
constexpr Rgb expand565(std::uint32_t word) noexcept {
    const std::uint32_t r = (word >> 11) & 31, g = (word >> 5) & 63, b = word & 31;
    return {static_cast<int>((r << 3) | (r >> 2)), static_cast<int>((g << 2) | (g >> 4)),
            static_cast<int>((b << 3) | (b >> 2))};
}

// The four colours of a colour half and its 32 index bits. Alpha is 255 for
// opaque colours, or 0 where the caller supplies the alpha byte; only BC1
// has the three-colour mode.
template <bool AllowThreeColor, std::uint32_t Alpha>
[[gnu::always_inline]] inline std::uint32_t color_palette(ByteSpan half, std::uint32_t (&colors)[4]) noexcept {
    // The half must hold 8 bytes: two 16-bit endpoints, then the 32 index bits returned at the
    // end.
    const std::uint16_t w0 = load_le<std::uint16_t>(half, 0), w1 = load_le<std::uint16_t>(half, 2);
    const Rgb c0 = expand565(w0), c1 = expand565(w1);
    colors[0] = pack(c0.r, c0.g, c0.b, Alpha);
    colors[1] = pack(c1.r, c1.g, c1.b, Alpha);
    // The mode depends on the packed words, not on the expanded colours. Equal endpoints count as
    // three-colour mode, which the encoder's fully transparent block relies on.
    if (AllowThreeColor && w0 <= w1) {
        colors[2] = pack((c0.r + c1.r) >> 1, (c0.g + c1.g) >> 1, (c0.b + c1.b) >> 1, Alpha);
        // Index 3 is a whole zero pixel here, so its alpha is 0 even when Alpha is 255.
        colors[3] = 0;
    } else {
        // Integer division truncates the thirds: channel values 255 and 0 give 510 / 3 = 170 for
        // index 2 and 255 / 3 = 85 for index 3.
        colors[2] = pack((2 * c0.r + c1.r) / 3, (2 * c0.g + c1.g) / 3, (2 * c0.b + c1.b) / 3, Alpha);
        colors[3] = pack((c0.r + 2 * c1.r) / 3, (c0.g + 2 * c1.g) / 3, (c0.b + 2 * c1.b) / 3, Alpha);
    }
    return load_le<std::uint32_t>(half, 4);
}

template <bool AllowThreeColor, std::uint32_t Alpha>
inline void color_block(ByteSpan half, std::array<std::uint32_t, 16>& out) noexcept {
    std::uint32_t colors[4];
    const std::uint32_t indices = color_palette<AllowThreeColor, Alpha>(half, colors);
#pragma GCC unroll 16
    // Pixel k owns bits 2k and 2k + 1, so pixel 5 reads bits 10 and 11 as its palette index.
    for (int k = 0; k < 16; ++k) out[k] = colors[(indices >> (2 * k)) & 3];
}

// The eight values of an interpolated half, shifted into one byte of a pixel
// (the alpha of BC3, the red or green channel of BC5), and its 48 index bits.
template <int Shift>
[[gnu::always_inline]] inline std::uint64_t interpolated_values(ByteSpan half, std::uint32_t (&values)[8]) noexcept {
    // The half is the two endpoints, then 48 index bits.
    const std::uint64_t word = load_le<std::uint64_t>(half, 0);
    // One 64-bit load fetches both endpoints and the indices, so the half must have all 8 bytes.
    const std::uint32_t a0 = word & 0xFF, a1 = (word >> 8) & 0xFF;
    values[0] = a0 << Shift;
    values[1] = a1 << Shift;
    // The order of the endpoints selects the mode. With a0 = 255 and a1 = 0, six steps of a
    // seventh follow, from 1530 / 7 = 218 down to 255 / 7 = 36.
    if (a0 > a1) {
        for (std::uint32_t i = 1; i <= 6; ++i) values[1 + i] = (((7 - i) * a0 + i * a1) / 7) << Shift;
    } else {
        // Equal endpoints land here too. With a0 = 0 and a1 = 255 the four steps are 51, 102, 153
        // and 204, and the last two slots hold the exact extremes.
        for (std::uint32_t i = 1; i <= 4; ++i) values[1 + i] = (((5 - i) * a0 + i * a1) / 5) << Shift;
        values[6] = 0;
        // The unsigned literal matters for a Shift of 24, where 255 << 24 would not fit a signed
        // int.
        values[7] = 255u << Shift;
    }
    // Dropping the two endpoint bytes leaves pixel k's index at bits 3k to 3k + 2; pixel 15 ends
    // at bit 47.
    return word >> 16;
}

// The values are ORed in, so the target byte of each pixel must be zero beforehand or old and new
// bits would mix.
template <int Shift>
inline void or_interpolated(ByteSpan half, std::array<std::uint32_t, 16>& pixels) noexcept {
    std::uint32_t values[8];
    const std::uint64_t bits = interpolated_values<Shift>(half, values);
    for (int k = 0; k < 16; ++k) pixels[k] |= values[(bits >> (3 * k)) & 7];
}

}  // namespace

// Fails when the surface is out of proportion to the payload, before any allocation. A zero width
// or height yields 0, which callers must handle as an empty surface.
Result<std::size_t> surface_bytes(std::size_t payload_size, std::uint32_t width, std::uint32_t height) {
    // With 8 payload bytes the limit is 512 + 1048576 bytes, so a 512x512 surface (1048576 bytes)
    // passes. A 1024x1024 one needs 4194304 bytes and passes from 49152 payload bytes on.
    constexpr std::uint64_t ratio = 64;
    constexpr std::uint64_t allowance = std::uint64_t{1} << 20;
    // Two full 32-bit sides times 4 come close to 2^66, which would wrap in 64 bits and slip under
    // the limit.
    const auto needed = static_cast<unsigned __int128>(width) * height * 4;
    const auto justified = static_cast<unsigned __int128>(payload_size) * ratio + allowance;
    if (needed > justified || needed > SIZE_MAX)
        return fail(ErrorCode::ChunkTruncated,
                    "{} payload bytes cannot cover a {}x{} surface; refusing to allocate it", payload_size, width,
                    height);
    return static_cast<std::size_t>(needed);
}

namespace block {

// Turns the runtime flag into a template argument. Alpha is written as 255, so a separate alpha
// half has to be applied after this call, not before it.
void decode_color_block(ByteSpan half, bool allow_three_color, Pixels& out) noexcept {
    if (allow_three_color)
        color_block<true, 255>(half, out);
    else
        color_block<false, 255>(half, out);
}

// Expects colours to be in place already: it replaces the top byte of each pixel and keeps the
// other three.
void decode_explicit_alpha(ByteSpan half, Pixels& pixels) noexcept {
    for (std::size_t j = 0; j < 8; ++j) {
        const std::uint32_t byte = load_le<std::uint8_t>(half, j);
        // The low nibble belongs to the earlier pixel. Multiplying by 17 maps 0..15 onto 0..255,
        // so byte 0x3F gives 255 for pixel 2j and 51 for pixel 2j + 1.
        const std::uint32_t lo = (byte & 15u) * 17u, hi = (byte >> 4) * 17u;
        pixels[2 * j] = (pixels[2 * j] & 0x00FFFFFFu) | (lo << 24);
        pixels[2 * j + 1] = (pixels[2 * j + 1] & 0x00FFFFFFu) | (hi << 24);
    }
}

std::array<std::uint8_t, 16> decode_interpolated_alpha(ByteSpan half) noexcept {
    // Zeroed because or_interpolated ORs into it; with Shift 0 each result fits the low byte taken
    // below.
    Pixels values{};
    or_interpolated<0>(half, values);
    std::array<std::uint8_t, 16> out;
    for (int k = 0; k < 16; ++k) out[k] = static_cast<std::uint8_t>(values[k]);
    return out;
}

// Needs non-zero width and height, since width - 1 would wrap otherwise, and a span covering the
// whole surface. dxt_encode checks both before calling.
Pixels gather_block(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                    std::uint32_t bx, std::uint32_t by) noexcept {
    Pixels out;
    const std::uint64_t x0 = std::uint64_t{bx} * 4, y0 = std::uint64_t{by} * 4;
    for (int k = 0; k < 16; ++k) {
        // Coordinates past the edge repeat the last column or row, so padding adds no foreign
        // colours. In a 5-pixel-wide image, block 1 reads column 4 four times.
        const std::uint64_t x = std::min<std::uint64_t>(x0 + k % 4, width - 1);
        const std::uint64_t y = std::min<std::uint64_t>(y0 + k / 4, height - 1);
        std::memcpy(&out[k], pixels.data() + (y * width + x) * 4, 4);
    }
    return out;
}

// Uses the corners of the opaque pixels' colour box as endpoints, then gives each opaque pixel the
// nearest of the two corners and their midpoint. Pixels with alpha below 128 get index 3 and do
// not influence the box.
std::array<std::uint8_t, 8> encode_punch_through_block(const Pixels& pixels) noexcept {
    std::array<std::uint8_t, 8> out{};
    // The bounds start inverted so that the first opaque pixel sets both of them.
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    bool any_opaque = false;
    for (std::uint32_t p : pixels) {
        if (channel(p, 3) < 128) continue;
        any_opaque = true;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min<int>(lo[c], channel(p, c));
            hi[c] = std::max<int>(hi[c], channel(p, c));
        }
    }
    if (!any_opaque) {
        // Two zero endpoints are equal, which selects three-colour mode, and all index bits set
        // picks the transparent entry for the 16 pixels.
        out = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        return out;
    }
    // Truncating both corners keeps color0 <= color1, which puts decoders in
    // three-colour mode where index 3 is transparent.
    auto quantise = [](const int* c) {
        // lo is at most hi in each channel, and truncation keeps that per field, so the packed
        // words compare the same way. Rounding the corners differently could break this.
        return static_cast<std::uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
    };
    const std::uint16_t color0 = quantise(lo), color1 = quantise(hi);
    // Distances are measured against the colours color_palette will rebuild, including its
    // truncated midpoint, rather than against the unquantised corners.
    const Rgb e0 = expand565(color0), e1 = expand565(color1);
    const Rgb m{(e0.r + e1.r) >> 1, (e0.g + e1.g) >> 1, (e0.b + e1.b) >> 1};
    auto distance = [](std::uint32_t p, const Rgb& e) {
        const int dr = static_cast<int>(channel(p, 0)) - e.r, dg = static_cast<int>(channel(p, 1)) - e.g,
                  db = static_cast<int>(channel(p, 2)) - e.b;
        return dr * dr + dg * dg + db * db;
    };
    out[0] = static_cast<std::uint8_t>(color0);
    out[1] = static_cast<std::uint8_t>(color0 >> 8);
    out[2] = static_cast<std::uint8_t>(color1);
    out[3] = static_cast<std::uint8_t>(color1 >> 8);
    for (int k = 0; k < 16; ++k) {
        const std::uint32_t p = pixels[k];
        std::uint32_t index = 3;
        if (channel(p, 3) >= 128) {
            const int d0 = distance(p, e0), d1 = distance(p, e1);
            // Ties go to index 0, and the midpoint must beat both corners strictly. With red
            // corners 0 and 255 and a red of 100, the squares are 10000, 24025 and 27 * 27 = 729,
            // so index 2 wins.
            index = d1 < d0 ? 1 : 0;
            if (distance(p, m) < std::min(d0, d1)) index = 2;
        }
        // Four pixels share a byte, the first in its lowest bits: pixel 5 goes to out[5], bits 2
        // and 3. The OR relies on out starting as zeros.
        out[4 + k / 4] = static_cast<std::uint8_t>(out[4 + k / 4] | (index << (2 * (k % 4))));
    }
    return out;
}

}  // namespace block

namespace {

// b must be one whole block: 8 bytes for Dxt1 and 16 for the rest. A Format that matches none of
// the named branches is decoded as two BC5 channels.
template <PixelFormat Format>
[[gnu::always_inline]] inline void decode_block(ByteSpan b, block::Pixels& px) noexcept {
    if constexpr (Format == PixelFormat::Dxt1) {
        color_block<true, 255>(b, px);
    } else if constexpr (Format == PixelFormat::Dxt3) {
        std::uint32_t colors[4];
        // The colour half comes second. Alpha 0 in the palette leaves the top byte free for the
        // alpha ORed in below.
        const std::uint32_t indices = color_palette<false, 0>(b.subspan(8), colors);
        // Pixel k's alpha is nibble k of this word, widened by 17 as in decode_explicit_alpha.
        const std::uint64_t alpha = load_le<std::uint64_t>(b, 0);
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k)
            px[k] = colors[(indices >> (2 * k)) & 3] | (static_cast<std::uint32_t>((alpha >> (4 * k)) & 15) * 17u) << 24;
    } else if constexpr (Format == PixelFormat::Dxt5) {
        std::uint32_t colors[4], alpha[8];
        const std::uint32_t indices = color_palette<false, 0>(b.subspan(8), colors);
        const std::uint64_t bits = interpolated_values<24>(b, alpha);
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) px[k] = colors[(indices >> (2 * k)) & 3] | alpha[(bits >> (3 * k)) & 7];
    } else {
        // The first half feeds red and the second green; blue stays 0 and alpha is fixed at 255.
        std::uint32_t red[8], green[8];
        const std::uint64_t rb = interpolated_values<0>(b, red);
        const std::uint64_t gb = interpolated_values<8>(b.subspan(8), green);
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) px[k] = 0xFF000000u | red[(rb >> (3 * k)) & 7] | green[(gb >> (3 * k)) & 7];
    }
}

// Decodes one block row at a time into a strip that stays in cache and
// appends it to the output, so the surface is written once instead of being
// zeroed first. Pixels past a short payload's last whole block stay zero.
template <PixelFormat Format>
std::vector<std::uint8_t> decode_blocks(ByteSpan payload, std::uint32_t width, std::uint32_t height,
                                        std::size_t size) {
    constexpr std::size_t block_size = block_bytes(Format);
    const std::size_t row_bytes = std::size_t{width} * 4;
    // Rounds up so that a partial block counts: 5 pixels need 2 blocks. Adding in 64 bits keeps a
    // width near 2^32 from wrapping.
    const std::uint64_t blocks_x = (std::uint64_t{width} + 3) >> 2, blocks_y = (std::uint64_t{height} + 3) >> 2;
    std::vector<std::uint8_t> out;
    // size has to be surface_bytes' result for the same dimensions; it bounds the appends below
    // and sets the final length for a short payload.
    out.reserve(size);
    std::vector<std::uint8_t> strip(row_bytes * 4);
    std::size_t offset = 0;
    block::Pixels px;
    for (std::uint64_t by = 0; by < blocks_y; ++by) {
        // The last block row may hold fewer pixel rows: with height 5, block row 1 has one.
        const std::size_t rows = std::min<std::uint64_t>(4, height - by * 4);
        std::uint64_t bx = 0;
        // offset advances past whole blocks that were present, so the subtraction cannot go below
        // zero.
        for (; bx < blocks_x && block_size <= payload.size() - offset; ++bx, offset += block_size) {
            decode_block<Format>(payload.subspan(offset, block_size), px);
            const std::uint64_t x0 = bx * 4;
            std::uint8_t* dst = strip.data() + x0 * 4;
            if (x0 + 4 <= width && rows == 4) {
                for (int y = 0; y < 4; ++y) std::memcpy(dst + y * row_bytes, &px[4 * y], 16);
            } else {  // edge blocks are cropped
                // With width 5, block 1 starts at x 4 and keeps one column; copying all four would
                // run into the next pixel row of the strip.
                const std::size_t cols = std::min<std::uint64_t>(4, width - x0);
                for (std::size_t y = 0; y < rows; ++y) std::memcpy(dst + y * row_bytes, &px[4 * y], cols * 4);
            }
        }
        if (bx < blocks_x) {  // the payload ends inside this block row
            const std::size_t written = std::min<std::uint64_t>(bx * 4, width) * 4;
            // The strip still holds pixels of the block row before, so the unreached part must be
            // cleared. At width 16 with two blocks decoded, bytes 32 to 63 of each row are zeroed.
            for (std::size_t y = 0; y < rows; ++y)
                std::memset(strip.data() + y * row_bytes + written, 0, row_bytes - written);
            out.insert(out.end(), strip.begin(), strip.begin() + rows * row_bytes);
            // Fills the pixel rows below with zeros; no later block can be complete once this one
            // was not.
            out.resize(size, 0);
            return out;
        }
        out.insert(out.end(), strip.begin(), strip.begin() + rows * row_bytes);
    }
    return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> dxt_decode(PixelFormat format, ByteSpan payload, std::uint32_t width,
                                             std::uint32_t height) {
    // Has to come first, because the switch below sends whatever it does not name to the Bc5
    // decoder.
    if (!is_block_format(format))
        return fail(ErrorCode::NotSupported, "BLP DXT decode: pixel format {} is not a block format",
                    static_cast<unsigned>(format));
    VOSTREL_TRY_ASSIGN(const std::size_t size, surface_bytes(payload.size(), width, height));
    if (size == 0) return std::vector<std::uint8_t>{};
    switch (format) {
        case PixelFormat::Dxt1: return decode_blocks<PixelFormat::Dxt1>(payload, width, height, size);
        case PixelFormat::Dxt3: return decode_blocks<PixelFormat::Dxt3>(payload, width, height, size);
        case PixelFormat::Dxt5: return decode_blocks<PixelFormat::Dxt5>(payload, width, height, size);
        default: return decode_blocks<PixelFormat::Bc5>(payload, width, height, size);
    }
}

Result<Bytes> dxt_encode(PixelFormat format, std::span<const std::uint8_t> pixels, std::uint32_t width,
                         std::uint32_t height) {
    if (!is_block_format(format))
        return fail(ErrorCode::NotSupported, "BLP DXT encode: pixel format {} is not a block format",
                    static_cast<unsigned>(format));
    // Computed in 128 bits so that huge dimensions cannot wrap to a small number and pass the size
    // check.
    const auto needed = static_cast<unsigned __int128>(width) * height * 4;
    if (pixels.size() < needed)
        return fail(ErrorCode::InvalidEntityState, "{} pixel bytes cannot hold a {}x{} RGBA surface",
                    pixels.size(), width, height);
    const std::uint64_t blocks_x = (std::uint64_t{width} + 3) >> 2, blocks_y = (std::uint64_t{height} + 3) >> 2;
    // Must precede the loop, as gather_block cannot clamp against an empty surface.
    if (width == 0 || height == 0) return Bytes{};
    const std::size_t block_size = block_bytes(format);
    // Partial blocks take full space: a 5x5 Dxt1 level is 2 * 2 * 8 = 32 bytes.
    Bytes out(blocks_x * blocks_y * block_size);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    for (std::uint64_t by = 0; by < blocks_y; ++by) {
        for (std::uint64_t bx = 0; bx < blocks_x; ++bx, dst += block_size) {
            block::Pixels px = block::gather_block(pixels, width, height, static_cast<std::uint32_t>(bx),
                                                   static_cast<std::uint32_t>(by));
            auto* rgba = reinterpret_cast<const unsigned char*>(px.data());
            switch (format) {
                case PixelFormat::Dxt1: {
                    // Alpha is the top byte, so comparing the whole word with 0x80000000 tests
                    // alpha >= 128, the same threshold encode_punch_through_block uses. One pixel
                    // below it sends the whole block there.
                    const bool opaque = std::all_of(px.begin(), px.end(), [](std::uint32_t p) { return p >= 0x80000000u; });
                    if (opaque) {
                        stb_compress_dxt_block(dst, rgba, 0, STB_DXT_HIGHQUAL);
                    } else {
                        const auto half = block::encode_punch_through_block(px);
                        std::memcpy(dst, half.data(), half.size());
                    }
                    break;
                }
                case PixelFormat::Dxt3:
                    for (int j = 0; j < 8; ++j) {
                        // Rounds to the nearest 4-bit step: 128 gives 136 / 17 = 8, which decodes
                        // to 136, and 255 gives 15.
                        const std::uint32_t lo = (channel(px[2 * j], 3) + 8) / 17;
                        const std::uint32_t hi = (channel(px[2 * j + 1], 3) + 8) / 17;
                        dst[j] = static_cast<std::uint8_t>(lo | (hi << 4));
                    }
                    // The zero alpha argument makes stb write just the 8-byte colour half, placed
                    // after the alpha written above.
                    stb_compress_dxt_block(dst + 8, rgba, 0, STB_DXT_HIGHQUAL);
                    break;
                case PixelFormat::Dxt5:
                    // With the alpha argument set, stb writes both halves, 16 bytes, alpha first.
                    stb_compress_dxt_block(dst, rgba, 1, STB_DXT_HIGHQUAL);
                    break;
                default: {  // Bc5
                    // The BC5 encoder takes interleaved two-channel pixels, so red and green are
                    // repacked and blue and alpha are dropped.
                    unsigned char pairs[32];
                    for (int k = 0; k < 16; ++k) {
                        pairs[2 * k] = static_cast<unsigned char>(channel(px[k], 0));
                        pairs[2 * k + 1] = static_cast<unsigned char>(channel(px[k], 1));
                    }
                    stb_compress_bc5_block(dst, pairs);
                    break;
                }
            }
        }
    }
    return out;
}

}  // namespace vostrel::formats::blp
