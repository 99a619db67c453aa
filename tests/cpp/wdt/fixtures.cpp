// The filled and written parts of every layout, compiled once for the units of the tests.
#include "fixtures.hpp"

namespace wdt_test {

#define WDT_TEST_PART_FIXTURES_DEFINE(P) WDT_TEST_PART_FIXTURES(, P)
WDT_TEST_PARTS(WDT_TEST_PART_FIXTURES_DEFINE)
#undef WDT_TEST_PART_FIXTURES_DEFINE

}  // namespace wdt_test
