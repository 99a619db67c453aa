// Slice 0 of the terrain format's container classes.
#include "python/adt/adt_types.hpp"
#include "python/container_table.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::adt_0() {
    return format_container_slice<adt::entity_types, 0, containers::adt_slices>();
}

}  // namespace vostrel_py
