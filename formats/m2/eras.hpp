#pragma once
// The model format's family tables: for each family, the builds from which
// its layout differs from the builds below them (its gates) and the releases
// it serves. Layouts follow from them (formats/era.hpp), and so do the
// Python era classes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/version.hpp"
#include "formats/era.hpp"

namespace vostrel::formats::m2 {

// From this build on a track keeps its arrays per sequence and the views
// live in .skin files: the monolithic road exists, and the whole model holds
// its skins (m2.hpp).
inline constexpr ClientVersion m2_per_sequence_timelines{3, 0, 0, 0};
// From this build on the bone, particle and skin section records take their
// 2.x layouts (a gate of the body family).
inline constexpr ClientVersion packed_records_from{2, 0, 0, 0};
// From this build on a model may be an MD21-chunked shell, and the whole model
// holds the shell and the files it names (m2.hpp).
inline constexpr ClientVersion m2_chunked_container{7, 0, 1, 20740};

// The MD20 format versions of each era of the model, from the release that
// began it: the window a client reads, and the version a new body holds.
struct Md20Versions {
    ClientVersion from;
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t fresh;
};
inline constexpr std::array<Md20Versions, 5> md20_eras{{
    {versions::vanilla, 256, 257, 256},
    {versions::tbc, 258, 263, 263},
    {versions::wotlk, 264, 264, 264},
    {versions::cata, 265, 273, 272},
    {versions::legion, 264, 274, 274},
}};
constexpr const Md20Versions& md20_versions(ClientVersion release) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < md20_eras.size(); ++i)
        if (md20_eras[i].from <= release) at = i;
    return md20_eras[at];
}
// What a read refuses of a body whose version lies outside `era`, in the
// read's words; none for a version inside it.
std::optional<std::string> md20_version_fault(std::uint32_t format_version, const Md20Versions& era);
// What a read refuses of a file of another kind, in the read's words: a body
// whose magic is not 'MD20', a skin (named by `label`) whose magic is not 'SKIN'.
std::optional<std::string> md20_magic_fault(std::uint32_t magic);
std::optional<std::string> skin_magic_fault(std::uint32_t magic, std::string_view label);

}  // namespace vostrel::formats::m2

namespace vostrel::formats::m2::root {

// The body family, over every release: the texture combiner combos arrive
// with 2.x and the views leave the body with 3.x (its parts, root.hpp); the
// bone, particle and skin section records change with 2.x, the camera and
// particle records with 4.x, the sequence records with 6.x (each record
// switches on its gate: record_*.hpp); the body is the chunked shell's image
// from 7.0.1.
inline constexpr ClientVersion texture_combos_from{2, 0, 0, 0};
inline constexpr ClientVersion spline_fov_from{4, 0, 0, 0};
inline constexpr ClientVersion blend_times_from{6, 0, 0, 0};
inline constexpr auto gates = gates_of<texture_combos_from, packed_records_from, m2_per_sequence_timelines,
                                       spline_fov_from, blend_times_from, m2_chunked_container>;
inline constexpr auto& releases = version_table;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_M2_ROOT_LAYOUTS 6  // checked against the table
static_assert(layouts.size() == VOSTREL_M2_ROOT_LAYOUTS,
              "VOSTREL_M2_ROOT_LAYOUTS is not the number of body layouts, which every body instance list follows");
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::m2::root

namespace vostrel::formats::m2::skin {

// The .skin family (3.3.5 on): 3.3.5 alone has the layout without shadow batches.
inline constexpr ClientVersion shadow_batches_from{4, 0, 0, 0};
inline constexpr auto gates = gates_of<m2_per_sequence_timelines, shadow_batches_from>;
inline constexpr auto& releases = releases_from<m2_per_sequence_timelines>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_M2_SKIN_LAYOUTS 2  // checked against the table
static_assert(layouts.size() == VOSTREL_M2_SKIN_LAYOUTS,
              "VOSTREL_M2_SKIN_LAYOUTS is not the number of .skin layouts, which every skin instance list follows");
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::m2::skin

namespace vostrel::formats::m2::shell {

// The chunked-shell family (7.x on): the builds from which its chunk set changes.
inline constexpr std::array<ClientVersion, 10> gates{{
    m2_chunked_container,
    {7, 3, 0, 24500},
    {8, 0, 1, 26629},
    {8, 1, 0, 27826},
    {8, 2, 0, 30080},
    {8, 3, 7, 35662},
    {9, 0, 1, 33978},
    {9, 0, 1, 34365},
    {10, 0, 0, 0},
    {11, 1, 7, 60520},
}};
inline constexpr auto& releases = releases_from<m2_chunked_container>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_M2_SHELL_LAYOUTS 5  // checked against the table
static_assert(layouts.size() == VOSTREL_M2_SHELL_LAYOUTS,
              "VOSTREL_M2_SHELL_LAYOUTS is not the number of shell layouts, which every shell instance list follows");
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::m2::shell

namespace vostrel::formats::m2::skeleton {

// The skeleton family (7.x on): one layout.
inline constexpr std::array<ClientVersion, 0> gates{};
inline constexpr auto& releases = releases_from<m2_chunked_container>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_M2_SKELETON_LAYOUTS 1  // checked against the table
static_assert(layouts.size() == VOSTREL_M2_SKELETON_LAYOUTS,
              "VOSTREL_M2_SKELETON_LAYOUTS is not the number of skeleton layouts");
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::m2::skeleton

namespace vostrel::formats::m2 {

// The whole-model family: the builds from which a model's files differ from
// the builds below them, over every release: those of its files, and 8.0.1.0,
// from which a build reads its models as the 8.x client does (before it, a
// client takes raw MD20 models of every version from 3.3.5 on).
inline constexpr ClientVersion one_model_layout_from{8, 0, 1, 0};
inline constexpr std::array<ClientVersion, 1> model_own_gates{{one_model_layout_from}};
inline constexpr auto model_gates =
    gates_union<root::gates, skin::gates, shell::gates, skeleton::gates, model_own_gates>;
inline constexpr auto& model_releases = version_table;
inline constexpr auto& model_layouts = family_layouts<model_gates, model_releases>;
#define VOSTREL_M2_MODEL_LAYOUTS 10  // checked against the table
static_assert(model_layouts.size() == VOSTREL_M2_MODEL_LAYOUTS,
              "VOSTREL_M2_MODEL_LAYOUTS is not the number of model layouts, which every model instance list follows");

// The model layouts that keep .anim files beside the body (3.3.5 on), and
// those whose model may be a chunked shell (7.3.5 on).
inline constexpr auto& timeline_layouts = layouts_from<model_layouts, m2_per_sequence_timelines>;
inline constexpr auto& chunked_layouts = layouts_from<model_layouts, m2_chunked_container>;
#define VOSTREL_M2_TIMELINE_LAYOUTS 8  // checked against the tables
#define VOSTREL_M2_CHUNKED_LAYOUTS 5
static_assert(timeline_layouts.size() == VOSTREL_M2_TIMELINE_LAYOUTS,
              "VOSTREL_M2_TIMELINE_LAYOUTS is not the number of model layouts from 3.3.5 on");
static_assert(chunked_layouts.size() == VOSTREL_M2_CHUNKED_LAYOUTS,
              "VOSTREL_M2_CHUNKED_LAYOUTS is not the number of model layouts of chunked shells");

}  // namespace vostrel::formats::m2

namespace vostrel::formats::m2::root::record {

// The record families of the body, each named by the releases that
// introduced its layouts (era_of picks the one a body layout holds).
// Tracks and most records: one timeline before 3.3.5, an array per sequence
// from it on.
inline constexpr std::array<ClientVersion, 2> record_layouts{{versions::vanilla, versions::wotlk}};
inline constexpr std::array<ClientVersion, 3> sequence_layouts{{versions::vanilla, versions::wotlk, versions::wod}};
inline constexpr std::array<ClientVersion, 3> bone_layouts{{versions::vanilla, versions::tbc, versions::wotlk}};
inline constexpr std::array<ClientVersion, 3> camera_layouts{{versions::vanilla, versions::wotlk, versions::cata}};
inline constexpr std::array<ClientVersion, 4> particle_layouts{
    {versions::vanilla, versions::tbc, versions::wotlk, versions::cata}};
#define VOSTREL_M2_RECORD_LAYOUTS 2  // the sizes of the record tables above
#define VOSTREL_M2_SEQUENCE_LAYOUTS 3
#define VOSTREL_M2_BONE_LAYOUTS 3
#define VOSTREL_M2_CAMERA_LAYOUTS 3
#define VOSTREL_M2_PARTICLE_LAYOUTS 4

}  // namespace vostrel::formats::m2::root::record
