// The vectors of group files a whole object holds, one for each layout,
// compiled once (core/record_vectors.hpp).
#include "formats/wmo/group.hpp"

#define VOSTREL_WMO_GROUP_VECTOR_DEFINE(I) VOSTREL_WMO_GROUP_VECTOR(I, VOSTREL_DEFINE_VECTOR)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::group::layouts, VOSTREL_WMO_GROUP_LAYOUTS,
                        VOSTREL_WMO_GROUP_VECTOR_DEFINE)
#undef VOSTREL_WMO_GROUP_VECTOR_DEFINE
