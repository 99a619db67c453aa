#pragma once
// The container classes the world-object entities reach, bound in slices of
// their own so that no unit instantiates all of them (wmo_containers_*.cpp).

#include "python/bound_types.hpp"
#include "python/container_table.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py::wmo {

inline constexpr std::size_t container_slices = 2;

template <std::size_t K>
std::span<const ContainerClass> container_slice() {
    return container_classes<entity_types, shared_container_types, K, container_slices>();
}

}  // namespace vostrel_py::wmo
