// The MD20 bodies of 1.12.1 and 2.4.3, of one global timeline: the cases
// every layout runs (pinned default images, round trips of populated bodies
// and clean failures on every prefix), then what only these bodies have:
// their failure texts, corruptions of their header words, and the members
// later layouts add.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "body_cases.hpp"
#include "body_fixtures.hpp"
#include "formats/m2/root.hpp"
#include "image_builder.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using namespace formats::m2::root::record;
using formats::common::C3Vector;

BODY_TEST_CASES(EarlyLayouts);

// What only the bodies of one global timeline have.
template <class L>
class EarlyBodyTest : public ::testing::Test {};
TYPED_TEST_SUITE(EarlyBodyTest, EarlyLayouts);

// Checks the placing of blocks with a small body: each block starts at the next multiple of 16,
// and a slot without data stays all zero.
TYPED_TEST(EarlyBodyTest, NameAndLoopsGiveTheWorkedExample) {
    typename TypeParam::Body body;
    body.name = "abc";
    body.global_loops = {{10}, {20}};
    auto image = body.write();
    ASSERT_TRUE(image);
    // The header ends at 324 and the name starts at 336. Its 4 bytes, zero byte included, end at
    // 340, so the loops start at 352, and two 4-byte loops end at 360.
    EXPECT_EQ(image->size(), 360u);
    EXPECT_EQ(slot_at(*image, 8), std::make_pair(4u, 336u));
    EXPECT_EQ(slot_at(*image, 20), std::make_pair(2u, 352u));
    // Skips 0xB4 to 0xEB, which hold no slots but the bounds: two boxes of 24 bytes and two radii
    // of 4, 56 bytes together.
    for (std::size_t at = 28; at < 324; at += 4)
        if (at < 0xB4 || at >= 0xEC) {
            EXPECT_EQ(load<std::uint32_t>(*image, at), 0u) << at;
        }
}

// Seeded corruptions: overwritten header words and random bytes anywhere. Every
// outcome is a decode that writes and re-reads, or an offset error.
TYPED_TEST(EarlyBodyTest, SeededCorruptionsFailCleanly) {
    const auto body = populated_body<TypeParam::version>();
    auto image = body.write();
    ASSERT_TRUE(image);
    // The fixed seed gives each run of a build the same corruptions, so a failing round can be
    // repeated.
    std::mt19937 rng(1234);
    const std::uint32_t interesting[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 324, 0xFFFFFFF0};
    int failures = 0;
    for (int round = 0; round < 600; ++round) {
        // Each round starts from the intact image, so damage never piles up beyond the four edits
        // of one round.
        Bytes bytes = *image;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            if (rng() % 2) {
                // Picks one of the 81 aligned words of the header, so a whole count or offset is
                // replaced.
                const std::size_t at = (rng() % (324 / 4)) * 4;
                // Half of the time the chosen value is kept, otherwise its low six bits are
                // scrambled: 324 xor 5 gives 321, a misaligned offset close to the header's end.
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
            // A version outside the layout's era is refused as a model's read refuses it.
            ASSERT_TRUE(r.error().code == ErrorCode::OffsetOutOfBounds ||
                        r.error().code == ErrorCode::FormatVersionMismatch)
                << r.error().message;
            // The body must be back at its defaults after a failure, with nothing left from the
            // part that was decoded first.
            ASSERT_EQ(back, typename TypeParam::Body{});
            continue;
        }
        // An edit may hit the magic, which the read lets through but the write refuses. The helper
        // checks that refusal, and the round ends there.
        if (write_refuses_another_kind(back, [&] { return back.write(); })) continue;
        auto rewritten = back.write();
        ASSERT_TRUE(rewritten);
        typename TypeParam::Body again;
        ASSERT_TRUE(again.read(*rewritten));
        // Compares the bone count and not the whole body: random bytes can form a NaN, which is
        // unequal even to itself.
        ASSERT_EQ(again.bones.size(), back.bones.size());
    }
    // Guards the test itself: if the edits hardly ever broke a read, the failure checks above
    // would prove nothing.
    EXPECT_GT(failures, 50);
}

// Each case starts from a zeroed image with a valid version, breaks one thing and compares the
// whole error text, so the member named, the offset and the sizes are all pinned.
TYPED_TEST(EarlyBodyTest, ReadFailureTexts) {
    struct Case {
        const char* what;
        // The final size of the image, enforced after build has run, whatever build wrote beyond
        // it.
        std::size_t size;
        std::function<void(ImageBuilder&)> build;
        // An empty text means that the read must succeed.
        std::string message;
    };
    // Two bones take 216 bytes in 1.12.1, so 540 bytes are enough and 539 are not; in 2.4.3 they
    // take 224, and the limits are 548 and 547.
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
             // The 16-byte texture record fills 324 to 339 and its filename slot sits at +8. Nine
             // characters from 332 would end at 341, one byte past the image.
             b.slot(0x5C, 1, 324);
             b.slot(324 + 8, 9, 332);
         },
         "offset member 'filename': string [9 at 0x14c] overruns the 340-byte buffer"},
        {"texture weight timestamps past the end", 352,
         [](ImageBuilder& b) {
             // The 28-byte weight track exactly fills the image, so the record itself reads well
             // and only its timestamps slot at +12 points outside.
             b.slot(0x64, 1, 324);
             b.slot(324 + 12, 12, 0x1f40);
         },
         "offset member 'timestamps': array [12 x 4 at 0x1f40] overruns the 352-byte buffer"},
        {"zero file", 324, [](ImageBuilder&) {}, ""},
        {"the magic is not checked", 324, [](ImageBuilder& b) { b.put<std::uint32_t>(0, 0x3132444D); }, ""},
    };
    // A version outside the era would end the read with FormatVersionMismatch and hide the error a
    // case is about.
    const std::uint32_t version = md20_versions(TypeParam::version).fresh;
    for (const Case& c : cases) {
        ImageBuilder img(c.size);
        img.put<std::uint32_t>(4, version);
        c.build(img);
        // Must come after the writes, because put grows the image: in the 3-byte case the version
        // word stretches it to 8 bytes.
        img.bytes.resize(c.size);
        typename TypeParam::Body body;
        auto r = body.read(img.bytes);
        if (c.message.empty())
            EXPECT_TRUE(r) << c.what << ": " << r.error().message;
        else
            EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds, c.message)) << c.what;
    }
    // A version outside the layout's era is refused, as a model's read refuses it.
    ImageBuilder img(324);
    img.put<std::uint32_t>(4, 9999);
    typename TypeParam::Body body;
    EXPECT_TRUE(fails_with(body.read(img.bytes), ErrorCode::FormatVersionMismatch,
                           fmt::format("MD20 version 9999 is outside the requested client's era [{}, {}]",
                                       md20_versions(TypeParam::version).low, md20_versions(TypeParam::version).high)));
}

// Fields that refer to something else default to all bits set, because 0 would already name the
// first bone or global loop.
TYPED_TEST(EarlyBodyTest, DefaultRecordsHoldTheirSentinels) {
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
TYPED_TEST(EarlyBodyTest, RibbonMembersOfLaterLayoutsAreNotStored) {
    // The members exist in the struct, and the write succeeds without storing them. They are set
    // to nonzero values so that the zeros read back show the loss.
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

// Reads the same four bytes in both layouts: 1.12.1 takes 16-bit fields, 2.4.3 takes the first two
// as single bytes.
TYPED_TEST(EarlyBodyTest, ParticleBlendBytesFollowTheLayout) {
    ImageBuilder img(324);
    img.put<std::uint32_t>(4, md20_versions(TypeParam::version).fresh);
    img.slot(0x13C, 1, 336);
    // The 504-byte record starts at 336, and the image ends exactly with it.
    img.bytes.resize(336 + 504);
    const std::uint8_t split[] = {2, 1, 11, 0};
    std::memcpy(img.bytes.data() + 336 + 40, split, 4);
    typename TypeParam::Body body;
    ASSERT_TRUE(body.read(img.bytes));
    const auto& p = body.particle_emitters.at(0);
    if constexpr (TypeParam::version == versions::vanilla) {
        // Little-endian, the bytes 2 and 1 join to 2 + 1 * 256 = 258.
        EXPECT_EQ(p.blending_type, 258);
        EXPECT_EQ(p.emitter_type, 11);
    } else {
        EXPECT_EQ(p.blending_type, 2);
        EXPECT_EQ(p.emitter_type, 1);
        EXPECT_EQ(p.particle_color_index, 11);
    }
}

using TbcBody = root::M2Root<versions::tbc>;

// Follows the combos slot through three states: flag set without data, flag set with data, and
// flag clear while the member still holds data.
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
    // The single 2-byte triangle index ends at 354, so the next multiple of 16 is 368; two 2-byte
    // combos then end at 372.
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
    // The triangles are now the last block, 352 + 2. The two combos still in the body add nothing.
    EXPECT_EQ(without->size(), 354u);
    ASSERT_TRUE(back.read(*without));
    EXPECT_TRUE(back.texture_combiner_combos.empty());

    ImageBuilder cut(324);
    // The flag promises a slot at 324, exactly where this image ends, so the read must fail on the
    // slot itself.
    cut.put<std::uint32_t>(16, 0x8);
    EXPECT_TRUE(fails_with(back.read(cut.bytes), ErrorCode::OffsetOutOfBounds,
                           "offset member 'texture_combiner_combos': M2Array slot overruns the image"));
}

// A stored filename ends at its first zero byte or at the slot's count, whichever comes first, so
// a missing terminator is accepted.
TEST(VanillaBody, TextureFilenameForms) {
    // The explicit lengths 6 and 7 keep the embedded zero bytes, at which a plain literal would be
    // cut.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(""), ""},
        {std::string("a.blp\0", 6), "a.blp"},
        {std::string("a.blp"), "a.blp"},
        {std::string("a\0b.blp", 7), "a"},
    };
    for (const auto& [stored, expected] : cases) {
        ImageBuilder img(324);
        img.put<std::uint32_t>(4, md20_versions(versions::vanilla).fresh);
        img.slot(0x5C, 1, 336);
        // Makes room for the 16-byte texture record at 336, so the text is appended behind it at
        // 352.
        img.bytes.resize(352);
        const auto at = img.append_text(stored);
        // With a count of 0 the offset must not be looked at: 0xFFFFFF00 lies far outside the
        // image, and the read still has to succeed.
        img.slot(336 + 8, static_cast<std::uint32_t>(stored.size()), stored.empty() ? 0xFFFFFF00 : at);
        root::M2Root<versions::vanilla> body;
        ASSERT_TRUE(body.read(img.bytes));
        EXPECT_EQ(body.textures.at(0).filename, expected);
    }
}

}  // namespace
}  // namespace vostrel::m2_test
