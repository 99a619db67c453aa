#pragma once
// The model format's family tables: for each family, the builds from which
// its layout differs from the builds below them (its gates) and the releases
// it serves. Layouts follow from them (formats/era.hpp), and so do the
// Python era classes.

#include <array>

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

}  // namespace vostrel::formats::m2::root

namespace vostrel::formats::m2::skin {

// The .skin family (3.3.5 on): 3.3.5 alone has the layout without shadow batches.
inline constexpr std::array<ClientVersion, 2> gates{{{3, 0, 0, 0}, {4, 0, 0, 0}}};
inline constexpr auto& releases = releases_from<versions::wotlk>;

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

}  // namespace vostrel::formats::m2::shell

namespace vostrel::formats::m2::skeleton {

// The skeleton family (7.x on): one layout.
inline constexpr std::array<ClientVersion, 0> gates{};
inline constexpr auto& releases = releases_from<versions::legion>;

}  // namespace vostrel::formats::m2::skeleton
