// The engine instantiations of the first five group layouts, compiled once
// here (group_late.cpp holds the last three).
#include "formats/wmo/group.hpp"

#define VOSTREL_WMO_GROUP_INSTANTIATE(I)                                                                              \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::group::WMOGroupBody<vostrel::formats::wmo::group::layouts[I]>); \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::group::WMOGroup<vostrel::formats::wmo::group::layouts[I]>);
VOSTREL_FOR_LAYOUTS_IN(vostrel::formats::wmo::group::layouts, 0, 5, VOSTREL_WMO_GROUP_INSTANTIATE)
#undef VOSTREL_WMO_GROUP_INSTANTIATE
