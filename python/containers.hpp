#pragma once
// The array and vector classes of the root module, generated from the members
// of the bound types (python/bound_types.hpp) and bound in several translation
// units, each a slice of the list (python/container_slice.hpp).

#include <cstddef>
#include <span>

#include <nanobind/nanobind.h>

namespace vostrel_py {
namespace nb = nanobind;

// Arrays first, then vectors of plain elements, then vectors of arrays or vectors.
enum class ContainerGroup { arrays, vectors, nested_vectors };

struct ContainerClass {
    const char* name;
    ContainerGroup group;
    nb::handle (*bind)(nb::handle scope, const char* name);
};

// The classes of slice K; defined by the slice's own translation unit.
template <std::size_t K>
std::span<const ContainerClass> container_slice();

// Binds every container class into `scope`, group by group, each group sorted
// bytewise by name.
void bind_container_classes(nb::handle scope);

}  // namespace vostrel_py
