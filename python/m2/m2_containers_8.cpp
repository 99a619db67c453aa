// Slice 8 of the model format's container classes.
#include "python/container_table.hpp"
#include "python/m2/m2_types.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::m2_8() {
    return format_container_slice<m2::entity_types, 8, containers::m2_slices>();
}

}  // namespace vostrel_py
