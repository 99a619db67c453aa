#pragma once
// The table of container classes one part of the package binds: every array
// and vector type its bound types reach, less those another part binds
// already. Only the units that bind a part's containers include this: binding
// a container class instantiates its whole list protocol.

#include <array>
#include <span>

#include "python/bound_types.hpp"
#include "python/containers.hpp"
#include "python/tarsel/container_name.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/containers.hpp"

namespace vostrel_py {

template <class C>
constexpr ContainerGroup container_group() {
    if constexpr (tarsel::is_std_array<C>::value)
        return ContainerGroup::arrays;
    else if constexpr (tarsel::container<typename C::value_type>)
        return ContainerGroup::nested_vectors;
    else
        return ContainerGroup::vectors;
}

template <class... C>
constexpr std::array<ContainerClass, sizeof...(C)> container_table(tarsel::type_list<C...>) {
    return {{{tarsel::container_name_v<C>.c_str(), container_group<C>(), &typeid(C), &tarsel::create_container<C>, &tarsel::fill_container<C>}...}};
}

// The container classes that the members of `Bound` reach and that `Elsewhere`
// (a list of containers bound by another part) leaves out; the K-th of N
// slices of them.
template <class Bound, class Elsewhere = tarsel::type_list<>, std::size_t K = 0, std::size_t N = 1>
std::span<const ContainerClass> container_classes() {
    using all = tarsel::without_t<tarsel::containers_of<Bound>, Elsewhere>;
    // Every slice walks the same list: the first checks its names (the check
    // builds every name, which would cost each slice a second or two).
    if constexpr (K == 0)
        static_assert(tarsel::names_distinct(all{}),
                      "two container classes have the same name: give one of them an explicit name "
                      "(tarsel::container_name)");
    static constexpr auto table = container_table(tarsel::slice_t<all, K, N>{});
    return table;
}

// The K-th of N slices of the container classes a format's entities reach,
// less those of the shared types.
template <class Entities, std::size_t K, std::size_t N>
std::span<const ContainerClass> format_container_slice() {
    return container_classes<Entities, shared_container_types, K, N>();
}

}  // namespace vostrel_py
