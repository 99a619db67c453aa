#pragma once
// Era parts: the members a range of client versions adds to an entity, held
// as a base of the entity's template (or as a member). A layout that lacks a
// part holds `absent<Part>` in its place: no member, no byte, no chunk and no
// Python property.

#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

#include "core/describe.hpp"
#include "core/version.hpp"

namespace vostrel::formats {

template <class Part>
struct absent {
    static constexpr auto fields() { return describe::list<>{}; }
    friend constexpr bool operator==(const absent&, const absent&) = default;
};

// `Part` where `Present` holds, else its placeholder.
template <bool Present, class Part>
using era_part = std::conditional_t<Present, Part, absent<Part>>;

// A family's table: its gates, the builds from which its layout differs from
// the builds below them (in any order), and the client releases it serves,
// ascending. A release reads and writes the layout of the first served release
// at or after the last gate at or below it (the first release's, below every
// gate); each distinct result is one instance of the family's template.
constexpr ClientVersion layout_for(std::span<const ClientVersion> gates, std::span<const ClientVersion> releases,
                                   ClientVersion release) {
    // By value, not by address: the sanitizers' checks make a comparison of
    // addresses no constant expression.
    bool below_every_gate = true;
    ClientVersion gate{};
    for (const ClientVersion& g : gates)
        if (g <= release && (below_every_gate || gate < g)) {
            gate = g;
            below_every_gate = false;
        }
    if (below_every_gate) return releases.front();
    for (const ClientVersion& r : releases)
        if (r >= gate) return r;
    return releases.back();
}

// The client releases from `First` on, ascending.
template <ClientVersion First>
inline constexpr auto releases_from = [] {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const ClientVersion& v : version_table) n += v >= First;
        return n;
    }();
    std::array<ClientVersion, count> out{};
    std::size_t k = 0;
    for (const ClientVersion& v : version_table)
        if (v >= First) out[k++] = v;
    return out;
}();

}  // namespace vostrel::formats
