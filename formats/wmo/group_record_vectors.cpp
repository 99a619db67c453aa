// The vectors of the group and liquid records, compiled once (core/record_vectors.hpp).
#include "formats/wmo/group_records.hpp"
#include "formats/wmo/liquid.hpp"

VOSTREL_WMO_GROUP_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
VOSTREL_WMO_LIQUID_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
#define VOSTREL_WMO_BATCH_VECTOR_DEFINE(I) VOSTREL_WMO_BATCH_VECTOR(I, VOSTREL_DEFINE_VECTOR)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::group::batch_layouts, VOSTREL_WMO_BATCH_LAYOUTS,
                        VOSTREL_WMO_BATCH_VECTOR_DEFINE)
#undef VOSTREL_WMO_BATCH_VECTOR_DEFINE
