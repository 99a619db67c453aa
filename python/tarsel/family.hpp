#pragma once
// Class families: one class template over the client version, instantiated
// once per layout. The releases a family serves fall into eras by the gates
// where its layout changes; each era is one instantiation (at the era's first
// release) and one Python class named after the family and the era's span of
// releases, a subclass of the family's base class.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/version.hpp"
#include "python/tarsel/class.hpp"

namespace tarsel {

// One release of a family and the class that serves it.
struct family_era {
    vostrel::ClientVersion release;
    nb::handle era_class;
};

// The gate of a build: the greatest gate at or below it, the null gate when none is.
constexpr vostrel::ClientVersion family_gate(vostrel::ClientVersion build,
                                             std::span<const vostrel::ClientVersion> gates) noexcept {
    vostrel::ClientVersion gate{};
    for (const auto& g : gates)
        if (g <= build && gate < g) gate = g;
    return gate;
}

// The index of the first release of the era of Releases[I].
template <const auto& Gates, const auto& Releases, std::size_t I>
constexpr std::size_t era_start() noexcept {
    for (std::size_t j = 0; j < I; ++j)
        if (family_gate(Releases[j], Gates) == family_gate(Releases[I], Gates)) return j;
    return I;
}

// Binds Family<build> for each era of `Releases` (constant arrays of
// ClientVersion, the releases ascending) in `scope`, named `family` followed by
// the era's span. Releases whose layout is one type share one class (also
// across eras, when the template maps several builds to one layout). The
// Python base is `PyBase` when given (the family's empty native base), else
// the one the instantiation's description names. Returns, per release in
// order, the class that serves it.
//
// A family whose layouts are many can be bound in parts, in order, each in a
// translation unit of its own: the part [First, Last) of the releases binds
// the eras that begin there.
template <template <vostrel::ClientVersion> class Family, const auto& Gates, const auto& Releases, class PyBase = void,
          std::size_t First = 0, std::size_t Last = std::size(Releases)>
std::vector<family_era> bind_family(nb::handle scope, std::string_view family) {
    constexpr std::size_t count = std::size(Releases);
    static_assert(count > 0, "A family serves at least one release.");
    static_assert(First < Last && Last <= count, "A part of a family is a range of its releases.");
    std::array<nb::handle, count> classes{};
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        auto bind_release = [&]<std::size_t R>(std::integral_constant<std::size_t, R>) {
            constexpr std::size_t first = era_start<Gates, Releases, R>();
            if constexpr (first < First) {
                classes[R] = nb::type<Family<Releases[first]>>();  // bound by an earlier part
            } else if constexpr (first != R) {
                classes[R] = classes[first];
            } else {
                using T = Family<Releases[R]>;
                nb::handle cls = nb::type<T>();
                if (!cls.is_valid()) {
                    std::string name = std::string(family) + vostrel::era_span_name(Releases[R], Gates, Releases);
                    cls = create_class<T, PyBase>(scope, persist(std::move(name)));
                    populate_class<T>(cls);
                }
                classes[R] = cls;
            }
        };
        (bind_release(std::integral_constant<std::size_t, First + K>{}), ...);
    }(std::make_index_sequence<Last - First>{});
    std::vector<family_era> eras;
    eras.reserve(Last - First);
    for (std::size_t i = First; i < Last; ++i) eras.push_back({Releases[i], classes[i]});
    return eras;
}

}  // namespace tarsel
