#pragma once
// The container classes the model entities reach, bound in slices of their
// own so that no unit instantiates all of them (m2_containers_*.cpp).

#include "python/bound_types.hpp"
#include "python/container_table.hpp"
#include "python/m2/m2_types.hpp"

namespace vostrel_py::m2 {

inline constexpr std::size_t container_slices = 5;

template <std::size_t K>
std::span<const ContainerClass> container_slice() {
    return container_classes<entity_types, shared_container_types, K, container_slices>();
}

}  // namespace vostrel_py::m2
