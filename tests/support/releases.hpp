#pragma once
// A release as a type, for the typed suites that run one case per release
// or per layout of a family: TypeParam::value is the release.

#include <cstddef>
#include <ostream>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "core/version.hpp"

namespace vostrel::testing {

template <ClientVersion V>
using Release = std::integral_constant<ClientVersion, V>;

namespace detail {
constexpr std::size_t release_index(ClientVersion v) {
    for (std::size_t i = 0; i < version_table.size(); ++i)
        if (version_table[i] == v) return i;
    throw "not a targeted release";  // a constant expression no more
}

template <std::size_t First, std::size_t... I>
::testing::Types<Release<version_table[First + I]>...> releases_from(std::index_sequence<I...>);

// Release<> spelled out: GCC 12 crashes substituting the alias with an
// element of a table given as a template argument.
template <const auto& Layouts, std::size_t First, std::size_t... I>
::testing::Types<std::integral_constant<ClientVersion, Layouts[First + I]>...> layouts_in(std::index_sequence<I...>);
}  // namespace detail

// The releases from First to the latest, in release order, read off the
// release list: a new release joins every suite that takes them.
template <ClientVersion First>
using ReleasesFrom = decltype(detail::releases_from<detail::release_index(First)>(
    std::make_index_sequence<version_table.size() - detail::release_index(First)>{}));

using EveryRelease = ReleasesFrom<versions::vanilla>;

// The layouts of a family table, `Count` of them from its `First`: a suite
// over a family's template runs once per layout, and a release that shares a
// layout adds no case the template has no instance for.
template <const auto& Layouts, std::size_t First = 0, std::size_t Count = Layouts.size() - First>
using LayoutsOf = decltype(detail::layouts_in<Layouts, First>(std::make_index_sequence<Count>{}));

}  // namespace vostrel::testing

namespace vostrel {

// A version in a test's messages as its build: 3.3.5.12340.
inline void PrintTo(const ClientVersion& v, std::ostream* os) {
    *os << v.major << '.' << v.minor << '.' << v.patch << '.' << v.build;
}

}  // namespace vostrel
