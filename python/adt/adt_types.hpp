#pragma once
// The terrain format's types as the package binds them: the typed rows of
// the tile and cell families (their bases described in
// formats/adt/family_descriptions.hpp), the types each module holds in creation
// order, and what kind of entity a tile and a cell are. Shared by the module
// binder, the era classes, the facade and the container classes.

#include <string_view>
#include <type_traits>

#include "core/version.hpp"
#include "formats/adt/family_descriptions.hpp"
#include "formats/adt/adt.hpp"
#include "python/families/catalogue.hpp"
#include "python/families/entity_adapters.hpp"
#include "python/families/families.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/method.hpp"

namespace vostrel_py::adt {

namespace fa = vostrel::formats::adt;
namespace v = vostrel::versions;
using vostrel::ClientVersion;

// The format's families, one typed row each (python/families/catalogue.hpp).
namespace rows {
VOSTREL_PY_ADT_FAMILIES(VOSTREL_PY_TYPED_ROW)
}  // namespace rows

// The tiles, whose members reach every cell and record of the format: the
// container classes of the root module are generated from them.
using entity_types = layout_types<rows::ADT>;

namespace ch = fa::chunks;
// vostrel.formats.adt, then its chunks submodule, in creation order.
using module_types = tarsel::type_list<fa::AlphaFormat, fa::LiquidInstance, fa::MapChunkLiquid, fa::MH2OData,
                                       ch::MCLQData, fa::FileKind, fa::MapChunkBase, fa::ADTBase>;
using chunk_records =
    tarsel::type_list<ch::MapChunkFlags, ch::SMChunk, ch::MapHeaderFlags, ch::MHDRData, ch::MFBOPlanes,
                      ch::LayerFlags, ch::SMLayer, ch::SMTextureFlags, ch::SMTextureParams, ch::SMTerrainMaterial,
                      ch::SMTextureColorGrading, ch::MCNREntry, fa::LiquidVertexFormat, fa::UVMapEntry, ch::SMVert,
                      ch::SLVert, ch::SWFlowv, ch::CWSoundEmitter, ch::CWSoundEmitterVanilla, ch::SMDoodadSetRange>;

template <class T>
concept tile = std::is_base_of_v<fa::ADTBase, T> && !std::is_same_v<T, fa::ADTBase>;

inline constexpr std::string_view tile_validate_doc =
    "Check the logical integrity contracts this tile must satisfy to LOAD\n"
    "in the client \xe2\x80\x94 across every terrain chunk AND the tile-wide tables \xe2\x80\x94\n"
    "which write() deliberately never enforces. Call it before writing when\n"
    "you want to know the tile will load. A tile read from a client and\n"
    "left unmodified reports no errors; warnings mark states real client\n"
    "files ship.";
inline constexpr std::string_view tile_validate_returns =
    "every violated contract, each with its member path\n(\"chunks[i]...\")";
template <class T>
concept cell = std::is_base_of_v<fa::MapChunkBase, T> && !std::is_same_v<T, fa::MapChunkBase>;

}  // namespace vostrel_py::adt

namespace tarsel {

// A tile and a cell are edited in place and filled by a read: their lists
// are live, never replaced whole, and they take no keyword constructor. The
// tile is read and written through a FileSystem by the family methods; only
// its checks are per class.
template <class T>
    requires vostrel_py::adt::tile<T>
struct entity_operations<T> {
    static constexpr bool present = true;
    static constexpr auto get() {
        return vostrel_py::check_operations<T>(vostrel_py::adt::tile_validate_doc,
                                               vostrel_py::adt::tile_validate_returns);
    }
};
template <class T>
    requires vostrel_py::adt::cell<T>
struct entity_operations<T> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel::describe::make_list(); }
};

}  // namespace tarsel
