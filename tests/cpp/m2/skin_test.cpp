// Skin profiles in external .skin images and embedded in a body.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "formats/m2/root.hpp"
#include "formats/m2/skin_profile.hpp"
#include "image_builder.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using SkinWotlk = skin::Skin<versions::wotlk>;
using SkinCata = skin::Skin<versions::cata>;

// Drops the decoded skin and returns only the outcome, which gives both layouts the same return
// type and lets the table below choose between them at run time.
template <class S>
Result<void> read_skin(const Bytes& bytes) {
    S s;
    return s.read(bytes);
}

TEST(SkinImage, HeaderSizesAndDefaults) {
    // The magic, five slots of eight bytes and bone_count_max make 4 + 40 + 4 = 48; the later
    // layout adds one slot for the shadow batches.
    EXPECT_EQ(SkinWotlk{}.header_size(), 48u);
    EXPECT_EQ(SkinCata{}.header_size(), 56u);
    // Stored little-endian, the value's bytes are 53 4B 49 4E, which spell the text checked below.
    EXPECT_EQ(SkinWotlk{}.magic, 0x4E494B53u);
    auto image = SkinWotlk{}.write();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 48u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->data()), 4), "SKIN");
}

TEST(SkinImage, ReadCases) {
    struct Case {
        const char* what;
        bool cata;
        std::size_t size;
        std::function<void(ImageBuilder&)> build;
        std::string message;
    };
    // Both sides of the bounds are covered: eight 2-byte indices at 48 end at 64, so a 64-byte
    // image reads and a 63-byte one fails. Twenty 48-byte submeshes at 496 would end at 1456, far
    // past 600. An empty table reads with any offset, and the magic is not compared with the
    // expected one.
    const Case cases[] = {
        {"shorter than the magic", false, 3, [](ImageBuilder&) {},
         "offset member 'magic': 4-byte value at image offset 0x0 overruns the image"},
        {"empty profile", false, 48, [](ImageBuilder& b) { b.put<std::uint32_t>(44, 64); }, ""},
        {"any magic is stored", false, 48, [](ImageBuilder& b) { b.put<std::uint32_t>(0, 0x12345678); }, ""},
        {"cut before bone_count_max", false, 47, [](ImageBuilder&) {},
         "offset member 'bone_count_max': 4-byte value at image offset 0x2c overruns the image"},
        {"cut before the shadow batches", true, 52, [](ImageBuilder&) {},
         "offset member 'shadow_batches': M2Array slot overruns the image"},
        {"submeshes past the end", true, 600, [](ImageBuilder& b) { b.slot(28, 20, 0x1f0); },
         "offset member 'submeshes': array [20 x 48 at 0x1f0] overruns the 600-byte buffer"},
        {"table ending at the last byte", false, 64, [](ImageBuilder& b) { b.slot(12, 8, 48); }, ""},
        {"one byte more", false, 63, [](ImageBuilder& b) { b.slot(12, 8, 48); },
         "offset member 'indices': array [8 x 2 at 0x30] overruns the 63-byte buffer"},
        {"count 0 far away", false, 48, [](ImageBuilder& b) { b.slot(36, 0, 0xFFFFFFFF); }, ""},
    };
    for (const Case& c : cases) {
        ImageBuilder img(c.size);
        c.build(img);
        img.bytes.resize(c.size);
        auto r = c.cata ? read_skin<SkinCata>(img.bytes) : read_skin<SkinWotlk>(img.bytes);
        if (c.message.empty())
            EXPECT_TRUE(r) << c.what << ": " << r.error().message;
        else
            EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds, c.message)) << c.what;
    }
}

// The seed goes into the vertices and the second submesh's id, so two profiles made with different
// seeds cannot be mistaken for each other after a round trip.
template <class Profile>
Profile sample_profile(std::uint16_t seed) {
    Profile p;
    p.vertices = {seed, std::uint16_t(seed + 1)};
    p.indices = {0, 1, 1};
    p.bones = {{1, 2, 3, 4}};
    p.submeshes.resize(2);
    p.submeshes[1].skin_section_id = seed;
    p.submeshes[1].center_position = {1, 2, 3};
    p.batches.resize(1);
    p.batches[0].color_index = 0xFFFF;
    p.bone_count_max = 53;
    return p;
}

TEST(SkinImage, CataProfileRoundTripsWithShadowBatches) {
    SkinCata s;
    s.profile = sample_profile<skin::M2SkinProfile<versions::cata>>(3);
    // Seven different values reveal fields that are swapped between writing and reading.
    s.profile.shadow_batches = {skin::M2ShadowBatch{1, 2, 3, 4, 5, 6, 7}};
    auto image = s.write();
    ASSERT_TRUE(image);
    SkinCata back;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back, s);
}

// In a body the profiles' block comes first, then profile 0's tables, then
// profile 1's; the shadow batches of an embedded profile are not in the image.
TEST(SkinImage, EmbeddedProfilesAreWrittenDepthFirst) {
    root::M2Root<versions::vanilla> body;
    using Profile = skin::M2SkinProfile<versions::vanilla>;
    body.skin_profiles = {sample_profile<Profile>(1), sample_profile<Profile>(2)};
    // Set on purpose, although the image does not carry it: the comparison at the end shows that
    // the batch is dropped on the way.
    body.skin_profiles[0].shadow_batches.resize(1);
    auto image = body.write();
    ASSERT_TRUE(image);
    const Bytes& b = *image;
    const auto [count, block] = slot_at(b, 0x4C);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(block, 352u);  // after the name's zero byte at 336
    // An embedded profile has no magic, so its slots start at 0: indices at 8, submeshes at 24,
    // batches at 32. With bone_count_max behind the five slots an entry takes 44 bytes, which is
    // the step to profile 1.
    const auto first = slot_at(b, block + 8).second;         // profile 0's indices
    const auto second = slot_at(b, block + 44 + 8).second;   // profile 1's indices
    // Two entries of 44 bytes fill 88, so no table may start before that.
    EXPECT_GE(first, block + 88);
    EXPECT_GT(second, slot_at(b, block + 32).second);        // after profile 0's last table
    EXPECT_EQ(slot_at(b, block + 24).first, 2u);             // 32-byte submeshes: 2 of them
    // Two 32-byte submeshes take 64 bytes, a multiple of 16, so the batches follow without a gap.
    EXPECT_EQ(slot_at(b, block + 32).second - slot_at(b, block + 24).second, 64u);

    root::M2Root<versions::vanilla> back;
    ASSERT_TRUE(back.read(b));
    // Without this the comparison would fail, because the profile read back has no shadow batches.
    body.skin_profiles[0].shadow_batches.clear();
    EXPECT_EQ(back, body);
}

}  // namespace
}  // namespace vostrel::m2_test
