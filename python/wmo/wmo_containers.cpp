// The container classes the world-object entities reach.
#include "python/bound_types.hpp"
#include "python/container_table.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::wmo() {
    return container_classes<wmo::entity_types, shared_container_types>();
}

}  // namespace vostrel_py
