#pragma once
// The map-description format's types as the package binds them: the typed
// rows of its families, the descriptions
// of the family bases, and the file operations of its parts. Shared by the
// module binder, the era classes, the facade and the container classes.

#include <type_traits>

#include "core/version.hpp"
#include "formats/wdt/wdt.hpp"
#include "python/families/catalogue.hpp"
#include "python/families/entity_adapters.hpp"
#include "python/families/families.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/method.hpp"

namespace vostrel_py::wdt {

namespace fd = vostrel::formats::wdt;
namespace v = vostrel::versions;
using vostrel::ClientVersion;

// The format's families, one typed row each (python/families/catalogue.hpp).
namespace rows {
VOSTREL_PY_WDT_FAMILIES(VOSTREL_PY_TYPED_ROW)
}  // namespace rows

// The whole maps, whose members reach every part and record of the format:
// the container classes of the root module are generated from them.
using entity_types = layout_types<rows::WDT>;

// The files of a map: each reads, writes and checks itself as bytes. The
// whole map is read and written through a FileSystem by the family methods.
template <class T>
concept part_entity =
    (std::is_base_of_v<fd::root::WDTRootBase, T> || std::is_base_of_v<fd::occlusion::WDTOcclusionBase, T> ||
     std::is_base_of_v<fd::lights::WDTLightsBase, T> || std::is_base_of_v<fd::fogs::WDTFogsBase, T> ||
     std::is_base_of_v<fd::mpv::WDTParticulatesBase, T>) &&
    !std::is_same_v<T, fd::root::WDTRootBase> && !std::is_same_v<T, fd::occlusion::WDTOcclusionBase> &&
    !std::is_same_v<T, fd::lights::WDTLightsBase> && !std::is_same_v<T, fd::fogs::WDTFogsBase> &&
    !std::is_same_v<T, fd::mpv::WDTParticulatesBase>;

}  // namespace vostrel_py::wdt

namespace vostrel::describe {

template <>
struct external<formats::wdt::WDTBase> {
    static constexpr auto description() {
        return type<formats::wdt::WDTBase>(
            "WDT",
            "A whole map description, abstract over the client version \xe2\x80\x94 the main\n"
            ".wdt file and its era's satellite files (_occ/_lgt/_fogs/_mpv) as one\n"
            "entity. Construct the concrete version with WDT.for_version(expansion),\n"
            "then read()/write(); the per-version WDT* classes are subclasses.");
    }
};

template <>
struct external<formats::wdt::root::WDTRootBase> {
    static constexpr auto description() {
        return type<formats::wdt::root::WDTRootBase>(
            "WDTRoot",
            "A WDT main file, abstract over the client version. The main file says\n"
            "which map tiles exist (and, since 8.1, which FileDataIDs serve them),\n"
            "or references the one global WMO of an object-only map. Construct a\n"
            "concrete version with WDTRoot.for_version(expansion); the per-version\n"
            "WDTRoot* classes are subclasses.");
    }
};

template <>
struct external<formats::wdt::root::chunks::WDTHeaderBase> {
    static constexpr auto description() {
        return type<formats::wdt::root::chunks::WDTHeaderBase>(
            "WDTHeader",
            "An MPHD map header, abstract over the client version. Construct a concrete version with "
            "WDTHeader.for_version(expansion).");
    }
};

template <>
struct external<formats::wdt::occlusion::WDTOcclusionBase> {
    static constexpr auto description() {
        return type<formats::wdt::occlusion::WDTOcclusionBase>(
            "WDTOcclusion",
            "A _occ.wdt occlusion satellite (WoD+), abstract over the client\n"
            "version: per-tile low-resolution heightmaps the renderer occludes\n"
            "against. Construct a concrete version with\n"
            "WDTOcclusion.for_version(expansion).");
    }
};

template <>
struct external<formats::wdt::lights::WDTLightsBase> {
    static constexpr auto description() {
        return type<formats::wdt::lights::WDTLightsBase>(
            "WDTLights",
            "A _lgt.wdt lights satellite (WoD+), abstract over the client version:\n"
            "the map's freely placed point and spot lights. Construct a concrete\n"
            "version with WDTLights.for_version(expansion).");
    }
};

template <>
struct external<formats::wdt::fogs::WDTFogsBase> {
    static constexpr auto description() {
        return type<formats::wdt::fogs::WDTFogsBase>(
            "WDTFogs",
            "A _fogs.wdt volumetric-fog satellite (Legion 7.2.5+), abstract over\n"
            "the client version. Construct a concrete version with\n"
            "WDTFogs.for_version(expansion).");
    }
};

template <>
struct external<formats::wdt::mpv::WDTParticulatesBase> {
    static constexpr auto description() {
        return type<formats::wdt::mpv::WDTParticulatesBase>(
            "WDTParticulates",
            "A _mpv.wdt particulate-volume satellite (BfA 8.0.1+), abstract over\n"
            "the client version: weather particulate volumes in repeated\n"
            "PVMI/PVPD/PVBD groups. Construct a concrete version with\n"
            "WDTParticulates.for_version(expansion).");
    }
};

}  // namespace vostrel::describe

namespace tarsel {

template <class T>
    requires vostrel_py::wdt::part_entity<T>
struct entity_operations<T> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::chunked_operations<T>(); }
};

}  // namespace tarsel
