#pragma once
// The map-description format's types as the package binds them: the typed
// rows of its families (their bases described in
// formats/wdt/family_descriptions.hpp) and the file operations of its parts. Shared by the
// module binder, the era classes, the facade and the container classes.

#include <type_traits>

#include "core/version.hpp"
#include "formats/wdt/family_descriptions.hpp"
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

namespace tarsel {

template <class T>
    requires vostrel_py::wdt::part_entity<T>
struct entity_operations<T> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::chunked_operations<T>(); }
};

}  // namespace tarsel
