#pragma once
// A release as a type, for the typed suites that run one case per release:
// TypeParam::value is the release.

#include <type_traits>

#include "core/version.hpp"

namespace vostrel::testing {

template <ClientVersion V>
using Release = std::integral_constant<ClientVersion, V>;

}  // namespace vostrel::testing
