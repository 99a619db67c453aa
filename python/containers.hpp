#pragma once
// The array and vector classes of the root module. Each part of the package
// binds the classes its own members reach, in a translation unit of its own
// that parses only that part's headers (python/container_table.hpp); start-up
// gathers them, binds each class once and in one order.

#include <cstddef>
#include <span>
#include <typeinfo>

#include <nanobind/nanobind.h>

#include "python/container_units.hpp"

namespace vostrel_py {
namespace nb = nanobind;

// Arrays first, then vectors of plain elements, then vectors of arrays or vectors.
enum class ContainerGroup { arrays, vectors, nested_vectors };

struct ContainerClass {
    const char* name;
    ContainerGroup group;
    const std::type_info* type;
    nb::handle (*create)(nb::handle scope, const char* name);
    void (*fill)(nb::handle cls);  // once every class exists: the methods name their elements' classes
};

// The container classes of each part of the package: the core types, the file
// system, formats, formats.common and formats.blp (core), the classes no bound
// member reaches, kept by name (kept, python/bound_types.hpp), and each
// format's, in slices of about equal cost (<format>_<k>), one unit each. The
// build writes the units and their list (python/CMakeLists.txt).
namespace containers {
#define VOSTREL_CONTAINER_UNIT_DECLARE(unit) std::span<const ContainerClass> unit();
VOSTREL_CONTAINER_UNITS(VOSTREL_CONTAINER_UNIT_DECLARE)
#undef VOSTREL_CONTAINER_UNIT_DECLARE
}  // namespace containers

// Creates every container class in `scope` once, group by group, each group
// sorted bytewise by name. Two parts binding a class of one name must mean
// one C++ type.
void create_container_classes(nb::handle scope);
// Gives the classes created above their methods, once every bound class exists.
void fill_container_classes();

}  // namespace vostrel_py
