// The MD20 bodies of 1.12.1 and 2.4.3: pinned images, round trips of
// populated bodies, and clean failures on every prefix and on corruptions.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "formats/m2/root.hpp"
#include "image_builder.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using namespace formats::m2::root::record;
using formats::common::C3Vector;

template <ClientVersion V>
struct Layout {
    static constexpr ClientVersion version = V;
    using Body = root::M2Root<V>;
    static constexpr std::uint32_t default_version = V == versions::vanilla ? 256 : 263;
    static constexpr std::uint32_t bone_size = V == versions::vanilla ? 108 : 112;
};

template <class L>
class BodyTest : public ::testing::Test {};
using Layouts = ::testing::Types<Layout<versions::vanilla>, Layout<versions::tbc>>;
TYPED_TEST_SUITE(BodyTest, Layouts);

template <class T>
M2TrackVanilla<T> track(std::initializer_list<T> values, std::uint16_t global = 0xFFFF) {
    M2TrackVanilla<T> t;
    t.interpolation_type = 1;
    t.global_sequence = global;
    t.interpolation_ranges = {{0, static_cast<std::uint32_t>(values.size()) - 1}};
    for (std::uint32_t i = 0; i < values.size(); ++i) t.timestamps.push_back(i * 33);
    t.values = values;
    return t;
}

template <ClientVersion V>
root::M2Root<V> populated_body() {
    root::M2Root<V> b;
    b.name = "Creature\\Wolf\\Wolf.mdx";
    b.global_flags = 0x8 | 0x1;
    b.global_loops = {{1000}, {2000}};
    b.sequences.resize(3);
    b.sequences[0].id = 4;
    b.sequences[0].padding = 0xBEEF;
    b.sequences[1].flags = 0x40;
    b.sequences[2].bounds.radius = 2.5f;
    b.sequence_lookups = {0, -1, 2};
    b.playable_animation_lookup = {{0, 0}, {4, 1}};
    b.bones.resize(2);
    b.bones[0].translation = track<C3Vector>({{1, 2, 3}, {4, 5, 6}});
    b.bones[1].parent_bone = 0;
    b.bones[1].pivot = {0.5f, 0, -1};
    if constexpr (V == versions::vanilla)
        b.bones[1].rotation = track<formats::common::C4Quaternion>({{0, 0, 0, 1}});
    else {
        b.bones[1].rotation = track<M2CompQuat>({{32767, 32767, 32767, -1}});
        b.bones[1].bone_name_crc = 0x1234;
    }
    b.key_bone_lookup = {1, -1};
    b.vertices.resize(3);
    b.vertices[2].pos = {1, 1, 1};
    b.vertices[2].bone_weights = {255, 0, 0, 0};
    b.skin_profiles.resize(1);
    b.skin_profiles[0].indices = {0, 1, 2};
    b.skin_profiles[0].submeshes.resize(1);
    b.skin_profiles[0].batches.resize(1);
    b.skin_profiles[0].bone_count_max = 21;
    b.colors.resize(1);
    b.colors[0].alpha = track<formats::common::fixed16>({{32767}, {0}});
    b.textures = {M2Texture{0, 3, "Creature\\Wolf\\Wolf.blp"}, M2Texture{11, 0, ""}};
    b.texture_weights.resize(2);
    b.texture_weights[1].weight = track<formats::common::fixed16>({{100}}, 0);
    b.texture_flipbooks.resize(1);
    b.texture_flipbooks[0].frames = track<std::uint16_t>({1, 2, 3});
    b.texture_transforms.resize(1);
    b.texture_transforms[0].rotation = track<formats::common::C4Quaternion>({{0, 0, 0.7f, 0.7f}});
    b.replacable_texture_lookup = {-1, 1};
    b.materials = {{0x4, 2}};
    b.bone_lookup_table = {0, 1};
    b.texture_lookup_table = {0};
    b.texture_mapping_lookup_table = {0, -1};
    b.transparency_lookup_table = {0};
    b.texture_transforms_lookup_table = {-1};
    b.bounding_box = {{-1, -1, 0}, {1, 1, 2}};
    b.bounding_sphere_radius = 1.5f;
    b.collision_box = {{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}};
    b.collision_sphere_radius = 0.75f;
    b.collision_triangles = {0, 1, 2};
    b.collision_vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    b.collision_normals = {{0, 0, 1}};
    b.attachments.resize(1);
    b.attachments[0].unknown = 7;
    b.attachments[0].animate_attached = track<std::uint8_t>({1, 0, 1, 1, 0});
    b.attachment_lookup_table = {0, 0xFFFF};
    b.events.resize(1);
    b.events[0].identifier = 0x44584524;  // "$EXD"
    b.events[0].enabled.timestamps = {5, 500};
    b.events[0].enabled.interpolation_ranges = {{0, 1}};
    b.lights.resize(1);
    b.lights[0].visibility = track<std::uint8_t>({1});
    b.lights[0].attenuation_end = track<float>({3.5f});
    b.cameras.resize(1);
    b.cameras[0].type = 0xFFFFFFFF;
    b.cameras[0].positions = track<M2SplineKey<C3Vector>>({{{1, 2, 3}, {0, 0, 0}, {0, 0, 1}}});
    b.cameras[0].roll = track<M2SplineKey<float>>({{0.5f, 0, 0}});
    b.camera_lookup_table = {0};
    b.ribbon_emitters.resize(1);
    b.ribbon_emitters[0].texture_indices = {0};
    b.ribbon_emitters[0].material_indices = {0, 0};
    b.ribbon_emitters[0].tex_slot = track<std::uint16_t>({0, 1});
    b.particle_emitters.resize(2);
    b.particle_emitters[0].geometry_model_filename = "Spells\\Orb.mdx";
    b.particle_emitters[0].spline_points = {{1, 2, 3}, {4, 5, 6}};
    b.particle_emitters[0].tail_uv_anim = {-1, 3};
    b.particle_emitters[1].emission_rate = track<float>({10.0f, 20.0f});
    b.particle_emitters[1].enabled_in = track<std::uint8_t>({1});
    b.particle_emitters[1].tumble.maximum = {1, 1, 1};
    if constexpr (V == versions::tbc) {
        b.particle_emitters[1].particle_color_index = 11;
        b.texture_combiner_combos = {1, 2, 3};
    }
    return b;
}

TYPED_TEST(BodyTest, DefaultBodyImageIsPinned) {
    using Body = typename TypeParam::Body;
    const Body body;
    EXPECT_EQ(body.magic, 0x3032444Du);
    EXPECT_EQ(body.format_version, TypeParam::default_version);
    auto image = body.write();
    ASSERT_TRUE(image);
    const Bytes& b = *image;
    ASSERT_EQ(b.size(), 337u);  // 324-byte header, 12 bytes of padding, the name's zero byte
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 4), "MD20");
    EXPECT_EQ(load<std::uint32_t>(b, 4), TypeParam::default_version);
    EXPECT_EQ(slot_at(b, 8), std::make_pair(1u, 336u));
    for (std::size_t i = 16; i < 337; ++i) EXPECT_EQ(b[i], std::byte{0}) << i;
    Body back;
    back.name = "old";
    ASSERT_TRUE(back.read(b));
    EXPECT_EQ(back, body);
}

TYPED_TEST(BodyTest, NameAndLoopsGiveTheWorkedExample) {
    typename TypeParam::Body body;
    body.name = "abc";
    body.global_loops = {{10}, {20}};
    auto image = body.write();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), 360u);
    EXPECT_EQ(slot_at(*image, 8), std::make_pair(4u, 336u));
    EXPECT_EQ(slot_at(*image, 20), std::make_pair(2u, 352u));
    for (std::size_t at = 28; at < 324; at += 4)
        if (at < 0xB4 || at >= 0xEC) {
            EXPECT_EQ(load<std::uint32_t>(*image, at), 0u) << at;
        }
}

TYPED_TEST(BodyTest, PopulatedBodyRoundTrips) {
    const auto body = populated_body<TypeParam::version>();
    auto image = body.write();
    ASSERT_TRUE(image);
    typename TypeParam::Body back;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back, body);
    auto again = back.write();
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_bytes(*image, *again));
    EXPECT_EQ(back.sequences[0].padding, 0xBEEF);
    EXPECT_EQ(back.attachments[0].unknown, 7);
}

// Nothing follows the last block, so every strict prefix cuts something; each
// must fail as an offset error and leave the default body behind.
TYPED_TEST(BodyTest, EveryPrefixFailsCleanly) {
    const auto body = populated_body<TypeParam::version>();
    auto image = body.write();
    ASSERT_TRUE(image);
    const typename TypeParam::Body fresh;
    for (std::size_t n = 0; n < image->size(); ++n) {
        typename TypeParam::Body back = body;
        auto r = back.read(ByteSpan(image->data(), n));
        ASSERT_FALSE(r) << n;
        ASSERT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << n;
        ASSERT_TRUE(r.error().message.starts_with("offset member '")) << r.error().message;
        ASSERT_EQ(back, fresh) << n;
    }
}

// Seeded corruptions: overwritten header words and random bytes anywhere. Every
// outcome is a decode that writes and re-reads, or an offset error.
TYPED_TEST(BodyTest, SeededCorruptionsFailCleanly) {
    const auto body = populated_body<TypeParam::version>();
    auto image = body.write();
    ASSERT_TRUE(image);
    std::mt19937 rng(1234);
    const std::uint32_t interesting[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 324, 0xFFFFFFF0};
    int failures = 0;
    for (int round = 0; round < 600; ++round) {
        Bytes bytes = *image;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            if (rng() % 2) {
                const std::size_t at = (rng() % (324 / 4)) * 4;
                const std::uint32_t v = interesting[rng() % std::size(interesting)] ^ (rng() % 2 ? 0 : rng() % 64);
                std::memcpy(bytes.data() + at, &v, 4);
            } else {
                bytes[rng() % bytes.size()] = std::byte(rng());
            }
        }
        typename TypeParam::Body back;
        auto r = back.read(bytes);
        if (!r) {
            ++failures;
            ASSERT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << r.error().message;
            ASSERT_EQ(back, typename TypeParam::Body{});
            continue;
        }
        auto rewritten = back.write();
        ASSERT_TRUE(rewritten);
        typename TypeParam::Body again;
        ASSERT_TRUE(again.read(*rewritten));
        ASSERT_EQ(again.bones.size(), back.bones.size());
    }
    EXPECT_GT(failures, 50);
}

TYPED_TEST(BodyTest, ReadFailureTexts) {
    struct Case {
        const char* what;
        std::size_t size;
        std::function<void(ImageBuilder&)> build;
        std::string message;
    };
    const std::uint32_t bone = TypeParam::bone_size;
    const Case cases[] = {
        {"shorter than the magic", 3, [](ImageBuilder&) {},
         "offset member 'magic': 4-byte value at image offset 0x0 overruns the image"},
        {"200 bytes with empty slots", 200, [](ImageBuilder&) {},
         "offset member 'bounding_box': 24-byte value at image offset 0xb4 overruns the image"},
        {"sequences past a 200-byte file", 200, [](ImageBuilder& b) { b.slot(0x1C, 2, 0x100); },
         "offset member 'sequences': array [2 x 68 at 0x100] overruns the 200-byte buffer"},
        {"two bones one byte short", 324 + 2 * bone - 1, [](ImageBuilder& b) { b.slot(0x34, 2, 324); },
         fmt::format("offset member 'bones': array [2 x {} at 0x144] overruns the {}-byte buffer", bone,
                     323 + 2 * bone)},
        {"two bones exactly", 324 + 2 * bone, [](ImageBuilder& b) { b.slot(0x34, 2, 324); }, ""},
        {"particles past the end", 400, [](ImageBuilder& b) { b.slot(0x13C, 1, 0); },
         "offset member 'particle_emitters': array [1 x 504 at 0x0] overruns the 400-byte buffer"},
        {"texture filename past the end", 340,
         [](ImageBuilder& b) {
             b.slot(0x5C, 1, 324);
             b.slot(324 + 8, 9, 332);
         },
         "offset member 'filename': string [9 at 0x14c] overruns the 340-byte buffer"},
        {"texture weight timestamps past the end", 352,
         [](ImageBuilder& b) {
             b.slot(0x64, 1, 324);
             b.slot(324 + 12, 12, 0x1f40);
         },
         "offset member 'timestamps': array [12 x 4 at 0x1f40] overruns the 352-byte buffer"},
        {"zero file", 324, [](ImageBuilder&) {}, ""},
        {"magic and version are not checked", 324,
         [](ImageBuilder& b) {
             b.put<std::uint32_t>(0, 0x3132444D);
             b.put<std::uint32_t>(4, 9999);
         },
         ""},
    };
    for (const Case& c : cases) {
        ImageBuilder img(c.size);
        c.build(img);
        img.bytes.resize(c.size);
        typename TypeParam::Body body;
        auto r = body.read(img.bytes);
        if (c.message.empty())
            EXPECT_TRUE(r) << c.what << ": " << r.error().message;
        else
            EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds, c.message)) << c.what;
    }
}

TYPED_TEST(BodyTest, DefaultRecordsHoldTheirSentinels) {
    const M2CompBone<TypeParam::version> bone;
    EXPECT_EQ(bone.key_bone_id, -1);
    EXPECT_EQ(bone.parent_bone, -1);
    EXPECT_EQ(bone.translation.global_sequence, 0xFFFF);
    EXPECT_EQ(bone.rotation.global_sequence, 0xFFFF);
    EXPECT_EQ(bone.scale.global_sequence, 0xFFFF);
    const M2Light<versions::vanilla> light;
    EXPECT_EQ(light.type, 1);
    EXPECT_EQ(light.bone, -1);
    EXPECT_EQ(M2Ribbon<versions::vanilla>{}.ribbon_id, 0xFFFFFFFFu);
    EXPECT_EQ(M2Particle<TypeParam::version>{}.particle_id, 0xFFFFFFFFu);
    EXPECT_EQ(M2Event<versions::vanilla>{}.enabled.global_sequence, 0xFFFF);
}

// Members that only later layouts store are not written, and re-read as 0.
TYPED_TEST(BodyTest, RibbonMembersOfLaterLayoutsAreNotStored) {
    typename TypeParam::Body body;
    body.ribbon_emitters.resize(1);
    body.ribbon_emitters[0].priority_plane = 3;
    body.ribbon_emitters[0].ribbon_color_index = -2;
    body.ribbon_emitters[0].texture_transform_lookup_index = 5;
    auto image = body.write();
    ASSERT_TRUE(image);
    typename TypeParam::Body back;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back.ribbon_emitters.at(0).priority_plane, 0);
    EXPECT_EQ(back.ribbon_emitters[0].ribbon_color_index, 0);
    EXPECT_EQ(back.ribbon_emitters[0].texture_transform_lookup_index, 0);
}

TYPED_TEST(BodyTest, ParticleBlendBytesFollowTheLayout) {
    ImageBuilder img(324);
    img.slot(0x13C, 1, 336);
    img.bytes.resize(336 + 504);
    const std::uint8_t split[] = {2, 1, 11, 0};
    std::memcpy(img.bytes.data() + 336 + 40, split, 4);
    typename TypeParam::Body body;
    ASSERT_TRUE(body.read(img.bytes));
    const auto& p = body.particle_emitters.at(0);
    if constexpr (TypeParam::version == versions::vanilla) {
        EXPECT_EQ(p.blending_type, 258);
        EXPECT_EQ(p.emitter_type, 11);
    } else {
        EXPECT_EQ(p.blending_type, 2);
        EXPECT_EQ(p.emitter_type, 1);
        EXPECT_EQ(p.particle_color_index, 11);
    }
}

using TbcBody = root::M2Root<versions::tbc>;

TEST(TbcBody, TextureCombinerCombosFollowGlobalFlag8) {
    TbcBody body;
    body.global_flags = 0x8;
    EXPECT_EQ(body.header_size(), 332u);
    auto flagged = body.write();
    ASSERT_TRUE(flagged);
    EXPECT_EQ(flagged->size(), 337u);  // the name still starts at 336
    EXPECT_EQ(slot_at(*flagged, 324), std::make_pair(0u, 0u));

    body.texture_combiner_combos = {4, 5};
    body.collision_triangles = {1};
    auto with = body.write();
    ASSERT_TRUE(with);
    EXPECT_EQ(slot_at(*with, 324), std::make_pair(2u, 368u));  // the last block, after the triangles at 352
    EXPECT_EQ(with->size(), 372u);

    TbcBody back;
    ASSERT_TRUE(back.read(*with));
    EXPECT_EQ(back, body);

    // Flag clear: the combos are not written, and a read clears what an earlier read left.
    body.global_flags = 0;
    EXPECT_EQ(body.header_size(), 324u);
    auto without = body.write();
    ASSERT_TRUE(without);
    EXPECT_EQ(without->size(), 354u);
    ASSERT_TRUE(back.read(*without));
    EXPECT_TRUE(back.texture_combiner_combos.empty());

    ImageBuilder cut(324);
    cut.put<std::uint32_t>(16, 0x8);
    EXPECT_TRUE(fails_with(back.read(cut.bytes), ErrorCode::OffsetOutOfBounds,
                           "offset member 'texture_combiner_combos': M2Array slot overruns the image"));
}

TEST(VanillaBody, GlobalFlag8AddsNothing) {
    root::M2Root<versions::vanilla> body;
    body.global_flags = 0x8;
    EXPECT_EQ(body.header_size(), 324u);
    auto image = body.write();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), 337u);
}

TEST(VanillaBody, TextureFilenameForms) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string(""), ""},
        {std::string("a.blp\0", 6), "a.blp"},
        {std::string("a.blp"), "a.blp"},
        {std::string("a\0b.blp", 7), "a"},
    };
    for (const auto& [stored, expected] : cases) {
        ImageBuilder img(324);
        img.slot(0x5C, 1, 336);
        img.bytes.resize(352);
        const auto at = img.append_text(stored);
        img.slot(336 + 8, static_cast<std::uint32_t>(stored.size()), stored.empty() ? 0xFFFFFF00 : at);
        root::M2Root<versions::vanilla> body;
        ASSERT_TRUE(body.read(img.bytes));
        EXPECT_EQ(body.textures.at(0).filename, expected);
    }
}

}  // namespace
}  // namespace vostrel::m2_test
