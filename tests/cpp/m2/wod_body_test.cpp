// The MD20 bodies of 6.2.4 and 7.3.5: the 4.3.4 layout with the split blend
// time in the sequence record; byte parity with the older body, routing
// through .anim buffers, clean failures on corruptions.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "body_fixtures.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/root.hpp"
#include "image_builder.hpp"
#include "payload_sweep.hpp"
#include "tests/support/damage_sweep.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using namespace formats::m2::root::record;

template <class L>
class WodBodyTest : public ::testing::Test {};
using Lates = ::testing::Types<Layout<versions::wod>, Layout<versions::legion>>;
TYPED_TEST_SUITE(WodBodyTest, Lates);

// The sequence record is the only difference from 4.3.4: the other members
// give the same bytes, and a sequence differs only in its blend-time word.
TYPED_TEST(WodBodyTest, SharesTheOlderLayoutButTheBlendTimes) {
    using Body = typename TypeParam::Body;
    using Older = root::M2Root<versions::cata>;
    Body late = shared_members<Body>();
    Older old = shared_members<Older>();
    late.format_version = old.format_version;  // a version both eras take
    auto li = late.write();
    auto oi = old.write();
    ASSERT_TRUE(li && oi);
    EXPECT_TRUE(same_bytes(*li, *oi));

    late = late_body<Body>();
    late.format_version = old.format_version;
    old.sequences.resize(2);
    old.sequences[0].id = 4;
    old.sequences[0].variation_next = -1;
    old.sequences[0].alias_next = 7;
    old.sequences[1].id = 5;
    old.sequences[1].flags = 0x20;
    li = late.write();
    oi = old.write();
    ASSERT_TRUE(li && oi);
    ASSERT_EQ(li->size(), oi->size());
    const auto at = slot_at(*li, 28);
    ASSERT_EQ(at.first, 2u);
    EXPECT_EQ(load<std::uint16_t>(*li, at.second + 28), 0x1122u);
    EXPECT_EQ(load<std::uint16_t>(*li, at.second + 30), 0x3344u);
    EXPECT_EQ(load<std::uint16_t>(*li, at.second + 62), 7u);
    for (std::size_t i = 0; i < li->size(); ++i)
        if (i < at.second + 28 || i >= at.second + 32) {
            EXPECT_EQ((*li)[i], (*oi)[i]) << i;
        }
}

TYPED_TEST(WodBodyTest, RoutedWriteReadWriteIsAFixedPoint) {
    using Body = typename TypeParam::Body;
    const Body body = late_body<Body>();
    auto plain = body.write();
    ASSERT_TRUE(plain);
    Body back;
    ASSERT_TRUE(back.read(*plain));
    EXPECT_EQ(back, body);

    AnimBuffers anim;
    auto routed = body.to_bytes(anim.sink(body.sequences));
    ASSERT_TRUE(routed);
    EXPECT_EQ(anim.buffers.size(), 1u);
    EXPECT_LT(routed->size(), plain->size());
    AnimCache cache([&](SequenceKey key) -> Result<Bytes> {
        Bytes file;
        VOSTREL_TRY(anim.append_chunk(file, key));
        return file;
    });
    Body routed_back;
    ASSERT_TRUE(routed_back.read(*routed, cache.sequence_base(body.sequences, *routed, anim_tag_afm2)));
    EXPECT_EQ(routed_back, body);
    AnimBuffers again;
    auto rewritten = routed_back.to_bytes(again.sink(routed_back.sequences));
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(same_bytes(*rewritten, *routed));
    EXPECT_EQ(again, anim);
}

// Corruptions of the header words: every outcome is an offset error, or a
// body that writes the same bytes twice.
TYPED_TEST(WodBodyTest, CorruptionsFailCleanly) {
    using Body = typename TypeParam::Body;
    auto image = late_body<Body>().write();
    ASSERT_TRUE(image);
    vostrel::testing::for_each_byte_writes(*image, {.seed = 11, .rounds = 500, .writes = 3, .window = 312},
                                           expect_offset_outcome<Body>);
}

}  // namespace
}  // namespace vostrel::m2_test
