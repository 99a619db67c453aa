#pragma once
// The names of the vector classes of per-era records, seen by every unit that
// names such a vector: the record families of several formats share the rule.

#include <string_view>
#include <vector>

#include "core/version.hpp"
#include "python/families/era_names.hpp"
#include "python/tarsel/container_name.hpp"

namespace tarsel {

// A vector of a per-era record is named after the record and the first
// release of its layout (VectorM2CompBoneWotlk holds M2CompBoneWotlkPlus).
template <template <vostrel::ClientVersion> class R, vostrel::ClientVersion V>
struct container_name<std::vector<R<V>>> {
    static constexpr class_name text = [] {
        class_name out;
        out += "Vector";
        out += naming::identifier(naming::full_name<R<V>>());
        out += vostrel_py::era_word(V);
        return out;
    }();
    static constexpr std::string_view value = text.view();
};

}  // namespace tarsel
