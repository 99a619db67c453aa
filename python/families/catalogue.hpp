#pragma once
// Every versioned family the package binds, one row each, by format. A row
// names, in order:
//   Name      the Python name of the family's base class (and of its era classes' stem),
//   slot      the Package module that holds the base, its era classes and its Any alias,
//   Template  the class template over the client version,
//   Gates     the builds from which on the layout differs from the builds below,
//   Releases  the builds the family serves, ascending,
//   Base      the family's empty native base (void: the one its description names),
//   Methods   what the family class gets beside for_version and the Any alias:
//             a brace list of FamilyMethods (python/families/facade.hpp) whose
//             file-system and convert entries are names of the format's facade unit.
// Each consumer expands the rows with the columns it needs: this header keeps
// the names and tables (the era-name test reads them without a format's
// types), python/<format>/<format>_types.hpp makes typed rows of them, and
// the format's facade hands them, with their methods, to the one installer.

#include <array>
#include <span>
#include <string_view>

#include "core/version.hpp"
#include "formats/adt/eras.hpp"
#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/wdl/eras.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wmo/eras.hpp"

// The world object: the whole object, its root and group files, the group
// bodies, headers and batches.
#define VOSTREL_PY_WMO_FAMILIES(X)                                                                               \
    X(WMO, wmo, fw::WMO, fw::object_gates, fw::object_releases, fw::WMOBase,                                     \
      ({.validate = true, .io = object_io, .convert = &object_convert}))                                          \
    X(WMORoot, wmo_root, fw::root::WMORoot, fw::root::gates, fw::root::releases, fw::root::WMORootBase,          \
      ({.validate = true}))                                                                                      \
    X(WMOGroup, wmo_group, fw::group::WMOGroup, fw::group::gates, fw::group::releases, fw::group::WMOGroupBase, \
      ({.validate = true}))                                                                                      \
    X(WMOGroupBody, wmo_group, fw::group::WMOGroupBody, fw::group::gates, fw::group::releases,                   \
      fw::group::WMOGroupBodyBase, ({.validate = true}))                                                         \
    X(WMOGroupHeader, wmo_group_chunks, fw::group::chunks::SMOGroupHeader, fw::group::header_gates,              \
      fw::group::releases, fw::group::chunks::WMOGroupHeaderBase, ({}))                                          \
    X(WMOBatch, wmo_group_chunks, fw::group::chunks::SMOBatch, fw::group::batch_gates, fw::group::releases,      \
      fw::group::chunks::WMOBatchBase, ({}))

// The model: the whole model, its body, skins, chunked shell and skeleton.
#define VOSTREL_PY_M2_FAMILIES(X)                                                                               \
    X(M2, m2, fm::detail::M2, fm::model_gates, fm::model_releases, fm::M2Base,                                  \
      ({.validate = true, .io = model_io, .convert = &model_convert}))                                           \
    X(M2Root, m2_root, fm::root::M2Root, fm::root::gates, fm::root::releases, fm::root::M2RootBase,             \
      ({.validate = true}))                                                                                     \
    X(Skin, m2_skin, fm::skin::Skin, fm::skin::gates, fm::skin::releases, fm::skin::SkinBase, ({.validate = true})) \
    X(M2ChunkedFile, m2_chunked, fm::shell::M2ChunkedFile, fm::shell::gates, fm::shell::releases,               \
      fm::shell::M2ChunkedFileBase, ({.validate = true}))                                                       \
    X(Skeleton, m2, fm::skeleton::Skeleton, fm::skeleton::gates, fm::skeleton::releases,                        \
      fm::skeleton::SkeletonBase, ({.validate = true, .io = skeleton_io}))

// The map description: the whole map, its main file and header, and the satellites.
#define VOSTREL_PY_WDT_FAMILIES(X)                                                                              \
    X(WDT, wdt, fd::WDT, fd::map_gates, fd::map_releases, fd::WDTBase,                                          \
      ({.validate = true, .io = map_io, .convert = &map_convert}))                                              \
    X(WDTRoot, wdt_root, fd::root::WDTRoot, fd::root::gates, fd::root::releases, fd::root::WDTRootBase,         \
      ({.validate = true}))                                                                                     \
    X(WDTHeader, wdt_root_chunks, fd::root::chunks::SMMapHeader, fd::root::header_gates, fd::root::releases,    \
      void, ({}))                                                                                               \
    X(WDTOcclusion, wdt_occlusion, fd::occlusion::WDTOcclusion, fd::occlusion::gates, fd::occlusion::releases,  \
      fd::occlusion::WDTOcclusionBase, ({.validate = true}))                                                    \
    X(WDTLights, wdt_lights, fd::lights::WDTLights, fd::lights::gates, fd::lights::releases,                    \
      fd::lights::WDTLightsBase, ({.validate = true}))                                                          \
    X(WDTFogs, wdt_fogs, fd::fogs::WDTFogs, fd::fogs::gates, fd::fogs::releases, fd::fogs::WDTFogsBase,         \
      ({.validate = true}))                                                                                     \
    X(WDTParticulates, wdt_mpv, fd::mpv::WDTParticulates, fd::mpv::gates, fd::mpv::releases,                    \
      fd::mpv::WDTParticulatesBase, ({.validate = true}))

// The low-resolution map.
#define VOSTREL_PY_WDL_FAMILIES(X)                                             \
    X(WDL, wdl, fl::WDL, fl::gates, fl::releases, fl::WDLBase,                 \
      ({.validate = true, .io = layout_io, .convert = &heightmap_convert}))

// The terrain: the tile and its cells.
#define VOSTREL_PY_ADT_FAMILIES(X)                                                                 \
    X(ADT, adt, fa::ADT, fa::tile_gates, fa::tile_releases, fa::ADTBase,                            \
      ({.validate = true, .io = tile_io, .convert = &tile_convert}))                                 \
    X(MapChunk, adt, fa::MapChunk, fa::cell_gates, fa::cell_releases, fa::MapChunkBase, ({}))

// Every family, in the order start-up installs their methods.
#define VOSTREL_PY_FAMILIES(X) \
    VOSTREL_PY_WMO_FAMILIES(X) \
    VOSTREL_PY_M2_FAMILIES(X)  \
    VOSTREL_PY_WDT_FAMILIES(X) \
    VOSTREL_PY_WDL_FAMILIES(X) \
    VOSTREL_PY_ADT_FAMILIES(X)

namespace vostrel_py::catalogue {

using vostrel::ClientVersion;

// One family's name and tables.
struct Family {
    std::string_view name;
    std::span<const ClientVersion> gates;
    std::span<const ClientVersion> releases;
};

namespace detail {
namespace fa = vostrel::formats::adt;
namespace fd = vostrel::formats::wdt;
namespace fl = vostrel::formats::wdl;
namespace fm = vostrel::formats::m2;
namespace fw = vostrel::formats::wmo;
#define VOSTREL_PY_FAMILY_ENTRY(Name, slot, Template, Gates, Releases, Base, Methods) {#Name, Gates, Releases},
inline constexpr Family families[] = {VOSTREL_PY_FAMILIES(VOSTREL_PY_FAMILY_ENTRY)};
#undef VOSTREL_PY_FAMILY_ENTRY
}  // namespace detail

inline constexpr std::span<const Family> families = detail::families;

// The row named `name`; a name no row has is no constant expression.
constexpr const Family& family(std::string_view name) {
    for (const Family& f : families)
        if (f.name == name) return f;
    throw "no family of that name";
}

}  // namespace vostrel_py::catalogue
