// The engine instantiations of the eight group layouts, compiled once here.
#include "formats/wmo/group.hpp"

#define VOSTREL_WMO_GROUP_INSTANTIATE(V)                                                           \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::group::WMOGroupBody<vostrel::versions::V>); \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::wmo::group::WMOGroup<vostrel::versions::V>)
VOSTREL_WMO_GROUP_INSTANTIATE(vanilla);
VOSTREL_WMO_GROUP_INSTANTIATE(cata);
VOSTREL_WMO_GROUP_INSTANTIATE(mop);
VOSTREL_WMO_GROUP_INSTANTIATE(wod);
VOSTREL_WMO_GROUP_INSTANTIATE(legion);
VOSTREL_WMO_GROUP_INSTANTIATE(bfa);
VOSTREL_WMO_GROUP_INSTANTIATE(shadowlands);
VOSTREL_WMO_GROUP_INSTANTIATE(dragonflight);
