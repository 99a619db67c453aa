// Slice 0 of the map-description format's container classes.
#include "python/container_table.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::wdt_0() {
    return format_container_slice<wdt::entity_types, 0, containers::wdt_slices>();
}

}  // namespace vostrel_py
