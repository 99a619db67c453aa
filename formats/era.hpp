#pragma once
// Era parts: the members a range of client versions adds to an entity, held
// as a base of the entity's template (or as a member). A layout that lacks a
// part holds `absent<Part>` in its place: no member, no byte, no chunk and no
// Python property.

#include <type_traits>

#include "core/describe.hpp"

namespace vostrel::formats {

template <class Part>
struct absent {
    static constexpr auto fields() { return describe::list<>{}; }
    friend constexpr bool operator==(const absent&, const absent&) = default;
};

// `Part` where `Present` holds, else its placeholder.
template <bool Present, class Part>
using era_part = std::conditional_t<Present, Part, absent<Part>>;

}  // namespace vostrel::formats
