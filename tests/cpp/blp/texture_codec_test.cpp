/*
 * Encodes synthetic images, decodes hand-made payloads, and compares pixels, header fields, level
 * sizes and error texts. Encode tests feed gradient() to BLP::encode and inspect the header and
 * mips it fills in. Many decode tests bypass the encoder through with_level(), which sets the
 * fields directly and can therefore build states that encode would refuse. The codec tests at the
 * end join both directions, using a mean error limit where a format is lossy.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "formats/blp/blp.hpp"
#include "formats/blp/texture_codec.hpp"
#include "tests/support/blp_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats::blp;
using formats::blp::test::bytes_of;
using formats::blp::test::filled;

namespace {

using Rgba = std::array<int, 4>;

// Gives each channel its own pattern: red ramps across, green ramps down, blue changes in steps of
// 16 pixels, and alpha falls along the diagonal. Swapped channels or axes therefore show up as
// errors. The max(1u, ...) avoids dividing by zero when a side is 1.
Image gradient(std::uint32_t w, std::uint32_t h) {
    Image img{w, h, {}};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c : {int(x * 255 / std::max(1u, w - 1)), int(y * 255 / std::max(1u, h - 1)), int((x ^ y) & 0x30),
                          int(255 - (x + y) % 256)})
                img.pixels.push_back(static_cast<std::uint8_t>(c));
    return img;
}

Rgba at(const Image& img, std::uint32_t x, std::uint32_t y) {
    // Widened to size_t before the multiplication so that large images do not wrap in 32 bits. The
    // coordinates are not range-checked; callers must stay inside the image.
    const std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Uses EXPECT because ASSERT cannot return from a function with a value. After a failure the
// caller gets an empty image, so check sizes before indexing into the result of a decode that may
// fail.
Image decode_ok(const BLP& blp, std::uint32_t level = 0) {
    auto r = blp.decode(level);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Image{};
}

// Averages over the first channels of each pixel: 3 leaves out alpha, 2 compares red and green
// alone. Image a must not be empty, and b must hold at least as many bytes.
double mean_error(const Image& a, const Image& b, int channels) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        if (static_cast<int>(i % 4) < channels) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / (a.pixels.size() / 4 * channels);
}

// Fills in the header by hand and stores the payload as level 0 without encoding or validating it,
// so zero sizes, short payloads and unknown encodings can reach decode().
BLP with_level(ColorEncoding e, PixelFormat f, std::uint8_t depth, std::uint32_t w, std::uint32_t h, Bytes payload) {
    BLP blp;
    blp.color_encoding = e;
    blp.preferred_format = f;
    blp.alpha_depth = depth;
    blp.width = w;
    blp.height = h;
    EXPECT_TRUE(blp.set_mip(0, payload));
    return blp;
}

}  // namespace

TEST(BlpEncode, MipChainLengths) {
    struct Case {
        std::uint32_t w, h;
        bool mipmaps;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    };
    // Sides halve rounding down but never drop below 1, and the chain ends at 1x1. So 3x2 goes
    // straight to 1x1, and 256x64 keeps a height of 1 for its last three levels.
    for (const Case& c : {Case{1, 1, true, {{1, 1}}}, Case{3, 2, true, {{3, 2}, {1, 1}}}, Case{64, 64, false, {{64, 64}}},
                          Case{256, 64, true, {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}}}) {
        BLP blp;
        ASSERT_TRUE(blp.encode(gradient(c.w, c.h), EncodeSettings{ColorEncoding::Bgra, PixelFormat::Unspecified, 8, c.mipmaps}));
        ASSERT_EQ(blp.mip_count(), c.sizes.size()) << c.w << "x" << c.h;
        EXPECT_EQ(blp.mip_flags, c.mipmaps ? 1 : 0);
        for (std::uint32_t i = 0; i < c.sizes.size(); ++i) {
            // Bgra stores four bytes per pixel, with no block padding to hide a wrong level size.
            EXPECT_EQ(blp.mips[i].size(), std::size_t{c.sizes[i].first} * c.sizes[i].second * 4) << i;
            EXPECT_EQ(decode_ok(blp, i).width, c.sizes[i].first);
            EXPECT_EQ(decode_ok(blp, i).height, c.sizes[i].second);
        }
    }
}

TEST(BlpEncode, HeaderChoices) {
    struct Case {
        EncodeSettings settings;
        ColorEncoding encoding;
        PixelFormat format;
        std::uint8_t depth;
        std::size_t level0_bytes;  // of an 8x8 image
    };
    // A named block format wins; otherwise the alpha depth picks one, as with Argb8888 at depth 4,
    // which gives Dxt3. Dxt1 lowers depth 8 to 1. An 8x8 image has four blocks, so 32 bytes at 8
    // per block or 64 at 16; palettized at depth 4 takes 64 indices plus 32 alpha bytes, or 96.
    const std::vector<Case> cases = {
        {{ColorEncoding::Dxt, PixelFormat::Unspecified, 8, true}, ColorEncoding::Dxt, PixelFormat::Dxt5, 8, 64},
        {{ColorEncoding::Dxt, PixelFormat::Unspecified, 0, true}, ColorEncoding::Dxt, PixelFormat::Dxt1, 0, 32},
        {{ColorEncoding::Dxt, PixelFormat::Unspecified, 1, true}, ColorEncoding::Dxt, PixelFormat::Dxt1, 1, 32},
        {{ColorEncoding::Dxt, PixelFormat::Argb8888, 4, true}, ColorEncoding::Dxt, PixelFormat::Dxt3, 4, 64},
        {{ColorEncoding::Dxt, PixelFormat::Dxt1, 8, true}, ColorEncoding::Dxt, PixelFormat::Dxt1, 1, 32},
        {{ColorEncoding::Dxt, PixelFormat::Dxt1, 0, true}, ColorEncoding::Dxt, PixelFormat::Dxt1, 0, 32},
        {{ColorEncoding::Dxt, PixelFormat::Bc5, 4, true}, ColorEncoding::Dxt, PixelFormat::Bc5, 4, 64},
        {{ColorEncoding::Dxt, PixelFormat::Dxt5, 0, true}, ColorEncoding::Dxt, PixelFormat::Dxt5, 0, 64},
        {{ColorEncoding::Palettized, PixelFormat::Dxt5, 4, true}, ColorEncoding::Palettized, PixelFormat::Unspecified, 4, 96},
        {{ColorEncoding::Bgra, PixelFormat::Dxt1, 0, true}, ColorEncoding::Bgra, PixelFormat::Argb8888, 8, 256},
    };
    for (const auto& c : cases) {
        BLP blp;
        ASSERT_TRUE(blp.encode(gradient(8, 8), c.settings));
        EXPECT_EQ(blp.color_encoding, c.encoding);
        EXPECT_EQ(blp.preferred_format, c.format);
        EXPECT_EQ(blp.alpha_depth, c.depth);
        EXPECT_EQ(blp.version, 1u);
        EXPECT_EQ(blp.mips[0].size(), c.level0_bytes);
        EXPECT_TRUE(blp.ensure_valid());
    }
    for (std::uint8_t depth : {0, 1, 4, 8}) {
        BLP blp;
        // BgraAlt is accepted as a request but stored as plain Bgra, and the requested format and
        // depth are replaced by Argb8888 and 8.
        ASSERT_TRUE(blp.encode(gradient(2, 2), EncodeSettings{ColorEncoding::BgraAlt, PixelFormat::Dxt5, depth, true}));
        EXPECT_EQ(blp.color_encoding, ColorEncoding::Bgra);
        EXPECT_EQ(blp.preferred_format, PixelFormat::Argb8888);
        EXPECT_EQ(blp.alpha_depth, 8);
    }
}

TEST(BlpEncode, FailuresLeaveTheEntityUnchanged) {
    struct Case {
        Image image;
        EncodeSettings settings;
        ErrorCode code;
        std::string message;
    };
    // The oversized case has 2^62 pixels. Its message leaves the final *4 unmultiplied, because
    // the product 2^64 does not fit in 64 bits.
    const std::vector<Case> cases = {
        {Image{0, 4, {}}, {}, ErrorCode::InvalidEntityState, "encoding needs a non-empty image"},
        {Image{2, 2, std::vector<std::uint8_t>(15)}, {}, ErrorCode::InvalidEntityState,
         "image holds 15 pixel bytes; 2x2 RGBA needs 16"},
        // width * height * 4 wraps to 0 in 64 bits; the check must not be fooled into encoding nothing.
        {Image{0x80000000u, 0x80000000u, {}}, {}, ErrorCode::InvalidEntityState,
         "image holds 0 pixel bytes; 2147483648x2147483648 RGBA needs 4611686018427387904*4"},
        {gradient(2, 2), {ColorEncoding::Jpeg}, ErrorCode::NotSupported, "vostrel does not produce JPEG-encoded BLPs"},
        {gradient(2, 2), {ColorEncoding::Dxt, PixelFormat::Unspecified, 3}, ErrorCode::InvalidEntityState,
         "alpha_depth must be 0, 1, 4 or 8, not 3"},
    };
    BLP blp;
    // Starts from a BLP that was read, so the comparison covers a stored level and source layout
    // and not just default fields.
    ASSERT_TRUE(blp.read(formats::blp::test::BlpFile{}.append_level(0, filled(16, 1)).bytes()));
    const BLP before = blp;
    // The cases share one BLP, so a change left behind by a failed encode would also show in the
    // cases after it.
    for (const auto& c : cases) {
        auto r = blp.encode(c.image, c.settings);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(blp, before);
    }
}

TEST(BlpEncode, DropsTheSourceLayoutAndWritesCanonically) {
    BLP blp;
    // Places the level at 1300 and loose bytes at 1172, right behind the header and palette, so
    // the source has a layout that a fresh write would not produce.
    ASSERT_TRUE(blp.read(formats::blp::test::BlpFile{}.level(0, 1300, filled(16, 1)).put(1172, filled(5, 3)).bytes()));
    ASSERT_TRUE(blp.encode(gradient(4, 4)));
    EXPECT_FALSE(blp.has_source_layout);
    EXPECT_TRUE(blp.gaps.empty());
    EXPECT_EQ(blp.source_size, 0u);
    const auto out = blp.write();
    ASSERT_TRUE(out);
    // The levels are 4x4, 2x2 and 1x1. Even the smaller ones take a whole 16-byte block, which
    // makes 1172 + 48 = 1220 bytes and leaves no trace of the old gap.
    EXPECT_EQ(out->size(), 1172u + 16 + 16 + 16);
}

TEST(BoxDownsample, AveragesTwoByTwoAndSkipsTheOddEdge) {
    Image src{5, 3, {}};
    // Column 4 and row 2 are the odd edges of the 5x3 source. Their value of 250 would visibly
    // raise an average that wrongly included them.
    for (int i = 0; i < 15; ++i)
        for (int c = 0; c < 4; ++c) src.pixels.push_back(static_cast<std::uint8_t>(i % 5 == 4 || i / 5 == 2 ? 250 : i * 10 + c));
    const auto out = box_downsample(src.pixels, 5, 3);
    ASSERT_EQ(out.size(), 2u * 1 * 4);
    // Pixel (0, 0) averages source pixels 0, 1, 5 and 6: (0 + 10 + 50 + 60 + 2) / 4 = 30 (+c).
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(out[c], 30 + c);
        // Averages source pixels 2, 3, 7 and 8. For c = 0 that is 202 / 4 = 50, where the added 2
        // turns truncation into rounding.
        EXPECT_EQ(out[4 + c], (20 + 30 + 70 + 80 + 4 * c + 2) / 4);
    }
    // A side of 1 reads its only row twice; halves round up.
    const std::vector<std::uint8_t> row = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9, 9};
    // Red is (1 + 2 + 1 + 2 + 2) / 4 = 2, so the mean of 1.5 rounds up. The third pixel is the odd
    // column and is dropped.
    EXPECT_EQ(box_downsample(row, 3, 1), (std::vector<std::uint8_t>{2, 0, 0, 0}));
}

TEST(BlpDecode, PalettizedAlphaPlanes) {
    BLP blp;
    ASSERT_TRUE(blp.encode(Image{2, 2, {10, 20, 30, 200, 40, 50, 60, 127, 40, 50, 60, 128, 10, 20, 30, 0}},
                           {ColorEncoding::Palettized, PixelFormat::Unspecified, 4, false}));
    // Four index bytes plus four 4-bit alphas in two bytes.
    ASSERT_EQ(blp.mips[0].size(), 6u);
    const Image four = decode_ok(blp);
    EXPECT_EQ(at(four, 0, 0), (Rgba{10, 20, 30, 204}));  // 200 -> nibble 12
    EXPECT_EQ(at(four, 1, 1), (Rgba{10, 20, 30, 0}));

    struct Case {
        std::uint8_t depth;
        std::size_t size;
        std::array<int, 4> alphas;
    };
    // The plane adds 0, 1 or 4 bytes to the four indices. One bit keeps just the side of 128 an
    // alpha is on, so 127 becomes 0 and 128 becomes 255.
    for (const Case& c : {Case{0, 4, {255, 255, 255, 255}}, Case{1, 5, {255, 0, 255, 0}}, Case{8, 8, {200, 127, 128, 0}}}) {
        BLP d;
        ASSERT_TRUE(d.encode(Image{2, 2, {10, 20, 30, 200, 40, 50, 60, 127, 40, 50, 60, 128, 10, 20, 30, 0}},
                             {ColorEncoding::Palettized, PixelFormat::Unspecified, c.depth, false}));
        ASSERT_EQ(d.mips[0].size(), c.size);
        const Image img = decode_ok(d);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(at(img, i % 2, i / 2)[3], c.alphas[i]) << int(c.depth) << " " << i;
    }
}

TEST(BlpDecode, ShortAndLongPayloads) {
    // Holds the four indices but none of the alpha plane that depth 8 calls for. The missing
    // samples read as 0 while the colours still decode.
    BLP pal = with_level(ColorEncoding::Palettized, PixelFormat::Unspecified, 8, 2, 2, bytes_of({1, 1, 1, 1}));
    // The 99 must not appear in the output: alpha comes from the plane or the depth, not from the
    // palette entry.
    pal.palette[1] = {30, 20, 10, 99};
    const Image only_indices = decode_ok(pal);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(at(only_indices, i % 2, i / 2), (Rgba{10, 20, 30, 0}));

    BLP pal0 = pal;
    pal0.alpha_depth = 0;
    EXPECT_EQ(at(decode_ok(pal0), 1, 1), (Rgba{10, 20, 30, 255}));

    // One index is missing. Its pixel must be fully transparent, not palette entry 0, which at
    // depth 0 would come out with alpha 255.
    BLP pal_short = with_level(ColorEncoding::Palettized, PixelFormat::Unspecified, 0, 2, 2, bytes_of({1, 1, 1}));
    pal_short.palette[1] = {30, 20, 10, 0};
    EXPECT_EQ(at(decode_ok(pal_short), 1, 1), (Rgba{0, 0, 0, 0}));

    const Bytes four_pixels = bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // Cuts the alpha byte of the last pixel. A partly stored pixel is dropped whole, so (1, 1)
    // becomes zero instead of keeping its three colour bytes.
    Bytes short_bgra(four_pixels.begin(), four_pixels.end() - 1);
    const Image shorter = decode_ok(with_level(ColorEncoding::Bgra, PixelFormat::Argb8888, 8, 2, 2, short_bgra));
    EXPECT_EQ(at(shorter, 0, 0), (Rgba{3, 2, 1, 4}));
    EXPECT_EQ(at(shorter, 0, 1), (Rgba{11, 10, 9, 12}));
    EXPECT_EQ(at(shorter, 1, 1), (Rgba{0, 0, 0, 0}));
    Bytes long_bgra = four_pixels;
    // The 24 extra bytes are ignored; pixels are stored as blue, green, red, alpha.
    long_bgra.resize(40, std::byte{0x77});
    const Image longer = decode_ok(with_level(ColorEncoding::BgraAlt, PixelFormat::Argb8888, 8, 2, 2, long_bgra));
    EXPECT_EQ(at(longer, 1, 1), (Rgba{15, 14, 13, 16}));
}

TEST(BlpDecode, BlockFormatFromTheHeader) {
    // A Dxt5 block: alpha 255/0 interpolation in 6-value mode index 6 (0) everywhere, red colour.
    const Bytes dxt5 = bytes_of({0, 0, 0xB6, 0x6D, 0xDB, 0xB6, 0x6D, 0xDB, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
    struct Case {
        PixelFormat format;
        std::uint8_t depth;
        Rgba first;
    };
    for (const Case& c : {Case{PixelFormat::Argb8888, 2, {255, 0, 0, 0}},     // no block format, depth 2 -> Dxt5
                          Case{PixelFormat::Unspecified, 8, {255, 0, 0, 0}},  // depth 8 -> Dxt5
                          Case{PixelFormat::Rgb565, 4, {255, 0, 0, 0}},       // depth 4 -> Dxt3: nibble 0
                          Case{PixelFormat::A8, 1, {0, 0, 0, 0}},             // depth 1 -> Dxt1: 3-colour index 3
                          Case{PixelFormat::Bc5, 0, {0, 0, 0, 255}}}) {
        const Image img = decode_ok(with_level(ColorEncoding::Dxt, c.format, c.depth, 4, 4, dxt5));
        EXPECT_EQ(at(img, 0, 0), c.first) << static_cast<int>(c.format);
    }
}

TEST(BlpDecode, Failures) {
    struct Case {
        BLP blp;
        std::uint32_t level;
        ErrorCode code;
        std::string message;
    };
    // A level that is not stored is reported by number along with the count present. The zero
    // width and the two encoding cases do have a level 0, so they get past that check to their own
    // error. Encoding 7 can get this far because with_level() does not go through read().
    const std::vector<Case> cases = {
        {BLP{}, 0, ErrorCode::InvalidEntityState, "BLP mip level 0 is not stored (0 levels present)"},
        {with_level(ColorEncoding::Bgra, PixelFormat::Argb8888, 8, 2, 2, filled(16, 0)), 3,
         ErrorCode::InvalidEntityState, "BLP mip level 3 is not stored (1 levels present)"},
        {with_level(ColorEncoding::Bgra, PixelFormat::Argb8888, 8, 0, 2, filled(16, 0)), 0,
         ErrorCode::InvalidEntityState, "BLP has zero width or height"},
        {with_level(ColorEncoding::Jpeg, PixelFormat::Argb8888, 8, 2, 2, filled(16, 0)), 0, ErrorCode::NotSupported,
         "JPEG-encoded BLPs never shipped in WoW clients and are not decodable (the payload round-trips verbatim)"},
        {with_level(static_cast<ColorEncoding>(7), PixelFormat::Argb8888, 8, 2, 2, filled(16, 0)), 0,
         ErrorCode::NotSupported, "unreachable: validated on read"},
    };
    for (const auto& c : cases) {
        auto r = c.blp.decode(c.level);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(BLP{}.decode().error().message, "BLP mip level 0 is not stored (0 levels present)");
}

TEST(BlpCodec, EveryEncodingSurvivesWriteReadDecode) {
    const Image src = gradient(64, 32);
    struct Case {
        const char* name;
        EncodeSettings settings;
        double max_error;
        int channels;
    };
    // Limits are mean differences per channel on the 0..255 scale, and 0 for bgra demands an exact
    // match. Dxt1 is compared without alpha because depth 0 stores none, and bc5 on red and green,
    // the two channels it holds.
    for (const Case& c : {Case{"bgra", {ColorEncoding::Bgra, PixelFormat::Unspecified, 8}, 0, 4},
                          Case{"palettized 8", {ColorEncoding::Palettized, PixelFormat::Unspecified, 8}, 3, 4},
                          Case{"palettized 4", {ColorEncoding::Palettized, PixelFormat::Unspecified, 4}, 4, 4},
                          Case{"dxt3", {ColorEncoding::Dxt, PixelFormat::Dxt3, 4}, 4, 4},
                          Case{"dxt5", {ColorEncoding::Dxt, PixelFormat::Dxt5, 8}, 3, 4},
                          Case{"dxt1", {ColorEncoding::Dxt, PixelFormat::Dxt1, 0}, 4, 3},
                          Case{"bc5", {ColorEncoding::Dxt, PixelFormat::Bc5, 8}, 2, 2}}) {
        SCOPED_TRACE(c.name);
        BLP blp;
        ASSERT_TRUE(blp.encode(src, c.settings));
        // 64x32 halves through 32, 16, 8, 4, 2 and 1 on the long side, which makes seven levels.
        EXPECT_EQ(blp.mip_count(), 7u);
        auto bytes = blp.write();
        ASSERT_TRUE(bytes);
        BLP back;
        // Decoding happens on a BLP read back from the written bytes, so wrong offsets, sizes or
        // header fields fail here as well as codec errors.
        ASSERT_TRUE(back.read(*bytes));
        EXPECT_TRUE(back.ensure_valid());
        const Image img = decode_ok(back);
        ASSERT_EQ(img.pixels.size(), src.pixels.size());
        EXPECT_LE(mean_error(img, src, c.channels), c.max_error);
        // Level 6 is 1x1, smaller than a 4x4 block, so block formats must crop the decoded block
        // to a single pixel.
        const Image last = decode_ok(back, 6);
        EXPECT_EQ(last.width, 1u);
        EXPECT_EQ(last.height, 1u);
    }
}

TEST(BlpCodec, PunchThroughAlphaSurvivesDxt1) {
    Image src = gradient(8, 8);
    // Among four neighbouring pixels at least one index is divisible by 3 and at least two are
    // not, so each 4x4 block mixes transparent and opaque pixels and needs the three-colour mode
    // of Dxt1.
    for (std::size_t i = 0; i < 64; ++i) src.pixels[4 * i + 3] = (i % 3 == 0) ? 0 : 255;
    BLP blp;
    // Unspecified with depth 1 resolves to Dxt1, the format under test.
    ASSERT_TRUE(blp.encode(src, {ColorEncoding::Dxt, PixelFormat::Unspecified, 1, false}));
    const Image img = decode_ok(blp);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(img.pixels[4 * i + 3], src.pixels[4 * i + 3]) << i;
        if (src.pixels[4 * i + 3] == 0) {
            // The transparent index of a Dxt1 block carries no colour, so the source colour under
            // it is lost and the pixel decodes to black.
            EXPECT_EQ(at(img, i % 8, i / 8), (Rgba{0, 0, 0, 0}));
        }
    }
}
