/*
 * Holds a terrain cell's header, layers, normals, sound emitters, materials and legacy liquid as
 * plain structs, with the two flag enums that interpret their raw flag words. Flag words stay
 * integers, and has_flag or the small accessors pick bits out of them, so nothing is lost between
 * a read and a write. The header's two hole words are shared between sub-chunk offsets and a
 * 64-bit mask, and a flag decides which they are. The liquid is the exception among the records:
 * it owns lists and goes to file bytes through to_bytes. Each struct carries its own description,
 * and the enums get theirs in specialisations at the end.
 */
#pragma once
// The records of a terrain cell (MCNK) and its sub-chunks. Each fixed-size
// record is the exact byte image of its file record, so a list payload is
// copied into a vector of them in one block; the layouts are pinned in
// record_pins.cpp. One definition serves every cell layout, except the sound
// emitter, whose 1.12.1 record differs.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.hpp"
#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats::adt::chunks {

using common::C3Vector;
using common::CAaSphere;
using common::CRange;

// Bits of SMChunk::flags; other bits are kept as stored.
enum class MapChunkFlags : std::uint32_t {
    has_mcsh = 0x1,
    impassable = 0x2,
    // The four liquid bits choose how a cell's SLVert bytes are read: lq_magma and lq_slime mean
    // texture coordinates, reached through as_magma(), while lq_river and lq_ocean mean the depth
    // and flow bytes. A vertex does not record its own reading, so code that handles one needs the
    // cell's flags beside it.
    lq_river = 0x4,
    lq_ocean = 0x8,
    lq_magma = 0x10,
    lq_slime = 0x20,
    has_mccv = 0x40,
    unknown_0x80 = 0x80,
    // Describes the stored form of the maps, not the form in memory. A cell read with this bit
    // clear gets it set when written, because the maps then go out in full, so its flags word need
    // not come back unchanged.
    do_not_fix_alpha_map = 0x8000,
    // Changes the meaning of mcvt_offset and mcnr_offset, so set it through set_holes_high_res.
    // Set by hand, it turns whatever those two words hold into the hole mask.
    high_res_holes = 0x10000,
};

// Bits and fields of SMLayer::flags; other bits are kept as stored.
enum class LayerFlags : std::uint32_t {
    // A three-bit field, not a single flag, as is animation_speed below. The masks cover bits 0 to
    // 2 and bits 3 to 5, and SMLayer's accessors give the values.
    animation_rotation = 0x7,
    animation_speed = 0x38,
    animation_enabled = 0x40,
    overbright = 0x80,
    use_alpha_map = 0x100,
    // Set for each layer on its own, so one MCAL can mix compressed and plain maps. Only the plain
    // ones show the depth the maps are stored at, since a compressed map decodes alike at either
    // depth.
    alpha_map_compressed = 0x200,
    use_cube_map_reflection = 0x400,
    unknown_0x800 = 0x800,
    unknown_0x1000 = 0x1000,
};

// Takes the raw flags word, so the compiler cannot tell a cell's flags from a layer's. The bit
// passed must belong to the same record: 0x40 is has_mccv in a cell header but animation_enabled
// in a layer.
constexpr bool has_flag(std::uint32_t flags, MapChunkFlags bit) noexcept {
    return (flags & static_cast<std::uint32_t>(bit)) != 0;
}
// True when any bit of the mask is set. For animation_rotation and animation_speed that only says
// the field is not zero: flags 0x10 gives true for animation_speed, whose value is 2.
constexpr bool has_flag(std::uint32_t flags, LayerFlags bit) noexcept {
    return (flags & static_cast<std::uint32_t>(bit)) != 0;
}

// The 128-byte MCNK header. The offsets, sizes and counts of the sub-chunks
// are bookkeeping: a read uses what it needs of them and zeroes them, and a
// writer derives them from what it writes.
struct SMChunk {
    // The fields follow the file's byte order without gaps, so their order and widths are part of
    // the format. Inserting, widening or moving one shifts every field behind it.
    std::uint32_t flags{0};
    std::uint32_t index_x{0};
    std::uint32_t index_y{0};
    // Zero once a cell has been read, like the other counts, so the number of layers has to come
    // from the layer list and not from here.
    std::uint32_t layer_count{0};
    std::uint32_t doodad_ref_count{0};
    // With high_res_holes these two words are the 64-bit hole mask instead.
    std::uint32_t mcvt_offset{0};
    // The upper half of the mask under high_res_holes. The header then has no room for the places
    // of MCVT and MCNR.
    std::uint32_t mcnr_offset{0};
    // Sub-chunk offsets count from the MCNK tag, not from the end of this header. A sub-chunk
    // directly behind the header starts at 8 + 128 = 136, the frame and the header together.
    std::uint32_t mcly_offset{0};
    std::uint32_t mcrf_offset{0};
    std::uint32_t mcal_offset{0};
    std::uint32_t mcal_size{0};  // with the MCAL sub-chunk's 8-byte frame
    std::uint32_t mcsh_offset{0};
    std::uint32_t mcsh_size{0};
    std::uint32_t area_id{0};
    std::uint32_t object_ref_count{0};
    // set_holes_high_res leaves this mask alone, so the two masks can disagree; the high_res_holes
    // flag alone says which one counts.
    std::uint16_t holes_low_res{0};
    std::uint16_t unknown_but_used{0};
    // 64 sub-cells at 2 bits each make 128 bits, or 16 bytes. Two bits hold 0 to 3, enough to name
    // any of four layers.
    std::array<std::uint8_t, 16> predominant_texture{};
    std::array<std::uint8_t, 8> no_effect_doodad{};
    std::uint32_t mcse_offset{0};
    std::uint32_t sound_emitter_count{0};
    std::uint32_t mclq_offset{0};
    std::uint32_t mclq_size{0};  // with the MCLQ sub-chunk's 8-byte frame
    C3Vector position{};
    std::uint32_t mccv_offset{0};
    std::uint32_t mclv_offset{0};
    // The last word, at 0x7C, which brings the header to its 128 bytes. It is a described field
    // like the rest, and it takes part in the comparison below.
    std::uint32_t reserved{0};

    // The 8 bytes at 0x14 as a little-endian mask, whatever the flags say.
    std::uint64_t holes_high_res() const noexcept {
        // The low word is widened before the or and the high word before the shift, as shifting a
        // 32-bit value by 32 is undefined. With mcvt_offset 1 and mcnr_offset 2 the result is
        // 0x0000000200000001. Without high_res_holes the same words may be offsets, so test the
        // flag before trusting the value as a mask.
        return std::uint64_t{mcvt_offset} | std::uint64_t{mcnr_offset} << 32;
    }
    // Stores the mask in those 8 bytes and sets high_res_holes, which makes
    // a writer keep them rather than stamp the MCVT and MCNR offsets there.
    void set_holes_high_res(std::uint64_t holes) noexcept {
        // Only this bit is added and the rest of the word stays. There is no counterpart here that
        // clears it: going back to the low-resolution mask means clearing the bit by hand.
        flags |= static_cast<std::uint32_t>(MapChunkFlags::high_res_holes);
        // The cast keeps the low 32 bits, and the shift below brings down the high 32. A mask of
        // 0x0000000200000001 is stored as 1 here and 2 in mcnr_offset, which holes_high_res joins
        // again.
        mcvt_offset = static_cast<std::uint32_t>(holes);
        mcnr_offset = static_cast<std::uint32_t>(holes >> 32);
    }

    // Compares the bookkeeping fields too. Two headers from files laid out differently can still
    // be equal because a read zeroes those fields; a header whose offsets are filled in does not
    // equal its read form.
    friend bool operator==(const SMChunk&, const SMChunk&) = default;
    // The fields marked hidden are still listed, so the description covers all 128 bytes while
    // leaving them out of what is exposed. The two hole words are hidden as well, and the mask is
    // reached through the property and the setter.
    static constexpr auto description() {
        VOSTREL_SELF(SMChunk);
        return describe::type<vostrel_self>(
                   "SMChunk",
                   "A terrain cell header (MCNK, 128 bytes): the flags, its (x, y) position in\n"
                   "the 16x16 cell grid, the area id, the terrain hole mask and the origin.\n"
                   "The sub-chunk offset/size/count fields are binary bookkeeping vostrel derives\n"
                   "on write, so they are not exposed.")
            .size(128)
            .fields(VOSTREL_FIELD(flags, "Flags; MapChunkFlags bits."),
                    VOSTREL_FIELD(index_x, "The cell's column index in the 16x16 grid (0-15)."),
                    VOSTREL_FIELD(index_y, "The cell's row index in the 16x16 grid (0-15)."),
                    VOSTREL_FIELD(layer_count, {}, describe::hidden),
                    VOSTREL_FIELD(doodad_ref_count, {}, describe::hidden),
                    VOSTREL_FIELD(mcvt_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mcnr_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mcly_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mcrf_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mcal_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mcal_size, {}, describe::hidden),
                    VOSTREL_FIELD(mcsh_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mcsh_size, {}, describe::hidden),
                    VOSTREL_FIELD(area_id, "The cell's area id (a foreign key into AreaTable; in the alpha clients, "
                                           "packed zone/subzone u16s)."),
                    VOSTREL_FIELD(object_ref_count, {}, describe::hidden),
                    VOSTREL_FIELD(holes_low_res,
                                  "The 16-bit low-resolution terrain hole mask (a 4x4 bitfield); used unless the "
                                  "high_res_holes flag selects holes_high_res."),
                    VOSTREL_FIELD(unknown_but_used, "Unknown but written (padding in the alpha clients)."),
                    VOSTREL_FIELD(predominant_texture,
                                  "The \"really low quality\" predominant-texture map: an 8x8 grid of\n"
                                  "2-bit layer indices (16 bytes), naming the detail doodads to\n"
                                  "show per sub-cell."),
                    VOSTREL_FIELD(no_effect_doodad, "An 8x8 bitfield (8 bytes): 1 disables detail doodads in that "
                                                    "sub-cell (WoD may store it as an explicit MCDD chunk)."),
                    VOSTREL_FIELD(mcse_offset, {}, describe::hidden),
                    VOSTREL_FIELD(sound_emitter_count, {}, describe::hidden),
                    VOSTREL_FIELD(mclq_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mclq_size, {}, describe::hidden),
                    VOSTREL_FIELD(position, "The cell origin in world space; MCVT heights are relative to it."),
                    VOSTREL_FIELD(mccv_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mclv_offset, {}, describe::hidden),
                    VOSTREL_FIELD(reserved, {}, describe::hidden))
            .methods(VOSTREL_PROPERTY(holes_high_res,
                                      "The 64-bit high-resolution hole mask (the 8 bytes at header offset 0x14), "
                                      "valid when the high_res_holes flag is set."),
                     VOSTREL_METHOD(set_holes_high_res,
                                    "Set the 64-bit high-resolution hole mask (and the high_res_holes flag).", {},
                                    describe::arg{"holes", ""}));
    }
};

// One texture layer (MCLY).
struct SMLayer {
    std::uint32_t texture_id{0};
    std::uint32_t flags{0};
    std::uint32_t offset_in_mcal{0};  // bookkeeping: where the layer's map starts in MCAL
    // Signed, with -1 for no effect, so a default layer is not all zero bytes: its last four are
    // 0xFF.
    std::int32_t effect_id{-1};

    // Bits 0 to 2, giving 0 to 7 in steps of 45 degrees. Flags of 0x4D give 5, which is 225
    // degrees.
    std::uint32_t animation_rotation() const noexcept { return flags & 7; }
    // The shift comes first so that bits 3 to 5 land at the bottom, giving 0 to 7. Flags of 0x4D
    // shift to 9, and 9 & 7 is 1. Whether the animation runs at all is a separate bit,
    // animation_enabled.
    std::uint32_t animation_speed() const noexcept { return (flags >> 3) & 7; }

    friend bool operator==(const SMLayer&, const SMLayer&) = default;
    // effect_id is the one field whose initialiser is not zero, and the one marked has_default.
    static constexpr auto description() {
        VOSTREL_SELF(SMLayer);
        return describe::type<vostrel_self>(
                   "SMLayer",
                   "A terrain texture layer (MCLY, 16 bytes): which tileset texture, the\n"
                   "blend/animation flags and the ground-effect link. Layers after the first\n"
                   "blend through an alpha map (see MapChunk.alpha_maps). The MCAL offset is\n"
                   "derived on write and not exposed.")
            .size(16)
            .fields(VOSTREL_FIELD(texture_id, "The texture: an index into the tile's texture list (MTEX names, or "
                                              "the MDID FileDataID table since 8.1)."),
                    VOSTREL_FIELD(flags, "Flags; LayerFlags bits (the low 6 bits are animation rotation/speed)."),
                    VOSTREL_FIELD(offset_in_mcal, {}, describe::hidden),
                    VOSTREL_FIELD(effect_id, "The ground-effect link (a GroundEffectTexture foreign key), or -1 for "
                                             "none (in the alpha clients, a u16 + padding).",
                                  describe::has_default))
            .methods(VOSTREL_PROPERTY(animation_rotation,
                                      "The animation direction in 45-degree steps (flag bits 0x7)."),
                     VOSTREL_PROPERTY(animation_speed, "The animation speed (flag bits 0x38)."));
    }
};

// One normal (MCNR): three signed bytes, 127 standing for 1.0.
struct MCNREntry {
    // Divide by 127 to get a component: 64 is about 0.504. Three single bytes need no padding, so
    // the 145 normals of a cell lie in 435 bytes back to back and can be copied as a block.
    std::array<std::int8_t, 3> normal{};
    friend bool operator==(const MCNREntry&, const MCNREntry&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MCNREntry);
        return describe::type<vostrel_self>(
                   "MCNREntry",
                   "A terrain vertex normal (one MCNR entry, 3 signed bytes, 127 == 1.0):\n"
                   "one per MCVT height vertex (9x9 + 8x8 = 145), in the component order\n"
                   "the normal property gives.")
            .size(3)
            .fields(VOSTREL_FIELD(normal, "The normal components, plain X, Y, Z order; 127 == 1.0, -127 == -1.0 "
                                          "(the order confirmed against gradients derived from the MCVT heights)."));
    }
};

// One sound emitter (MCSE) from 3.x on.
struct CWSoundEmitter {
    // One id and two vectors of three floats make 4 + 12 + 12 = 28 bytes. This record and
    // CWSoundEmitterVanilla share the MCSE code but not their size, so the client version has to
    // choose the type before the payload is split into records.
    std::uint32_t entry_id{0};
    C3Vector position{};
    C3Vector size{};
    friend bool operator==(const CWSoundEmitter&, const CWSoundEmitter&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CWSoundEmitter);
        return describe::type<vostrel_self>(
                   "CWSoundEmitter",
                   "A terrain sound emitter (MCSE, 28 bytes): a SoundEntriesAdvanced foreign\n"
                   "key and a position/size pair placing an ambient sound in the cell.")
            .size(28)
            .fields(VOSTREL_FIELD(entry_id, "The sound entry (a SoundEntriesAdvanced foreign key)."),
                    VOSTREL_FIELD(position, "The emitter position."),
                    VOSTREL_FIELD(size, "The emitter size / extents."));
    }
};

// One sound emitter (MCSE) of 1.12.1 and 2.4.3, with its playback rules inline.
struct CWSoundEmitterVanilla {
    // Sums to 52 bytes without padding: 8 for the ids, 12 for the position, 12 for the distances,
    // 8 from start_time to loop_count_max and 12 for the last six values.
    std::uint32_t sound_point_id{0};
    std::uint32_t sound_name_id{0};
    C3Vector position{};
    float min_distance{0};
    float max_distance{0};
    float cutoff_distance{0};
    std::uint16_t start_time{0};
    std::uint16_t end_time{0};
    std::uint16_t mode{0};
    // The two single-byte counts stand together so that the 16-bit fields after them start on an
    // even offset, 40. Widening one of them would break the record's layout.
    std::uint8_t loop_count_min{0};
    std::uint8_t loop_count_max{0};
    std::uint16_t group_silence_min{0};
    std::uint16_t group_silence_max{0};
    std::uint16_t play_instances_min{0};
    std::uint16_t play_instances_max{0};
    std::uint16_t inter_sound_gap_min{0};
    std::uint16_t inter_sound_gap_max{0};
    friend bool operator==(const CWSoundEmitterVanilla&, const CWSoundEmitterVanilla&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CWSoundEmitterVanilla);
        return describe::type<vostrel_self>(
                   "CWSoundEmitterVanilla",
                   "A pre-WotLK terrain sound emitter (MCSE, 52 bytes): a SoundEntries\n"
                   "foreign key plus the inline distance/time/loop parameters that later\n"
                   "moved into SoundEntriesAdvanced.")
            .size(52)
            .fields(VOSTREL_FIELD(sound_point_id, "Sequential emitter id, unique per map."),
                    VOSTREL_FIELD(sound_name_id, "The sound (a SoundEntries foreign key)."),
                    VOSTREL_FIELD(position, "The emitter position, in world coordinates."),
                    VOSTREL_FIELD(min_distance, "Full-volume distance."),
                    VOSTREL_FIELD(max_distance, "Audible-range distance."),
                    VOSTREL_FIELD(cutoff_distance, "Cutoff distance."),
                    VOSTREL_FIELD(start_time, "Daily start time, minutes."),
                    VOSTREL_FIELD(end_time, "Daily end time, minutes."), VOSTREL_FIELD(mode, "Emitter mode."),
                    VOSTREL_FIELD(loop_count_min, "Minimum loop count."),
                    VOSTREL_FIELD(loop_count_max, "Maximum loop count."),
                    VOSTREL_FIELD(group_silence_min, "Minimum group silence, milliseconds."),
                    VOSTREL_FIELD(group_silence_max, "Maximum group silence, milliseconds."),
                    VOSTREL_FIELD(play_instances_min, "Minimum concurrent play instances."),
                    VOSTREL_FIELD(play_instances_max, "Maximum concurrent play instances."),
                    VOSTREL_FIELD(inter_sound_gap_min, "Minimum gap between sounds, milliseconds."),
                    VOSTREL_FIELD(inter_sound_gap_max, "Maximum gap between sounds, milliseconds."));
    }
};

// The terrain materials of a cell's layers (MCMT, 4.x on).
struct SMTerrainMaterial {
    // Always four ids, whatever number of layers the cell has, and matched to the MCLY records by
    // position. Reordering or removing layers means moving these bytes along with them.
    std::array<std::uint8_t, 4> material_id{};
    friend bool operator==(const SMTerrainMaterial&, const SMTerrainMaterial&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMTerrainMaterial);
        return describe::type<vostrel_self>(
                   "SMTerrainMaterial",
                   "Per-layer terrain material ids (MCMT, Cata+): four TerrainMaterial foreign keys, one per MCLY "
                   "layer.")
            .size(4)
            .fields(VOSTREL_FIELD(material_id, "The four per-layer material ids."));
    }
};

// The magma and slime reading of a legacy liquid vertex.
struct SMVert {
    // Overlays the first two bytes of an SLVert, depth and flow0, as t does flow1 and filler. On a
    // little-endian machine depth 0x34 and flow0 0x12 read as s = 0x1234.
    std::uint16_t s{0};
    std::uint16_t t{0};
    // Lies at byte 4 here and in SLVert, which is why the height is the same number under either
    // reading.
    float height{0};
    friend bool operator==(const SMVert&, const SMVert&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMVert);
        return describe::type<vostrel_self>(
                   "SMVert",
                   "The magma/slime reading of a legacy liquid vertex (MCLQ): u16 texture coordinates s, t and the "
                   "shared height. See SLVert.as_magma().")
            .size(8)
            .fields(VOSTREL_FIELD(s, "Texture coordinate s."), VOSTREL_FIELD(t, "Texture coordinate t."),
                    VOSTREL_FIELD(height, "Liquid surface height (shared with the water reading)."));
    }
};

// One legacy liquid vertex (MCLQ).
struct SLVert {
    std::uint8_t depth{0};
    std::uint8_t flow0{0};
    std::uint8_t flow1{0};
    // Not spare in a magma or slime cell, where it is the high byte of t. Clearing it there would
    // cut t down to its low byte.
    std::uint8_t filler{0};
    float height{0};

    // Copies the eight bytes into the other type without converting anything. std::bit_cast
    // compiles only while both structs have the same size and are trivially copyable, so a change
    // to one needs the same change in the other.
    SMVert as_magma() const noexcept { return std::bit_cast<SMVert>(*this); }
    // Replaces all eight bytes, the height included. To change only the coordinates, start from
    // as_magma(), edit s and t and pass the result back; a fresh SMVert would reset the height to
    // 0.
    void set_magma(const SMVert& magma) noexcept { *this = std::bit_cast<SLVert>(magma); }

    // Compares member by member, not byte by byte: a height of 0.0 equals -0.0, and a NaN height
    // makes a vertex unequal even to itself.
    friend bool operator==(const SLVert&, const SLVert&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SLVert);
        return describe::type<vostrel_self>(
                   "SLVert",
                   "A legacy liquid vertex (MCLQ, 8 bytes). The first four bytes are flow /\n"
                   "depth data for water and ocean or two u16 texture coordinates for magma /\n"
                   "slime \xe2\x80\x94 the cell's liquid-type flags choose the reading (use as_magma()).\n"
                   "The trailing float is the surface height in all readings.")
            .size(8)
            .fields(VOSTREL_FIELD(depth, "Water: depth. Ocean: depth. Magma/slime: low byte of s."),
                    VOSTREL_FIELD(flow0, "Water: flow0 percent. Ocean: foam. Magma/slime: high byte of s."),
                    VOSTREL_FIELD(flow1, "Water: flow1 percent. Ocean: wet. Magma/slime: low byte of t."),
                    VOSTREL_FIELD(filler, "Filler. Magma/slime: high byte of t."),
                    VOSTREL_FIELD(height, "Liquid surface height at this vertex."))
            .methods(VOSTREL_METHOD(as_magma,
                                    "Reinterpret this vertex under the magma/slime reading (u16 s, t). A pure byte "
                                    "reinterpretation; use it only for magma/slime cells."),
                     VOSTREL_METHOD(set_magma, "Overwrite this vertex's bytes from a magma/slime reading.", {},
                                    describe::arg{"magma", ""}));
    }
};

// One flow of a legacy liquid (MCLQ).
struct SWFlowv {
    // The sphere takes 16 bytes, the direction 12 and the three floats 12, which makes the 40
    // bytes of a flow slot.
    CAaSphere sphere{};
    C3Vector direction{};
    float velocity{0};
    float amplitude{0};
    float frequency{0};
    friend bool operator==(const SWFlowv&, const SWFlowv&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SWFlowv);
        return describe::type<vostrel_self>(
                   "SWFlowv",
                   "A legacy liquid flow vector (MCLQ, 40 bytes): a sphere of influence, a direction and "
                   "velocity/amplitude/frequency.")
            .size(40)
            .fields(VOSTREL_FIELD(sphere, "The sphere of influence."), VOSTREL_FIELD(direction, "The flow direction."),
                    VOSTREL_FIELD(velocity, "The flow velocity."), VOSTREL_FIELD(amplitude, "The flow amplitude."),
                    VOSTREL_FIELD(frequency, "The flow frequency."));
    }
};

// The legacy liquid of a cell (MCLQ, up to 3.3.5): a 9x9 vertex grid, 8x8
// tile flags and up to two flows. Empty lists mean the cell has none.
struct MCLQData {
    // The fixed shape of the stored sub-chunk: the height range, 81 vertices,
    // 64 tile bytes, the flow count and two flow slots.
    static constexpr std::size_t vertex_count = 9 * 9;
    // One tile lies between each four neighbouring vertices, so a 9x9 vertex grid encloses 8x8
    // tiles.
    static constexpr std::size_t tile_count = 8 * 8;
    static constexpr std::size_t flow_slots = 2;
    // Each start is built from the one before it, so the constants must follow the order of the
    // stored parts. The height range comes first and takes 8 bytes.
    static constexpr std::size_t vertices_at = sizeof(CRange);
    // 8 + 81 * 8 = 656.
    static constexpr std::size_t tiles_at = vertices_at + vertex_count * sizeof(SLVert);
    // One byte for each tile: 656 + 64 = 720.
    static constexpr std::size_t flow_count_at = tiles_at + tile_count;
    // The count is a 32-bit word, so the flow slots begin at 720 + 4 = 724.
    static constexpr std::size_t flows_at = flow_count_at + sizeof(std::uint32_t);
    // Both slots count whether used or not: 724 + 2 * 40 = 804. The stored size is therefore the
    // same for a liquid with no flows as for one with two.
    static constexpr std::size_t payload_size = flows_at + flow_slots * sizeof(SWFlowv);

    // Stored beside the vertices and not computed from them here, so code that edits vertex
    // heights has to update it as well.
    CRange height_range{};
    // Holds 81 entries, or none for a cell without liquid. This list alone decides empty(): tiles
    // or flows set without vertices do not get the liquid written.
    std::vector<SLVert> vertices;
    // Holds 64 bytes or none; to_bytes turns an empty list into 64 zeros and refuses any other
    // length.
    std::vector<std::uint8_t> tiles;
    // Holds only the flows in use, 0 to 2, and its length is what the stored flow count stands
    // for. The slots not used are still written.
    std::vector<SWFlowv> flows;

    // A cell writes MCLQ only for a liquid with vertices.
    bool empty() const noexcept { return vertices.empty(); }

    // Appends the 804-byte MCLQ payload. Lists shorter than their slots are
    // filled with zeros only when empty; a list of another length than its
    // slots, or more flows than the two slots, would not read back and fails
    // with InvalidEntityState, appending nothing.
    Result<void> to_bytes(Bytes& out) const;

    // Lists compare by length and content, so an empty tile list differs from one of 64 zeros
    // although both are written as the same bytes. A write and a read can therefore give back a
    // liquid that does not compare equal to its source.
    friend bool operator==(const MCLQData&, const MCLQData&) = default;
    // Gives no size, unlike the records above: the struct holds vectors, so its size in memory has
    // nothing to do with the 804 stored bytes and it cannot be block-copied from a payload.
    static constexpr auto description() {
        VOSTREL_SELF(MCLQData);
        return describe::type<vostrel_self>(
                   "MCLQData",
                   "A terrain chunk's legacy liquid (MCLQ, up to WotLK, deprecated by MH2O): a\n"
                   "9x9 grid of liquid vertices (SLVert; read as magma/slime via as_magma()),\n"
                   "an 8x8 grid of tile flag bytes and the active flow vectors. The height\n"
                   "range and the flow-vector count are stored; the trailing pair of flow\n"
                   "vectors is always written.")
            .fields(VOSTREL_FIELD(height_range, "The surface height range (CRange: min, max)."),
                    VOSTREL_FIELD(vertices, "The 9x9 = 81 liquid vertices, row-major.", describe::read_only),
                    VOSTREL_FIELD(tiles, "The 8x8 = 64 tile flag bytes (bits: liquid type, don't-render, fatigue).",
                                  describe::read_only),
                    VOSTREL_FIELD(flows, "The active flow vectors (0-2).", describe::read_only))
            .methods(VOSTREL_PROPERTY(empty, "Whether the chunk carries no legacy liquid."));
    }
};

}  // namespace vostrel::formats::adt::chunks

// The vectors of the cell records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_ADT_CELL_RECORD_VECTORS(M)                                                                         \
    M(vostrel::formats::adt::chunks::SMLayer)                                                                      \
    M(vostrel::formats::adt::chunks::MCNREntry)                                                                    \
    M(vostrel::formats::adt::chunks::MCLQData)                                                                     \
    M(vostrel::formats::adt::chunks::SLVert)                                                                       \
    M(vostrel::formats::adt::chunks::SWFlowv)                                                                      \
    M(vostrel::formats::adt::chunks::SMTerrainMaterial)                                                            \
    M(vostrel::formats::adt::chunks::CWSoundEmitter)                                                               \
    M(vostrel::formats::adt::chunks::CWSoundEmitterVanilla)
// Declares each listed vector as instantiated elsewhere. A new record kept in a vector belongs in
// the list as well; without it the code still compiles, but every unit that uses the vector builds
// its own copy. SMChunk and SMVert are not listed.
VOSTREL_ADT_CELL_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

template <>
struct vostrel::describe::external<vostrel::formats::adt::chunks::MapChunkFlags> {
    // An enum cannot have a static member function, so its description sits in a specialisation of
    // external instead of inside the type as with the structs.
    static constexpr auto description() {
        using E = formats::adt::chunks::MapChunkFlags;
        // The name is found without qualification because the specialisation belongs to
        // vostrel::describe. A bit added to the enum has to be added here by hand, since nothing
        // in this list follows from the enum itself.
        return enumeration<E>("MapChunkFlags", "Per-cell MCNK header flag bits (SMChunk.flags).")
            .values(VOSTREL_ENUMERATOR(E, has_mcsh, "The cell has a baked shadow map (MCSH sub-chunk)."),
                    VOSTREL_ENUMERATOR(E, impassable, "Impassable terrain (no walking)."),
                    VOSTREL_ENUMERATOR(E, lq_river, "Legacy (MCLQ) river liquid present."),
                    VOSTREL_ENUMERATOR(E, lq_ocean, "Legacy (MCLQ) ocean liquid present."),
                    VOSTREL_ENUMERATOR(E, lq_magma, "Legacy (MCLQ) magma liquid present."),
                    VOSTREL_ENUMERATOR(E, lq_slime, "Legacy (MCLQ) slime liquid present."),
                    VOSTREL_ENUMERATOR(E, has_mccv, "The cell has vertex colors (MCCV sub-chunk, WotLK+)."),
                    VOSTREL_ENUMERATOR(E, unknown_0x80, "Unknown (0x80)."),
                    VOSTREL_ENUMERATOR(E, do_not_fix_alpha_map,
                                       "The MCAL/MCSH maps are stored in their full\n64x64 form rather than the 63x63 "
                                       "\"unfixed\"\nform the client repairs on load. vostrel always\nstores the full "
                                       "64x64 edit surface and sets this\nflag on write."),
                    VOSTREL_ENUMERATOR(E, high_res_holes,
                                       "The cell uses the 64-bit high-resolution hole mask\n(stored in the 8 bytes at "
                                       "header offset 0x14, ~5.3+)\ninstead of the 16-bit holes_low_res field."));
    }
};

template <>
struct vostrel::describe::external<vostrel::formats::adt::chunks::LayerFlags> {
    // Leaves out animation_rotation and animation_speed, which are masks of three-bit fields and
    // not single flags; their values are exposed as properties of SMLayer.
    static constexpr auto description() {
        using E = formats::adt::chunks::LayerFlags;
        return enumeration<E>("LayerFlags",
                              "Per-cell texture-layer flag bits (SMLayer.flags). The low 6 bits hold the animation "
                              "rotation (0x7) and speed (0x38); see "
                              "SMLayer.animation_rotation()/animation_speed().")
            .values(VOSTREL_ENUMERATOR(E, animation_enabled, "Texture-coordinate animation is on."),
                    VOSTREL_ENUMERATOR(E, overbright, "Render much brighter (used for glowing lava)."),
                    VOSTREL_ENUMERATOR(E, use_alpha_map,
                                       "This layer blends through an MCAL alpha map (set on every layer after the "
                                       "first)."),
                    VOSTREL_ENUMERATOR(E, alpha_map_compressed,
                                       "The layer's MCAL alpha map is RLE-compressed on disk. vostrel decodes it "
                                       "either way; on write it re-compresses when this bit is set."),
                    VOSTREL_ENUMERATOR(E, use_cube_map_reflection,
                                       "Treat the ground layer as a skybox reflection (needs an MTXF entry)."),
                    VOSTREL_ENUMERATOR(E, unknown_0x800,
                                       "WoD?+ with 0x1000: apply the texture-effect texture scale."),
                    VOSTREL_ENUMERATOR(E, unknown_0x1000, "WoD?+; see 0x800."));
    }
};
