// The engine instantiations of the last three group layouts (group.cpp holds
// the others).
#include "formats/wmo/group.hpp"

#define VOSTREL_WMO_GROUP_INSTANTIATE(I)                                                                              \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::group::WMOGroupBody<vostrel::formats::wmo::group::layouts[I]>); \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::group::WMOGroup<vostrel::formats::wmo::group::layouts[I]>);
VOSTREL_LAST_LAYOUTS(vostrel::formats::wmo::group::layouts, VOSTREL_WMO_GROUP_LAYOUTS, 5, 3, VOSTREL_WMO_GROUP_INSTANTIATE)
#undef VOSTREL_WMO_GROUP_INSTANTIATE
