// Slice 1 of the terrain format's container classes.
#include "python/adt/adt_types.hpp"
#include "python/container_table.hpp"

namespace vostrel_py {

static_assert(containers::adt_slices == 2, "one unit per slice: python/containers.cpp lists them");

std::span<const ContainerClass> containers::adt_1() {
    return format_container_slice<adt::entity_types, 1, containers::adt_slices>();
}

}  // namespace vostrel_py
