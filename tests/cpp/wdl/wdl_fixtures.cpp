// The filled, written and read maps of every layout, compiled once for the units of the tests.
#include "wdl_fixtures.hpp"

namespace wdl_test {

#define WDL_TEST_MAP_FIXTURES_DEFINE(W) WDL_TEST_MAP_FIXTURES(, W)
WDL_TEST_LAYOUTS(WDL_TEST_MAP_FIXTURES_DEFINE)
#undef WDL_TEST_MAP_FIXTURES_DEFINE

}  // namespace wdl_test
