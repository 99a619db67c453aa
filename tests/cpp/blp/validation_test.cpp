/*
 * Pins down what validating a BLP texture reports, finding by finding: severity, path, wording and
 * order. Four of the six tests build the texture in memory with texture(), give it level payloads
 * of a chosen length and compare the resulting report with the expected text. The last test
 * instead reads file bytes with an altered mip table, so it covers what reading hands on to
 * validation. Errors make ensure_valid fail, while a texture with warnings alone passes it.
 */
#include <gtest/gtest.h>

#include "formats/blp/blp.hpp"
#include "tests/support/blp_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::formats::blp;
using formats::blp::test::filled;

namespace {

struct Finding {
    ValidationSeverity severity;
    std::string path;
    std::string message;
};

// Compares by position, so the order of the findings is part of what is tested. The size assertion
// leaves this helper before the loop could index past a shorter report, but it does not stop the
// calling test.
void expect_findings(const ValidationReport& report, const std::vector<Finding>& expected) {
    ASSERT_EQ(report.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(report.issues()[i].severity, expected[i].severity) << i;
        EXPECT_EQ(report.issues()[i].path, expected[i].path) << i;
        EXPECT_EQ(report.issues()[i].message, expected[i].message) << i;
    }
}

// Leaves the mip list untouched: callers must supply level 0 themselves, or the missing base level
// is reported as well.
BLP texture(ColorEncoding encoding, PixelFormat format, std::uint8_t depth, std::uint32_t w, std::uint32_t h) {
    BLP blp;
    blp.color_encoding = encoding;
    blp.preferred_format = format;
    blp.alpha_depth = depth;
    blp.width = w;
    blp.height = h;
    return blp;
}

constexpr auto E = ValidationSeverity::error;
constexpr auto W = ValidationSeverity::warning;

}  // namespace

TEST(BlpValidate, DefaultEntityLacksSizeAndBaseLevel) {
    const auto report = BLP{}.validate();
    expect_findings(report, {{E, "width", "zero dimension (0x0): the client cannot size the texture"},
                             {E, "mips[0]", "level 0 carries no payload; every texture needs its base level"}});
    // The same two findings come back as one error: a count line first, then one indented line per
    // finding, with no newline at the end.
    auto r = BLP{}.ensure_valid();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().message,
              "entity fails validation with 2 error(s), 0 warning(s):\n"
              "  error: width: zero dimension (0x0): the client cannot size the texture\n"
              "  error: mips[0]: level 0 carries no payload; every texture needs its base level");
}

TEST(BlpValidate, ShortLevelsAreErrorsOnlyWhenTheClientWouldReadPastThem) {
    struct Case {
        const char* name;
        BLP blp;
        std::size_t size;
        std::vector<Finding> findings;
    };
    const std::string quirk = " \u2014 short levels decode as transparent black (a known client quirk)";
    // Palettized levels need one index byte per pixel plus the alpha plane: 4x4 at depth 8 is 16 +
    // 16 = 32, 3x3 at depth 4 is 9 + 36/8 = 13, and 3x3 at depth 1 is 9 + 9/8 rounded down = 10.
    // DXT counts whole 4x4 blocks, so 5x3 takes two blocks of 16 bytes. With Argb8888 as the DXT
    // format, the depth decides the block size: 8 bytes at depth 1, 16 at depth 4. An unknown
    // encoding gets no size finding, even with one byte.
    const std::vector<Case> cases = {
        {"palettized 8", texture(ColorEncoding::Palettized, PixelFormat::Unspecified, 8, 4, 4), 31,
         {{E, "mips[0]", "31 bytes for a 4x4 level, 32 needed \u2014 the client would read past the payload"}}},
        {"palettized 8 exact", texture(ColorEncoding::Palettized, PixelFormat::Unspecified, 8, 4, 4), 32, {}},
        {"palettized 1 floors the plane", texture(ColorEncoding::Palettized, PixelFormat::Unspecified, 1, 3, 3), 10, {}},
        {"palettized 4", texture(ColorEncoding::Palettized, PixelFormat::Unspecified, 4, 3, 3), 12,
         {{E, "mips[0]", "12 bytes for a 3x3 level, 13 needed \u2014 the client would read past the payload"}}},
        {"dxt1", texture(ColorEncoding::Dxt, PixelFormat::Dxt1, 8, 4, 4), 7,
         {{W, "mips[0]", "7 bytes for a 4x4 level, 8 needed" + quirk}}},
        {"dxt5 5x3", texture(ColorEncoding::Dxt, PixelFormat::Dxt5, 8, 5, 3), 31,
         {{W, "mips[0]", "31 bytes for a 5x3 level, 32 needed" + quirk}}},
        {"dxt hint from depth 1", texture(ColorEncoding::Dxt, PixelFormat::Argb8888, 1, 4, 4), 8, {}},
        {"dxt hint from depth 4", texture(ColorEncoding::Dxt, PixelFormat::Argb8888, 4, 4, 4), 8,
         {{W, "mips[0]", "8 bytes for a 4x4 level, 16 needed" + quirk}}},
        {"bgra", texture(ColorEncoding::Bgra, PixelFormat::Argb8888, 8, 2, 2), 15,
         {{W, "mips[0]", "15 bytes for a 2x2 level, 16 needed" + quirk}}},
        {"bgra alt longer is fine", texture(ColorEncoding::BgraAlt, PixelFormat::Argb8888, 8, 2, 2), 40, {}},
        {"jpeg", texture(ColorEncoding::Jpeg, PixelFormat::Unspecified, 8, 4, 4), 1,
         {{W, "color_encoding",
           "JPEG-encoded BLPs never shipped in WoW clients; the payload round-trips verbatim but cannot be decoded"}}},
        {"unknown encoding", texture(static_cast<ColorEncoding>(9), PixelFormat::Dxt1, 8, 4, 4), 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const and set_mip changes the texture, so each run works on a copy.
        BLP blp = c.blp;
        ASSERT_TRUE(blp.set_mip(0, filled(c.size, 1)));
        expect_findings(blp.validate(), c.findings);
    }
}

TEST(BlpValidate, AlphaDepthMattersOnlyForPalettizedFiles) {
    BLP pal = texture(ColorEncoding::Palettized, PixelFormat::Unspecified, 2, 1, 1);
    ASSERT_TRUE(pal.set_mip(0, filled(2, 0)));
    expect_findings(pal.validate(),
                    {{E, "alpha_depth",
                      "2 is not one of the 0/1/4/8 depths the client reads and sizes this file's alpha plane"}});
    BLP dxt = texture(ColorEncoding::Dxt, PixelFormat::Dxt5, 3, 1, 1);
    // 16 bytes are one full Dxt5 block, enough for a 1x1 level, so the odd depth is the sole
    // finding.
    ASSERT_TRUE(dxt.set_mip(0, filled(16, 0)));
    expect_findings(dxt.validate(),
                    {{W, "alpha_depth", "3 is not one of the 0/1/4/8 depths the client reads; ignored for this encoding"}});
    EXPECT_TRUE(dxt.ensure_valid());
}

TEST(BlpValidate, ChecksEveryLevelAtItsOwnSizeAndCountsLevelsPastTheTable) {
    BLP blp = texture(ColorEncoding::Bgra, PixelFormat::Argb8888, 8, 8, 2);
    // Resized directly to get more than 16 levels. The levels left empty bring no finding, since
    // level 0 is the one that must have a payload.
    blp.mips.resize(18);
    blp.mips[0] = filled(64, 0);
    // Each side halves per level and stops at 1: 8x2 becomes 2x1 at level 2, and 2 * 1 * 4 bytes
    // make 8.
    blp.mips[2] = filled(7, 0);   // 2x1 level needs 8
    blp.mips[17] = filled(3, 0);  // 1x1 level needs 4
    const std::string quirk = " \u2014 short levels decode as transparent black (a known client quirk)";
    expect_findings(blp.validate(), {{E, "mips", "18 levels exceed the 16 the header can address"},
                                     {W, "mips[2]", "7 bytes for a 2x1 level, 8 needed" + quirk},
                                     {W, "mips[17]", "3 bytes for a 1x1 level, 4 needed" + quirk}});
}

TEST(BlpValidate, HugeDimensionsAreSizedWithoutWrapping) {
    // The need is (2^32 - 1)^2 * 4, which is more than 64 bits can hold. A wrapped product would
    // still exceed 4 bytes and give a warning, so the test compares the printed number.
    BLP blp = texture(ColorEncoding::Bgra, PixelFormat::Argb8888, 8, 0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_TRUE(blp.set_mip(0, filled(4, 0)));
    const auto report = blp.validate();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report.issues()[0].message,
              "4 bytes for a 4294967295x4294967295 level, 73786976260478468100 needed \u2014 short levels decode "
              "as transparent black (a known client quirk)");
}

TEST(BlpValidate, EntryPastTheChainIsAWarningNamingItsLevel) {
    formats::blp::test::BlpFile f;
    f.append_level(0, filled(16, 1)).append_level(1, filled(16, 2)).append_level(2, filled(16, 3));
    const auto end = static_cast<std::uint32_t>(f.body.size());
    f.offsets[3] = end;
    // Offset plus size comes to exactly 2^32. Added in 32 bits the end would wrap to 0 and seem to
    // lie inside the file, so the expected message prints 4294967296.
    f.sizes[3] = static_cast<std::uint32_t>(0x1'0000'0000ull - end);
    BLP blp;
    ASSERT_TRUE(blp.read(f.bytes()));
    const auto report = blp.validate();
    expect_findings(report, {{W, "mips[3]",
                              fmt::format("the mip table entry spans [{}, 4294967296) beyond the {}-byte file; it lies "
                                          "past the texture's 3 levels and is kept as read, not as a level",
                                          end, end)}});
    EXPECT_TRUE(blp.ensure_valid());
}
