// .skin files of both layouts: pinned canonical layout, stale members,
// hostile images (every prefix, seeded corruptions) and the real 3.3.5 skin.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "formats/m2/skin_profile.hpp"
#include "image_builder.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using SkinWotlk = skin::Skin<versions::wotlk>;
using SkinCata = skin::Skin<versions::cata>;

template <class S>
S filled_skin() {
    S s;
    auto& p = s.profile;
    p.vertices = {7, 8, 9, 10};
    p.indices = {0, 1, 2, 2, 3, 0};
    p.bones = {{1, 2, 3, 4}, {0, 0, 0, 0}, {5, 0, 0, 0}, {255, 1, 0, 0}};
    p.submeshes.resize(2);
    p.submeshes[0].vertex_count = 4;
    p.submeshes[0].index_count = 6;
    p.submeshes[1].sort_radius = 2.5f;
    p.batches.resize(3);
    p.batches[2].color_index = 0xFFFF;
    p.batches[1].priority_plane = -3;
    p.bone_count_max = 64;
    if constexpr (std::is_same_v<S, SkinCata>) p.shadow_batches = {skin::M2ShadowBatch{1, 2, 3, 4, 5, 6, 7}};
    return s;
}

template <class S>
class SkinFile : public ::testing::Test {};
using SkinTypes = ::testing::Types<SkinWotlk, SkinCata>;
TYPED_TEST_SUITE(SkinFile, SkinTypes);

// Three vertices and three indices: each table at the next 16-byte boundary
// behind the header, zero gaps, nothing after the last table.
TYPED_TEST(SkinFile, CanonicalLayoutIsPinned) {
    TypeParam s;
    s.profile.vertices = {0x0101, 0x0202, 0x0303};
    s.profile.indices = {0, 1, 2};
    auto image = s.write();
    ASSERT_TRUE(image);
    const bool cata = std::is_same_v<TypeParam, SkinCata>;
    const std::uint32_t vertices_at = cata ? 64 : 48;
    const std::uint32_t indices_at = vertices_at + 16;

    ImageBuilder expected(cata ? 56 : 48);
    expected.put<std::uint32_t>(0, skin::skin_magic);
    expected.slot(4, 3, vertices_at);
    expected.slot(12, 3, indices_at);
    expected.bytes.resize(vertices_at);
    expected.append_values(s.profile.vertices);
    expected.bytes.resize(indices_at);  // zeros behind the vertices
    expected.append_values(s.profile.indices);
    EXPECT_TRUE(same_bytes(*image, expected.bytes));
    EXPECT_EQ(image->size(), cata ? 86u : 70u);

    Bytes appended{std::byte{0xEE}};
    ASSERT_TRUE(s.append_to(appended, OffsetWriteContext{}));
    EXPECT_TRUE(same_bytes(Bytes(appended.begin() + 1, appended.end()), *image));
    EXPECT_EQ(appended[0], std::byte{0xEE});
}

// write, read, write: the value and the bytes are a fixed point.
TYPED_TEST(SkinFile, WriteReadWriteIsAFixedPoint) {
    const TypeParam s = filled_skin<TypeParam>();
    auto first = s.write();
    ASSERT_TRUE(first);
    TypeParam back;
    ASSERT_TRUE(back.read(*first));
    EXPECT_EQ(back, s);
    auto second = back.write();
    ASSERT_TRUE(second);
    EXPECT_TRUE(same_bytes(*first, *second));
}

// Slots hold 32-bit offsets: a table that would end past the last
// addressable byte is refused, never written with a wrapped offset. The limit
// is lowered here so that the test needs no 4 GiB image.
TYPED_TEST(SkinFile, TablesPastTheOffsetLimitAreRefused) {
    const TypeParam s = filled_skin<TypeParam>();
    auto full = s.write();
    ASSERT_TRUE(full);
    OffsetWriteContext context;
    context.image_limit = full->size();
    EXPECT_TRUE(s.to_bytes(context));
    context.image_limit = full->size() - 1;
    auto cut = s.to_bytes(context);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, ErrorCode::InvalidEntityState);
    Bytes out{std::byte{1}};
    EXPECT_FALSE(s.append_to(out, context));
    EXPECT_EQ(out.size(), 1u);  // untouched on failure
}

// A read replaces: nothing of an earlier file survives, including the shadow
// batches that a 3.3.5 file does not carry.
TYPED_TEST(SkinFile, ReadLeavesNothingOfTheEarlierValue) {
    TypeParam target = filled_skin<TypeParam>();
    target.profile.shadow_batches = {skin::M2ShadowBatch{9, 9, 9, 9, 9, 9, 9}};
    TypeParam small;
    small.profile.indices = {1, 2, 3};
    auto image = small.write();
    ASSERT_TRUE(image);
    ASSERT_TRUE(target.read(*image));
    EXPECT_EQ(target, small);
    EXPECT_TRUE(target.profile.shadow_batches.empty());
}

// Every cut of a valid image fails with the offset code and leaves the
// default skin behind; every seeded corruption either fails with that code or
// decodes into a skin that round-trips.
TYPED_TEST(SkinFile, TruncationsAndCorruptionsFailCleanly) {
    auto image = filled_skin<TypeParam>().write();
    ASSERT_TRUE(image);
    for (std::size_t n = 0; n < image->size(); ++n) {
        TypeParam s = filled_skin<TypeParam>();
        auto r = s.read(ByteSpan(image->data(), n));
        ASSERT_FALSE(r) << "prefix " << n;
        EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << "prefix " << n;
        EXPECT_EQ(s, TypeParam{}) << "prefix " << n;
    }
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes = *image;
        const int flips = 1 + int(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            // Mostly the header, where counts and offsets live.
            const std::size_t at = rng() % 2 ? rng() % 60 % bytes.size() : rng() % bytes.size();
            bytes[at] = std::byte(rng() % 2 ? rng() & 0xFF : 0xFF);
        }
        TypeParam s;
        auto r = s.read(bytes);
        if (!r) {
            EXPECT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << r.error().message;
            continue;
        }
        if (write_refuses_another_kind(s, [&] { return s.write(); })) continue;
        auto again = s.write();
        ASSERT_TRUE(again);
        // Bytes, not values: a corrupted float may be a NaN.
        TypeParam back;
        ASSERT_TRUE(back.read(*again));
        auto third = back.write();
        ASSERT_TRUE(third);
        EXPECT_TRUE(same_bytes(*again, *third));
    }
}

using vostrel::testing::load_sample;

TEST(SkinSample, RabbitSkinReadsHoldsItsHeaderAndRoundTrips) {
    const Bytes file = load_sample("3.3.5/Rabbit00.skin");
    if (file.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is unset or lacks 3.3.5/Rabbit00.skin";
    ASSERT_GE(file.size(), 48u);

    SkinWotlk s;
    auto r = s.read(file);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(s.magic, skin::skin_magic);
    const auto& p = s.profile;
    EXPECT_EQ(p.vertices.size(), load_le<std::uint32_t>(file, 4));
    EXPECT_EQ(p.indices.size(), load_le<std::uint32_t>(file, 12));
    EXPECT_EQ(p.bones.size(), load_le<std::uint32_t>(file, 20));
    EXPECT_EQ(p.submeshes.size(), load_le<std::uint32_t>(file, 28));
    EXPECT_EQ(p.batches.size(), load_le<std::uint32_t>(file, 36));
    EXPECT_EQ(p.bone_count_max, load_le<std::uint32_t>(file, 44));
    EXPECT_FALSE(p.vertices.empty());
    EXPECT_EQ(p.indices.size() % 3, 0u);
    EXPECT_EQ(p.bones.size(), p.vertices.size());

    auto image = s.write();
    ASSERT_TRUE(image);
    SkinWotlk back;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back, s);
    auto again = back.write();
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_bytes(*image, *again));

    // Internal consistency: the triangles and submeshes stay inside the view.
    for (auto i : p.indices) ASSERT_LT(i, p.vertices.size());
    for (const auto& m : p.submeshes) {
        EXPECT_LE(std::uint32_t{m.vertex_start} + m.vertex_count, p.vertices.size());
        EXPECT_LE(std::uint64_t{m.index_start} + 65536ull * m.level + m.index_count, p.indices.size());
    }
    for (const auto& b : p.batches) EXPECT_LT(b.skin_section_index, p.submeshes.size());

    // Against the model: the vertex lookup stays inside the body's vertices and
    // every submesh's bone range inside its bone lookup table. The counts come
    // from the 3.3.5 header (vertices at 60, skin profile count at 68, bone
    // lookup table at 120).
    const Bytes model = load_sample("3.3.5/Rabbit.m2");
    if (model.size() < 128) GTEST_SKIP() << "Rabbit.m2 is missing: the cross-check with the body is skipped";
    const std::uint32_t body_vertices = load_le<std::uint32_t>(model, 60);
    const std::uint32_t skin_profiles = load_le<std::uint32_t>(model, 68);
    const std::uint32_t bone_lookup = load_le<std::uint32_t>(model, 120);
    EXPECT_GE(skin_profiles, 1u);
    for (auto v : p.vertices) ASSERT_LT(v, body_vertices);
    for (const auto& m : p.submeshes) EXPECT_LE(std::uint32_t{m.bone_combo_index} + m.bone_count, bone_lookup);
    EXPECT_LE(p.bone_count_max, 256u);
}

}  // namespace
}  // namespace vostrel::m2_test
