// The MD20 bodies of 3.3.5 to 7.3.5, of a timeline per sequence: the cases
// every layout runs, pinned default images, round trips of populated bodies
// and clean failures on every prefix.
#include <gtest/gtest.h>

#include "body_cases.hpp"

namespace vostrel::m2_test {
namespace {

BODY_TEST_CASES(LaterLayouts);

}  // namespace
}  // namespace vostrel::m2_test
