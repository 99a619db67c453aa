// The file layouts of the low-resolution map's byte-image records, and the
// checks of their descriptions, done once here rather than in every unit
// that includes them.
#include "core/record_pin.hpp"
#include "formats/wdl/records.hpp"

namespace vostrel::formats::wdl::chunks {

// 17 * 17 = 289 outer heights of two bytes take 578 bytes, which is where inner starts; the 256
// inner heights add 512, which gives 1090.
VOSTREL_PIN_RECORD(TileHeights, 1090);
VOSTREL_PIN_OFFSET(TileHeights, inner, 578);
// An alignment of 4 would pad the size from 1090 up to 1092, and the record would no longer match
// its payload.
static_assert(alignof(TileHeights) == 2);

VOSTREL_PIN_RECORD(TileHoles, 32);
static_assert(alignof(TileHoles) == 2);

// The record carries a tag besides the 32 bytes it reads and writes.
static_assert(sizeof(TileOcean::mask) == 32);

// Two ids, two 12-byte vectors and four 16-bit fields: 8 + 24 + 8 = 40, with no padding.
VOSTREL_PIN_RECORD(LodMapObjDef, 40);
VOSTREL_PIN_OFFSET(LodMapObjDef, unique_id, 4);
VOSTREL_PIN_OFFSET(LodMapObjDef, position, 8);
VOSTREL_PIN_OFFSET(LodMapObjDef, rotation, 20);
VOSTREL_PIN_OFFSET(LodMapObjDef, flags, 32);
VOSTREL_PIN_OFFSET(LodMapObjDef, doodad_set, 34);
VOSTREL_PIN_OFFSET(LodMapObjDef, name_set, 36);
VOSTREL_PIN_OFFSET(LodMapObjDef, scale, 38);

VOSTREL_PIN_RECORD(LodExtent, 28);
VOSTREL_PIN_OFFSET(LodExtent, radius, 24);

VOSTREL_PIN_RECORD(LodDoodadFade, 8);
VOSTREL_PIN_OFFSET(LodDoodadFade, fade_end, 4);

// The four 16-bit fields fill offsets 8 to 15, so unk_4 falls on 16 with no gap before it.
VOSTREL_PIN_RECORD(SkyScene, 32);
VOSTREL_PIN_OFFSET(SkyScene, unk_1, 4);
VOSTREL_PIN_OFFSET(SkyScene, condition_index, 8);
VOSTREL_PIN_OFFSET(SkyScene, condition_count, 10);
VOSTREL_PIN_OFFSET(SkyScene, object_index, 12);
VOSTREL_PIN_OFFSET(SkyScene, object_count, 14);
VOSTREL_PIN_OFFSET(SkyScene, unk_4, 16);
VOSTREL_PIN_OFFSET(SkyScene, unk_7, 28);

VOSTREL_PIN_RECORD(SkySceneCondition, 28);
VOSTREL_PIN_OFFSET(SkySceneCondition, condition_type, 8);
VOSTREL_PIN_OFFSET(SkySceneCondition, condition_value, 24);

// Translation and rotation have the same type, so swapping them would keep the total at 48; the
// offset pins are what catches such a reorder.
VOSTREL_PIN_RECORD(SkySceneObject, 48);
VOSTREL_PIN_OFFSET(SkySceneObject, flags, 4);
VOSTREL_PIN_OFFSET(SkySceneObject, fdid, 8);
VOSTREL_PIN_OFFSET(SkySceneObject, translation, 12);
VOSTREL_PIN_OFFSET(SkySceneObject, rotation, 24);
VOSTREL_PIN_OFFSET(SkySceneObject, scale, 36);
VOSTREL_PIN_OFFSET(SkySceneObject, params_index, 40);
VOSTREL_PIN_OFFSET(SkySceneObject, unk_11, 44);

VOSTREL_PIN_RECORD(SkySceneObjectParams, 8);

VOSTREL_PIN_RECORD(SceneLivingDef, 32);
VOSTREL_PIN_OFFSET(SceneLivingDef, time_start_0, 16);
VOSTREL_PIN_OFFSET(SceneLivingDef, time_end_1, 28);

// TileOcean has only its mask size checked above, but its description goes through this check with
// the rest.
static_assert(describe::checked<TileHeights, TileHoles, TileOcean, LodMapObjDef, LodExtent, LodDoodadFade, SkyScene,
                                SkySceneCondition, SkySceneObject, SkySceneObjectParams, SceneLivingDef>);

}  // namespace vostrel::formats::wdl::chunks
