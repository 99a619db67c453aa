#pragma once
// The model format's family tables: for each family, the builds from which
// its layout differs from the builds below them (its gates) and the releases
// it serves. Layouts follow from them (formats/era.hpp), and so do the
// Python era classes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/version.hpp"
#include "formats/era.hpp"

namespace vostrel::formats::m2 {

// The whole-model family: the builds from which a model's files differ from
// the builds below them, in the order they were found, over every release.
inline constexpr std::array<ClientVersion, 15> model_gates{{
    {2, 0, 0, 0},
    {3, 0, 0, 0},
    {4, 0, 0, 0},
    {6, 0, 0, 0},
    {7, 0, 1, 20740},
    {8, 0, 1, 0},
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
inline constexpr auto& model_releases = version_table;
inline constexpr auto& model_layouts = family_layouts<model_gates, model_releases>;
#define VOSTREL_M2_MODEL_LAYOUTS 10  // checked against the table
static_assert(model_layouts.size() == VOSTREL_M2_MODEL_LAYOUTS);

// The model layouts that keep .anim files beside the body (3.3.5 on), and
// those whose model may be a chunked shell (7.3.5 on).
#define VOSTREL_M2_TIMELINE_LAYOUTS 8
#define VOSTREL_M2_CHUNKED_LAYOUTS 5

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

}  // namespace vostrel::formats::m2

namespace vostrel::formats::m2::root {

// The body family: its layouts differ from these builds on (formats/era.hpp),
// over every release.
inline constexpr std::array<ClientVersion, 5> gates{{
    {2, 0, 0, 0},
    {3, 0, 0, 0},
    {4, 0, 0, 0},
    {6, 0, 0, 0},
    {7, 0, 1, 20740},
}};
inline constexpr auto& releases = version_table;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_M2_ROOT_LAYOUTS 6  // checked against the table
static_assert(layouts.size() == VOSTREL_M2_ROOT_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::m2::root

namespace vostrel::formats::m2::skin {

// The .skin family (3.3.5 on): 3.3.5 alone has the layout without shadow batches.
inline constexpr std::array<ClientVersion, 2> gates{{{3, 0, 0, 0}, {4, 0, 0, 0}}};
inline constexpr auto& releases = releases_from<versions::wotlk>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_M2_SKIN_LAYOUTS 2  // checked against the table
static_assert(layouts.size() == VOSTREL_M2_SKIN_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::m2::skin

namespace vostrel::formats::m2::shell {

// The chunked-shell family (7.x on): the builds from which its chunk set changes.
inline constexpr std::array<ClientVersion, 10> gates{{
    {7, 0, 1, 20740},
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
inline constexpr auto& releases = releases_from<versions::legion>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_M2_SHELL_LAYOUTS 5  // checked against the table
static_assert(layouts.size() == VOSTREL_M2_SHELL_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::m2::shell

namespace vostrel::formats::m2::skeleton {

// The skeleton family (7.x on): one layout.
inline constexpr std::array<ClientVersion, 0> gates{};
inline constexpr auto& releases = releases_from<versions::legion>;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_M2_SKELETON_LAYOUTS 1  // checked against the table
static_assert(layouts.size() == VOSTREL_M2_SKELETON_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::m2::skeleton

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
#define VOSTREL_M2_BONE_LAYOUTS 3
#define VOSTREL_M2_CAMERA_LAYOUTS 3
#define VOSTREL_M2_PARTICLE_LAYOUTS 4

}  // namespace vostrel::formats::m2::root::record
