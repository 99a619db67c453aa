// Reading and saving low-resolution maps through a file system, their write
// journal and contracts: the first three layouts' instances (wdl_members.hpp).
#include "formats/wdl/wdl_members.hpp"

VOSTREL_FOR_LAYOUTS_IN(vostrel::formats::wdl::layouts, 0, 3, VOSTREL_WDL_INSTANTIATE)
