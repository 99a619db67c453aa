// Slice 9 of the model format's container classes.
#include "python/container_table.hpp"
#include "python/m2/m2_types.hpp"

namespace vostrel_py {

static_assert(containers::m2_slices == 10, "one unit per slice: python/containers.cpp lists them");

std::span<const ContainerClass> containers::m2_9() {
    return format_container_slice<m2::entity_types, 9, containers::m2_slices>();
}

}  // namespace vostrel_py
