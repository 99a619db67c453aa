#pragma once
// The whole model's checking methods as Python sees them (its description
// stands beside the type, in formats/m2/family_descriptions.hpp). The era
// classes are made from that description like every other class; the family
// methods (read, write, convert) are the facade's (facade.cpp).

#include <string>
#include <type_traits>

#include "core/describe.hpp"
#include "core/entity_operations.hpp"
#include "formats/m2/family_descriptions.hpp"
#include "python/families/entity_adapters.hpp"
#include "python/tarsel/method.hpp"

namespace vostrel_py::m2 {

inline constexpr auto whole_validate_doc = vostrel::describe::entity::validate_summary(
    "model", "across the body AND every skin", "the model", "A model");
inline constexpr std::string_view whole_validate_returns =
    "every violated contract, each with its member path\n(\"root...\" / \"skins[i]...\")";

// Whether this build's whole model checks itself (the model's validate()).
template <class M>
inline constexpr bool whole_model_validates = requires(const M& m) { m.validate(); };

template <class M>
constexpr auto whole_operations() {
    if constexpr (whole_model_validates<M>)
        return check_operations<M>(whole_validate_doc.view(), whole_validate_returns);
    else
        return vostrel::describe::list<>{};
}

}  // namespace vostrel_py::m2

namespace tarsel {

template <vostrel::ClientVersion V>
struct entity_operations<vostrel::formats::m2::detail::M2<V>> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::m2::whole_operations<vostrel::formats::m2::detail::M2<V>>(); }
};

}  // namespace tarsel
