// The terrain families' tables: which layout each release reads, and the era
// names its Python classes take.

#include <gtest/gtest.h>

#include "formats/adt/cell.hpp"

namespace vostrel::formats::adt {
namespace {

// The cell layouts: 1.12.1 for 1.x and 2.x, 3.3.5 alone, 4.3.4 from 4.x on.
static_assert(cell_layout<versions::vanilla> == versions::vanilla);
static_assert(cell_layout<versions::tbc> == versions::vanilla);
static_assert(cell_layout<versions::wotlk> == versions::wotlk);
static_assert(cell_layout<versions::cata> == versions::cata);
static_assert(cell_layout<versions::legion> == versions::cata);
static_assert(cell_layout<versions::tww> == versions::cata);
static_assert(std::is_same_v<MapChunk<cell_layout<versions::tbc>>, MapChunk<versions::vanilla>>);

// The tile layouts: one each up to 3.3.5, 4.3.4 up to 7.3.5, 8.3.7 from 8.x on.
static_assert(tile_layout<versions::vanilla> == versions::vanilla);
static_assert(tile_layout<versions::tbc> == versions::tbc);
static_assert(tile_layout<versions::wotlk> == versions::wotlk);
static_assert(tile_layout<versions::cata> == versions::cata);
static_assert(tile_layout<versions::mop> == versions::cata);
static_assert(tile_layout<versions::wod> == versions::cata);
static_assert(tile_layout<versions::legion> == versions::cata);
static_assert(tile_layout<versions::bfa> == versions::bfa);
static_assert(tile_layout<versions::shadowlands> == versions::bfa);
static_assert(tile_layout<versions::tww> == versions::bfa);

// Only the three cell layouts are instantiated; the others are no layout.
static_assert(detail::cell_version<versions::vanilla> && detail::cell_version<versions::wotlk> &&
              detail::cell_version<versions::cata>);
static_assert(!detail::cell_version<versions::tbc> && !detail::cell_version<versions::bfa>);

TEST(AdtFamilies, EraNamesFollowTheTables) {
    EXPECT_EQ(era_span_name(versions::vanilla, cell_gates, cell_releases), "VanillaToTbc");
    EXPECT_EQ(era_span_name(versions::wotlk, cell_gates, cell_releases), "Wotlk");
    EXPECT_EQ(era_span_name(versions::cata, cell_gates, cell_releases), "CataPlus");
    EXPECT_EQ(era_span_name(versions::tbc, tile_gates, tile_releases), "Tbc");
    EXPECT_EQ(era_span_name(versions::cata, tile_gates, tile_releases), "CataToLegion");
    EXPECT_EQ(era_span_name(versions::bfa, tile_gates, tile_releases), "BfaPlus");
}

}  // namespace
}  // namespace vostrel::formats::adt
