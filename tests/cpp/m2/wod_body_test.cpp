// The MD20 bodies of 6.2.4 and 7.3.5: the 4.3.4 layout with the split blend
// time in the sequence record; pinned images, byte parity with the older
// body, routing through .anim buffers, clean failures on every prefix.
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/root.hpp"
#include "image_builder.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using namespace formats::m2::root::record;

template <ClientVersion V, std::uint32_t Version>
struct Late {
    using Body = root::M2Root<V>;
    static constexpr std::uint32_t default_version = Version;
};

template <class L>
class WodBodyTest : public ::testing::Test {};
using Lates = ::testing::Types<Late<versions::wod, 272>, Late<versions::legion, 274>>;
TYPED_TEST_SUITE(WodBodyTest, Lates);

// Every member kind the later bodies share with 4.3.4, sequences aside.
template <class Body>
Body shared_members() {
    Body b;
    b.name = "wolf";
    b.global_flags = 0x8 | 0x2000;
    b.global_loops = {{1000}};
    b.sequence_lookups = {0, -1};
    b.bones.resize(2);
    b.bones[0].translation.timestamps = {{0, 10}, {}};
    b.bones[0].translation.values = {{{1, 2, 3}, {4, 5, 6}}, {}};
    b.bones[1].parent_bone = 0;
    b.bones[1].rotation.global_sequence = 0;
    b.bones[1].rotation.timestamps = {{7}};
    b.bones[1].rotation.values = {{M2CompQuat{1, 2, 3, 4}}};
    b.key_bone_lookup = {-1, 1};
    b.vertices.resize(2);
    b.vertices[1].pos = {1, 2, 3};
    b.num_skin_profiles = 2;
    b.colors.resize(1);
    b.textures.resize(1);
    b.materials = {{1, 2}};
    b.bone_lookup_table = {0, 1};
    b.texture_lookup_table = {0};
    b.bounding_sphere_radius = 2.5f;
    b.collision_triangles = {0, 1, 2};
    b.collision_vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    b.collision_normals = {{0, 0, 1}};
    b.attachments.resize(1);
    b.attachments[0].bone = 1;
    b.attachment_lookup_table = {0};
    b.events.resize(1);
    b.lights.resize(1);
    b.cameras.resize(1);
    b.camera_lookup_table = {0};
    b.ribbon_emitters.resize(1);
    b.particle_emitters.resize(1);
    b.texture_combiner_combos = {3, 4};
    return b;
}

// Sequence 0 owns an .anim file, 1 keeps its data in the model.
template <class Body>
Body populated() {
    Body b = shared_members<Body>();
    b.sequences.resize(2);
    b.sequences[0].id = 4;
    b.sequences[0].blend_time_in = 0x1122;
    b.sequences[0].blend_time_out = 0x3344;
    b.sequences[0].variation_next = -1;
    b.sequences[0].alias_next = 7;
    b.sequences[1].id = 5;
    b.sequences[1].flags = 0x20;
    return b;
}

TYPED_TEST(WodBodyTest, DefaultImageIsPinned) {
    using Body = typename TypeParam::Body;
    Body body;
    EXPECT_EQ(body.magic, 0x3032444Du);
    EXPECT_EQ(body.format_version, TypeParam::default_version);
    EXPECT_EQ(body.header_size(), 304u);
    auto image = body.write();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 305u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->data()), 4), "MD20");
    EXPECT_EQ(load<std::uint32_t>(*image, 4), TypeParam::default_version);
    EXPECT_EQ(slot_at(*image, 8), std::make_pair(1u, 304u));
    for (std::size_t i = 16; i < 305; ++i) EXPECT_EQ((*image)[i], std::byte{0}) << i;
    // Combos left from an earlier read do not survive a body without the flag.
    Body stale;
    stale.global_flags = 0x8;
    stale.texture_combiner_combos = {9};
    ASSERT_TRUE(stale.read(*image));
    EXPECT_TRUE(stale.texture_combiner_combos.empty());
    EXPECT_EQ(stale, body);

    body.global_flags = 0x8;
    EXPECT_EQ(body.header_size(), 312u);
    auto flagged = body.write();
    ASSERT_TRUE(flagged);
    EXPECT_EQ(flagged->size(), 321u);
    Body back;
    back.texture_combiner_combos = {9};
    ASSERT_TRUE(back.read(*flagged));
    EXPECT_EQ(back, body);
}

// The sequence record is the only difference from 4.3.4: the other members
// give the same bytes, and a sequence differs only in its blend-time word.
TYPED_TEST(WodBodyTest, SharesTheOlderLayoutButTheBlendTimes) {
    using Body = typename TypeParam::Body;
    using Older = root::M2Root<versions::cata>;
    Body late = shared_members<Body>();
    Older old = shared_members<Older>();
    old.format_version = late.format_version;
    auto li = late.write();
    auto oi = old.write();
    ASSERT_TRUE(li && oi);
    EXPECT_TRUE(same_bytes(*li, *oi));

    late = populated<Body>();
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
    const Body body = populated<Body>();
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

TYPED_TEST(WodBodyTest, PrefixesAndCorruptionsFailCleanly) {
    using Body = typename TypeParam::Body;
    auto image = populated<Body>().write();
    ASSERT_TRUE(image);
    for (std::size_t n = 0; n < image->size(); ++n) {
        Body b;
        auto r = b.read(ByteSpan(image->data(), n));
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << n;
    }
    std::mt19937 rng(11);
    for (int round = 0; round < 500; ++round) {
        Bytes bytes = *image;
        for (int i = 0; i < 3; ++i) bytes[rng() % 312] = std::byte(rng() & 0xFF);
        Body b;
        auto r = b.read(bytes);
        if (!r) {
            EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << r.error().message;
            continue;
        }
        auto again = b.write();
        ASSERT_TRUE(again);
        Body c;
        ASSERT_TRUE(c.read(*again));
        auto third = c.write();
        ASSERT_TRUE(third);
        EXPECT_TRUE(same_bytes(*again, *third));
    }
}

}  // namespace
}  // namespace vostrel::m2_test
