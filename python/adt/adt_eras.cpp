// The era classes of the terrain cells and of the tiles that hold them.
#include "python/adt/adt.hpp"
#include "python/adt/adt_types.hpp"
#include "python/bound_types.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {

using namespace adt;

void bind_adt_eras(const Package& p) {
    // The tiles name the cells as the elements of their lists.
    bind_eras<rows::ADT>(p);
    bind_eras<rows::MapChunk>(p);
}

}  // namespace vostrel_py
