#pragma once
// The registry of the root module's array and vector classes.

#include <span>

#include <nanobind/nanobind.h>

namespace vostrel_py {
namespace nb = nanobind;

struct ContainerClass {
    const char* name;
    nb::handle (*bind)(nb::handle scope, const char* name);
};

enum class ContainerGroup { arrays, vectors, nested_vectors };

std::span<const ContainerClass> container_classes(ContainerGroup group);

// Binds every registered class into `scope`, group by group, each group in name order.
void bind_container_classes(nb::handle scope);

}  // namespace vostrel_py
