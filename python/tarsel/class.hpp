#pragma once
// The class binder: turns a type description into a Python class with its
// constructors, copy protocol, properties, methods and comparison operators.
// Nothing here is specific to one type; a type reaches Python by declaring its
// description and being named in its namespace's binder.

#include <stdexcept>

#include <nanobind/nanobind.h>

#include "core/describe.hpp"
#include "python/tarsel/init.hpp"
#include "python/tarsel/method.hpp"
#include "python/tarsel/property.hpp"

namespace tarsel {
namespace nb = nanobind;
namespace describe = vostrel::describe;

// --- whole classes ----------------------------------------------------------------------------

// Creates the Python class of T, without members, in `scope`.
template <class T>
nb::handle create_class(nb::handle scope, const char* name = nullptr) {
    constexpr auto d = describe::description_v<T>;
    if (!name) {
        if (d.name.empty())
            throw std::invalid_argument(
                "tarsel: this entity has no identifier (a template instantiation?) and no [[=tarsel::tarse_as]] — "
                "pass an explicit name at the tarse_* call");
        name = persist(d.name);
    }
    const char* doc = d.doc.empty() ? nullptr : persist(d.doc);
    nb::class_<T> cls(scope, name, doc, nb::is_weak_referenceable());
    return cls;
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
    nested_classes<T>::bind(cls);
    def_init_copy<T>(cls);
    describe::for_each_field<T>([&](const auto& f, auto) { def_field_property<T>(cls, f); });
    describe::for_each_method<T>([&](const auto& m) { def_method<T>(cls, m); });
    def_comparisons<T>(cls);
}

// The explicit-name form (template instantiations): create and fill.
template <class T>
nb::handle tarse_class(nb::handle scope, const char* name) {
    nb::handle cls = create_class<T>(scope, name);
    populate_class<T>(cls);
    return cls;
}

// The reflected-name form: fill the class that the types pass created.
template <class T>
nb::handle tarse_class(nb::handle scope) {
    constexpr auto d = describe::description_v<T>;
    nb::handle cls = nb::getattr(scope, persist(d.name));
    populate_class<T>(cls);
    return cls;
}

}  // namespace tarsel
