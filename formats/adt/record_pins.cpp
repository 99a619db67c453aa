// The file layouts of the terrain cell's byte-image records, and the checks
// of every cell description, done once here rather than in every unit that
// includes them.
#include "core/record_pin.hpp"
#include "formats/adt/cell.hpp"

namespace vostrel::formats::adt::chunks {

// Checks at compile time the sizes and member offsets of the records that go to disk as raw
// memory. The cell writer leans on both: it appends SMChunk whole, later patches it over the same
// 128 bytes, and starts the first sub-chunk right behind it, 128 + 8 = 136 bytes past the MCNK
// tag. A record's first member gets no pin, as it lies at offset zero. The closing assertion then
// covers the descriptions of these records and of the cells.
VOSTREL_PIN_RECORD(SMChunk, 128);
VOSTREL_PIN_OFFSET(SMChunk, index_x, 0x04);
VOSTREL_PIN_OFFSET(SMChunk, index_y, 0x08);
VOSTREL_PIN_OFFSET(SMChunk, layer_count, 0x0C);
VOSTREL_PIN_OFFSET(SMChunk, doodad_ref_count, 0x10);
// When high_res_holes is set, the writer leaves this field and mcnr_offset as held, because these
// eight bytes then carry the hole mask instead of offsets.
VOSTREL_PIN_OFFSET(SMChunk, mcvt_offset, 0x14);
VOSTREL_PIN_OFFSET(SMChunk, mcnr_offset, 0x18);
VOSTREL_PIN_OFFSET(SMChunk, mcly_offset, 0x1C);
VOSTREL_PIN_OFFSET(SMChunk, mcrf_offset, 0x20);
VOSTREL_PIN_OFFSET(SMChunk, mcal_offset, 0x24);
VOSTREL_PIN_OFFSET(SMChunk, mcal_size, 0x28);
VOSTREL_PIN_OFFSET(SMChunk, mcsh_offset, 0x2C);
VOSTREL_PIN_OFFSET(SMChunk, mcsh_size, 0x30);
VOSTREL_PIN_OFFSET(SMChunk, area_id, 0x34);
VOSTREL_PIN_OFFSET(SMChunk, object_ref_count, 0x38);
// Two 16-bit fields share this word; widening either would shift every later offset.
VOSTREL_PIN_OFFSET(SMChunk, holes_low_res, 0x3C);
VOSTREL_PIN_OFFSET(SMChunk, unknown_but_used, 0x3E);
VOSTREL_PIN_OFFSET(SMChunk, predominant_texture, 0x40);
VOSTREL_PIN_OFFSET(SMChunk, no_effect_doodad, 0x50);
VOSTREL_PIN_OFFSET(SMChunk, mcse_offset, 0x58);
VOSTREL_PIN_OFFSET(SMChunk, sound_emitter_count, 0x5C);
VOSTREL_PIN_OFFSET(SMChunk, mclq_offset, 0x60);
VOSTREL_PIN_OFFSET(SMChunk, mclq_size, 0x64);
VOSTREL_PIN_OFFSET(SMChunk, position, 0x68);
VOSTREL_PIN_OFFSET(SMChunk, mccv_offset, 0x74);
VOSTREL_PIN_OFFSET(SMChunk, mclv_offset, 0x78);
VOSTREL_PIN_OFFSET(SMChunk, reserved, 0x7C);

VOSTREL_PIN_RECORD(SMLayer, 16);
VOSTREL_PIN_OFFSET(SMLayer, flags, 4);
// The writer patches this field in the serialized table by stride and offset: for layer 2 that is
// 2 * 16 + 8 = 40 bytes in.
VOSTREL_PIN_OFFSET(SMLayer, offset_in_mcal, 8);
VOSTREL_PIN_OFFSET(SMLayer, effect_id, 12);

// Normals are written as one packed array, so the size must stay 3: tail padding would change the
// declared MCNR size.
VOSTREL_PIN_RECORD(MCNREntry, 3);

// The record size also turns raw emitter bytes into a count when the cell holds none: 56 bytes
// make 2 of these.
VOSTREL_PIN_RECORD(CWSoundEmitter, 28);
VOSTREL_PIN_OFFSET(CWSoundEmitter, position, 4);
VOSTREL_PIN_OFFSET(CWSoundEmitter, size, 16);

VOSTREL_PIN_RECORD(CWSoundEmitterVanilla, 52);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, sound_name_id, 4);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, position, 8);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, min_distance, 20);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, max_distance, 24);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, cutoff_distance, 28);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, start_time, 32);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, end_time, 34);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, mode, 36);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, loop_count_min, 38);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, loop_count_max, 39);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, group_silence_min, 40);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, group_silence_max, 42);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, play_instances_min, 44);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, play_instances_max, 46);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, inter_sound_gap_min, 48);
VOSTREL_PIN_OFFSET(CWSoundEmitterVanilla, inter_sound_gap_max, 50);

VOSTREL_PIN_RECORD(SMTerrainMaterial, 4);

// SLVert and SMVert agree in size and in where height lies, so only the pins on their first four
// bytes tell the layouts apart.
VOSTREL_PIN_RECORD(SLVert, 8);
VOSTREL_PIN_OFFSET(SLVert, flow0, 1);
VOSTREL_PIN_OFFSET(SLVert, flow1, 2);
VOSTREL_PIN_OFFSET(SLVert, filler, 3);
VOSTREL_PIN_OFFSET(SLVert, height, 4);
VOSTREL_PIN_RECORD(SMVert, 8);
VOSTREL_PIN_OFFSET(SMVert, t, 2);
VOSTREL_PIN_OFFSET(SMVert, height, 4);

VOSTREL_PIN_RECORD(SWFlowv, 40);
VOSTREL_PIN_OFFSET(SWFlowv, direction, 16);
VOSTREL_PIN_OFFSET(SWFlowv, velocity, 28);
VOSTREL_PIN_OFFSET(SWFlowv, amplitude, 32);
VOSTREL_PIN_OFFSET(SWFlowv, frequency, 36);

// Each description names every member, and each record's size is the one it states.
static_assert(describe::checked<SMChunk, SMLayer, MCNREntry, CWSoundEmitter, CWSoundEmitterVanilla, SMTerrainMaterial,
                                SLVert, SMVert, SWFlowv, MCLQData, MapChunk<versions::vanilla>,
                                MapChunk<versions::wotlk>, MapChunk<versions::cata>>);

}  // namespace vostrel::formats::adt::chunks
