// The instances of the last four world-object layouts (wmo_members.hpp).
#include "formats/wmo/wmo_members.hpp"

VOSTREL_LAST_LAYOUTS(vostrel::formats::wmo::object_layouts, VOSTREL_WMO_OBJECT_LAYOUTS, 5, 4, VOSTREL_WMO_INSTANTIATE)
