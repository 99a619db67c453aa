#pragma once
// The map-description format's family tables: for each family, the builds
// from which its layout differs from the builds below them (its gates) and the
// releases it serves. Each gate is a bound an era part states (or a record's
// layout change); the whole map's gates join those of its files. Layouts
// follow from them (formats/era.hpp), and so do the Python era classes.

#include <array>

#include "core/version.hpp"
#include "formats/era.hpp"

namespace vostrel::formats::wdt {

// Where the satellite files begin: _occ.wdt and _lgt.wdt with 6.x, _fogs.wdt
// with 7.2.5, _mpv.wdt with 8.0.1. The map's satellite parts (wdt.hpp) begin
// there, and each satellite's family serves the releases from there on.
inline constexpr ClientVersion satellites_from{6, 0, 0, 0};
inline constexpr ClientVersion fogs_from{7, 2, 5, 24076};
inline constexpr ClientVersion particulates_from{8, 0, 1, 26287};

}  // namespace vostrel::formats::wdt

namespace vostrel::formats::wdt::root {

// The main file: the tile FileDataID table (MAID) from 8.1, the anima paths
// (MANM) from 9.0 (its parts, root.hpp); over every release.
inline constexpr ClientVersion fdids_from{8, 1, 0, 28294};
inline constexpr ClientVersion anima_from{9, 0, 1, 33978};
inline constexpr auto gates = gates_of<fdids_from, anima_from>;
inline constexpr auto& releases = version_table;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WDT_ROOT_LAYOUTS 3  // checked against the table
static_assert(layouts.size() == VOSTREL_WDT_ROOT_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

// The MPHD header: satellite FileDataIDs in place of the unused words, with
// the tile FileDataIDs.
inline constexpr auto header_gates = gates_of<fdids_from>;
inline constexpr auto& header_layouts = family_layouts<header_gates, releases>;
template <ClientVersion V>
inline constexpr ClientVersion header_layout = layout_for(header_gates, releases, V);

}  // namespace vostrel::formats::wdt::root

namespace vostrel::formats::wdt::occlusion {

// One layout for every release that has the file.
inline constexpr std::array<ClientVersion, 0> gates{};
inline constexpr auto& releases = releases_from<satellites_from>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WDT_OCCLUSION_LAYOUTS 1  // checked against the table
static_assert(layouts.size() == VOSTREL_WDT_OCCLUSION_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::wdt::occlusion

namespace vostrel::formats::wdt::lights {

// MPLT point lights in 6.x; MPL2, MSLT, MTEX and MLTA from 7.0 (the format
// version 20 from 7.0.1.20914); MPL3 in addition from 9.0.1 (its parts,
// lights.hpp).
inline constexpr ClientVersion legion_lights_from{7, 0, 0, 0};
inline constexpr ClientVersion version20_from{7, 0, 1, 20914};
inline constexpr ClientVersion mpl3_from{9, 0, 1, 34490};
inline constexpr auto gates = gates_of<legion_lights_from, version20_from, mpl3_from>;
inline constexpr auto& releases = releases_from<satellites_from>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WDT_LIGHTS_LAYOUTS 3  // checked against the table
static_assert(layouts.size() == VOSTREL_WDT_LIGHTS_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::wdt::lights

namespace vostrel::formats::wdt::fogs {

// Only the version chunk is decoded in 7.x; VFOG from 8.0.1, VFEX (and the
// format version 2) from 11.0 (its parts, fogs.hpp).
inline constexpr ClientVersion vfog_from{8, 0, 1, 25902};
inline constexpr ClientVersion vfex_from{11, 0, 0, 54935};
inline constexpr auto gates = gates_of<vfog_from, vfex_from>;
inline constexpr auto& releases = releases_from<fogs_from>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WDT_FOGS_LAYOUTS 3  // checked against the table
static_assert(layouts.size() == VOSTREL_WDT_FOGS_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::wdt::fogs

namespace vostrel::formats::wdt::mpv {

// One layout for every release that has the file.
inline constexpr std::array<ClientVersion, 0> gates{};
inline constexpr auto& releases = releases_from<particulates_from>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WDT_MPV_LAYOUTS 1  // checked against the table
static_assert(layouts.size() == VOSTREL_WDT_MPV_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::wdt::mpv

namespace vostrel::formats::wdt {

// The whole-map family: the builds from which a map's files differ from the
// builds below them (a satellite appears, or one file's layout changes), over
// every release.
inline constexpr auto satellite_gates = gates_of<satellites_from, fogs_from, particulates_from>;
inline constexpr auto map_gates =
    gates_union<satellite_gates, root::gates, occlusion::gates, lights::gates, fogs::gates, mpv::gates>;
inline constexpr auto& map_releases = version_table;
inline constexpr auto& map_layouts = family_layouts<map_gates, map_releases>;
#define VOSTREL_WDT_MAP_LAYOUTS 6  // checked against the table
static_assert(map_layouts.size() == VOSTREL_WDT_MAP_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion map_layout = layout_for(map_gates, map_releases, V);

}  // namespace vostrel::formats::wdt
