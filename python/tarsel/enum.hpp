#pragma once
// Enumerations as IntEnum classes; per-member texts live only in the class
// docstring, under "Attributes:".

#include <nanobind/nanobind.h>

#include "core/describe.hpp"
#include "python/tarsel/class.hpp"
#include "python/tarsel/docstring.hpp"

namespace tarsel {
namespace nb = nanobind;

// The (member name, text) pairs of a documented enumeration, in declaration order.
template <class E>
std::vector<std::pair<std::string_view, Text>> enum_member_docs() {
    constexpr auto d = vostrel::describe::of<E>();
    std::vector<std::pair<std::string_view, Text>> out;
    for (const auto& e : d.enumerators)
        if (!e.doc.empty()) out.emplace_back(e.name, Text(e.doc, true));
    return out;
}

template <class E>
nb::handle tarse_enum(nb::handle scope) {
    constexpr auto d = vostrel::describe::of<E>();
    ClassDoc cd{text(d.doc), {}};
    if (d.documented()) cd.attributes = enum_member_docs<E>();
    std::string doc = class_docstring(cd);
    nb::enum_<E> e(scope, persist(d.name), persist(doc), nb::is_arithmetic());
    for (const auto& v : d.enumerators) e.value(persist(v.name), v.value);
    if (doc.empty()) nb::setattr(e, "__doc__", nb::none());
    return e;
}

}  // namespace tarsel
