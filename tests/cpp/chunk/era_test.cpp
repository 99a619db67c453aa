// One entity template over its era, with members that earlier eras lack
// (`absent<...>` in their place), as the per-version formats declare them.

#include <gtest/gtest.h>

#include <type_traits>

#include "test_entities.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace chunk_test;
using namespace std::literals;

namespace {

struct Fog {
    std::array<float, 4> values{};
    friend bool operator==(const Fog&, const Fog&) = default;
};

// Era 0 has neither optional member, Era 1 has `fogs` only, and Era 2 has both. A member the era
// lacks is still declared, as a placeholder, so the description below can name it in every
// instantiation.
template <int Era>
struct FogsLike : ChunkedFile<FogsLike<Era>> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    static constexpr std::array<std::string_view, 3> canonical_order{"MVER", "VFOG", "VFEX"};

    std::uint32_t mver{18};
    // The attribute lets an empty placeholder take no room of its own in the object.
    [[no_unique_address]] era_member<(Era >= 1), std::vector<Fog>> fogs{};
    [[no_unique_address]] era_member<(Era >= 2), std::vector<std::uint32_t>> extras{};

    static constexpr auto description() {
        VOSTREL_SELF(FogsLike);
        // All three chunks are listed whatever the era. Leaving one out for an early era would
        // move the positions of those after it, and the slots checked below would no longer agree.
        return describe::type<vostrel_self>({}).fields(VOSTREL_CHUNK(mver, "MVER", describe::required),
                                                       VOSTREL_CHUNK(fogs, "VFOG"), VOSTREL_CHUNK(extras, "VFEX"));
    }
};

// VFEX comes before VFOG here, the reverse of `canonical_order`, so a write that fell back to the
// canonical order would not reproduce these bytes.
const Bytes fog_file = FileBuilder(ChunkOrder::reversed)
                           .record("MVER", std::uint32_t{18})
                           .list("VFEX", std::vector<std::uint32_t>{1, 2})
                           .list("VFOG", std::vector<Fog>(2))
                           .bytes;

}  // namespace

template <class T>
class EraTest : public ::testing::Test {};
using Eras = ::testing::Types<FogsLike<0>, FogsLike<1>, FogsLike<2>>;
TYPED_TEST_SUITE(EraTest, Eras);

TYPED_TEST(EraTest, MembersOfLaterErasArePreserved) {
    TypeParam fogs;
    ASSERT_TRUE(fogs.read(fog_file));
    // Whatever the era, the file comes back as it was read.
    auto out = fogs.write();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, fog_file);

    // Two chunks, VFOG and VFEX, may have no member to go to. Each one the era does hold takes one
    // off, which leaves 2, 1 and 0 preserved chunks for Eras 0, 1 and 2.
    std::size_t expected_preserved = 2;
    if constexpr (!describe::placeholder<decltype(fogs.fogs)>) {
        EXPECT_EQ(fogs.fogs.size(), 2u);
        --expected_preserved;
    }
    if constexpr (!describe::placeholder<decltype(fogs.extras)>) {
        EXPECT_EQ(fogs.extras, (std::vector<std::uint32_t>{1, 2}));
        --expected_preserved;
    }
    EXPECT_EQ(fogs.preserved.size(), expected_preserved);
    // Slots stay the description's positions in every era.
    EXPECT_EQ(fogs.journal[0], (JournalEntry{chunk_code("MVER", false), 3, 0}));
    // Entries with a negative slot are passed over. The others must follow MVER's slot 3 in
    // description order, 4 for VFOG and 5 for VFEX, although VFEX comes first in the file.
    for (const auto& entry : fogs.journal) {
        if (entry.slot < 0) continue;
        if (entry.magic == chunk_code("VFOG", false)) {
            EXPECT_EQ(entry.slot, 4);
        }
        if (entry.magic == chunk_code("VFEX", false)) {
            EXPECT_EQ(entry.slot, 5);
        }
    }
}

// Nothing is read first, so there is no stored order to repeat and the chunks must come out in
// canonical order. For Era 2 that is 12 bytes of MVER, 24 of VFOG and 12 of VFEX; for Era 0 it is
// MVER alone.
TYPED_TEST(EraTest, FromScratchWritesWhatTheEraHas) {
    TypeParam fogs;
    FileBuilder expected(ChunkOrder::reversed);
    expected.record("MVER", std::uint32_t{18});
    // The branch has to be `if constexpr`: in a template the discarded side is not instantiated,
    // so `resize` need not exist on a placeholder.
    if constexpr (!describe::placeholder<decltype(fogs.fogs)>) {
        fogs.fogs.resize(1);
        expected.list("VFOG", fogs.fogs);
    }
    if constexpr (!describe::placeholder<decltype(fogs.extras)>) {
        fogs.extras = {7};
        expected.list("VFEX", fogs.extras);
    }
    auto out = fogs.write();
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, expected.bytes);
}

// A family's layout for each release: the first served release at or after
// the last gate at or below it, whatever order the gates are listed in.
TEST(LayoutFor, FollowsTheLastGateAtOrBelowTheRelease) {
    // The gates are out of order on purpose. For `wod` the last gate at or below it is 4.0, not
    // the 7.0.1 listed first, and the first served release from there on is `cata`.
    constexpr std::array<ClientVersion, 3> gates{{{7, 0, 1, 20740}, {4, 0, 0, 0}, {9, 2, 0, 42423}}};
    constexpr auto& releases = releases_from<versions::tbc>;
    // A release below every gate gets the front of this list, so the two `tbc` results below
    // depend on where the list starts.
    static_assert(releases.front() == versions::tbc && releases.back() == version_table.back());
    static_assert(layout_for(gates, releases, versions::tbc) == versions::tbc);    // below every gate
    static_assert(layout_for(gates, releases, versions::wotlk) == versions::tbc);
    static_assert(layout_for(gates, releases, versions::cata) == versions::cata);  // the first release past 4.0
    static_assert(layout_for(gates, releases, versions::wod) == versions::cata);
    static_assert(layout_for(gates, releases, versions::legion) == versions::legion);
    static_assert(layout_for(gates, releases, versions::shadowlands) == versions::shadowlands);
    static_assert(layout_for(gates, releases, versions::tww) == versions::shadowlands);
    SUCCEED();
}
