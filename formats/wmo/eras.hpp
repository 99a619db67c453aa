#pragma once
// The world-object format's family tables: for each family, the builds from
// which its layout differs from the builds below them (its gates) and the
// releases it serves. Layouts follow from them (formats/era.hpp), and so do
// the Python era classes.

#include <array>

#include "core/version.hpp"
#include "formats/era.hpp"

namespace vostrel::formats::wmo {

// The whole-object family: the builds from which an object's files differ
// from the builds below them, over every release.
inline constexpr std::array<ClientVersion, 14> object_gates{{
    {4, 0, 0, 0},
    {5, 0, 0, 0},
    {6, 0, 0, 0},
    {7, 0, 1, 20740},
    {7, 3, 0, 24473},
    {8, 1, 0, 27826},
    {8, 3, 0, 32044},
    {8, 3, 0, 33775},
    {9, 0, 1, 33978},
    {9, 1, 0, 39015},
    {9, 2, 0, 42423},
    {10, 0, 0, 46181},
    {11, 0, 0, 54210},
    {11, 1, 0, 58221},
}};
inline constexpr auto& object_releases = version_table;
inline constexpr auto& object_layouts = family_layouts<object_gates, object_releases>;
#define VOSTREL_WMO_OBJECT_LAYOUTS 9  // checked against the table
static_assert(object_layouts.size() == VOSTREL_WMO_OBJECT_LAYOUTS);

}  // namespace vostrel::formats::wmo

namespace vostrel::formats::wmo::root {

// The root family: its layouts differ from these builds on (formats/era.hpp),
// over every release.
inline constexpr std::array<ClientVersion, 8> gates{{
    {7, 0, 1, 20740},
    {7, 3, 0, 24473},
    {8, 1, 0, 27826},
    {8, 3, 0, 32044},
    {9, 0, 1, 33978},
    {9, 1, 0, 39015},
    {11, 0, 0, 54210},
    {11, 1, 0, 58221},
}};
inline constexpr auto& releases = version_table;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WMO_ROOT_LAYOUTS 5  // checked against the table
static_assert(layouts.size() == VOSTREL_WMO_ROOT_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

}  // namespace vostrel::formats::wmo::root

namespace vostrel::formats::wmo::group {

// The group family (the group file and its body): its layouts differ from
// these builds on (formats/era.hpp), over every release.
inline constexpr std::array<ClientVersion, 9> gates{{
    {4, 0, 0, 0},
    {5, 0, 0, 0},
    {6, 0, 0, 0},
    {7, 0, 1, 20740},
    {8, 1, 0, 27826},
    {8, 3, 0, 33775},
    {9, 0, 1, 33978},
    {9, 2, 0, 42423},
    {10, 0, 0, 46181},
}};
inline constexpr auto& releases = version_table;
inline constexpr auto& layouts = family_layouts<gates, releases>;
#define VOSTREL_WMO_GROUP_LAYOUTS 8  // checked against the table
static_assert(layouts.size() == VOSTREL_WMO_GROUP_LAYOUTS);
template <ClientVersion V>
inline constexpr ClientVersion layout = layout_for(gates, releases, V);

// The group header and batch families, over every release.
inline constexpr std::array<ClientVersion, 1> header_gates{{{9, 2, 0, 42423}}};
inline constexpr std::array<ClientVersion, 1> batch_gates{{{7, 0, 1, 20740}}};
template <ClientVersion V>
inline constexpr ClientVersion header_layout = layout_for(header_gates, releases, V);
template <ClientVersion V>
inline constexpr ClientVersion batch_layout = layout_for(batch_gates, releases, V);

}  // namespace vostrel::formats::wmo::group
