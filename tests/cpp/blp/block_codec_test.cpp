/*
 * Checks how 4x4 colour and alpha blocks are decoded to RGBA bytes and how pixels are packed into
 * such blocks. Most blocks are put together by hand from a colour half, with an alpha half in
 * front of it for the 16-byte formats, so the expected values follow from the block layout and do
 * not lean on the encoder. Decoder tests send them through decode_ok and pick out single pixels
 * with pixel_at; encoder tests compare exact bytes or, for a gradient, the mean error after a
 * round trip. Partial edge blocks, short payloads and refused arguments are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "formats/blp/block_codec.hpp"
#include "tests/support/blp_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats::blp;
using formats::blp::test::bytes_of;

namespace {

using Rgba = std::array<int, 4>;

Rgba pixel_at(const std::vector<std::uint8_t>& img, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    // Rows are tightly packed at four bytes per pixel. Widening y first keeps the product out of
    // 32-bit arithmetic.
    const std::uint8_t* p = img.data() + (std::size_t{y} * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<std::uint8_t> decode_ok(PixelFormat f, const Bytes& payload, std::uint32_t w, std::uint32_t h) {
    auto r = dxt_decode(f, payload, w, h);
    // EXPECT is used because ASSERT needs a function returning void. A failure is recorded and the
    // caller goes on with an empty image.
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<std::uint8_t>{};
}

Bytes encode_ok(PixelFormat f, const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
    auto r = dxt_encode(f, px, w, h);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Bytes{};
}

// Channels are given as r, g, b, a and narrowed to bytes, so values must lie in 0..255.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, Rgba c) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t i = 0; i < w * h; ++i)
        for (int v : c) px.push_back(static_cast<std::uint8_t>(v));
    return px;
}

// A colour half with both words and one index byte repeated on every row.
Bytes color_half(std::uint16_t c0, std::uint16_t c1, std::uint8_t row) {
    // Both words are stored low byte first: 0xF800 becomes 00 F8. Each index byte covers one row
    // of four pixels, two bits each, with the leftmost pixel in the lowest bits.
    return bytes_of({c0 & 0xFF, c0 >> 8, c1 & 0xFF, c1 >> 8, row, row, row, row});
}

// The first argument is taken by value, so the caller's block is left unchanged and can be used
// again.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Indices 0, 1, 2, 3 from left to right on every row.
constexpr std::uint8_t ramp = 0b11100100;

}  // namespace

// The order of the two colour words selects the mode in DXT1. With color0 greater than color1,
// indices 2 and 3 are the third points, as in 2 * 255 / 3 = 170. Otherwise index 2 is the
// midpoint, 255 / 2 = 127 after truncation, and index 3 is transparent black. DXT3 and DXT5 ignore
// the order and stay with four colours.
TEST(DxtDecode, ColorHalfModes) {
    // 565 expansion: 0xF800 is pure red, 0x001F pure blue.
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    struct Case {
        const char* name;
        PixelFormat format;
        Bytes block;
        std::array<Rgba, 4> row;
    };
    // Sixteen nibbles of 15, each of which expands to 255.
    const Bytes opaque_alpha = bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Both alpha endpoints are 255 and all indices are 0, so every pixel takes the first endpoint.
    const Bytes interpolated_255 = bytes_of({255, 255, 0, 0, 0, 0, 0, 0});
    const std::vector<Case> cases = {
        {"dxt1 four colours", PixelFormat::Dxt1, color_half(0xF800, 0x001F, ramp),
         {red, blue, Rgba{170, 0, 85, 255}, Rgba{85, 0, 170, 255}}},
        {"dxt1 equal words are three-colour", PixelFormat::Dxt1, color_half(0x001F, 0x001F, ramp),
         {blue, blue, blue, Rgba{0, 0, 0, 0}}},
        {"dxt1 three colours", PixelFormat::Dxt1, color_half(0x001F, 0xF800, ramp),
         {blue, red, Rgba{127, 0, 127, 255}, Rgba{0, 0, 0, 0}}},
        {"dxt3 never three-colour", PixelFormat::Dxt3, concat(opaque_alpha, color_half(0x001F, 0xF800, ramp)),
         {blue, red, Rgba{85, 0, 170, 255}, Rgba{170, 0, 85, 255}}},
        {"dxt5 never three-colour", PixelFormat::Dxt5, concat(interpolated_255, color_half(0x001F, 0xF800, ramp)),
         {blue, red, Rgba{85, 0, 170, 255}, Rgba{170, 0, 85, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto img = decode_ok(c.format, c.block, 4, 4);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel_at(img, 4, x, y), c.row[x]) << x << "," << y;
    }
}

// With a0 greater than a1, indices 2 to 7 are six interpolated values. Otherwise there are only
// four, and indices 6 and 7 mean 0 and 255; equal endpoints belong to this second mode. Divisions
// truncate: for 255 and 0, index 2 is 6 * 255 / 7 = 218.57, expected as 218.
TEST(DxtDecode, InterpolatedAlphaModes) {
    struct Case {
        int a0, a1;
        std::array<int, 8> values;
    };
    for (const Case& c : {Case{200, 200, {200, 200, 200, 200, 200, 200, 0, 255}},
                          Case{10, 60, {10, 60, 20, 30, 40, 50, 0, 255}},
                          Case{255, 0, {255, 0, 218, 182, 145, 109, 72, 36}}}) {
        // Pixel k takes index k % 8: the 48-bit field 0, 1, ..., 7, 0, 1, ...
        std::uint64_t bits = 0;
        for (int k = 0; k < 16; ++k) bits |= std::uint64_t(k % 8) << (3 * k);
        Bytes half = bytes_of({c.a0, c.a1});
        // The 48 index bits follow the two endpoints as six bytes, lowest first, which completes
        // the 8-byte half.
        for (int i = 0; i < 6; ++i) half.push_back(std::byte(bits >> (8 * i)));
        const auto values = block::decode_interpolated_alpha(half);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(values[k], c.values[k % 8]) << c.a0 << " " << c.a1 << " k=" << k;

        // The same half as DXT5 alpha and as both BC5 channels.
        const auto dxt5 = decode_ok(PixelFormat::Dxt5, concat(half, color_half(0, 0, 0)), 4, 4);
        const auto bc5 = decode_ok(PixelFormat::Bc5, concat(half, half), 4, 4);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(pixel_at(dxt5, 4, k % 4, k / 4)[3], c.values[k % 8]);
            // BC5 stores only two channels, so blue must come out as 0 and alpha as 255.
            EXPECT_EQ(pixel_at(bc5, 4, k % 4, k / 4), (Rgba{c.values[k % 8], c.values[k % 8], 0, 255}));
        }
    }
}

// Each alpha byte holds two pixels, the low nibble first, and a nibble n expands to n * 17. The
// last byte, 0xF0, therefore gives pixel 15 at (3, 3) the value 255.
TEST(DxtDecode, ExplicitAlphaNibbles) {
    const Bytes alpha = bytes_of({0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0});
    const auto img = decode_ok(PixelFormat::Dxt3, concat(alpha, color_half(0xF800, 0xF800, 0)), 4, 4);
    EXPECT_EQ(pixel_at(img, 4, 0, 0), (Rgba{255, 0, 0, 255}));  // low nibble 15
    EXPECT_EQ(pixel_at(img, 4, 1, 0)[3], 17);                    // high nibble 1
    EXPECT_EQ(pixel_at(img, 4, 2, 0)[3], 0);
    EXPECT_EQ(pixel_at(img, 4, 3, 3)[3], 255);
}

TEST(DxtDecode, EdgeBlocksAreCroppedAndShortPayloadsStopAtTheFirstIncompleteBlock) {
    // 5x3: two blocks; the second one's red pixels land only in column 4.
    const auto img = decode_ok(PixelFormat::Dxt1, concat(color_half(0x001F, 0x001F, 0), color_half(0xF800, 0xF800, 0)), 5, 3);
    ASSERT_EQ(img.size(), 5u * 3 * 4);
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel_at(img, 5, x, y), (Rgba{0, 0, 255, 255}));
        EXPECT_EQ(pixel_at(img, 5, 4, y), (Rgba{255, 0, 0, 255}));
    }

    // 4x8 with 12 bytes: the first block decodes, the rest stays transparent black.
    Bytes short_payload = color_half(0xF800, 0xF800, 0);
    // The four extra bytes are half a block. They are not zero, so decoding them by mistake would
    // be likely to show.
    short_payload.resize(12, std::byte{0x55});
    const auto partial = decode_ok(PixelFormat::Dxt1, short_payload, 4, 8);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(pixel_at(partial, 4, x, y), (y < 4 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0}));

    // 9x5: three blocks per row; the payload ends after the first block of the second row.
    Bytes four_blocks;
    for (int i = 0; i < 4; ++i) four_blocks = concat(four_blocks, color_half(0x07E0, 0x07E0, 0));
    // 36 bytes are four whole blocks and half of a fifth, where 9x5 needs six. Row 3 is the last
    // row of the complete first block row; row 4 belongs to the second, of which only columns 0 to
    // 3 are covered.
    four_blocks.resize(36, std::byte{0x55});
    const auto cut = decode_ok(PixelFormat::Dxt1, four_blocks, 9, 5);
    ASSERT_EQ(cut.size(), 9u * 5 * 4);
    for (std::uint32_t x = 0; x < 9; ++x) {
        EXPECT_EQ(pixel_at(cut, 9, x, 3), (Rgba{0, 255, 0, 255})) << x;
        EXPECT_EQ(pixel_at(cut, 9, x, 4), (x < 4 ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 0, 0})) << x;
    }

    // A zero dimension is a success with no pixels, not an error, even though the payload is
    // empty.
    EXPECT_TRUE(decode_ok(PixelFormat::Dxt5, {}, 0, 7).empty());
}

TEST(DxtCodec, NonBlockFormatsFail) {
    // Payload and pixels are large enough for a 4x4 surface, so the format is the only reason to
    // refuse.
    for (PixelFormat f : {PixelFormat::Argb8888, PixelFormat::Unspecified, PixelFormat::A8}) {
        const auto n = static_cast<unsigned>(f);
        auto d = dxt_decode(f, Bytes(16), 4, 4);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().code, ErrorCode::NotSupported);
        EXPECT_EQ(d.error().message, fmt::format("BLP DXT decode: pixel format {} is not a block format", n));
        auto e = dxt_encode(f, solid(4, 4, {1, 2, 3, 4}), 4, 4);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().code, ErrorCode::NotSupported);
        EXPECT_EQ(e.error().message, fmt::format("BLP DXT encode: pixel format {} is not a block format", n));
    }
}

TEST(DxtEncode, PunchThroughBlocks) {
    // Fully transparent: the fixed all-index-3 block.
    EXPECT_EQ(encode_ok(PixelFormat::Dxt1, solid(4, 4, {9, 9, 9, 0}), 4, 4),
              bytes_of({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    // One colour with a transparent pixel: color0 == color1, index 0 for the opaque pixels.
    auto px = solid(4, 4, {200, 100, 50, 255});
    // Lowers the alpha of pixel 5, at (1, 1), to 127, which already counts as transparent. Its
    // index 3 sits in bits 2 and 3 of the second index byte, hence the 0x0C below.
    px[4 * 5 + 3] = 127;
    const Bytes block = encode_ok(PixelFormat::Dxt1, px, 4, 4);
    // Channels are truncated to 5, 6 and 5 bits: 25, 25 and 6. Decoding repeats the high bits in
    // the low ones, which gives 206, 101 and 49.
    const std::uint16_t word = ((200 >> 3) << 11) | ((100 >> 2) << 5) | (50 >> 3);
    EXPECT_EQ(block, bytes_of({word & 0xFF, word >> 8, word & 0xFF, word >> 8, 0x00, 0x0C, 0x00, 0x00}));
    const auto img = decode_ok(PixelFormat::Dxt1, block, 4, 4);
    EXPECT_EQ(pixel_at(img, 4, 1, 1), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(img, 4, 0, 0), (Rgba{206, 101, 49, 255}));

    // Two colours and their midpoint: min corner to index 0, max corner to 1, the middle to 2.
    std::vector<std::uint8_t> three;
    for (int k = 0; k < 16; ++k) {
        // The columns hold black, 248, 124 and a transparent pixel. 248 packs to 31, 62, 31, the
        // word 0xFFDF. The smaller word has to come first to select the three-colour mode, and
        // 0xE4 is the index row 0, 1, 2, 3.
        const int v = k % 4 == 0 ? 0 : k % 4 == 1 ? 248 : k % 4 == 2 ? 124 : 0;
        const int a = k % 4 == 3 ? 0 : 255;
        for (int c : {v, v, v, a}) three.push_back(static_cast<std::uint8_t>(c));
    }
    const Bytes b3 = encode_ok(PixelFormat::Dxt1, three, 4, 4);
    EXPECT_EQ(b3, bytes_of({0x00, 0x00, 0xDF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4}));
}

TEST(DxtEncode, ExplicitAlphaQuantisation) {
    std::vector<std::uint8_t> px = solid(4, 4, {0, 0, 0, 255});
    // Alpha is rounded to the nearest multiple of 17. 8 and 9 lie on either side of the halfway
    // point 8.5, and 25 is just below 25.5, so it still rounds down to 1.
    const int alphas[4] = {8, 9, 255, 25};
    for (int k = 0; k < 4; ++k) px[4 * k + 3] = static_cast<std::uint8_t>(alphas[k]);
    const Bytes block = encode_ok(PixelFormat::Dxt3, px, 4, 4);
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(block[0], std::byte{0x10});  // 8 -> 0, 9 -> 1
    EXPECT_EQ(block[1], std::byte{0x1F});  // 255 -> 15, 25 -> 1
    EXPECT_EQ(block[2], std::byte{0xFF});
}

TEST(DxtEncode, OneByOneImageIsOneBlockOfCopies) {
    for (PixelFormat f : {PixelFormat::Dxt1, PixelFormat::Dxt3, PixelFormat::Dxt5, PixelFormat::Bc5}) {
        const auto px = solid(1, 1, {255, 0, 0, 255});
        // Padding a 1x1 image repeats its single pixel, so the block must match that of a solid
        // 4x4 image.
        EXPECT_EQ(encode_ok(f, px, 1, 1), encode_ok(f, solid(4, 4, {255, 0, 0, 255}), 4, 4));
        EXPECT_EQ(encode_ok(f, px, 1, 1).size(), block_bytes(f));
    }
}

TEST(DxtEncode, GatherRepeatsTheLastColumnAndRow) {
    std::vector<std::uint8_t> px(5 * 3 * 4);
    // All 60 bytes differ, so a pixel taken from the wrong place cannot match by chance.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i);
    const auto block = block::gather_block(px, 5, 3, 1, 0);
    auto expect = [&](int k, int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, px.data() + (y * 5 + x) * 4, 4);
        EXPECT_EQ(block[k], v) << k;
    };
    // Block (1, 0) starts at column 4, the last one of the image, so all four of its columns
    // repeat it. Rows stop at 2, and the fourth block row repeats that one.
    for (int k = 0; k < 16; ++k) expect(k, 4, std::min(k / 4, 2));
}

TEST(DxtCodec, EncodingDecodesCloseToTheSource) {
    // A smooth gradient with an alpha ramp through each block format.
    const std::uint32_t w = 37, h = 21;
    std::vector<std::uint8_t> px;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c : {int(x * 6), int(y * 11), int((x + y) * 4), int(255 - y * 12)})
                px.push_back(static_cast<std::uint8_t>(c));
    struct Case {
        PixelFormat format;
        int channels;  // compared channels from r on
        double max_error;
    };
    for (const Case& c : {Case{PixelFormat::Dxt3, 4, 12}, Case{PixelFormat::Dxt5, 4, 8}, Case{PixelFormat::Bc5, 2, 3}}) {
        const Bytes payload = encode_ok(c.format, px, w, h);
        // 37x21 rounds up to 10 by 6 blocks.
        EXPECT_EQ(payload.size(), 10u * 6 * block_bytes(c.format));
        const auto back = decode_ok(c.format, payload, w, h);
        ASSERT_EQ(back.size(), px.size());
        double sum = 0;
        for (std::size_t i = 0; i < px.size(); ++i)
            if (static_cast<int>(i % 4) < c.channels) sum += std::abs(int(px[i]) - int(back[i]));
        // The limit applies to the mean absolute error per compared channel, so single pixels may
        // be further off. BC5 is compared in red and green only, the channels it stores.
        EXPECT_LT(sum / (px.size() / 4 * c.channels), c.max_error) << static_cast<int>(c.format);
    }
}

TEST(DxtEncode, RefusesPixelSpansShorterThanTheSurface) {
    // A 2x2 image has 16 bytes where a 4x4 surface needs 64.
    auto r = dxt_encode(PixelFormat::Dxt1, solid(2, 2, {0, 0, 0, 0}), 4, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
}
