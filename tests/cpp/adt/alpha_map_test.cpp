// The alpha-map codec: decoding of each stored form with its tolerance of
// short, long and malformed input, the 63x63 repair, the pinned encodings of
// the compressed and 4-bit forms, and round trips over many maps.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "formats/adt/alpha_map.hpp"

namespace vostrel::formats::adt {
namespace {

using Map = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

Bytes repeat(const Bytes& unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// A map whose first texels are `head` and the rest `rest`.
Map map_of(const Map& head, std::uint8_t rest = 0) {
    Map m(alpha_map_texels, rest);
    std::copy(head.begin(), head.end(), m.begin());
    return m;
}

Bytes encoded(AlphaFormat format, const Map& map, bool compressed) {
    Bytes out;
    encode_alpha_map(format, map, compressed, out);
    return out;
}

constexpr auto lowres = AlphaFormat::lowres_4bit;
constexpr auto highres = AlphaFormat::highres_8bit;

TEST(AlphaMapDecode, EveryFormTakesWhatItCanAndZeroesTheRest) {
    Bytes eight_bit(5000);
    for (std::size_t i = 0; i < eight_bit.size(); ++i) eight_bit[i] = static_cast<std::byte>(i * 7);
    Map first_4096(alpha_map_texels);
    for (std::size_t i = 0; i < first_4096.size(); ++i) first_4096[i] = static_cast<std::uint8_t>(i * 7);
    Map copy_across_rows(130, 0);
    for (std::size_t i = 0; i < 127; ++i) copy_across_rows[i] = static_cast<std::uint8_t>(i + 1);
    copy_across_rows[127] = copy_across_rows[128] = copy_across_rows[129] = 9;
    Bytes copy_run = bytes({0x7F});
    for (int i = 1; i <= 127; ++i) copy_run.push_back(static_cast<std::byte>(i));
    copy_run.push_back(std::byte{0x83});
    copy_run.push_back(std::byte{9});

    struct Case {
        const char* name;
        AlphaFormat format;
        bool compressed;
        Bytes input;
        Map expected;
    };
    const std::vector<Case> cases{
        {"fill run", lowres, true, bytes({0x85, 0x10}), map_of({16, 16, 16, 16, 16})},
        {"fill run without its value", highres, true, bytes({0x83}), map_of({})},
        {"empty, compressed", lowres, true, {}, map_of({})},
        {"empty, 8-bit", highres, false, {}, map_of({})},
        {"empty, 4-bit", lowres, false, {}, map_of({})},
        {"copy run cut short", highres, true, bytes({0x05, 0xAA, 0xBB}), map_of({0xAA, 0xBB})},
        {"65 full fill runs", highres, true, repeat(bytes({0xC0, 0x11}), 65), map_of({}, 0x11)},
        {"runs cross rows", lowres, true, copy_run, map_of(copy_across_rows)},
        {"count 0 still takes a fill value", highres, true, bytes({0x80, 0x55, 0x02, 0x01, 0x02, 0x00, 0x81, 0x07}),
         map_of({1, 2, 7})},
        {"low nibble first", lowres, false, bytes({0xF1, 0x80}), map_of({17, 255, 0, 136})},
        {"4-bit past 2048 bytes", lowres, false, repeat(bytes({0xFF}), 3000), map_of({}, 255)},
        {"8-bit of 5000 bytes", highres, false, eight_bit, first_4096},
        {"8-bit short", highres, false, bytes({1, 2, 3}), map_of({1, 2, 3})},
    };
    for (const Case& c : cases) {
        const Map got = decode_alpha_map(c.format, c.input, c.compressed, false);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Column 63 takes column 62 first, then row 63 takes row 62: texel (63, 63)
// ends as (62, 62).
TEST(AlphaMapDecode, RepairCopiesColumnThenRow) {
    Bytes input(alpha_map_texels, std::byte{0});
    for (std::size_t r = 0; r < 62; ++r) input[r * 64 + 62] = std::byte{7};
    for (std::size_t c = 0; c < 64; ++c) input[62 * 64 + c] = std::byte{9};
    input[62 * 64 + 63] = std::byte{1};
    const Map map = decode_alpha_map(highres, input, false, true);
    for (std::size_t r = 0; r < 62; ++r) EXPECT_EQ(map[r * 64 + 63], 7) << r;
    for (std::size_t c = 0; c < 64; ++c) {
        EXPECT_EQ(map[62 * 64 + c], 9) << c;
        EXPECT_EQ(map[63 * 64 + c], 9) << c;
    }
    // Every form is repaired, the compressed one included.
    const Bytes row = bytes({0xBE, 0x05, 0x01, 0x09});  // 62 texels of 5, then a 9
    EXPECT_EQ(decode_alpha_map(lowres, row, true, false)[63], 0);
    const Map packed = decode_alpha_map(lowres, row, true, true);
    EXPECT_EQ(packed[62], 9);
    EXPECT_EQ(packed[63], 9);
}

// The encodings the clients' compressor gives, row by row. The other rows
// of each map are zero, one full fill run each.
TEST(AlphaMapEncode, CompressedRowsArePinned) {
    Map ramp(64), plateau(64, 0x50), dip(64), pairs(64, 5);
    for (std::size_t i = 0; i < 64; ++i) ramp[i] = static_cast<std::uint8_t>(i);
    plateau[61] = 1, plateau[62] = 2, plateau[63] = 3;
    for (std::size_t i = 0; i < 60; ++i) dip[i] = static_cast<std::uint8_t>(i);
    dip[60] = dip[61] = dip[62] = 200, dip[63] = 7;
    pairs[0] = pairs[1] = 4;
    Bytes ramp_code = bytes({0x40});
    for (int i = 0; i < 64; ++i) ramp_code.push_back(static_cast<std::byte>(i));
    Bytes dip_code = bytes({0x3C});
    for (int i = 0; i < 60; ++i) dip_code.push_back(static_cast<std::byte>(i));
    for (const int b : {0x83, 0xC8, 0x01, 0x07}) dip_code.push_back(static_cast<std::byte>(b));

    struct Case {
        const char* name;
        Map row;
        Bytes code;
    };
    for (const Case& c : {Case{"ramp", ramp, ramp_code},
                          Case{"plateau", plateau, bytes({0xBD, 0x50, 0x03, 0x01, 0x02, 0x03})},
                          Case{"dip", dip, dip_code},
                          Case{"a pair before a fill run", pairs, bytes({0x02, 0x04, 0x04, 0xBE, 0x05})}}) {
        Bytes expected = c.code;
        for (int r = 1; r < 64; ++r) expected.insert(expected.end(), {std::byte{0xC0}, std::byte{0x00}});
        EXPECT_EQ(encoded(lowres, map_of(c.row), true), expected) << c.name;
        EXPECT_EQ(decode_alpha_map(highres, expected, true, false), map_of(c.row)) << c.name;
    }
    EXPECT_EQ(encoded(highres, Map(alpha_map_texels, 0xFF), true), repeat(bytes({0xC0, 0xFF}), 64));
}

// Each texel keeps its high nibble, truncated; the first texel of a pair
// goes to the low nibble.
TEST(AlphaMapEncode, FourBitKeepsHighNibbles) {
    const Bytes out = encoded(lowres, map_of({255, 136, 15, 16, 0x7F, 0x80}), false);
    ASSERT_EQ(out.size(), 2048u);
    EXPECT_EQ(out[0], std::byte{0x8F});
    EXPECT_EQ(out[1], std::byte{0x10});
    EXPECT_EQ(out[2], std::byte{0x87});
    EXPECT_EQ(out[3], std::byte{0x00});
}

// Maps of another size than 4096: the 8-bit form appends them as they are;
// the others encode them as 4096 texels, reading past the end as zero.
TEST(AlphaMapEncode, MapsOfAnotherSizeKeepTheFixedShape) {
    const Map short_map{1, 2, 3};
    const Map long_map(5000, 0x33);
    EXPECT_EQ(encoded(highres, short_map, false), bytes({1, 2, 3}));
    EXPECT_EQ(encoded(highres, long_map, false).size(), 5000u);
    for (const bool compressed : {false, true}) {
        EXPECT_EQ(encoded(lowres, short_map, compressed), encoded(lowres, map_of(short_map), compressed));
        EXPECT_EQ(encoded(lowres, long_map, compressed), encoded(lowres, Map(alpha_map_texels, 0x33), compressed));
        EXPECT_EQ(encoded(lowres, Map{}, compressed), encoded(lowres, map_of({}), compressed));
    }
    // Encoding appends.
    Bytes out = bytes({0xEE});
    encode_alpha_map(lowres, map_of({}), true, out);
    EXPECT_EQ(out.size(), 1u + 128u);
    EXPECT_EQ(out[0], std::byte{0xEE});
}

// Maps made of runs of every length, some crossing rows.
Map random_map(std::mt19937& rng) {
    Map m;
    while (m.size() < alpha_map_texels) {
        const std::size_t run = 1 + rng() % (rng() % 4 == 0 ? 140 : 5);
        const auto value = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
        m.insert(m.end(), run, value);
    }
    m.resize(alpha_map_texels);
    return m;
}

// Walks a compressed stream and checks its shape: no run crosses a row, fill
// runs hold 3 to 64 texels, copy runs 1 to 64, and the rows add up to 4096.
::testing::AssertionResult rows_stand_alone(const Bytes& code) {
    std::size_t texel = 0, at = 0;
    while (at < code.size()) {
        const auto control = std::to_integer<std::uint8_t>(code[at]);
        const std::size_t count = control & 0x7F;
        const bool fill = control & 0x80;
        if (count < (fill ? 3u : 1u) || count > 64)
            return ::testing::AssertionFailure() << "run of " << count << " at byte " << at;
        if (texel % 64 + count > 64) return ::testing::AssertionFailure() << "run crosses a row at texel " << texel;
        texel += count;
        at += fill ? 2 : 1 + count;
    }
    if (at != code.size() || texel != alpha_map_texels)
        return ::testing::AssertionFailure() << "stream ends at byte " << at << " of " << code.size() << ", texel "
                                             << texel;
    return ::testing::AssertionSuccess();
}

TEST(AlphaMapRoundTrip, EncodeThenDecodeOverManyMaps) {
    std::mt19937 rng(0xA1FA);
    for (int round = 0; round < 300; ++round) {
        const Map map = random_map(rng);
        const Bytes packed = encoded(lowres, map, true);
        ASSERT_TRUE(rows_stand_alone(packed)) << "round " << round;
        ASSERT_EQ(decode_alpha_map(lowres, packed, true, false), map) << "round " << round;
        ASSERT_EQ(decode_alpha_map(highres, encoded(highres, map, false), false, false), map) << "round " << round;

        // 4-bit: each texel v comes back as (v >> 4) * 17, which encodes to the same bytes.
        const Bytes nibbles = encoded(lowres, map, false);
        const Map back = decode_alpha_map(lowres, nibbles, false, false);
        for (std::size_t i = 0; i < map.size(); ++i)
            ASSERT_EQ(back[i], (map[i] >> 4) * 17) << "round " << round << " texel " << i;
        ASSERT_EQ(encoded(lowres, back, false), nibbles) << "round " << round;
    }
}

// Arbitrary bytes decode in every mode to a whole map, never more.
// The obvious encoder, texel by texel: at each texel not yet taken, a run
// of three or more equal texels (within the row) becomes a fill run, else
// the texel joins the copy run; the row's last texel closes a copy run.
Bytes reference_compressed(const Map& map) {
    Bytes out;
    auto put = [&](std::size_t v) { out.push_back(static_cast<std::byte>(v)); };
    for (std::size_t r = 0; r < 64; ++r) {
        const std::uint8_t* row = map.data() + r * 64;
        std::size_t pending = 64, i = 0;
        auto copy = [&](std::size_t from, std::size_t to) {
            put(to - from);
            for (std::size_t k = from; k < to; ++k) put(row[k]);
        };
        while (i < 64) {
            if (i == 63) {
                copy(pending == 64 ? i : pending, 64);
                break;
            }
            std::size_t run = 1;
            while (i + run < 64 && row[i + run] == row[i]) ++run;
            if (run >= 3) {
                if (pending != 64) copy(pending, i);
                pending = 64;
                put(0x80 | run);
                put(row[i]);
                i += run;
            } else {
                if (pending == 64) pending = i;
                ++i;
            }
        }
    }
    return out;
}

// The encoder finds its runs from bit masks, a word at a time: it is pinned
// to the obvious encoder over maps of every run structure, runs at the ends
// of rows and rows of one value included.
TEST(AlphaMapEncode, CompressedMatchesTheTexelByTexelEncoder) {
    std::mt19937 rng(0xA1FA);
    for (int trial = 0; trial < 3000; ++trial) {
        Map map(4096);
        const unsigned values = 1 + rng() % (trial % 3 == 0 ? 2 : trial % 3 == 1 ? 4 : 256);
        const unsigned stretch = 1 + rng() % 9;
        for (std::size_t t = 0; t < map.size();) {
            const std::uint8_t v = static_cast<std::uint8_t>(rng() % values * 61);
            for (std::size_t k = 0, n = 1 + rng() % stretch; k < n && t < map.size(); ++k) map[t++] = v;
        }
        Bytes fast;
        encode_alpha_map(AlphaFormat::highres_8bit, map, true, fast);
        const Bytes slow = reference_compressed(map);
        ASSERT_EQ(fast, slow) << "trial " << trial;
    }
}

// The compressed form decoded one texel at a time, as the format reads: the
// map, the bytes the runs took and whether they decided all 4096 texels.
struct Decoded {
    Map map;
    AlphaRuns runs;
};
Decoded reference_decoded(const Bytes& in) {
    Decoded d{Map(alpha_map_texels, 0), {}};
    std::size_t at = 0, texel = 0;
    while (at < in.size() && texel < alpha_map_texels) {
        const auto control = static_cast<std::uint8_t>(in[at]);
        const std::size_t count = control & 0x7F;
        if (control & 0x80) {
            if (at + 1 == in.size()) break;
            for (std::size_t k = 0; k < count && texel < alpha_map_texels; ++k)
                d.map[texel++] = static_cast<std::uint8_t>(in[at + 1]);
            at += 2;
        } else {
            ++at;
            for (std::size_t k = 0; k < count && texel < alpha_map_texels && at < in.size(); ++k)
                d.map[texel++] = static_cast<std::uint8_t>(in[at++]);
        }
    }
    d.runs = {at, texel == alpha_map_texels};
    return d;
}

// Streams of every kind of run, long ones (past 64 texels) and empty ones
// among them, cut at every length near the ends where the decoder stops
// writing and reading whole blocks: the map, the bytes taken and the
// verdict on the whole map are those of the texel-by-texel reading.
TEST(AlphaMapDecode, CompressedMatchesTheTexelByTexelDecoder) {
    std::mt19937 rng(7);
    // Run counts drawn from [first, first + span): any count, long runs
    // only, empty and tiny runs, runs of a row or less.
    struct Counts {
        unsigned first, span;
    };
    constexpr Counts kinds[] = {{0, 128}, {65, 63}, {0, 3}, {1, 64}};
    const auto stream = [&](int kind) {
        Bytes out;
        while (out.size() < 9000) {
            const auto count = static_cast<std::uint8_t>(kinds[kind].first + rng() % kinds[kind].span);
            const bool fill = rng() % 2 == 0;
            out.push_back(static_cast<std::byte>(fill ? 0x80 | count : count));
            for (std::size_t k = 0; k < (fill ? 1u : count); ++k) out.push_back(static_cast<std::byte>(rng()));
        }
        return out;
    };
    for (int kind = 0; kind < 4; ++kind)
        for (int trial = 0; trial < 12; ++trial) {
            const Bytes whole = stream(kind);
            const Decoded full = reference_decoded(whole);
            std::vector<std::size_t> cuts{0, 1, 2, 127, 128, 129, 130, 131, 257, 258, whole.size()};
            for (std::size_t back = 0; back < 140; ++back)
                if (full.runs.bytes >= back) cuts.push_back(full.runs.bytes - back);
            for (std::size_t k = 0; k < 20; ++k) cuts.push_back(rng() % (whole.size() + 1));
            for (const std::size_t cut : cuts) {
                const Bytes in(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
                const Decoded want = reference_decoded(in);
                AlphaRuns runs;
                const Map got = decode_alpha_map(highres, in, true, false, &runs);
                ASSERT_EQ(got, want.map) << "kind " << kind << " trial " << trial << " cut " << cut;
                ASSERT_EQ(runs.bytes, want.runs.bytes) << "kind " << kind << " trial " << trial << " cut " << cut;
                ASSERT_EQ(runs.whole, want.runs.whole) << "kind " << kind << " trial " << trial << " cut " << cut;
            }
        }
}

TEST(AlphaMapDecode, AnyBytesDecodeToAWholeMap) {
    std::mt19937 rng(99);
    for (int round = 0; round < 500; ++round) {
        Bytes junk(rng() % 6000);
        for (auto& b : junk) b = static_cast<std::byte>(rng());
        for (const AlphaFormat format : {lowres, highres})
            for (const bool compressed : {false, true})
                ASSERT_EQ(decode_alpha_map(format, junk, compressed, round % 2 == 0).size(), alpha_map_texels);
    }
}

}  // namespace
}  // namespace vostrel::formats::adt
