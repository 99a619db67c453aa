#pragma once
// The low-resolution map format's types as the package binds them: the typed
// row of its family (its base described in
// formats/wdl/family_descriptions.hpp), the chunk records in creation order and the file
// operations of each layout. Shared by the module binder, the facade and the
// container classes.

#include <type_traits>

#include "core/version.hpp"
#include "formats/wdl/family_descriptions.hpp"
#include "formats/wdl/wdl.hpp"
#include "python/families/catalogue.hpp"
#include "python/families/entity_adapters.hpp"
#include "python/families/families.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/method.hpp"

namespace vostrel_py::wdl {

namespace fl = vostrel::formats::wdl;
namespace v = vostrel::versions;
using vostrel::ClientVersion;

// The format's family, one typed row (python/families/catalogue.hpp).
namespace rows {
VOSTREL_PY_WDL_FAMILIES(VOSTREL_PY_TYPED_ROW)
}  // namespace rows

// Every layout: the container classes of the root module are generated from their members.
using entity_types = layout_types<rows::WDL>;
// Where the era classes are split between two units (wdl.cpp, python/CMakeLists.txt's wdl_eras).
inline constexpr std::size_t late_era_index = release_index<rows::WDL>(v::bfa);

namespace ch = fl::chunks;
using chunk_records =
    tarsel::type_list<ch::LodMapObjDef, ch::LodExtent, ch::LodDoodadFade, ch::SkyScene, ch::SkySceneCondition,
                      ch::SkySceneObject, ch::SkySceneObjectParams, ch::SceneLivingDef, ch::TileHeights,
                      ch::TileHoles, ch::TileOcean>;

template <class T>
concept layout_entity = std::is_base_of_v<fl::WDLBase, T> && !std::is_same_v<T, fl::WDLBase>;

}  // namespace vostrel_py::wdl

namespace tarsel {

// Each layout reads and writes its bytes itself; the facade adds the same
// through a FileSystem.
template <class T>
    requires vostrel_py::wdl::layout_entity<T>
struct entity_operations<T> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::chunked_operations<T>(); }
};

}  // namespace tarsel
