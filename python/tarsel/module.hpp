#pragma once
// Namespace binders: a module's types are all created first and filled second,
// so that every signature and default value can name any type of the module.

#include <type_traits>

#include <nanobind/nanobind.h>

#include "python/tarsel/class.hpp"
#include "python/tarsel/enum.hpp"

namespace tarsel {
namespace nb = nanobind;

// Gives a module class-level attributes by swapping its class for a generated
// subclass; an empty mapping leaves the module untouched, so a module without
// such attributes does not call it.
void install_live_module(nb::handle module, nb::dict mapping);

// The submodule `name` of `parent`, taken from the interpreter's module table
// when present (and then refilled) or created there.
nb::module_ submodule(nb::module_& parent, const char* name);

template <class T>
void create_type(nb::handle scope) {
    if constexpr (std::is_enum_v<T>)
        tarse_enum<T>(scope);
    else
        create_class<T>(scope);
}

template <class T>
void populate_type(nb::handle scope) {
    if constexpr (!std::is_enum_v<T>) tarse_class<T>(scope);
}

// The types pass and the members pass over the listed types, in order.
template <class... T>
void create_types(nb::handle scope) {
    (create_type<T>(scope), ...);
}
template <class... T>
void populate_types(nb::handle scope) {
    (populate_type<T>(scope), ...);
}
// The same over a list of types (any template over types, such as tarsel::type_list).
template <template <class...> class List, class... T>
void create_types(nb::handle scope, List<T...>) {
    create_types<T...>(scope);
}
template <template <class...> class List, class... T>
void populate_types(nb::handle scope, List<T...>) {
    populate_types<T...>(scope);
}
template <class... T>
void bind_types(nb::handle scope) {
    create_types<T...>(scope);
    populate_types<T...>(scope);
}

// Module-level functions and constants from their descriptions.
template <class... M>
void bind_functions(nb::handle scope, const M&... m) {
    (def_method(scope, m), ...);
}

}  // namespace tarsel
