// The low-resolution map format's container classes.
#include "python/container_table.hpp"
#include "python/wdl/wdl_types.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::wdl() {
    return format_container_slice<wdl::entity_types, 0, 1>();
}

}  // namespace vostrel_py
