// The era classes of the terrain cells and of the tiles that hold them.
#include "python/adt/adt.hpp"
#include "python/adt/adt_types.hpp"
#include "python/bound_types.hpp"
#include "python/families/catalogue.hpp"
#include "python/tarsel/family.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {

namespace cat = catalogue;
using namespace adt;

void bind_adt_eras(const Package& p) {
    // The tiles name the cells as the elements of their lists.
    tarsel::bind_family<ADTOf, cat::adt_gates, cat::all_releases, fa::ADTBase>(p.adt, "ADT");
    tarsel::bind_family<MapChunkOf, cat::map_chunk_gates, cat::all_releases, fa::MapChunkBase>(p.adt, "MapChunk");
}

}  // namespace vostrel_py
