// Slice 2 of the world-object format's container classes.
#include "python/container_table.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::wmo_2() {
    return format_container_slice<wmo::entity_types, 2, containers::wmo_slices>();
}

}  // namespace vostrel_py
