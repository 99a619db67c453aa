/*
 * Pins down the results of turning RGBA pixels into a 256-entry palette, index bytes and a packed
 * alpha plane. The palette tests run from exact colours to the point where two must share an
 * entry, the lookup test fixes how ties are broken, and the last two tests cover the plane that
 * follows the indices. Most expectations are exact bytes, so a change in rounding, tie-breaking or
 * bit order shows up here.
 */
#include <gtest/gtest.h>

#include <set>

#include "formats/blp/palette.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::formats::blp;

namespace {

using Rgba = std::array<int, 4>;

std::vector<std::uint8_t> pixels_of(std::initializer_list<Rgba> list) {
    std::vector<std::uint8_t> out;
    for (const auto& p : list)
        for (int c : p) out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

bool is_zero(const common::CImVector& e) { return e.r == 0 && e.g == 0 && e.b == 0 && e.a == 0; }

}  // namespace

TEST(BuildPalette, ExactColoursInFirstSeenOrderIgnoringAlpha) {
    const Palette one = build_palette(pixels_of({{10, 20, 30, 0}}));
    // CImVector lists blue first, so the RGB pixel 10, 20, 30 appears as 30, 20, 10. Its fourth
    // byte stays 0 whatever alpha the pixel had.
    EXPECT_EQ(one[0], (common::CImVector{30, 20, 10, 0}));
    for (int i = 1; i < 256; ++i) EXPECT_TRUE(is_zero(one[i])) << i;

    // The first and third pixels differ in alpha alone and share entry 0, which is why 9, 9, 9
    // lands in entry 2 and entry 3 stays empty.
    const Palette three = build_palette(pixels_of({{5, 6, 7, 255}, {1, 2, 3, 0}, {5, 6, 7, 0}, {9, 9, 9, 9}}));
    EXPECT_EQ(three[0], (common::CImVector{7, 6, 5, 0}));
    EXPECT_EQ(three[1], (common::CImVector{3, 2, 1, 0}));
    EXPECT_EQ(three[2], (common::CImVector{9, 9, 9, 0}));
    EXPECT_TRUE(is_zero(three[3]));

    // Three bytes are less than one RGBA pixel, so no colour is found and the palette stays zero.
    std::vector<std::uint8_t> tiny = {1, 2, 3};
    for (const auto& e : build_palette(tiny)) EXPECT_TRUE(is_zero(e));
    // Trailing bytes beyond whole pixels are ignored.
    auto with_tail = pixels_of({{10, 20, 30, 0}});
    with_tail.push_back(99);
    EXPECT_EQ(build_palette(with_tail), one);
}

TEST(BuildPalette, ExactlyTwoHundredFiftySixColoursStayExactOneMoreIsCut) {
    std::vector<std::uint8_t> px;
    // Red equals i, so the 256 colours are distinct and exactly fill the palette.
    for (int i = 0; i < 256; ++i)
        for (int c : {i, 255 - i, (i * 7) & 255, 255}) px.push_back(static_cast<std::uint8_t>(c));
    const Palette exact = build_palette(px);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(exact[i], (common::CImVector{static_cast<std::uint8_t>((i * 7) & 255),
                                               static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i), 0}));

    // Colour number 257: the input with red 1 is (1, 254, 7), so (1, 1, 1) is new.
    for (int c : {1, 1, 1, 255}) px.push_back(static_cast<std::uint8_t>(c));
    const Palette cut = build_palette(px);
    EXPECT_EQ(cut, build_palette(px));  // deterministic
    EXPECT_NE(cut, exact);
    // 257 colours in 256 boxes: one box averages two colours, every other entry is an input colour.
    std::set<std::uint32_t> inputs;
    // Packs both sides as red, green, blue, so input bytes and palette entries compare equal
    // despite their different channel order.
    for (std::size_t i = 0; i < px.size(); i += 4) inputs.insert((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
    int averaged = 0;
    std::set<std::uint32_t> seen;
    for (const auto& e : cut) {
        EXPECT_EQ(e.a, 0);
        const std::uint32_t key = (e.r << 16) | (e.g << 8) | e.b;
        seen.insert(key);
        if (!inputs.count(key)) ++averaged;
    }
    EXPECT_EQ(seen.size(), 256u);
    // At most one rather than exactly one, because the truncated mean of two colours may happen to
    // equal an input colour.
    EXPECT_LE(averaged, 1);
}

TEST(BuildPalette, MeansAreWeightedByPixelCountAndTruncated) {
    // 256 far-apart colours plus two near-black ones: the cut leaves the two
    // blacks sharing the one box whose range stays smallest.
    std::vector<std::uint8_t> px;
    auto add = [&](int r, int g, int b, int times) {
        for (int t = 0; t < times; ++t)
            for (int c : {r, g, b, 255}) px.push_back(static_cast<std::uint8_t>(c));
    };
    // 255 distinct colours with red from 1 to 255. The two near-blacks below bring the total to
    // 257, one more than the palette holds.
    for (int i = 1; i < 256; ++i) add(i, (i * 37) & 255, 255 - i, 1);
    add(0, 0, 0, 1);
    // Three pixels against one give a mean blue of 0.75, which truncates to 0; rounding would give
    // 1 and leave no black entry for that box.
    add(0, 0, 1, 3);
    const Palette p = build_palette(px);
    bool found = false;
    for (const auto& e : p) found |= (e.r == 0 && e.g == 0 && e.b == 0);  // (0*1 + 1*3) / 4 = 0
    EXPECT_TRUE(found);
}

TEST(NearestPaletteIndex, LowestIndexWinsTiesAndEmptyEntriesAreBlack) {
    Palette p{};
    p[0] = {0, 0, 200, 0};    // r 200
    p[1] = {0, 200, 0, 0};    // g 200
    p[5] = {0, 0, 100, 0};    // r 100
    p[9] = {0, 0, 100, 0};    // the same colour again
    // Entry 5 is off by 100 in green alone, while entries 0 and 1 and black are off by 100 in two
    // channels.
    EXPECT_EQ(nearest_palette_index(p, 100, 100, 0), 5);  // 5 and 9 tie: the lower index
    EXPECT_EQ(nearest_palette_index(p, 110, 0, 0), 5);
    EXPECT_EQ(nearest_palette_index(p, 5, 5, 5), 2);       // the first unfilled entry is black
    // Red 150 is 50 away from both 200 and 100.
    EXPECT_EQ(nearest_palette_index(p, 150, 0, 0), 0);     // ties between 0 (r 200) and 5 (r 100): lower index
}

TEST(Palettize, IndicesAndAlphaPlanes) {
    const auto px = pixels_of({{10, 20, 30, 0}, {40, 50, 60, 127}, {40, 50, 60, 128}, {10, 20, 30, 200}});
    const Palette p = build_palette(px);
    struct Case {
        std::uint8_t depth;
        std::vector<int> plane;
    };
    // Samples are packed from the low bits up. For alphas 0, 127, 128, 200, one bit per pixel
    // gives 0, 0, 1, 1, or 0b1100; four bits give 0, 7, 8, 12, stored as 0x70 and 0xC8.
    for (const Case& c : {Case{0, {}}, Case{1, {0b1100}}, Case{4, {0x70, 0xC8}}, Case{8, {0, 127, 128, 200}}}) {
        const Bytes payload = palettize(c.depth, px, p, 2, 2);
        ASSERT_EQ(payload.size(), 4 + c.plane.size()) << int(c.depth);
        EXPECT_EQ(payload[0], std::byte{0});
        EXPECT_EQ(payload[1], std::byte{1});
        EXPECT_EQ(payload[2], std::byte{1});
        EXPECT_EQ(payload[3], std::byte{0});
        for (std::size_t i = 0; i < c.plane.size(); ++i)
            EXPECT_EQ(std::to_integer<int>(payload[4 + i]), c.plane[i]) << int(c.depth) << " " << i;
    }
    EXPECT_TRUE(palettize(8, {}, p, 0, 5).empty());
}

TEST(AlphaSamples, ReadBackWhatWasStoredAndZeroPastThePlane) {
    struct Case {
        std::uint8_t depth;
        int stored, read;
    };
    // Four-bit samples are rounded to 0..15 and read back times 17: 200 becomes 12 and reads 204,
    // 8 falls to 0, and 9 rises to 1 and reads 17.
    for (const Case& c : {Case{1, 127, 0}, Case{1, 128, 255}, Case{4, 200, 204}, Case{4, 8, 0}, Case{4, 9, 17},
                          Case{4, 255, 255}, Case{8, 77, 77}}) {
        // Covers both nibbles of a byte, the first and last bit, and at depth 8 the last byte of
        // the plane.
        for (std::uint64_t i : {0u, 1u, 6u, 7u}) {
            Bytes plane(8);
            store_alpha_sample(plane, c.depth, i, static_cast<std::uint8_t>(c.stored));
            EXPECT_EQ(read_alpha_sample(plane, c.depth, i), c.read) << int(c.depth) << " " << c.stored << " " << i;
            // With depth set but no plane bytes, the sample reads as transparent instead of
            // running past the span.
            EXPECT_EQ(read_alpha_sample(ByteSpan(plane).first(0), c.depth, i), 0);
        }
    }
    // No alpha plane means opaque, and a depth without a known layout, such as 3, is treated the
    // same way.
    EXPECT_EQ(read_alpha_sample({}, 0, 5), 255);
    EXPECT_EQ(read_alpha_sample({}, 3, 5), 255);
}
