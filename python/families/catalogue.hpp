#pragma once
// The gate and release lists of every versioned family. A gate is a build
// from which on the family's layout differs from the builds below it; the
// releases are the builds the family serves, ascending. The facade of each
// format hands its rows to the installers (python/families/families.hpp).

#include <array>
#include <span>
#include <string_view>

#include "core/version.hpp"
#include "formats/adt/eras.hpp"
#include "formats/era.hpp"
#include "formats/wdl/eras.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/m2/eras.hpp"
#include "formats/wmo/eras.hpp"

namespace vostrel_py::catalogue {

using vostrel::ClientVersion;
namespace v = vostrel::versions;

inline constexpr auto& all_releases = vostrel::version_table;
inline constexpr auto& wod_on = vostrel::formats::releases_from<v::wod>;
inline constexpr auto& legion_on = vostrel::formats::releases_from<v::legion>;
inline constexpr auto& bfa_on = vostrel::formats::releases_from<v::bfa>;

// --- model and world-object families: their tables stand beside their templates ----------

namespace fm = vostrel::formats::m2;
namespace fw = vostrel::formats::wmo;

inline constexpr auto& m2_gates = fm::model_gates;
inline constexpr auto& m2_releases = fm::model_releases;
inline constexpr auto& m2_root_gates = fm::root::gates;
inline constexpr auto& m2_root_releases = fm::root::releases;
inline constexpr auto& skin_gates = fm::skin::gates;
inline constexpr auto& skin_releases = fm::skin::releases;
inline constexpr auto& m2_chunked_gates = fm::shell::gates;
inline constexpr auto& m2_chunked_releases = fm::shell::releases;
inline constexpr auto& skeleton_gates = fm::skeleton::gates;
inline constexpr auto& skeleton_releases = fm::skeleton::releases;

inline constexpr auto& wmo_gates = fw::object_gates;
inline constexpr auto& wmo_root_gates = fw::root::gates;
inline constexpr auto& wmo_group_gates = fw::group::gates;
inline constexpr auto& wmo_group_body_gates = fw::group::gates;
inline constexpr auto& wmo_group_header_gates = fw::group::header_gates;
inline constexpr auto& wmo_batch_gates = fw::group::batch_gates;

// --- map-description, low-resolution-map and terrain families --------------------------------

namespace fd = vostrel::formats::wdt;
inline constexpr auto& wdt_gates = fd::map_gates;
inline constexpr auto& wdt_root_gates = fd::root::gates;
inline constexpr auto& wdt_header_gates = fd::root::header_gates;
inline constexpr auto& wdt_occlusion_gates = fd::occlusion::gates;
inline constexpr auto& wdt_lights_gates = fd::lights::gates;
inline constexpr auto& wdt_fogs_gates = fd::fogs::gates;
inline constexpr auto& wdt_particulates_gates = fd::mpv::gates;
inline constexpr auto& wdt_occlusion_releases = fd::occlusion::releases;
inline constexpr auto& wdt_lights_releases = fd::lights::releases;
inline constexpr auto& wdt_fogs_releases = fd::fogs::releases;
inline constexpr auto& wdt_particulates_releases = fd::mpv::releases;
inline constexpr auto& wdl_gates = vostrel::formats::wdl::gates;
inline constexpr auto& adt_gates = vostrel::formats::adt::tile_gates;
inline constexpr auto& map_chunk_gates = vostrel::formats::adt::map_chunk_gates;

// One family: its name (the Python name of its base class), the module that
// holds it and its era classes, and its lists.
struct Family {
    std::string_view name;
    std::string_view module;
    std::span<const ClientVersion> gates;
    std::span<const ClientVersion> releases;
};

// The 21 families in the order start-up installs them (the facades of WMO,
// M2, WDT, WDL and ADT, each in its own order).
inline constexpr std::array<Family, 21> families{{
    {"WMO", "vostrel.formats.wmo", wmo_gates, all_releases},
    {"WMORoot", "vostrel.formats.wmo.root", wmo_root_gates, all_releases},
    {"WMOGroup", "vostrel.formats.wmo.group", wmo_group_gates, all_releases},
    {"WMOGroupBody", "vostrel.formats.wmo.group", wmo_group_body_gates, all_releases},
    {"WMOGroupHeader", "vostrel.formats.wmo.group.chunks", wmo_group_header_gates, all_releases},
    {"WMOBatch", "vostrel.formats.wmo.group.chunks", wmo_batch_gates, all_releases},
    {"M2", "vostrel.formats.m2", m2_gates, m2_releases},
    {"M2Root", "vostrel.formats.m2.root", m2_root_gates, m2_root_releases},
    {"Skin", "vostrel.formats.m2.skin", skin_gates, skin_releases},
    {"M2ChunkedFile", "vostrel.formats.m2.chunked", m2_chunked_gates, m2_chunked_releases},
    {"Skeleton", "vostrel.formats.m2", skeleton_gates, skeleton_releases},
    {"WDT", "vostrel.formats.wdt", wdt_gates, all_releases},
    {"WDTRoot", "vostrel.formats.wdt.root", wdt_root_gates, all_releases},
    {"WDTHeader", "vostrel.formats.wdt.root.chunks", wdt_header_gates, all_releases},
    {"WDTOcclusion", "vostrel.formats.wdt.occlusion", wdt_occlusion_gates, wdt_occlusion_releases},
    {"WDTLights", "vostrel.formats.wdt.lights", wdt_lights_gates, wdt_lights_releases},
    {"WDTFogs", "vostrel.formats.wdt.fogs", wdt_fogs_gates, wdt_fogs_releases},
    {"WDTParticulates", "vostrel.formats.wdt.mpv", wdt_particulates_gates, wdt_particulates_releases},
    {"WDL", "vostrel.formats.wdl", wdl_gates, all_releases},
    {"ADT", "vostrel.formats.adt", adt_gates, all_releases},
    {"MapChunk", "vostrel.formats.adt", map_chunk_gates, all_releases},
}};

}  // namespace vostrel_py::catalogue
