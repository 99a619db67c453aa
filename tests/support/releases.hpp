#pragma once
// A release as a type, for the typed suites that run one case per release:
// TypeParam::value is the release.

#include <cstddef>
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
}  // namespace detail

// The releases from First to the latest, in release order, read off the
// release list: a new release joins every suite that takes them.
template <ClientVersion First>
using ReleasesFrom = decltype(detail::releases_from<detail::release_index(First)>(
    std::make_index_sequence<version_table.size() - detail::release_index(First)>{}));

using EveryRelease = ReleasesFrom<versions::vanilla>;

}  // namespace vostrel::testing
