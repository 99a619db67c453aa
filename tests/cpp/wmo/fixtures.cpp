// The filled roots and bodies of every layout, compiled once for the units of the tests.
#include "group_fixtures.hpp"
#include "root_fixtures.hpp"

namespace wmo_test {

#define WMO_TEST_FILLED_ROOT_DEFINE(I) WMO_TEST_FILLED_ROOT(, I)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::root::layouts, VOSTREL_WMO_ROOT_LAYOUTS, WMO_TEST_FILLED_ROOT_DEFINE)
#undef WMO_TEST_FILLED_ROOT_DEFINE
#define WMO_TEST_FILLED_BODY_DEFINE(I) WMO_TEST_FILLED_BODY(, I)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::group::layouts, VOSTREL_WMO_GROUP_LAYOUTS, WMO_TEST_FILLED_BODY_DEFINE)
#undef WMO_TEST_FILLED_BODY_DEFINE

}  // namespace wmo_test
