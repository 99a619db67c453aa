// The real 3.3.5 texture, reached only through VOSTREL_SAMPLES.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/blp/blp.hpp"
#include "tests/support/samples.hpp"

using namespace vostrel;
using namespace vostrel::formats::blp;

namespace {

using vostrel::testing::load_sample;

}  // namespace

TEST(BlpSample, RabbitSkinRoundTripsAndReencodesClose) {
    const Bytes file = load_sample("3.3.5/RabbitSkin.blp");
    // A missing sample skips the test instead of failing it, so the suite still runs on machines
    // without the client files.
    if (file.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks 3.3.5/RabbitSkin.blp";

    BLP blp;
    auto r = blp.read(file);
    ASSERT_TRUE(r) << r.error().message;
    const auto report = blp.validate();
    EXPECT_EQ(report.error_count(), 0u);
    EXPECT_TRUE(blp.ensure_valid());
    auto out = blp.write();
    ASSERT_TRUE(out);
    // Encoded bytes must survive untouched; this comparison does not involve decoding.
    EXPECT_EQ(*out, file);

    for (std::uint32_t level = 0; level < blp.mip_count(); ++level) {
        auto img = blp.decode(level);
        ASSERT_TRUE(img) << level << ": " << img.error().message;
        EXPECT_EQ(img->width, blp.mip_width(level));
    }

    const Image original = *blp.decode();
    BLP again;
    // Reuses the header choices of the original and asks for mipmaps, so level count and level 0
    // size can be compared directly.
    ASSERT_TRUE(again.encode(original, {blp.color_encoding, blp.preferred_format, blp.alpha_depth, true}));
    EXPECT_EQ(again.mip_count(), blp.mip_count());
    EXPECT_EQ(again.mips[0].size(), blp.mips[0].size());
    const Image redecoded = *again.decode();
    // Has to stop the test on a mismatch, because the loop below indexes both buffers with one
    // counter.
    ASSERT_EQ(redecoded.pixels.size(), original.pixels.size());
    double sum = 0;
    int worst = 0;
    for (std::size_t i = 0; i < original.pixels.size(); ++i) {
        const int d = std::abs(int(original.pixels[i]) - int(redecoded.pixels[i]));
        sum += d;
        worst = std::max(worst, d);
    }
    // Decoded DXT blocks re-encode nearly exactly: their colours already lie on a 565 line.
    EXPECT_LT(sum / original.pixels.size(), 2.0);
    // The mean alone could hide one badly encoded block, so the largest error of a single channel
    // is bounded too.
    EXPECT_LE(worst, 24);
}
