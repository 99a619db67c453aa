// The terrain format's container classes.
#include "python/adt/adt_types.hpp"
#include "python/container_table.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::adt() {
    return format_container_slice<adt::entity_types, 0, 1>();
}

}  // namespace vostrel_py
