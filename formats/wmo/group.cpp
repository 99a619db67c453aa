// The engine instantiations of the eight group layouts, compiled once here.
#include "formats/wmo/group.hpp"

#define VOSTREL_WMO_GROUP_INSTANTIATE(I)                                                                              \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::group::WMOGroupBody<vostrel::formats::wmo::group::layouts[I]>); \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::group::WMOGroup<vostrel::formats::wmo::group::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::group::layouts, VOSTREL_WMO_GROUP_LAYOUTS, VOSTREL_WMO_GROUP_INSTANTIATE)
#undef VOSTREL_WMO_GROUP_INSTANTIATE
