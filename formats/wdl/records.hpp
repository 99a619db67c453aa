/*
 * Defines plain structs laid out field for field like the entries of the map's chunks, from tile
 * heights and masks to placements, sky scenes and scene-living definitions. Each pairs its members
 * with a description() that restates them for the describe layer. TileOcean stands apart: it
 * carries a tag beside its payload, so it moves its bytes through its own read and write. Records
 * refer to one another by index or by equal position in parallel lists, and the structs do not
 * check those links. Multi-byte fields are not swapped, so they hold the file's little-endian
 * numbers as they are.
 */
#pragma once
// The records of the low-resolution map's chunks. Each is the exact byte
// image of its file record: a chunk's payload is copied into them in one
// block and written back the same way, so a record survives a read and a
// write bit for bit whatever its fields hold (NaNs and negative zeros too).
// One definition serves every layout; the placements the map shares with
// the terrain and map-description files (SMDoodadDef, SMMapObjDef) come
// from core/common_types.hpp.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/bytes.hpp"
#include "core/carried.hpp"
#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats::wdl::chunks {

using common::C3Vector;
using common::CAaBox;

// Tiles per side of a map's grid, and the slots of the tile offset table.
inline constexpr std::uint32_t tiles_per_side = 64;
// 64 * 64 = 4096 slots, whether or not their tiles exist: tile_pairing.cpp holds the offset table
// to this count and takes a slot of 0 for an absent tile.
inline constexpr std::uint32_t tile_count = tiles_per_side * tiles_per_side;

// One MARE payload: the coarse heightmap of one tile, on the scale of the
// terrain tile's own heights.
struct TileHeights {
    // Row r, column c is outer[r * 17 + c], so row 2, column 3 is outer[37]. The order of the two
    // arrays is the file's and cannot be swapped.
    std::array<std::int16_t, 17 * 17> outer{};
    // The stride is 16 here, not 17: row 2, column 3 is inner[35]. As a midpoint, inner[0] lies
    // amid outer[0], outer[1], outer[17] and outer[18].
    std::array<std::int16_t, 16 * 16> inner{};
    // With integer members and no padding, this equality agrees with a comparison of the bytes.
    // That does not hold for the records with floats further down.
    friend bool operator==(const TileHeights&, const TileHeights&) = default;
    // The size and the field list restate the struct by hand, so a change to a member has to be
    // made here and in the pins of record_pins.cpp too.
    static constexpr auto description() {
        VOSTREL_SELF(TileHeights);
        return describe::type<vostrel_self>(
                   "TileHeights",
                   "One tile's low-resolution heightmap (a MARE payload): a 17x17 grid of\n"
                   "int16 heights with a 16x16 grid of midpoints, on the same scale as the\n"
                   "full-resolution ADT heights. The background mountain silhouettes are\n"
                   "drawn from these.")
            .size(1090)
            .fields(VOSTREL_FIELD(outer, "The 17 x 17 outer grid heights, row-major."),
                    VOSTREL_FIELD(inner, "The 16 x 16 inner (midpoint) heights, row-major."));
    }
};

// One MAHO payload.
struct TileHoles {
    // 16 rows of 16 bits give one bit to each of the tile's 256 chunks, in 32 bytes. A new record
    // is all zero and so marks no hole.
    std::array<std::uint16_t, 16> rows{};
    friend bool operator==(const TileHoles&, const TileHoles&) = default;
    // In the text below, the space after \x94 is needed: a hex escape takes in every hex digit
    // that follows it, so the "a" of "a set bit" would otherwise become part of the escape.
    static constexpr auto description() {
        VOSTREL_SELF(TileHoles);
        return describe::type<vostrel_self>(
                   "TileHoles",
                   "One tile's hole mask (a MAHO payload, TBC+): 16 row bitmasks, one\n"
                   "per chunk row (y), one bit per chunk column (x) \xe2\x80\x94 a set bit is a hole.\n"
                   "Blizzard sets a bit when all 16 holes of the ADT chunk are set; an\n"
                   "all-zero mask is always written anyway.")
            .size(32)
            .fields(VOSTREL_FIELD(rows, "The 16 row bitmasks (y rows, x bits); a set bit is a hole."));
    }
};

// One MAOE payload. Its carried tag is the map's (0 where none): the tile
// the mask was read on, which it keeps wherever a script moves it. The
// payload is the mask alone, so the record reads and writes it itself.
struct TileOcean : Carried<std::uint64_t> {
    // The tag lives in the base, so the object is larger than its payload: sizeof(mask) gives the
    // 32 file bytes, sizeof(TileOcean) does not.
    std::array<std::uint8_t, 32> mask{};
    // The comparison takes in the Carried base as well, so that type's own equality decides
    // whether two records with equal masks but different tags are equal.
    friend bool operator==(const TileOcean&, const TileOcean&) = default;
    // Takes the payload without its chunk header and fills the mask alone; setting the tag is left
    // to the caller. When the size is refused, the record stays as it was.
    Result<void> read(ByteSpan payload) {
        // The size must match exactly: 31 and 33 bytes are both refused. The copy below takes 32
        // bytes whatever the span holds, so a shorter payload would be read past its end.
        if (payload.size() != sizeof(mask))
            return fail(ErrorCode::ChunkSizeMismatch, "chunk MAOE: size {} != expected {}", payload.size(),
                        sizeof(mask));
        std::memcpy(mask.data(), payload.data(), sizeof(mask));
        return {};
    }
    // Appends 32 bytes after whatever out already holds. Neither the tag nor a chunk header is
    // among them, so the caller has to frame the chunk, and the tag does not survive a write and a
    // new read.
    Result<void> write(Bytes& out) const {
        append_bytes(out, std::as_bytes(std::span(mask)));
        return {};
    }
    // Gives no .size(), unlike the descriptions of the other records here, because the 32 payload
    // bytes are not the size of the object.
    static constexpr auto description() {
        VOSTREL_SELF(TileOcean);
        return describe::type<vostrel_self>(
                   "TileOcean",
                   "One tile's ocean mask (a MAOE payload, Legion+): a 32-byte mask\n"
                   "selecting the ocean alpha texture \xe2\x80\x94 0xFF bytes mean water everywhere,\n"
                   "0x00 none. Emitted before the tile's hole mask.")
            .fields(VOSTREL_FIELD(mask, "The mask bytes; 0xFF is water everywhere, 0x00 none."));
    }
};

// One MLMD record: the 64-byte SMMapObjDef without its extents, which stand
// in the MLMX record of the same index.
struct LodMapObjDef {
    // Leaving the 24-byte box out of the 64-byte SMMapObjDef gives the 40 bytes of this record.
    // Since the extents are matched by index alone, an insertion, removal or sort in the list of
    // placements must be repeated in the list of extents.
    std::uint32_t name_id{0};
    std::uint32_t unique_id{0};
    C3Vector position{};
    // Degrees here, but SkySceneObject::rotation is in radians, so a value copied between the two
    // needs converting.
    C3Vector rotation{};
    std::uint16_t flags{0};
    std::uint16_t doodad_set{0};
    std::uint16_t name_set{0};
    // Fixed point with 1024 as one: 512 is 0.5, 1536 is 1.5, and the greatest value, 65535, is
    // just under 64.
    std::uint16_t scale{0};
    friend bool operator==(const LodMapObjDef&, const LodMapObjDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LodMapObjDef);
        return describe::type<vostrel_self>(
                   "LodMapObjDef",
                   "A low-resolution WMO placement (an MLMD record, Legion+): an\n"
                   "SMMapObjDef without the extents \xe2\x80\x94 those live in the parallel MLMX\n"
                   "record. name_id is always a FileDataID here (the WDL has no name\n"
                   "table).")
            .size(40)
            .fields(VOSTREL_FIELD(name_id, "The WMO FileDataID."),
                    VOSTREL_FIELD(unique_id, "Unique instance id across the whole map; matches the full-resolution "
                                             "ADT placement."),
                    VOSTREL_FIELD(position, "Position, in the map's placement coordinate system."),
                    VOSTREL_FIELD(rotation, "Rotation as Euler angles, degrees."),
                    VOSTREL_FIELD(flags, "Flags; MapObjDefFlags bits."),
                    VOSTREL_FIELD(doodad_set, "The WMO doodad set shown by this instance."),
                    VOSTREL_FIELD(name_set, "The WMO name set."), VOSTREL_FIELD(scale, "Scale, 1024 = 1.0."));
    }
};

// One MLDX or MLMX record.
struct LodExtent {
    // The box takes 24 bytes, which puts radius at offset 24 and the record at 28. There is no id
    // in it: only its position in the list tells which placement it belongs to.
    CAaBox bounds{};
    float radius{0};
    // Float members compare by value, not by bits: a record whose radius is NaN is unequal even to
    // itself, and radii of 0.0 and -0.0 are equal. To test that a round trip kept every bit,
    // compare the bytes instead.
    friend bool operator==(const LodExtent&, const LodExtent&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LodExtent);
        return describe::type<vostrel_self>(
                   "LodExtent",
                   "Visibility extents for one low-resolution placement (an MLDX/MLMX\n"
                   "record, Legion+): the transformed model's bounding box and a radius,\n"
                   "in server coordinates. Same count and order as the placement list it\n"
                   "accompanies.")
            .size(28)
            .fields(VOSTREL_FIELD(bounds, "The transformed model's bounding box."),
                    VOSTREL_FIELD(radius, "The visibility radius."));
    }
};

// One MLDF record.
struct LodDoodadFade {
    // Belongs to the MLDD entry of the same index and holds no id of its own. The struct accepts a
    // pair in either order; that the start comes before the end is what the surveyed files showed,
    // not a rule kept here.
    float fade_start{0};
    float fade_end{0};
    friend bool operator==(const LodDoodadFade&, const LodDoodadFade&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LodDoodadFade);
        return describe::type<vostrel_self>(
                   "LodDoodadFade",
                   "A fade-distance range for one low-resolution M2 placement (an MLDF\n"
                   "record, BfA): absent from the public format documentation; its\n"
                   "layout established by surveying\n"
                   "every 8.3.7 WDL carrying the chunk (33 files) \xe2\x80\x94 always exactly one\n"
                   "8-byte record per MLDD entry, holding a pair of ascending distances\n"
                   "drawn from clean round values ((500, 3500), (3500, 4000),\n"
                   "(5000, 5050), (10000, 10050)).")
            .size(8)
            .fields(VOSTREL_FIELD(fade_start, "The distance the fade starts at."),
                    VOSTREL_FIELD(fade_end, "The distance the fade ends at."));
    }
};

// One MSSN record. The four 16-bit fields differ in signedness as the file
// declares them.
struct SkyScene {
    // The number in an unk_ name is the field's offset divided by four: unk_1 is at 4, unk_4 at
    // 16, unk_7 at 28. Numbers 2 and 3 are skipped because the four 16-bit fields fill those two
    // words.
    std::uint32_t sky_scene_id{0};
    std::uint32_t unk_1{0};
    // Index and count name a run of MSSC records: index 4 with count 2 means records 4 and 5.
    // Adding or removing an MSSC record shifts the runs after it, so their indices must be
    // adjusted too.
    std::int16_t condition_index{0};
    std::int16_t condition_count{0};
    // The unsigned index reaches 65535, while the signed count stops at 32767 and can come out
    // negative from a file, so test the count before using it as a loop bound. Their sum is
    // computed as int and does not wrap: 65535 + 2 is 65537.
    std::uint16_t object_index{0};
    std::int16_t object_count{0};
    std::uint32_t unk_4{0};
    std::uint32_t unk_5{0};
    std::uint32_t unk_6{0};
    std::uint32_t unk_7{0};
    friend bool operator==(const SkyScene&, const SkyScene&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkyScene);
        return describe::type<vostrel_self>("SkyScene",
                                            "One sky scene (an MSSN record, Shadowlands+), tying a SkySceneID to its "
                                            "condition and object ranges.")
            .size(32)
            .fields(VOSTREL_FIELD(sky_scene_id, "Foreign key into SkySceneXPlayerCondition (SkySceneID)."),
                    VOSTREL_FIELD(unk_1, "Unknown; possibly the SkySceneXPlayerCondition record count."),
                    VOSTREL_FIELD(condition_index, "First condition record in MSSC."),
                    VOSTREL_FIELD(condition_count, "Condition record count."),
                    VOSTREL_FIELD(object_index, "First object record in MSSO."),
                    VOSTREL_FIELD(object_count, "Object record count."), VOSTREL_FIELD(unk_4, "Unknown."),
                    VOSTREL_FIELD(unk_5, "Unknown."), VOSTREL_FIELD(unk_6, "Unknown."),
                    VOSTREL_FIELD(unk_7, "Unknown."));
    }
};

// One MSSC record.
struct SkySceneCondition {
    std::uint32_t unk_0{0};
    std::uint32_t unk_1{0};
    // Decides which table condition_value is a key into, so the two must be changed together: type
    // 1 with value 12 means AreaTable row 12, type 2 with the same value means LightParams row 12.
    std::uint32_t condition_type{0};
    std::uint32_t unk_3{0};
    std::uint32_t unk_4{0};
    std::uint32_t unk_5{0};
    // Stands at offset 24, apart from its type at 8, with three unknown words between them that a
    // read and a write carry along unchanged.
    std::uint32_t condition_value{0};
    friend bool operator==(const SkySceneCondition&, const SkySceneCondition&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkySceneCondition);
        return describe::type<vostrel_self>("SkySceneCondition",
                                            "One sky-scene condition (an MSSC record, Shadowlands+).")
            .size(28)
            .fields(VOSTREL_FIELD(unk_0, "Unknown."), VOSTREL_FIELD(unk_1, "Unknown."),
                    VOSTREL_FIELD(condition_type,
                                  "What condition_value keys into: 1 AreaTable (a parent of the player's area), 2 "
                                  "LightParams, 3 LightSkybox (the current skybox), 5 ZoneLight."),
                    VOSTREL_FIELD(unk_3, "Unknown."), VOSTREL_FIELD(unk_4, "Unknown."),
                    VOSTREL_FIELD(unk_5, "Unknown."),
                    VOSTREL_FIELD(condition_value, "The db2 key condition_type selects."));
    }
};

// One MSSO record.
struct SkySceneObject {
    std::uint32_t unk_0{0};
    // Test bit 0x1 before using params_index.
    std::uint32_t flags{0};
    std::uint32_t fdid{0};
    C3Vector translation{};
    C3Vector rotation{};
    float scale{1.0f};  // a new object draws at its model's size
    // The default of 0 is also a valid index, so the value alone cannot tell whether the object
    // has params; the flag does.
    std::uint32_t params_index{0};
    std::uint32_t unk_11{0};
    friend bool operator==(const SkySceneObject&, const SkySceneObject&) = default;
    // scale starts at 1.0f rather than zero, and its field is marked has_default; a change of the
    // initializer should keep that mark in view.
    static constexpr auto description() {
        VOSTREL_SELF(SkySceneObject);
        return describe::type<vostrel_self>("SkySceneObject",
                                            "One sky-scene object (an MSSO record, Shadowlands+): a placed distant "
                                            "M2.")
            .size(48)
            .fields(VOSTREL_FIELD(unk_0, "Unknown."),
                    VOSTREL_FIELD(flags, "Flags; 0x1 means the object has an MSSF params record."),
                    VOSTREL_FIELD(fdid, "The model FileDataID."), VOSTREL_FIELD(translation, "Translation."),
                    VOSTREL_FIELD(rotation, "Rotation as Euler angles, radians."),
                    VOSTREL_FIELD(scale, "Uniform scale.", describe::has_default),
                    VOSTREL_FIELD(params_index, "Index into MSSF when flags has 0x1."),
                    VOSTREL_FIELD(unk_11, "Unknown."));
    }
};

// One MSSF record.
struct SkySceneObjectParams {
    // Holds no link back to its object. Objects reach it by params_index, so removing one of these
    // records shifts the index of each later one.
    float unk_0{0};
    float unk_1{0};
    friend bool operator==(const SkySceneObjectParams&, const SkySceneObjectParams&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkySceneObjectParams);
        return describe::type<vostrel_self>("SkySceneObjectParams",
                                            "One sky-scene object params record (an MSSF record; documented as "
                                            "Dragonflight+ but observed in 9.2.7 files).")
            .size(8)
            .fields(VOSTREL_FIELD(unk_0, "Unknown."), VOSTREL_FIELD(unk_1, "Unknown."));
    }
};

// One MSLD record.
struct SceneLivingDef {
    std::uint32_t unk_0{0};
    std::uint32_t unk_1{0};
    std::uint32_t unk_2{0};
    std::uint32_t unk_3{0};
    // Both starts come first, then both ends, so values that belong together are not neighbours:
    // time_start_0 at offset 16 goes with time_end_0 at 24, and time_start_1 at 20 with time_end_1
    // at 28.
    std::uint32_t time_start_0{0};
    std::uint32_t time_start_1{0};
    std::uint32_t time_end_0{0};
    std::uint32_t time_end_1{0};
    friend bool operator==(const SceneLivingDef&, const SceneLivingDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SceneLivingDef);
        return describe::type<vostrel_self>("SceneLivingDef",
                                            "One scene-living (world) definition (an MSLD record, The War Within+): "
                                            "a time-windowed scene schedule.")
            .size(32)
            .fields(VOSTREL_FIELD(unk_0, "Unknown."), VOSTREL_FIELD(unk_1, "Unknown."),
                    VOSTREL_FIELD(unk_2, "Unknown."), VOSTREL_FIELD(unk_3, "Unknown."),
                    VOSTREL_FIELD(time_start_0, "Window start (first pair value)."),
                    VOSTREL_FIELD(time_start_1, "Window start (second pair value)."),
                    VOSTREL_FIELD(time_end_0, "Window end (first pair value)."),
                    VOSTREL_FIELD(time_end_1, "Window end (second pair value)."));
    }
};

}  // namespace vostrel::formats::wdl::chunks

// The vectors of the low-resolution map's records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WDL_RECORD_VECTORS(M)                                                                              \
    M(vostrel::formats::wdl::chunks::TileHeights)                                                                  \
    M(vostrel::formats::wdl::chunks::TileHoles)                                                                    \
    M(vostrel::formats::wdl::chunks::TileOcean)                                                                    \
    M(vostrel::formats::wdl::chunks::LodExtent)                                                                    \
    M(vostrel::formats::wdl::chunks::LodMapObjDef)                                                                 \
    M(vostrel::formats::wdl::chunks::LodDoodadFade)                                                                \
    M(vostrel::formats::wdl::chunks::SkyScene)                                                                     \
    M(vostrel::formats::wdl::chunks::SkySceneObject)                                                               \
    M(vostrel::formats::wdl::chunks::SkySceneObjectParams)                                                         \
    M(vostrel::formats::wdl::chunks::SkySceneCondition)                                                            \
    M(vostrel::formats::wdl::chunks::SceneLivingDef)
// The same list is expanded here with the extern macro and in record_vectors.cpp with the defining
// one, so a record added to it is covered in both places. It stands after the structs, where the
// types are complete, and outside the namespace, hence the full names.
VOSTREL_WDL_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)
