// The container classes kept by name (python/bound_types.hpp, kept_names).
#include "python/bound_types.hpp"
#include "python/container_table.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::kept() {
    return container_classes<kept_names::types, core_container_types>();
}

}  // namespace vostrel_py
