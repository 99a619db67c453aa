// The file layouts of the MH2O records, pinned once here rather than in every
// unit that includes them, with the checks of the liquid descriptions.
#include "core/record_pin.hpp"
#include "formats/adt/liquid.hpp"

namespace vostrel::formats::adt {

VOSTREL_PIN_RECORD(UVMapEntry, 4);
VOSTREL_PIN_OFFSET(UVMapEntry, y, 2);

VOSTREL_PIN_RECORD(mh2o::HeaderEntry, 12);
VOSTREL_PIN_OFFSET(mh2o::HeaderEntry, layer_count, 4);
VOSTREL_PIN_OFFSET(mh2o::HeaderEntry, attributes_offset, 8);

VOSTREL_PIN_RECORD(mh2o::InstanceRecord, 24);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, liquid_object_or_lvf, 2);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, min_height, 4);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, max_height, 8);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, x_offset, 12);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, y_offset, 13);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, width, 14);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, height, 15);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, exists_offset, 16);
VOSTREL_PIN_OFFSET(mh2o::InstanceRecord, vertex_data_offset, 20);

VOSTREL_PIN_RECORD(mh2o::AttributeBlock, 16);
VOSTREL_PIN_OFFSET(mh2o::AttributeBlock, deep, 8);

static_assert(sizeof(LiquidVertexFormat) == 2, "LiquidVertexFormat is a u16 field");
static_assert(MH2OData::header_size == MH2OData::cell_count * sizeof(mh2o::HeaderEntry));
static_assert(describe::checked<UVMapEntry, LiquidInstance, MapChunkLiquid, MH2OData>);

}  // namespace vostrel::formats::adt
