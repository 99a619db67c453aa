#pragma once
// The array and vector classes of the root module. Each part of the package
// binds the classes its own members reach, in a translation unit of its own
// that parses only that part's headers (python/container_table.hpp); start-up
// gathers them, binds each class once and in one order.

#include <cstddef>
#include <span>
#include <typeinfo>

#include <nanobind/nanobind.h>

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

// The container classes of each part, one unit each.
namespace containers {
// The core types, the file system, formats, formats.common and formats.blp (core_containers.cpp).
std::span<const ContainerClass> core();
// Classes no bound member reaches, kept by name (kept_containers.cpp).
std::span<const ContainerClass> kept();
// vostrel.formats.wmo, vostrel.formats.m2, vostrel.formats.adt and
// vostrel.formats.wdt, in slices of about equal cost
// (wmo/wmo_containers_<K>.cpp, m2/m2_containers_<K>.cpp,
// adt/adt_containers_<K>.cpp, wdt/wdt_containers_<K>.cpp), one unit each.
inline constexpr std::size_t wmo_slices = 4;
inline constexpr std::size_t m2_slices = 10;
inline constexpr std::size_t adt_slices = 2;
inline constexpr std::size_t wdt_slices = 2;
std::span<const ContainerClass> wmo_0(), wmo_1(), wmo_2(), wmo_3();
std::span<const ContainerClass> m2_0(), m2_1(), m2_2(), m2_3(), m2_4(), m2_5(), m2_6(), m2_7(), m2_8(), m2_9();
std::span<const ContainerClass> adt_0(), adt_1();
std::span<const ContainerClass> wdt_0(), wdt_1();
// vostrel.formats.wdl (wdl/wdl_containers.cpp).
std::span<const ContainerClass> wdl();
}  // namespace containers

// Creates every container class in `scope` once, group by group, each group
// sorted bytewise by name. Two parts binding a class of one name must mean
// one C++ type.
void create_container_classes(nb::handle scope);
// Gives the classes created above their methods, once every bound class exists.
void fill_container_classes();

}  // namespace vostrel_py
