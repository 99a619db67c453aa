#pragma once
// The cases BodyTest runs over every MD20 body layout: the pinned default
// image, the round trip of a populated body and clean failures on every
// prefix. The layouts are split in two, so that each unit instantiates the
// bodies of its own layouts alone: those of one global timeline
// (body_test.cpp) and those of a timeline per sequence (later_body_test.cpp).

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "body_fixtures.hpp"
#include "formats/m2/root.hpp"
#include "image_builder.hpp"
#include "tests/support/damage_sweep.hpp"
#include "tests/support/typed_suites.hpp"

namespace vostrel::m2_test {

template <class L>
class BodyTest : public ::testing::Test {};
// 1.12.1 and 2.4.3: one global timeline, a 324-byte header.
using EarlyLayouts = ::testing::Types<Layout<versions::vanilla>, Layout<versions::tbc>>;
// 3.3.5 and 4.3.4: a timeline per sequence, 304 bytes; 6.2.4 and 7.3.5: the
// split blend time.
using LaterLayouts = ::testing::Types<Layout<versions::wotlk>, Layout<versions::cata>, Layout<versions::wod>,
                                      Layout<versions::legion>>;
// Every layout once, in the order that names the cases: BodyTest/0 is 1.12.1.
using Layouts = vostrel::testing::JoinedTypes<EarlyLayouts, LaterLayouts>;
using LayoutNames = vostrel::testing::PlaceIn<Layouts>;

// Where the name lands behind a header: the next multiple of 16.
inline constexpr std::uint32_t name_offset(std::size_t header) {
    return static_cast<std::uint32_t>((header + 15) / 16 * 16);
}

// The default body: the header, padding, and the name's zero byte, with the
// name slot the only one set. Under global flag 0x8 the combos slot trails
// the header (not in 1.12.1) and the name moves behind it. Combos left from
// an earlier read do not survive a read of a body without them.
template <class L>
void default_image_is_pinned() {
    using Body = typename L::Body;
    constexpr bool combos = requires(Body b) { b.texture_combiner_combos; };
    Body body;
    EXPECT_EQ(body.magic, 0x3032444Du);
    EXPECT_EQ(body.format_version, L::default_version);
    EXPECT_EQ(body.header_size(), L::header_size);
    auto image = body.write();
    ASSERT_TRUE(image);
    const std::uint32_t name_at = name_offset(L::header_size);
    ASSERT_EQ(image->size(), name_at + 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->data()), 4), "MD20");
    EXPECT_EQ(load<std::uint32_t>(*image, 4), L::default_version);
    EXPECT_EQ(slot_at(*image, 8), std::make_pair(1u, name_at));
    for (std::size_t i = 16; i < image->size(); ++i) EXPECT_EQ((*image)[i], std::byte{0}) << i;
    Body back;
    back.name = "old";
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back, body);
    if constexpr (combos) {
        Body stale;
        stale.global_flags = 0x8;
        stale.texture_combiner_combos = {9};
        ASSERT_TRUE(stale.read(*image));
        EXPECT_TRUE(stale.texture_combiner_combos.empty());
        EXPECT_EQ(stale, body);
    }

    body.global_flags = 0x8;
    EXPECT_EQ(body.header_size(), L::flagged_header_size);
    auto flagged = body.write();
    ASSERT_TRUE(flagged);
    const std::uint32_t flagged_name_at = name_offset(L::flagged_header_size);
    ASSERT_EQ(flagged->size(), flagged_name_at + 1u);
    EXPECT_EQ(slot_at(*flagged, 8), std::make_pair(1u, flagged_name_at));
    if constexpr (combos) {
        EXPECT_EQ(slot_at(*flagged, L::header_size), std::make_pair(0u, 0u));
    }
    Body flagged_back;
    flagged_back.name = "old";
    if constexpr (combos) flagged_back.texture_combiner_combos = {9};
    ASSERT_TRUE(flagged_back.read(*flagged));
    EXPECT_EQ(flagged_back, body);
}

template <class L>
void populated_body_round_trips() {
    const auto body = populated_body<L::version>();
    auto image = body.write();
    ASSERT_TRUE(image);
    typename L::Body back;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back, body);
    auto again = back.write();
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_bytes(*image, *again));
    if constexpr (L::one_timeline) {
        EXPECT_EQ(back.sequences[0].padding, 0xBEEF);
        EXPECT_EQ(back.attachments[0].unknown, 7);
    }
}

// Nothing follows the last block, so every strict prefix cuts something; each
// must fail as an offset error and leave the default body behind.
template <class L>
void every_prefix_fails_cleanly() {
    using Body = typename L::Body;
    const auto body = populated_body<L::version>();
    auto image = body.write();
    ASSERT_TRUE(image);
    vostrel::testing::for_each_prefix(
        *image,
        [&](ByteSpan prefix, const std::string& what) {
            Body back = body;
            auto r = back.read(prefix);
            ASSERT_FALSE(r) << what;
            ASSERT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds) << what;
            ASSERT_TRUE(r.error().message.starts_with("offset member '")) << r.error().message;
            ASSERT_EQ(back, Body{}) << what;
        },
        {.whole = false});
}

// The cases over one part of the layouts, named by each layout's place in
// Layouts: the unit of each part states it once, in its unnamed namespace.
#define BODY_TEST_CASES(Part)                                                                  \
    TYPED_TEST_SUITE(BodyTest, Part, LayoutNames);                                             \
    TYPED_TEST(BodyTest, DefaultImageIsPinned) { default_image_is_pinned<TypeParam>(); }       \
    TYPED_TEST(BodyTest, PopulatedBodyRoundTrips) { populated_body_round_trips<TypeParam>(); } \
    TYPED_TEST(BodyTest, EveryPrefixFailsCleanly) { every_prefix_fails_cleanly<TypeParam>(); }

}  // namespace vostrel::m2_test
