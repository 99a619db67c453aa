#pragma once
// The terrain format's family tables: for each family, the builds from which
// its layout differs from the builds below them (its gates) and the releases
// it serves. Layouts follow from them (formats/era.hpp), and so do the
// Python era classes.

#include <array>

#include "core/version.hpp"
#include "formats/era.hpp"

namespace vostrel::formats::adt {

// The tile family: flying bounds from 2.x, the tile liquid and texture flags
// from 3.x, split files from 4.x, texture FileDataIDs from 8.1 (its parts,
// adt.hpp); over every release.
inline constexpr ClientVersion flying_from{2, 0, 0, 0};
inline constexpr ClientVersion tile_water_from{3, 0, 0, 0};
inline constexpr ClientVersion split_from{4, 0, 0, 0};
inline constexpr ClientVersion texture_fdids_from{8, 1, 0, 27826};
inline constexpr auto tile_gates = gates_of<flying_from, tile_water_from, split_from, texture_fdids_from>;
inline constexpr auto& tile_releases = version_table;
inline constexpr auto& tile_layouts = family_layouts<tile_gates, tile_releases>;
#define VOSTREL_ADT_TILE_LAYOUTS 5  // checked against the table
static_assert(tile_layouts.size() == VOSTREL_ADT_TILE_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion tile_layout = layout_for(tile_gates, tile_releases, V);

// The terrain cell family (MCNK): vertex colours and the 28-byte sound
// emitter records from 3.x; baked lighting and terrain materials, without the
// legacy MCLQ liquid, from 4.x (its parts, cell.hpp); over every release.
inline constexpr ClientVersion vertex_colors_from{3, 0, 0, 0};
inline constexpr ClientVersion sound_entries_from{3, 0, 0, 0};
inline constexpr ClientVersion baked_lighting_from{4, 0, 0, 0};
inline constexpr auto cell_gates = gates_of<vertex_colors_from, sound_entries_from, baked_lighting_from>;
inline constexpr auto& cell_releases = version_table;
inline constexpr auto& cell_layouts = family_layouts<cell_gates, cell_releases>;
#define VOSTREL_ADT_CELL_LAYOUTS 3  // checked against the table
static_assert(cell_layouts.size() == VOSTREL_ADT_CELL_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion cell_layout = layout_for(cell_gates, cell_releases, V);

}  // namespace vostrel::formats::adt
