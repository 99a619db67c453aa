// Slice 3 of the world-object format's container classes.
#include "python/container_table.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

static_assert(containers::wmo_slices == 4, "one unit per slice: python/containers.cpp lists them");

std::span<const ContainerClass> containers::wmo_3() {
    return format_container_slice<wmo::entity_types, 3, containers::wmo_slices>();
}

}  // namespace vostrel_py
