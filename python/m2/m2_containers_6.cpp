// Slice 6 of the model format's container classes.
#include "python/container_table.hpp"
#include "python/m2/m2_types.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::m2_6() {
    return format_container_slice<m2::entity_types, 6, containers::m2_slices>();
}

}  // namespace vostrel_py
