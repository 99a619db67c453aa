#pragma once
// The class binder: turns a type description into a Python class with its
// constructors, copy protocol, properties, methods and comparison operators.
// Nothing here is specific to one type; a type reaches Python by declaring its
// description and being named in its namespace's binder.

#include <stdexcept>
#include <type_traits>

#include <nanobind/nanobind.h>

#include "core/describe.hpp"
#include "python/tarsel/init.hpp"
#include "python/tarsel/method.hpp"
#include "python/tarsel/property.hpp"

namespace tarsel {
namespace nb = nanobind;
namespace describe = vostrel::describe;

// --- whole classes ----------------------------------------------------------------------------

// Creates the Python class of T, without members, in `scope`, named `name`
// (a template instantiation, whose description has no name) or by its
// description; the Python base is `PyBase` when given (a family's native base,
// which the per-era description does not name), else the description's base.
template <class T, class PyBase = void>
nb::handle create_class(nb::handle scope, const char* name) {
    constexpr auto d = describe::description_v<T>;
    if (!name) name = persist(d.name);
    const char* doc = d.doc.empty() ? nullptr : persist(d.doc);
    using Base = std::conditional_t<std::is_void_v<PyBase>, typename decltype(d)::base_type, PyBase>;
    return bind_class<T, Base>(scope, name, doc);
}

template <class T>
nb::handle create_class(nb::handle scope) {
    static_assert(!describe::description_v<T>.name.empty(),
                  "This type's description has no name (a template instantiation?): bind it with an explicit name.");
    return create_class<T>(scope, nullptr);
}

template <class T>
void populate_class(nb::handle cls);

// Nested classes bind before their owner's members (StringBlock.Entry).
template <class T>
struct nested_classes {
    static void bind(nb::handle) {}
};

// Fills an existing class: constructors, data members, member functions, comparisons.
template <class T>
void populate_class(nb::handle cls) {
    static_assert(members_known<T>(),
                  "A member's type is a class without a description: describe the class beside its type.");
    nested_classes<T>::bind(cls);
    def_init_copy<T>(cls);
    def_entity_operations<T>(cls);
    describe::for_each_field<T>(
        [&](const auto& f, auto) { def_field_property<T, std::remove_cvref_t<decltype(f)>, is_entity<T>>(cls, f); });
    def_methods<T>(cls);
    def_comparisons<T>(cls);
}

// The explicit-name form (template instantiations): create and fill.
template <class T, class PyBase = void>
nb::handle tarse_class(nb::handle scope, const char* name) {
    if (!name)
        throw std::invalid_argument(
            "tarsel: this entity has no identifier (a template instantiation?) and no [[=tarsel::tarse_as]] "
            "\xe2\x80\x94 pass an explicit name at the tarse_* call");
    nb::handle cls = create_class<T, PyBase>(scope, name);
    populate_class<T>(cls);
    return cls;
}

// The reflected-name form: fill the class that the types pass created.
template <class T>
nb::handle tarse_class(nb::handle scope) {
    constexpr auto d = describe::description_v<T>;
    static_assert(!d.name.empty(),
                  "This type's description has no name (a template instantiation?): bind it with an explicit name.");
    nb::handle cls = nb::getattr(scope, persist(d.name));
    populate_class<T>(cls);
    return cls;
}

}  // namespace tarsel
