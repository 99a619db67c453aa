/*
 * Defines the records a terrain cell is decoded into and encoded from, with the tests for their
 * flag words and the texts that describe them. MapChunk::parse_mcnk loads an SMChunk from the
 * front of a payload that carries one, makes it available to the sub-chunk readers during the
 * walk, and zeroes its derived fields once the walk succeeds, so those fields mean something only
 * until then. The cell keeps layers, normals, emitters and materials as lists of the small
 * records. MCLQData is no byte image but a holder of lists, which its to_bytes lays out as one
 * fixed-size payload.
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

namespace vostrel::formats::adt::chunks {

using common::C3Vector;
using common::CAaSphere;
using common::CRange;

// Bits of SMChunk::flags; other bits are kept as stored.
enum class MapChunkFlags : std::uint32_t {
    // The flags word is not among the fields clear_derived zeroes, so these bits survive a read
    // while the offsets and counts beside them do not.
    has_mcsh = 0x1,
    impassable = 0x2,
    // The four liquid bits are separate flags, not one number: together they span 0x3C, and a word
    // such as 0xC has both river and ocean set.
    lq_river = 0x4,
    lq_ocean = 0x8,
    lq_magma = 0x10,
    lq_slime = 0x20,
    has_mccv = 0x40,
    unknown_0x80 = 0x80,
    // The sense is inverted for the reader: parse_mcnk repairs the maps when this bit is clear. A
    // default header has flags 0, so a headerless payload parsed into a fresh cell is read with
    // repair on; after a pass that loaded a header, that header's bit decides.
    do_not_fix_alpha_map = 0x8000,
    // Changes what two header words mean, so clear_derived tests it before zeroing an offset that
    // the chunk table marks as able to hold holes. With the bit set such a word is kept; with it
    // clear it is an ordinary offset and is dropped.
    high_res_holes = 0x10000,
};

// Bits and fields of SMLayer::flags; other bits are kept as stored.
enum class LayerFlags : std::uint32_t {
    // A three-bit field, not a flag: the value 0 to 7 comes from SMLayer::animation_rotation().
    animation_rotation = 0x7,
    // Three bits starting at bit 3 (7 << 3 = 0x38), read as a number by
    // SMLayer::animation_speed().
    animation_speed = 0x38,
    animation_enabled = 0x40,
    overbright = 0x80,
    // Must agree with the cell's alpha_maps: check_alpha_maps reports a layer with this bit and no
    // map, and also a map whose layer lacks the bit. Change both together.
    use_alpha_map = 0x100,
    // Concerns the stored form only. The cell holds its maps decoded, 4096 texels each, whether or
    // not this bit is set.
    alpha_map_compressed = 0x200,
    use_cube_map_reflection = 0x400,
    unknown_0x800 = 0x800,
    unknown_0x1000 = 0x1000,
};

// Takes the bare word as the record stores it, so the caller has to pair SMChunk::flags with
// MapChunkFlags; the enum type only selects the overload.
constexpr bool has_flag(std::uint32_t flags, MapChunkFlags bit) noexcept {
    return (flags & static_cast<std::uint32_t>(bit)) != 0;
}
// True when at least one bit of the mask is set, which matters for the multi-bit fields: flags 0x2
// tested with animation_rotation gives true, but does not say that the rotation is 2.
constexpr bool has_flag(std::uint32_t flags, LayerFlags bit) noexcept {
    return (flags & static_cast<std::uint32_t>(bit)) != 0;
}

// The 128-byte MCNK header. The offsets, sizes and counts of the sub-chunks
// are bookkeeping: a read uses what it needs of them and zeroes them, and a
// writer derives them from what it writes.
struct SMChunk {
    // The members from here on follow the stored header, since parse_mcnk loads the whole struct
    // from payload offset 0 and starts the sub-chunk walk right behind it, at byte 128.
    // Reordering, resizing or inserting one shifts all that follow.
    std::uint32_t flags{0};
    std::uint32_t index_x{0};
    std::uint32_t index_y{0};
    // Zeroed after a successful read of a payload with a header; the number of layers held is then
    // layers.size(), not this field.
    std::uint32_t layer_count{0};
    // Marks where the MCRF list divides: in a file with a header, the first doodad_ref_count
    // values are doodad references and the rest object references. With 3 here and 5 values
    // stored, 2 are object references. It must therefore stay intact until the walk is over.
    std::uint32_t doodad_ref_count{0};
    // With high_res_holes these two words are the 64-bit hole mask instead.
    std::uint32_t mcvt_offset{0};
    // Upper half of the 64-bit hole mask when high_res_holes is set, so writing an offset here in
    // that case would overwrite holes.
    std::uint32_t mcnr_offset{0};
    std::uint32_t mcly_offset{0};
    std::uint32_t mcrf_offset{0};
    std::uint32_t mcal_offset{0};
    // A 4096-byte MCAL payload is counted as 4104 here, so the size of the data alone is this
    // value minus 8.
    std::uint32_t mcal_size{0};  // with the MCAL sub-chunk's 8-byte frame
    std::uint32_t mcsh_offset{0};
    std::uint32_t mcsh_size{0};
    std::uint32_t area_id{0};
    // Derived like the other counts and zero after a successful read; object_refs.size() is the
    // count to use.
    std::uint32_t object_ref_count{0};
    // Sixteen bits for a 4x4 grid, so one bit covers the area of 2x2 bits in the 8x8 mask of
    // holes_high_res().
    std::uint16_t holes_low_res{0};
    std::uint16_t unknown_but_used{0};
    // 64 sub-cells at 2 bits each fill the 16 bytes; two bits can name layers 0 to 3, which
    // matches the four layers client files use at most.
    std::array<std::uint8_t, 16> predominant_texture{};
    // One bit for each of the 64 sub-cells, hence 8 bytes.
    std::array<std::uint8_t, 8> no_effect_doodad{};
    std::uint32_t mcse_offset{0};
    // Zeroed after a read along with the other counts, so it says nothing about sound_emitters or
    // raw_sound_emitters in a decoded cell.
    std::uint32_t sound_emitter_count{0};
    std::uint32_t mclq_offset{0};
    // The full 804-byte MCLQ payload is counted as 812 here.
    std::uint32_t mclq_size{0};  // with the MCLQ sub-chunk's 8-byte frame
    // Needed to place the cell's heights: with position.z at 100, a stored height of 2.5 lies at
    // 102.5.
    C3Vector position{};
    std::uint32_t mccv_offset{0};
    std::uint32_t mclv_offset{0};
    // The last 4 of the 128 bytes. Unlike the offsets before it, the field is kept, so a cell can
    // be written back with the value it was read with.
    std::uint32_t reserved{0};

    // The 8 bytes at 0x14 as a little-endian mask, whatever the flags say.
    std::uint64_t holes_high_res() const noexcept {
        // The words are widened before the shift, because shifting a 32-bit value by 32 is
        // undefined. Words of 0x1 and 0x80000000 give 0x8000000000000001. Without high_res_holes
        // the result is no hole mask but two offsets joined together, or 0 once they have been
        // cleared.
        return std::uint64_t{mcvt_offset} | std::uint64_t{mcnr_offset} << 32;
    }

    // Compares the bookkeeping fields too. Two cells read from files that differ only in sub-chunk
    // offsets can still be equal, because a finished read has zeroed those fields.
    friend bool operator==(const SMChunk&, const SMChunk&) = default;
    // The derived offsets, sizes and counts are listed as hidden, since a decoded cell holds zeros
    // there. mcvt_offset and mcnr_offset are hidden as well, and their other meaning is offered
    // through holes_high_res instead.
    static constexpr auto description() {
        VOSTREL_SELF(SMChunk);
        return describe::type<vostrel_self>("SMChunk",
                                            "The 128-byte MCNK header of a terrain cell: flags, grid position,\n"
                                            "area, hole masks, detail-doodad maps and the cell origin.")
            .size(128)
            .fields(VOSTREL_FIELD(flags, "Cell flags; MapChunkFlags bits."),
                    VOSTREL_FIELD(index_x, "The cell's column in the tile's 16x16 grid (0-15)."),
                    VOSTREL_FIELD(index_y, "The cell's row in the tile's 16x16 grid (0-15)."),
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
                    VOSTREL_FIELD(area_id, "Area id (a key into AreaTable)."),
                    VOSTREL_FIELD(object_ref_count, {}, describe::hidden),
                    VOSTREL_FIELD(holes_low_res,
                                  "Low-resolution hole mask, 4x4 bits; used unless flags has high_res_holes."),
                    VOSTREL_FIELD(unknown_but_used, "Unknown; written back as read."),
                    VOSTREL_FIELD(predominant_texture,
                                  "8x8 grid of 2-bit layer indices naming the detail doodads of each sub-cell."),
                    VOSTREL_FIELD(no_effect_doodad, "8x8 bits; a set bit disables detail doodads in that sub-cell."),
                    VOSTREL_FIELD(mcse_offset, {}, describe::hidden),
                    VOSTREL_FIELD(sound_emitter_count, {}, describe::hidden),
                    VOSTREL_FIELD(mclq_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mclq_size, {}, describe::hidden),
                    VOSTREL_FIELD(position, "The cell origin in world space; heights are relative to its z."),
                    VOSTREL_FIELD(mccv_offset, {}, describe::hidden),
                    VOSTREL_FIELD(mclv_offset, {}, describe::hidden),
                    VOSTREL_FIELD(reserved, "Not interpreted; written back as read."))
            .methods(VOSTREL_METHOD(holes_high_res,
                                    "The 64-bit hole mask (8x8 bits) stored at header offset 0x14, whatever the "
                                    "flags say; it is in effect when flags has high_res_holes.",
                                    "The mask."));
    }
};

// One texture layer (MCLY).
struct SMLayer {
    std::uint32_t texture_id{0};
    // A raw word rather than a LayerFlags value, because it mixes single bits with two small
    // numbers and may carry bits the enum does not name.
    std::uint32_t flags{0};
    // Cleared for every layer held at the end of each successful parse, even of a payload without
    // a header: clear_derived does this before it checks the file kind. After a failed parse the
    // value may still be the stored one.
    std::uint32_t offset_in_mcal{0};  // bookkeeping: where the layer's map starts in MCAL
    // Signed so that "none" can be -1, stored as 0xFFFFFFFF. The initializer gives a new layer no
    // effect instead of effect 0.
    std::int32_t effect_id{-1};

    // The field sits in the lowest bits and needs no shift. Flags 0x15D give 5, which is 225
    // degrees.
    std::uint32_t animation_rotation() const noexcept { return flags & 7; }
    // The mask after the shift removes the higher flags: 0x15D >> 3 is 0x2B, and & 7 leaves 3.
    std::uint32_t animation_speed() const noexcept { return (flags >> 3) & 7; }

    friend bool operator==(const SMLayer&, const SMLayer&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMLayer);
        return describe::type<vostrel_self>("SMLayer",
                                            "One texture layer of a terrain cell (MCLY). Layer 0 is opaque; later\n"
                                            "layers blend over it through their alpha map.")
            .size(16)
            .fields(VOSTREL_FIELD(texture_id, "Index into the tile's texture list (MTEX names, or MDID from 8.1)."),
                    VOSTREL_FIELD(flags, "Layer flags; LayerFlags bits."),
                    VOSTREL_FIELD(offset_in_mcal, {}, describe::hidden),
                    VOSTREL_FIELD(effect_id, "Ground-effect id (detail doodads), -1 for none.",
                                  describe::has_default))
            .methods(VOSTREL_METHOD(animation_rotation, "The texture animation's direction, in 45-degree steps.",
                                    "flags & 7."),
                     VOSTREL_METHOD(animation_speed, "The texture animation's speed.", "(flags >> 3) & 7."));
    }
};

// One normal (MCNR): three signed bytes, 127 standing for 1.0.
struct MCNREntry {
    // Three single bytes with no alignment padding keep the record at 3 bytes, so 145 normals take
    // 435, the size MCNR declares. A fourth byte would put a block copy of the list out of step. A
    // component of 64 stands for about 0.5.
    std::array<std::int8_t, 3> normal{};
    friend bool operator==(const MCNREntry&, const MCNREntry&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MCNREntry);
        return describe::type<vostrel_self>("MCNREntry", "One vertex normal of a terrain cell (MCNR).")
            .size(3)
            .fields(VOSTREL_FIELD(normal, "Three signed components, 127 = 1.0 and -127 = -1.0, as stored."));
    }
};

// One sound emitter (MCSE) from 3.x on.
struct CWSoundEmitter {
    // The cell type selects this record by client version, not by payload length, which cannot
    // decide it: 364 bytes are 13 of these 28-byte records and equally 7 of the 52-byte ones.
    std::uint32_t entry_id{0};
    C3Vector position{};
    C3Vector size{};
    friend bool operator==(const CWSoundEmitter&, const CWSoundEmitter&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CWSoundEmitter);
        return describe::type<vostrel_self>("CWSoundEmitter", "One ambient sound emitter of a terrain cell (MCSE).")
            .size(28)
            .fields(VOSTREL_FIELD(entry_id, "The sound (a SoundEntriesAdvanced key)."),
                    VOSTREL_FIELD(position, "Position in world space."),
                    VOSTREL_FIELD(size, "Extent of the emitter."));
    }
};

// One sound emitter (MCSE) of 1.12.1 and 2.4.3, with its playback rules inline.
struct CWSoundEmitterVanilla {
    // Chosen by sound_emitter_for for layouts before versions::wotlk. It shares only the position
    // with CWSoundEmitter in meaning, and even that lies 4 bytes later because of the second id.
    std::uint32_t sound_point_id{0};
    std::uint32_t sound_name_id{0};
    C3Vector position{};
    float min_distance{0};
    float max_distance{0};
    float cutoff_distance{0};
    std::uint16_t start_time{0};
    std::uint16_t end_time{0};
    std::uint16_t mode{0};
    // The two byte-sized counts stand together at offsets 38 and 39, so the 16-bit fields after
    // them start at 40 without padding and the record ends at 52.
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
        return describe::type<vostrel_self>("CWSoundEmitterVanilla",
                                            "One ambient sound emitter of a 1.12.1 or 2.4.3 terrain cell (MCSE),\n"
                                            "with its distances, daily schedule and repetition rules.")
            .size(52)
            .fields(VOSTREL_FIELD(sound_point_id, "The sound point id."),
                    VOSTREL_FIELD(sound_name_id, "The sound name id."),
                    VOSTREL_FIELD(position, "Position in world space."),
                    VOSTREL_FIELD(min_distance, "Distance of full volume."),
                    VOSTREL_FIELD(max_distance, "Distance beyond which the sound fades."),
                    VOSTREL_FIELD(cutoff_distance, "Distance beyond which the sound stops."),
                    VOSTREL_FIELD(start_time, "Start of the daily play window, in minutes."),
                    VOSTREL_FIELD(end_time, "End of the daily play window, in minutes."),
                    VOSTREL_FIELD(mode, "Play mode."), VOSTREL_FIELD(loop_count_min, "Fewest repetitions."),
                    VOSTREL_FIELD(loop_count_max, "Most repetitions."),
                    VOSTREL_FIELD(group_silence_min, "Shortest silence between groups."),
                    VOSTREL_FIELD(group_silence_max, "Longest silence between groups."),
                    VOSTREL_FIELD(play_instances_min, "Fewest instances played."),
                    VOSTREL_FIELD(play_instances_max, "Most instances played."),
                    VOSTREL_FIELD(inter_sound_gap_min, "Shortest gap between sounds."),
                    VOSTREL_FIELD(inter_sound_gap_max, "Longest gap between sounds."));
    }
};

// The terrain materials of a cell's layers (MCMT, 4.x on).
struct SMTerrainMaterial {
    // The position in the array is the layer index, so one record serves a whole cell and
    // reordering the layers means reordering these keys as well.
    std::array<std::uint8_t, 4> material_id{};
    friend bool operator==(const SMTerrainMaterial&, const SMTerrainMaterial&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMTerrainMaterial);
        return describe::type<vostrel_self>("SMTerrainMaterial",
                                            "The terrain material of each of a cell's four layers (MCMT).")
            .size(4)
            .fields(VOSTREL_FIELD(material_id, "One TerrainMaterial key per layer."));
    }
};

// The magma and slime reading of a legacy liquid vertex.
struct SMVert {
    // s and t cover the four single bytes of SLVert, and height falls at offset 4 in both.
    // as_magma() depends on the two structs keeping this common shape and size.
    std::uint16_t s{0};
    std::uint16_t t{0};
    float height{0};
    friend bool operator==(const SMVert&, const SMVert&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMVert);
        return describe::type<vostrel_self>("SMVert",
                                            "The magma and slime reading of a legacy liquid vertex: two texture\n"
                                            "coordinates in place of the water bytes. Obtain one with\n"
                                            "SLVert.as_magma().")
            .size(8)
            .fields(VOSTREL_FIELD(s, "Texture coordinate s."), VOSTREL_FIELD(t, "Texture coordinate t."),
                    VOSTREL_FIELD(height, "Liquid surface height."));
    }
};

// One legacy liquid vertex (MCLQ).
struct SLVert {
    std::uint8_t depth{0};
    std::uint8_t flow0{0};
    std::uint8_t flow1{0};
    std::uint8_t filler{0};
    float height{0};

    // Copies the 8 bytes into a new value, so changing the result leaves this vertex as it was. On
    // a little-endian host depth 0x34 and flow0 0x12 become s = 0x1234, while flow1 and filler
    // form t. Nothing here checks the liquid type; the caller must know that it is magma or slime.
    SMVert as_magma() const noexcept { return std::bit_cast<SMVert>(*this); }

    // Compares member by member, not by bytes: heights of 0.0 and -0.0 are equal, and a NaN height
    // makes a vertex unequal to its own copy.
    friend bool operator==(const SLVert&, const SLVert&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SLVert);
        return describe::type<vostrel_self>("SLVert",
                                            "One legacy liquid vertex (MCLQ). Water reads depth and flow\n"
                                            "percentages, ocean depth, foam and wetness; magma and slime read the\n"
                                            "first four bytes as texture coordinates (as_magma()).")
            .size(8)
            .fields(VOSTREL_FIELD(depth, "Water depth."), VOSTREL_FIELD(flow0, "First flow percentage (or foam)."),
                    VOSTREL_FIELD(flow1, "Second flow percentage (or wetness)."),
                    VOSTREL_FIELD(filler, "Filler byte."), VOSTREL_FIELD(height, "Liquid surface height."))
            .methods(VOSTREL_METHOD(as_magma, "The same 8 bytes read as a magma or slime vertex.",
                                    "An SMVert over these bytes."));
    }
};

// One flow of a legacy liquid (MCLQ).
struct SWFlowv {
    // Sphere 16 bytes, direction 12 and three floats 12 make the 40 bytes of one flow slot.
    CAaSphere sphere{};
    C3Vector direction{};
    float velocity{0};
    float amplitude{0};
    float frequency{0};
    friend bool operator==(const SWFlowv&, const SWFlowv&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SWFlowv);
        return describe::type<vostrel_self>("SWFlowv", "One flow of a cell's legacy liquid (MCLQ).")
            .size(40)
            .fields(VOSTREL_FIELD(sphere, "Where the flow acts."), VOSTREL_FIELD(direction, "Flow direction."),
                    VOSTREL_FIELD(velocity, "Flow speed."), VOSTREL_FIELD(amplitude, "Wave amplitude."),
                    VOSTREL_FIELD(frequency, "Wave frequency."));
    }
};

// The legacy liquid of a cell (MCLQ, up to 3.3.5): a 9x9 vertex grid, 8x8
// tile flags and up to two flows. Empty lists mean the cell has none.
struct MCLQData {
    // The fixed shape of the stored sub-chunk: the height range, 81 vertices,
    // 64 tile bytes, the flow count and two flow slots.
    static constexpr std::size_t vertex_count = 9 * 9;
    static constexpr std::size_t tile_count = 8 * 8;
    // Both slots are always written. One flow gives a count of 1, its 40 bytes and 40 zero bytes,
    // so the payload keeps its length.
    static constexpr std::size_t flow_slots = 2;
    // The positions from here on build on one another in the order to_bytes appends the parts; a
    // change to that order or to a part's size has to be made in both places. The vertices start
    // at 8, behind two floats.
    static constexpr std::size_t vertices_at = sizeof(CRange);
    // 8 + 81 * 8 = 656.
    static constexpr std::size_t tiles_at = vertices_at + vertex_count * sizeof(SLVert);
    // 656 + 64 = 720.
    static constexpr std::size_t flow_count_at = tiles_at + tile_count;
    static constexpr std::size_t flows_at = flow_count_at + sizeof(std::uint32_t);
    // The flows start at 724, and 724 + 2 * 40 = 804.
    static constexpr std::size_t payload_size = flows_at + flow_slots * sizeof(SWFlowv);

    // Written exactly as held and not recomputed from the vertices, so code that changes vertex
    // heights has to update the range itself.
    CRange height_range{};
    // Decides whether there is a liquid at all: empty() looks at this list alone. When to_bytes is
    // called with it empty, 81 * 8 = 648 zero bytes take its place.
    std::vector<SLVert> vertices;
    std::vector<std::uint8_t> tiles;
    // to_bytes subtracts the list sizes from the slot counts in unsigned arithmetic, so its
    // structure check has to come first: with three flows, 2 - 3 would wrap to a huge fill length.
    std::vector<SWFlowv> flows;

    // A cell writes MCLQ only for a liquid with vertices.
    bool empty() const noexcept { return vertices.empty(); }

    // Appends the 804-byte MCLQ payload. Lists shorter than their slots are
    // filled with zeros only when empty; a list of another length than its
    // slots, or more flows than the two slots, would not read back and fails
    // with InvalidEntityState, appending nothing.
    Result<void> to_bytes(Bytes& out) const;

    // Compares the lists as held, so an empty list differs from one filled with zeros even where
    // both would be written as the same bytes.
    friend bool operator==(const MCLQData&, const MCLQData&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MCLQData);
        return describe::type<vostrel_self>("MCLQData",
                                            "The legacy liquid of a terrain cell (MCLQ, up to 3.3.5); empty lists\n"
                                            "mean the cell has none.")
            .fields(VOSTREL_FIELD(height_range, "Lowest and highest liquid height."),
                    VOSTREL_FIELD(vertices, "81 vertices, a 9x9 grid, row-major."),
                    VOSTREL_FIELD(tiles, "64 tile flag bytes, an 8x8 grid: liquid type, do-not-render and fatigue "
                                         "bits."),
                    VOSTREL_FIELD(flows, "The active flows, 0 to 2."))
            .methods(VOSTREL_PROPERTY(empty, "Whether the chunk carries no legacy liquid."));
    }
};

}  // namespace vostrel::formats::adt::chunks

// An enum cannot carry a static description() as the records do, so its texts live in this
// specialization. It has to be declared before anything makes the compiler instantiate the
// template for this enum.
template <>
struct vostrel::describe::external<vostrel::formats::adt::chunks::MapChunkFlags> {
    static constexpr auto description() {
        using E = formats::adt::chunks::MapChunkFlags;
        return enumeration<E>("MapChunkFlags", "Terrain cell flag bits (SMChunk.flags).")
            .values(enumerator(E::has_mcsh, "has_mcsh", "The cell has a baked shadow map (MCSH)."),
                    enumerator(E::impassable, "impassable", "The cell cannot be walked."),
                    enumerator(E::lq_river, "lq_river", "Legacy river liquid (MCLQ) present."),
                    enumerator(E::lq_ocean, "lq_ocean", "Legacy ocean liquid (MCLQ) present."),
                    enumerator(E::lq_magma, "lq_magma", "Legacy magma liquid (MCLQ) present."),
                    enumerator(E::lq_slime, "lq_slime", "Legacy slime liquid (MCLQ) present."),
                    enumerator(E::has_mccv, "has_mccv", "The cell has vertex colours (MCCV)."),
                    enumerator(E::unknown_0x80, "unknown_0x80", "Unknown."),
                    enumerator(E::do_not_fix_alpha_map, "do_not_fix_alpha_map",
                               "The alpha and shadow maps are full 64x64 maps; when clear they are stored 63x63 "
                               "and their last row and column are repaired on reading."),
                    enumerator(E::high_res_holes, "high_res_holes",
                               "The 8 bytes at header offset 0x14 hold the 64-bit hole mask."));
    }
};

template <>
struct vostrel::describe::external<vostrel::formats::adt::chunks::LayerFlags> {
    // Lists the two animation masks beside the single bits, so a user of these values cannot treat
    // each one as an on/off flag.
    static constexpr auto description() {
        using E = formats::adt::chunks::LayerFlags;
        return enumeration<E>("LayerFlags", "Texture layer flag bits and fields (SMLayer.flags).")
            .values(enumerator(E::animation_rotation, "animation_rotation",
                               "Mask of the animation direction, in 45-degree steps."),
                    enumerator(E::animation_speed, "animation_speed", "Mask of the animation speed."),
                    enumerator(E::animation_enabled, "animation_enabled", "The texture is animated."),
                    enumerator(E::overbright, "overbright", "The texture is drawn overbright."),
                    enumerator(E::use_alpha_map, "use_alpha_map", "The layer blends through an alpha map (MCAL)."),
                    enumerator(E::alpha_map_compressed, "alpha_map_compressed",
                               "The layer's alpha map is run-length compressed on disk."),
                    enumerator(E::use_cube_map_reflection, "use_cube_map_reflection",
                               "The layer reflects the sky through a cube map."),
                    enumerator(E::unknown_0x800, "unknown_0x800", "Unknown."),
                    enumerator(E::unknown_0x1000, "unknown_0x1000", "Unknown."));
    }
};
