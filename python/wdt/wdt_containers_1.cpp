// Slice 1 of the map-description format's container classes.
#include "python/container_table.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {

static_assert(containers::wdt_slices == 2, "one unit per slice: python/containers.cpp lists them");

std::span<const ContainerClass> containers::wdt_1() {
    return format_container_slice<wdt::entity_types, 1, containers::wdt_slices>();
}

}  // namespace vostrel_py
