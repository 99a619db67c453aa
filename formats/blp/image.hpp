/*
 * Carries pixels and encoding choices between a caller and the BLP class. BLP::encode takes an
 * Image with EncodeSettings and rebuilds the texture from them; BLP::decode hands one stored level
 * back as an Image. Both structs are plain values that check nothing themselves, so a wrong size
 * or alpha depth surfaces only when encode refuses it. The description() tables state the same
 * rules in words and must follow changes made in encode.
 */
#pragma once
// The decoded surface of one texture level and the choices of texture encoding.

#include <cstdint>
#include <vector>

#include "core/describe.hpp"
#include "formats/blp/pixel_format.hpp"

namespace vostrel::formats::blp {

// 8-bit RGBA pixels in row-major order, row 0 at the top.
struct Image {
    std::uint32_t width{0};
    std::uint32_t height{0};
    // A 2x3 image needs exactly 2 * 3 * 4 = 24 bytes; BLP::encode compares the size for equality
    // and refuses longer buffers as well as shorter ones.
    std::vector<std::uint8_t> pixels;

    friend bool operator==(const Image&, const Image&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(Image);
        return describe::type<vostrel_self>(
                   "Image",
                   "A decoded texture surface: 8-bit RGBA pixels in row-major order, row 0\n"
                   "at the top. pixels holds width * height * 4 bytes (r, g, b, a per\n"
                   "pixel) and maps to NumPy zero-copy; reshape to (height, width, 4).")
            .fields(VOSTREL_FIELD(width, "The width in pixels.", describe::no_default),
                    VOSTREL_FIELD(height, "The height in pixels.", describe::no_default),
                    VOSTREL_FIELD(pixels, "The RGBA8 pixel bytes, width * height * 4, row-major from the top-left.",
                                  describe::read_only | describe::no_default));
    }
};

struct EncodeSettings {
    ColorEncoding encoding{ColorEncoding::Dxt};
    // Read only when encoding is Dxt. A value that is not a block format, such as Argb8888, is
    // handled like Unspecified.
    PixelFormat format{PixelFormat::Unspecified};
    // The value stored in the file can differ: Bgra records 8 whatever is set here, and an
    // explicit Dxt1 turns 4 or 8 into 1.
    std::uint8_t alpha_depth{8};
    bool mipmaps{true};

    friend bool operator==(const EncodeSettings&, const EncodeSettings&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(EncodeSettings);
        return describe::type<vostrel_self>(
                   "EncodeSettings",
                   "How encode() should build the file. The defaults produce what the\n"
                   "client ships most: DXT compression with the block format chosen from\n"
                   "the alpha depth (0 -> BC1, 1 -> BC1 punch-through, 4 -> BC2,\n"
                   "8 -> BC3), with a full generated mip chain.")
            .fields(VOSTREL_FIELD(encoding,
                                  "The payload encoding to produce (Palettized, Dxt or Bgra; Jpeg is not supported).",
                                  describe::has_default | describe::optional_arg),
                    VOSTREL_FIELD(format,
                                  "The DXT block format for Dxt encoding (Dxt1, Dxt3, Dxt5 or Bc5). Unspecified picks "
                                  "from alpha_depth: 0/1 -> Dxt1, 4 -> Dxt3, 8 -> Dxt5. Ignored for Palettized/Bgra.",
                                  describe::has_default | describe::optional_arg),
                    VOSTREL_FIELD(alpha_depth,
                                  "Alpha bits per pixel: 0, 1, 4 or 8. Selects the alpha plane depth for Palettized "
                                  "files and the block format for Dxt when format is Unspecified.",
                                  describe::has_default),
                    VOSTREL_FIELD(mipmaps,
                                  "Whether to generate the full mip chain down to 1x1 (box-filtered). Off: the file "
                                  "holds only level 0.",
                                  describe::has_default));
    }
};

}  // namespace vostrel::formats::blp
