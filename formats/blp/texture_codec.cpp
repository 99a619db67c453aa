// Decoding a stored level to RGBA8 and rebuilding a whole texture from an
// RGBA8 image: header choices, the mip chain and the per-encoding payloads.

#include <algorithm>
#include <cstring>

#include "formats/blp/blp.hpp"
#include "formats/blp/block_codec.hpp"
#include "formats/blp/palette.hpp"
#include "formats/blp/texture_codec.hpp"

namespace vostrel::formats::blp {
namespace {

// These are the depths the alpha packing handles, 0 meaning no plane. With a depth of 2, palettize
// would reserve plane bytes that store_alpha_sample never fills.
bool is_alpha_depth(std::uint8_t depth) noexcept { return depth == 0 || depth == 1 || depth == 4 || depth == 8; }

// Pixels the payload does not reach stay (0, 0, 0, 0).
Result<std::vector<std::uint8_t>> decode_palettized(ByteSpan payload, std::uint8_t depth, const Palette& palette,
                                                    std::uint32_t w, std::uint32_t h) {
    VOSTREL_TRY_ASSIGN(const std::size_t size, surface_bytes(payload.size(), w, h));
    std::vector<std::uint8_t> out(size, 0);
    const std::size_t count = size / 4;
    const std::size_t indexed = std::min(payload.size(), count);
    // The alpha plane begins after a full set of index bytes. A 4x4 level at depth 8 with a
    // 20-byte payload has 16 indices and 4 alpha bytes, so pixels 4 to 15 get alpha 0.
    const ByteSpan plane = payload.size() > count ? payload.subspan(count) : ByteSpan{};
    for (std::size_t i = 0; i < indexed; ++i) {
        const auto& entry = palette[std::to_integer<std::uint8_t>(payload[i])];
        std::uint8_t* px = out.data() + 4 * i;
        px[0] = entry.r;
        px[1] = entry.g;
        px[2] = entry.b;
        // At depth 0 this gives 255, so images without an alpha plane decode as opaque.
        px[3] = read_alpha_sample(plane, depth, i);
    }
    return out;
}

Result<std::vector<std::uint8_t>> decode_bgra(ByteSpan payload, std::uint32_t w, std::uint32_t h) {
    VOSTREL_TRY_ASSIGN(const std::size_t size, surface_bytes(payload.size(), w, h));
    // Copy the covered pixels once, swap red and blue in place, then zero the rest.
    const std::size_t covered = std::min(size, payload.size() / 4 * 4);
    const auto* src = reinterpret_cast<const std::uint8_t*>(payload.data());
    std::vector<std::uint8_t> out;
    out.reserve(size);
    out.insert(out.end(), src, src + covered);
    std::uint8_t* px = out.data();
    for (std::size_t i = 0; i < covered; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, px + i, 4);
        // Green and alpha stay in place while the lowest byte and the third trade positions:
        // 0xFF112233 becomes 0xFF332211. Going through memcpy avoids alignment and aliasing
        // trouble.
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(px + i, &v, 4);
    }
    out.resize(size, 0);
    return out;
}

// The pixels must hold w * h * 4 bytes. BLP::encode checks this for level 0, and box_downsample
// produces that size for the levels after it.
Bytes encode_bgra(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h) {
    const std::size_t count = std::size_t{w} * h;
    Bytes out(count * 4);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    for (std::size_t i = 0; i < count; ++i) {
        dst[4 * i + 0] = pixels[4 * i + 2];
        dst[4 * i + 1] = pixels[4 * i + 1];
        dst[4 * i + 2] = pixels[4 * i + 0];
        dst[4 * i + 3] = pixels[4 * i + 3];
    }
    return out;
}

// PixelFormat used for a Dxt level when the header names no block format.
PixelFormat block_format_for_depth(std::uint8_t depth) noexcept {
    // BLP::decode repeats this choice for headers that name no block format, so the two must
    // change together.
    if (depth <= 1) return PixelFormat::Dxt1;
    return depth == 4 ? PixelFormat::Dxt3 : PixelFormat::Dxt5;
}

}  // namespace

// Halves both sides (floored at 1); an odd last column or row is dropped and a
// side of 1 reads its only column or row twice. Colour and alpha are averaged
// alike, rounding halves up.
std::vector<std::uint8_t> box_downsample(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h) {
    // A 5x3 level becomes 2x1. Both sides must be at least 1, because h - 1 and w - 1 below would
    // wrap at 0.
    const std::uint32_t ow = std::max<std::uint32_t>(1, w / 2), oh = std::max<std::uint32_t>(1, h / 2);
    std::vector<std::uint8_t> out(std::size_t{ow} * oh * 4);
    const std::size_t row = std::size_t{w} * 4;
    for (std::uint32_t y = 0; y < oh; ++y) {
        // The clamp matters only for a height of 1, where r1 would otherwise point past the only
        // row; x0 and x1 do the same for a width of 1.
        const std::uint8_t* r0 = pixels.data() + std::min<std::size_t>(2 * std::size_t{y}, h - 1) * row;
        const std::uint8_t* r1 = pixels.data() + std::min<std::size_t>(2 * std::size_t{y} + 1, h - 1) * row;
        std::uint8_t* dst = out.data() + std::size_t{y} * ow * 4;
        for (std::uint32_t x = 0; x < ow; ++x) {
            const std::size_t x0 = std::min<std::size_t>(2 * std::size_t{x}, w - 1) * 4;
            const std::size_t x1 = std::min<std::size_t>(2 * std::size_t{x} + 1, w - 1) * 4;
            // Adding 2 before dividing rounds to nearest: 10, 10, 11 and 11 sum to 42, and 44 / 4
            // gives 11. Four times 255 still gives 255, so the cast loses nothing.
            for (int c = 0; c < 4; ++c)
                dst[4 * x + c] = static_cast<std::uint8_t>((r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c] + 2) / 4);
        }
    }
    return out;
}

// The argument checks all come before the object is reset, so a refused image or setting leaves
// the old texture intact. An error from dxt_encode arrives later, when the old content has already
// been replaced.
Result<void> BLP::encode(const Image& image, const EncodeSettings& settings) {
    if (image.width == 0 || image.height == 0)
        return fail(ErrorCode::InvalidEntityState, "encoding needs a non-empty image");
    // The product is taken in 128 bits because 64 can wrap: two sides of 2^31 give 2^64, which
    // would become 0 and match an empty pixel buffer.
    const auto needed = static_cast<unsigned __int128>(image.width) * image.height * 4;
    if (image.pixels.size() != needed)
        return fail(ErrorCode::InvalidEntityState, "image holds {} pixel bytes; {}x{} RGBA needs {}",
                    image.pixels.size(), image.width, image.height,
                    // width * height * 4 stays below 2^66; only a side above 2^31 can pass 64 bits
                    needed >> 64 ? fmt::format("{}*4", std::uint64_t{image.width} * image.height)
                                 : fmt::to_string(static_cast<std::uint64_t>(needed)));
    if (settings.encoding == ColorEncoding::Jpeg)
        return fail(ErrorCode::NotSupported, "vostrel does not produce JPEG-encoded BLPs");
    // This applies to each encoding that gets here, even Bgra, which then records 8 regardless.
    if (!is_alpha_depth(settings.alpha_depth))
        return fail(ErrorCode::InvalidEntityState, "alpha_depth must be 0, 1, 4 or 8, not {}", settings.alpha_depth);

    *this = BLP{};
    version = 1;
    width = image.width;
    height = image.height;
    mip_flags = settings.mipmaps ? 1 : 0;
    // Both Bgra variants hold the same payload, so only the plain one is written.
    color_encoding = settings.encoding == ColorEncoding::BgraAlt ? ColorEncoding::Bgra : settings.encoding;
    alpha_depth = settings.alpha_depth;
    switch (settings.encoding) {
        case ColorEncoding::Palettized:
            preferred_format = PixelFormat::Unspecified;
            // The table comes from level 0 alone. Smaller levels reuse it, and palettize maps
            // their averaged colours to the nearest entries.
            palette = build_palette(image.pixels);
            break;
        case ColorEncoding::Dxt:
            if (settings.format == PixelFormat::Dxt1) {
                preferred_format = PixelFormat::Dxt1;
                // BC1 has at most one bit of alpha, so a requested depth of 4 or 8 is recorded as
                // 1.
                alpha_depth = settings.alpha_depth == 0 ? 0 : 1;
            } else if (is_block_format(settings.format)) {
                preferred_format = settings.format;
            } else {
                // Reached for Unspecified and also for formats that are not block formats, such as
                // A8.
                preferred_format = block_format_for_depth(settings.alpha_depth);
            }
            break;
        default:
            preferred_format = PixelFormat::Argb8888;
            alpha_depth = 8;
            break;
    }

    // One working buffer at a time: each downsampled level replaces the last.
    std::vector<std::uint8_t> scaled;
    // A view of the caller's pixels for level 0, so the source image is not copied; from level 1
    // on it views the scaled buffer.
    std::span<const std::uint8_t> current = image.pixels;
    std::uint32_t w = width, h = height;
    for (std::uint32_t level = 0; level < max_levels; ++level) {
        Bytes payload;
        if (color_encoding == ColorEncoding::Palettized) {
            payload = palettize(alpha_depth, current, palette, w, h);
        } else if (color_encoding == ColorEncoding::Dxt) {
            VOSTREL_TRY_ASSIGN(payload, dxt_encode(preferred_format, current, w, h));
        } else {
            payload = encode_bgra(current, w, h);
        }
        mips.push_back(std::move(payload));
        // Tested after the push, so level 0 is stored even without mipmaps. An 8x2 image yields
        // 8x2, 4x1, 2x1 and 1x1, unless max_levels ends the chain sooner.
        if (!settings.mipmaps || (w == 1 && h == 1)) break;
        // The source may be the scaled buffer itself. That works because the result is built in a
        // new vector before the assignment, but the view must then be pointed at the new buffer.
        scaled = box_downsample(current, w, h);
        current = scaled;
        // This must match the halving in box_downsample, or the encoders would read the next level
        // with the wrong dimensions.
        w = std::max<std::uint32_t>(1, w / 2);
        h = std::max<std::uint32_t>(1, h / 2);
    }
    return {};
}

// The defaults select Dxt with alpha depth 8, hence Dxt5 blocks and a mip chain.
Result<void> BLP::encode(const Image& image) { return encode(image, EncodeSettings{}); }

Result<Image> BLP::decode(std::uint32_t level) const {
    // A level that has a place in mips but no bytes counts as not stored.
    if (level >= mips.size() || mips[level].empty())
        return fail(ErrorCode::InvalidEntityState, "BLP mip level {} is not stored ({} levels present)", level,
                    mips.size());
    if (width == 0 || height == 0) return fail(ErrorCode::InvalidEntityState, "BLP has zero width or height");
    const std::uint32_t w = mip_width(level), h = mip_height(level);
    const ByteSpan payload = mips[level];
    Result<std::vector<std::uint8_t>> pixels;
    switch (color_encoding) {
        case ColorEncoding::Jpeg:
            return fail(ErrorCode::NotSupported,
                        "JPEG-encoded BLPs never shipped in WoW clients and are not decodable (the payload "
                        "round-trips verbatim)");
        case ColorEncoding::Palettized:
            pixels = decode_palettized(payload, alpha_depth, palette, w, h);
            break;
        case ColorEncoding::Dxt:
            // A block format in the header wins over alpha_depth. With Argb8888 there, depth 4
            // selects Dxt3 and depth 8 selects Dxt5.
            pixels = dxt_decode(is_block_format(preferred_format) ? preferred_format
                                : alpha_depth == 4                ? PixelFormat::Dxt3
                                : alpha_depth <= 1                ? PixelFormat::Dxt1
                                                                  : PixelFormat::Dxt5,
                                payload, w, h);
            break;
        case ColorEncoding::Bgra:
        case ColorEncoding::BgraAlt:
            pixels = decode_bgra(payload, w, h);
            break;
        default:
            return fail(ErrorCode::NotSupported, "unreachable: validated on read");
    }
    if (!pixels) {
        // Our own refusal to allocate names the level; other failures pass unchanged.
        if (pixels.error().code == ErrorCode::ChunkTruncated)
            return fail(with_context(std::move(pixels).error(), fmt::format("BLP mip {}", level)));
        return fail(std::move(pixels).error());
    }
    // The sides are those of the requested level, not of the whole texture, so they match the
    // pixel buffer.
    return Image{w, h, std::move(*pixels)};
}

Result<Image> BLP::decode() const { return decode(0); }

}  // namespace vostrel::formats::blp
