#pragma once
// The two one-byte enumerations of the BLP2 header.

#include <cstdint>

#include "core/describe.hpp"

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

template <>
struct vostrel::describe::external<vostrel::formats::blp::ColorEncoding> {
    static constexpr auto description() {
        using E = formats::blp::ColorEncoding;
        return enumeration<E>("ColorEncoding",
                              "How a BLP's pixel payload is encoded (the header's colorEncoding byte).")
            .values(VOSTREL_ENUMERATOR(E, Jpeg,
                                       "JPEG-compressed content (Warcraft III heritage; never shipped in WoW clients "
                                       "\u2014 vostrel preserves but cannot decode it)."),
                    VOSTREL_ENUMERATOR(E, Palettized,
                                       "256-color palette indices, one byte per pixel, followed by a separate alpha "
                                       "plane of alpha_depth bits per pixel."),
                    VOSTREL_ENUMERATOR(E, Dxt,
                                       "DXT/S3TC block compression; the variant (BC1/BC2/BC3/BC5) follows from "
                                       "preferred_format and alpha_depth."),
                    VOSTREL_ENUMERATOR(E, Bgra, "Raw 32-bit BGRA pixels (Cataclysm+; terrain cube maps)."),
                    VOSTREL_ENUMERATOR(E, BgraAlt,
                                       "Raw 32-bit BGRA under a different client-side PIXEL_FORMAT; identical file "
                                       "content to Bgra."));
    }
};

template <>
struct vostrel::describe::external<vostrel::formats::blp::PixelFormat> {
    static constexpr auto description() {
        using E = formats::blp::PixelFormat;
        return enumeration<E>("PixelFormat",
                              "The client-side pixel format hint (the header's preferredFormat byte). For DXT-encoded "
                              "files it selects the block format: Dxt1 -> BC1, Dxt3 -> BC2, Dxt5 -> BC3, Bc5 -> BC5.")
            .values(VOSTREL_ENUMERATOR(E, Dxt1, "BC1: 8-byte blocks, optional 1-bit punch-through alpha."),
                    VOSTREL_ENUMERATOR(E, Dxt3, "BC2: 16-byte blocks, explicit 4-bit alpha."),
                    VOSTREL_ENUMERATOR(E, Argb8888, "Raw 32-bit upload hint (used by Bgra-encoded files)."),
                    VOSTREL_ENUMERATOR(E, Argb1555, "16-bit 1555 upload hint; never a file content layout."),
                    VOSTREL_ENUMERATOR(E, Argb4444, "16-bit 4444 upload hint; never a file content layout."),
                    VOSTREL_ENUMERATOR(E, Rgb565, "16-bit 565 upload hint; never a file content layout."),
                    VOSTREL_ENUMERATOR(E, A8, "Alpha-only upload hint; never a file content layout."),
                    VOSTREL_ENUMERATOR(E, Dxt5, "BC3: 16-byte blocks, interpolated 8-bit alpha."),
                    VOSTREL_ENUMERATOR(E, Unspecified, "No preference recorded (typical for palettized files)."),
                    VOSTREL_ENUMERATOR(E, Argb2565, "Component-texture upload hint; never a file content layout."),
                    VOSTREL_ENUMERATOR(E, Bc5, "BC5: two interpolated channels (normal maps, later clients)."));
    }
};
