#pragma once
// The low-resolution map format's family table: the builds from which its
// layout differs from the builds below them (its gates) and the releases it
// serves. Layouts follow from them (formats/era.hpp), and so do the Python
// era classes.

#include <array>

#include "core/version.hpp"
#include "formats/era.hpp"

namespace vostrel::formats::wdl {

// Hole masks from 2.x; the low-detail placements and ocean masks, without the
// occlusion meshes, from 7.x; fade ranges and the MLMB bytes from 8.0.1;
// sky scenes from 9.x; scene-living definitions from 11.x (the parts of
// wdl.hpp); over every release.
inline constexpr ClientVersion holes_from{2, 0, 0, 0};
inline constexpr ClientVersion lod_objects_from{7, 0, 0, 0};
inline constexpr ClientVersion fade_ranges_from{8, 0, 1, 0};
inline constexpr ClientVersion sky_scenes_from{9, 0, 0, 0};
inline constexpr ClientVersion scene_living_from{11, 0, 0, 0};
inline constexpr auto gates =
    gates_of<holes_from, lod_objects_from, fade_ranges_from, sky_scenes_from, scene_living_from>;
inline constexpr auto& releases = version_table;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WDL_LAYOUTS 6  // checked against the table
static_assert(layouts.size() == VOSTREL_WDL_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::wdl
