// The texture audit: files round-trip byte for byte, and a divergence is
// named by the region of the file that holds it.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "audit/audits.hpp"
#include "audit/blp_regions.hpp"
#include "clients.hpp"
#include "formats/blp/blp.hpp"
#include "tests/support/blp_builder.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;
using formats::blp::test::BlpFile;
using formats::blp::test::filled;

TEST(TextureAudit, TexturesRoundTripByteForByte) {
    Client& client = Client::of(versions::wotlk);
    // A 4x4 DXT texture of three levels with a gap between two of them and a tail.
    BlpFile gapped;
    gapped.append_level(0, filled(16, 0x11)).append_level(1, filled(16, 0x22));
    gapped.put(gapped.body.size() + 5, filled(3, 0x99)).append_level(2, filled(16, 0x33));
    gapped.put(gapped.body.size(), filled(7, 0x77));
    // Converters end the table with one entry past the chain: an offset whose
    // size is its complement, which no client reads.
    BlpFile converted;
    converted.append_level(0, filled(16, 0x11)).append_level(1, filled(16, 0x22)).append_level(2, filled(16, 0x33));
    converted.offsets[3] = static_cast<std::uint32_t>(converted.body.size());
    converted.sizes[3] = ~converted.offsets[3];
    BlpFile not_blp = gapped;
    not_blp.magic = 0x31504C42;  // "BLP1"

    client.add("textures\\gapped.blp", gapped.bytes());
    client.add("textures\\converted.blp", converted.bytes());
    client.add("textures\\empty.blp", Bytes{});
    client.add("textures\\blp1.blp", not_blp.bytes());
    client.add("textures\\short.blp", filled(100, 0));

    const struct {
        std::string path;
        RoundtripReport expected;
    } cases[] = {
        {"Textures/Gapped.BLP", {}},
        {"textures\\converted.blp", {}},
        {"textures\\empty.blp", {true, "skipped:empty-file", "", {}}},
        {"textures\\blp1.blp", {false, "parse", "not a BLP2 file (magic 0x31504c42)", {}}},
        {"textures\\short.blp", {false, "parse", "BLP file is 100 bytes; the header region is 1172", {}}},
    };
    for (const auto& c : cases) {
        const RoundtripReport report = client.audit(c.path);
        EXPECT_EQ(report, c.expected) << c.path << ": " << describe(report);
    }

    const RoundtripReport missing = client.audit("textures\\missing.blp");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.stage, "read");
    EXPECT_FALSE(missing.error.empty());
    EXPECT_EQ(Client::of(versions::legion).audit(locked_texture), (RoundtripReport{true, "skipped:encrypted", "", {}}));
}

TEST(TextureAudit, RegionOfADivergence) {
    std::array<std::uint32_t, 16> offsets{}, sizes{};
    offsets[0] = 1172, sizes[0] = 64;
    offsets[1] = 1300, sizes[1] = 0;  // no level: a zero size
    offsets[2] = 0, sizes[2] = 50;    // no level: a zero offset
    offsets[3] = 1236, sizes[3] = 16;
    offsets[4] = 1240, sizes[4] = 16;  // overlaps level 3: the lower index is named
    offsets[5] = 0xFFFF'FFF0, sizes[5] = 0x20;  // a range whose end passes 32 bits
    const struct {
        std::uint64_t position;
        std::string region;
    } cases[] = {
        {0, "header"},       {16, "header"},      {147, "header"},    {148, "palette"},
        {1171, "palette"},   {1172, "mip 0"},     {1235, "mip 0"},    {1236, "mip 3"},
        {1245, "mip 3"},     {1252, "mip 4"},     {1256, "gap/tail"}, {1300, "gap/tail"},
        {0xFFFF'FFF8, "mip 5"}, {0x1'0000'000F, "mip 5"}, {0x1'0000'0010, "gap/tail"},
    };
    for (const auto& c : cases) EXPECT_EQ(audit::blp_region(c.position, offsets, sizes), c.region) << c.position;
}

}  // namespace
}  // namespace vostrel::audit_test
