// The instances of the last three low-resolution map layouts (wdl_members.hpp).
#include "formats/wdl/wdl_members.hpp"

VOSTREL_LAST_LAYOUTS(vostrel::formats::wdl::layouts, VOSTREL_WDL_LAYOUTS, 3, 3, VOSTREL_WDL_INSTANTIATE)
