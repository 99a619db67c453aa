// The engine instantiations of the five root layouts, compiled once here.
#include "formats/wmo/root.hpp"

#define VOSTREL_WMO_ROOT_INSTANTIATE(I) \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::root::WMORoot<vostrel::formats::wmo::root::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::root::layouts, VOSTREL_WMO_ROOT_LAYOUTS, VOSTREL_WMO_ROOT_INSTANTIATE)
#undef VOSTREL_WMO_ROOT_INSTANTIATE
