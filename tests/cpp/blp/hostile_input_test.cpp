// Files met in the wild are truncated, damaged or hostile: their sizes and
// offsets must never make a read or a decode run past its bytes or ask for
// memory the bytes cannot justify.

#include <gtest/gtest.h>

#include <random>

#include "formats/blp/blp.hpp"
#include "formats/blp/block_codec.hpp"
#include "tests/support/blp_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats::blp;
using formats::blp::test::BlpFile;
using formats::blp::test::filled;

namespace {

struct Encoding {
    const char* name;
    std::uint8_t color_encoding, preferred_format, alpha_depth;
};

constexpr Encoding encodings[] = {
    {"palettized0", 1, 8, 0}, {"palettized1", 1, 8, 1}, {"palettized4", 1, 8, 4}, {"palettized8", 1, 8, 8},
    {"dxt1", 2, 0, 1},        {"dxt3", 2, 1, 4},        {"dxt5", 2, 7, 8},        {"bc5", 2, 11, 8},
    {"bgra", 3, 2, 8},        {"bgra_alt", 4, 2, 8},
};

BlpFile file_with(const Encoding& e, std::uint32_t w, std::uint32_t h) {
    BlpFile f;
    f.color_encoding = e.color_encoding;
    f.preferred_format = e.preferred_format;
    f.alpha_depth = e.alpha_depth;
    f.width = w;
    f.height = h;
    return f;
}

}  // namespace

TEST(BlpHostile, HugeDimensionsFailInsteadOfAllocating) {
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        for (std::uint32_t side : {65535u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            BlpFile f = file_with(e, side, side);
            f.append_level(0, filled(16, 0x5A)).append_level(5, filled(16, 0x5A));
            const Bytes file = f.bytes();
            ASSERT_LT(file.size(), 1300u);
            BLP blp;
            ASSERT_TRUE(blp.read(file));
            EXPECT_FALSE(blp.validate().issues().empty());
            for (std::uint32_t level : {0u, 5u}) {
                auto r = blp.decode(level);
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated);
                const std::uint32_t w = blp.mip_width(level), h = blp.mip_height(level);
                EXPECT_EQ(r.error().message,
                          fmt::format("BLP mip {}: 16 payload bytes cannot cover a {}x{} surface; refusing to allocate it",
                                      level, w, h));
            }
            auto out = blp.write();
            ASSERT_TRUE(out);
            EXPECT_EQ(*out, file);
        }
    }
}

TEST(BlpHostile, ShortTailLevelsOfPlausibleSizeStillDecode) {
    // A 256x256 level with one block decodes its first block and leaves the rest transparent.
    BlpFile f = file_with(encodings[4], 256, 256);
    const Bytes block = formats::blp::test::bytes_of({0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0});
    BLP blp;
    ASSERT_TRUE(blp.read(f.append_level(0, block).bytes()));
    auto img = blp.decode();
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->pixels.size(), 256u * 256 * 4);
    EXPECT_EQ(img->pixels[0], 255);
    EXPECT_EQ(img->pixels[4 * 4 + 3], 0);
}

TEST(BlpHostile, LevelDecodersRefuseSurfacesTheirPayloadCannotJustify) {
    auto r = dxt_decode(PixelFormat::Dxt1, Bytes(8), 0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ChunkTruncated);
    EXPECT_TRUE(surface_bytes(0, 512, 512));
    EXPECT_FALSE(surface_bytes(0, 513, 512));
    EXPECT_TRUE(surface_bytes(1 << 20, 4096, 4096));  // a full 4096x4096 DXT1 level
}

TEST(BlpHostile, ShortPayloadsNeverReadPastTheirLevel) {
    // Each level is its own exactly sized allocation, so the sanitizers catch
    // any read past it; every prefix of every encoding's level decodes.
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        for (std::size_t n = 1; n <= 80; ++n) {
            BlpFile f = file_with(e, 7, 5);
            Bytes payload(n);
            for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::byte>(i * 37 + 11);
            BLP blp;
            ASSERT_TRUE(blp.read(f.append_level(0, payload).bytes()));
            auto img = blp.decode();
            ASSERT_TRUE(img) << img.error().message;
            ASSERT_EQ(img->pixels.size(), 7u * 5 * 4);
        }
    }
}

TEST(BlpHostile, FuzzedFilesFailCleanlyOrRoundTripExactly) {
    // Deterministic mutations of valid files of every encoding. Whatever reads
    // must validate, decode each level (or fail with an error value) and
    // write the very bytes it was read from.
    std::mt19937 rng(20261216);
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
    int reads = 0;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        const auto& e = encodings[iteration % std::size(encodings)];
        BlpFile f = file_with(e, 16, 8);
        const std::size_t level0 = e.color_encoding == 1 ? 128 + 128 * e.alpha_depth / 8
                                   : e.color_encoding == 2 ? 8 * block_bytes(static_cast<PixelFormat>(e.preferred_format))
                                                           : 512;
        f.append_level(0, filled(level0, 0x3C));
        for (std::uint32_t level = 1; level < 5; ++level) f.append_level(level, filled(level0 >> (2 * level) | 1, 0xA5));
        Bytes file = f.bytes();

        const std::uint32_t mutations = 1 + pick(6);
        for (std::uint32_t m = 0; m < mutations; ++m) {
            const std::uint32_t kind = pick(6);
            if (kind == 0 && !file.empty()) {
                file[pick(static_cast<std::uint32_t>(file.size()))] = static_cast<std::byte>(pick(256));
            } else if (kind == 1) {
                file[8 + pick(4)] = static_cast<std::byte>(pick(14));  // encoding, depth, format, mip byte
            } else if (kind == 2) {
                // A table entry or a dimension set to a boundary or random value.
                const std::uint32_t values[] = {0, 1, 3, 4, 5, 1171, 1172, static_cast<std::uint32_t>(file.size()),
                                                static_cast<std::uint32_t>(file.size()) - 1, 0xFFFFFFFFu,
                                                0x80000000u, static_cast<std::uint32_t>(rng())};
                const std::uint32_t v = values[pick(std::size(values))];
                const std::uint32_t field = 3 + pick(34);  // width, height, offsets, sizes
                std::memcpy(file.data() + 4 * field, &v, 4);
            } else if (kind == 3) {
                file.resize(pick(static_cast<std::uint32_t>(file.size()) + 1));
            } else if (kind == 4) {
                file.resize(file.size() + pick(64), static_cast<std::byte>(pick(256)));
            } else {
                // Small plausible sizes keep the decoders busy with real work.
                const std::uint32_t side = 1 + pick(64);
                std::memcpy(file.data() + 12 + 4 * pick(2), &side, 4);
            }
        }
        if (file.size() < 1172 && pick(4) != 0) file.resize(1172);

        BLP blp;
        if (!blp.read(file)) continue;
        ++reads;
        (void)blp.validate();
        for (std::uint32_t level = 0; level < blp.mip_count(); ++level) {
            auto img = blp.decode(level);
            if (img) {
                ASSERT_EQ(img->pixels.size(), std::size_t{img->width} * img->height * 4);
            }
        }
        auto out = blp.write();
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_EQ(*out, file) << "iteration " << iteration;
    }
    EXPECT_GT(reads, 1000);
}
