#pragma once
// Where two byte strings part, for the message of a failing comparison.

#include <algorithm>
#include <string>

#include "core/bytes.hpp"

namespace vostrel::testing {

// "identical", or the first differing byte with both values, or the sizes.
std::string first_difference(ByteSpan a, ByteSpan b);

}  // namespace vostrel::testing

#define EXPECT_SAME_BYTES(a, b) EXPECT_TRUE(std::ranges::equal(a, b)) << ::vostrel::testing::first_difference(a, b)
