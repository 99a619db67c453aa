// The map-description format's container classes.
#include "python/container_table.hpp"
#include "python/wdt/wdt_types.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::wdt() {
    return format_container_slice<wdt::entity_types, 0, 1>();
}

}  // namespace vostrel_py
