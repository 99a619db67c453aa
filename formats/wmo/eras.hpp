#pragma once
// The world-object format's family tables: for each family, the builds from
// which its layout differs from the builds below them (its gates) and the
// releases it serves. Each gate is a bound an era part states (or a record's
// layout change); the whole object's gates join those of its files. Layouts
// follow from them (formats/era.hpp), and so do the Python era classes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"

namespace vostrel::formats::wmo {

// The version every root and group file carries in MVER, which every read
// refuses another of; what validate() reports of one that differs, in the
// words every write refuses it with.
inline constexpr std::uint32_t required_mver = 17;
std::optional<std::string> version_fault(std::uint32_t mver);
// What every read refuses of a root or group file of another version, in its
// words: the file named by `label` ("root", "group 3").
Result<void> check_version(std::uint32_t mver, std::string_view label);

}  // namespace vostrel::formats::wmo

namespace vostrel::formats::wmo::root {

// The root family: the builds its parts (root.hpp) begin and end with, over
// every release. Group FileDataIDs from 7.0.1; texture-coordinate animations
// from 7.3; doodad and skybox FileDataIDs from 8.1; the name blocks give way
// to FileDataIDs, and ambient volumes arrive, with 8.3; fog extras and new
// lights with 9.0.1; light extensions with 9.1; M3 materials with 11.0;
// portal extras with 11.1.
inline constexpr ClientVersion group_fdids_from{7, 0, 1, 20740};
inline constexpr ClientVersion uv_animations_from{7, 3, 0, 24473};
inline constexpr ClientVersion doodad_fdids_from{8, 1, 0, 27826};
inline constexpr ClientVersion ambient_volumes_from{8, 3, 0, 32044};
inline constexpr ClientVersion fog_extras_from{9, 0, 1, 33978};
inline constexpr ClientVersion light_extensions_from{9, 1, 0, 39015};
inline constexpr ClientVersion m3_materials_from{11, 0, 0, 54210};
inline constexpr ClientVersion portal_extras_from{11, 1, 0, 58221};
inline constexpr auto gates =
    gates_of<group_fdids_from, uv_animations_from, doodad_fdids_from, ambient_volumes_from, fog_extras_from,
             light_extensions_from, m3_materials_from, portal_extras_from>;
inline constexpr auto& releases = version_table;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WMO_ROOT_LAYOUTS 5  // checked against the table
static_assert(layouts.size() == VOSTREL_WMO_ROOT_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::wmo::root

namespace vostrel::formats::wmo::group {

// The group header family: the split-group links from 9.2; and the batch
// family: a 16-bit material id in place of the culling box from 7.0.1. Over
// every release.
inline constexpr ClientVersion split_groups_from{9, 2, 0, 42423};
inline constexpr ClientVersion large_material_from{7, 0, 1, 20740};
inline constexpr auto header_gates = gates_of<split_groups_from>;
inline constexpr auto batch_gates = gates_of<large_material_from>;

// The group family (the group file and its body): the builds its body's parts
// (group.hpp) begin with, and those of its header and batches, over every
// release. Batch overrides, tangents and shadow batches from 4.x; ambient
// colour overrides from 5.x; terrain cut planes from 6.x; prepass batches and
// lights from 7.0.1; light sets from 8.1; particulate references from 8.3.0.33775;
// large indices and volume references from 9.0.1; query faces from 10.0.
inline constexpr ClientVersion batch_overrides_from{4, 0, 0, 0};
inline constexpr ClientVersion ambient_override_from{5, 0, 0, 0};
inline constexpr ClientVersion terrain_cuts_from{6, 0, 0, 0};
inline constexpr ClientVersion group_lights_from{7, 0, 1, 20740};
inline constexpr ClientVersion light_sets_from{8, 1, 0, 27826};
inline constexpr ClientVersion particulate_refs_from{8, 3, 0, 33775};
inline constexpr ClientVersion large_indices_from{9, 0, 1, 33978};
inline constexpr ClientVersion query_faces_from{10, 0, 0, 46181};
inline constexpr auto body_gates =
    gates_of<batch_overrides_from, ambient_override_from, terrain_cuts_from, group_lights_from, light_sets_from,
             particulate_refs_from, large_indices_from, query_faces_from>;
inline constexpr auto gates = gates_union<body_gates, header_gates, batch_gates>;
inline constexpr auto& releases = version_table;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WMO_GROUP_LAYOUTS 8  // checked against the table
static_assert(layouts.size() == VOSTREL_WMO_GROUP_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

template <ClientVersion V>
inline constexpr ClientVersion header_layout = layout_for(header_gates, releases, V);
template <ClientVersion V>
inline constexpr ClientVersion batch_layout = layout_for(batch_gates, releases, V);
inline constexpr auto& batch_layouts = family_layouts<batch_gates, releases>;
#define VOSTREL_WMO_BATCH_LAYOUTS 2  // checked against the table
static_assert(batch_layouts.size() == VOSTREL_WMO_BATCH_LAYOUTS);

}  // namespace vostrel::formats::wmo::group

namespace vostrel::formats::wmo {

// The whole-object family: the builds from which an object's files differ
// from the builds below them, over every release.
inline constexpr auto object_gates = gates_union<root::gates, group::gates>;
inline constexpr auto& object_releases = version_table;
inline constexpr auto& object_layouts = family_layouts<object_gates, object_releases>;
#define VOSTREL_WMO_OBJECT_LAYOUTS 9  // checked against the table
static_assert(object_layouts.size() == VOSTREL_WMO_OBJECT_LAYOUTS);

}  // namespace vostrel::formats::wmo
