/*
 * Defines the fixed-size records that chunk payloads are copied into, each with a description()
 * giving its byte size and the meaning of its fields. Since the copy is one block, member order,
 * widths and the absence of padding are the file format itself. Records refer to one another by
 * position: extents and fades share the index of their placement, a sky scene names ranges of
 * conditions and objects, and an object may name a parameter record. The structs only store those
 * indices, so code that adds, removes or reorders records has to keep the related lists in step.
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

#include "core/common_types.hpp"
#include "core/describe.hpp"

namespace vostrel::formats::wdl::chunks {

using common::C3Vector;
using common::CAaBox;

// Tiles per side of a map's grid, and the slots of the tile offset table.
inline constexpr std::uint32_t tiles_per_side = 64;
// 64 * 64 = 4096, one slot for each tile of the grid whether or not the map has that tile.
inline constexpr std::uint32_t tile_count = tiles_per_side * tiles_per_side;

// One MARE payload: the coarse heightmap of one tile, on the scale of the
// terrain tile's own heights.
struct TileHeights {
    // Row-major with 17 values to a row, so the height at row r, column c is outer[r * 17 + c],
    // and the last corner is 16 * 17 + 16 = 288. The 289 values fill the first 578 bytes of the
    // record.
    std::array<std::int16_t, 17 * 17> outer{};
    // One height for each cell between outer points, with 16 to a row, so the stride differs from
    // that of outer. The cell at row 1, column 1 is inner[17], and its corners are outer[18],
    // outer[19], outer[35] and outer[36]. The 512 bytes here bring the record to 1090, which is no
    // multiple of 4: a 32-bit member would add padding and break the block copy.
    std::array<std::int16_t, 16 * 16> inner{};
    friend bool operator==(const TileHeights&, const TileHeights&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(TileHeights);
        return describe::type<vostrel_self>(
                   "TileHeights",
                   "One MARE payload: the low-resolution heightmap of one tile, on the scale of\n"
                   "the full-resolution terrain heights. The client draws the distant terrain\n"
                   "silhouette from it.")
            .size(1090)
            .fields(VOSTREL_FIELD(outer, "The 17 x 17 outer grid heights, row-major."),
                    VOSTREL_FIELD(inner, "The 16 x 16 inner (midpoint) heights, row-major."));
    }
};

// One MAHO payload.
struct TileHoles {
    // Sixteen rows of 16 bits cover the 256 terrain chunks of a tile. A row of 0xFFFF is all holes
    // and a row of 0 has none, so a default-constructed mask leaves the tile whole.
    std::array<std::uint16_t, 16> rows{};
    friend bool operator==(const TileHoles&, const TileHoles&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(TileHoles);
        return describe::type<vostrel_self>(
                   "TileHoles",
                   "One MAHO payload: the hole mask of one tile. The clients' files set a bit where\n"
                   "every hole of the terrain chunk is set, and carry an all-zero mask for a tile\n"
                   "without such chunks.")
            .size(32)
            .fields(VOSTREL_FIELD(rows, "One bitmask per chunk row (y), one bit per chunk column (x); a set bit is a "
                                        "hole."));
    }
};

// One MAOE payload.
struct TileOcean {
    // The default is all 0x00, which means no water, so a tile that is ocean throughout needs its
    // 32 bytes filled with 0xFF.
    std::array<std::uint8_t, 32> mask{};
    friend bool operator==(const TileOcean&, const TileOcean&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(TileOcean);
        return describe::type<vostrel_self>("TileOcean",
                                            "One MAOE payload: the ocean mask of one tile, selecting the ocean alpha "
                                            "texture.")
            .size(32)
            .fields(VOSTREL_FIELD(mask, "Mask bytes; 0xFF is water everywhere, 0x00 none."));
    }
};

// One MLMD record: the 64-byte SMMapObjDef without its extents, which stand
// in the MLMX record of the same index.
struct LodMapObjDef {
    // The members add up to 4 + 4 + 12 + 12 + 4 * 2 = 40 bytes. The 24 bytes missing from the
    // 64-byte form are the bounding box, which has to be kept up to date in the extent record when
    // a placement moves.
    std::uint32_t name_id{0};
    std::uint32_t unique_id{0};
    C3Vector position{};
    C3Vector rotation{};
    std::uint16_t flags{0};
    std::uint16_t doodad_set{0};
    std::uint16_t name_set{0};
    // Fixed point with 1024 as one, so 1536 is 1.5 and 512 is one half. The default 0 is a scale
    // of zero and not the natural size, so a placement built from scratch must set this field.
    std::uint16_t scale{0};
    friend bool operator==(const LodMapObjDef&, const LodMapObjDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LodMapObjDef);
        return describe::type<vostrel_self>(
                   "LodMapObjDef",
                   "One MLMD record: a low-resolution WMO placement, the MODF record without its\n"
                   "extents (those stand in the MLMX record of the same index).")
            .size(40)
            .fields(VOSTREL_FIELD(name_id, "The WMO FileDataID (always a FileDataID here; the file has no name table "
                                           "for it)."),
                    VOSTREL_FIELD(unique_id,
                                  "Unique instance id across the whole map; matches the full-resolution placement."),
                    VOSTREL_FIELD(position, "Position, in the map's placement coordinate system."),
                    VOSTREL_FIELD(rotation, "Rotation as Euler angles, degrees."),
                    VOSTREL_FIELD(flags, "Flags; MapObjDefFlags bits."),
                    VOSTREL_FIELD(doodad_set, "The WMO doodad set shown by this instance."),
                    VOSTREL_FIELD(name_set, "The WMO name set."), VOSTREL_FIELD(scale, "Scale, 1024 = 1.0."));
    }
};

// One MLDX or MLMX record.
struct LodExtent {
    // In server coordinates, whereas LodMapObjDef holds its position in the placement system, so
    // the two need a conversion before they can be compared or one computed from the other.
    CAaBox bounds{};
    float radius{0};
    friend bool operator==(const LodExtent&, const LodExtent&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LodExtent);
        return describe::type<vostrel_self>(
                   "LodExtent",
                   "One MLDX or MLMX record: the visibility extents of one low-resolution\n"
                   "placement, in server coordinates; same count and order as the placements\n"
                   "it accompanies (MLDD for MLDX, MLMD for MLMX).")
            .size(28)
            .fields(VOSTREL_FIELD(bounds, "The transformed model's bounding box."),
                    VOSTREL_FIELD(radius, "The visibility radius."));
    }
};

// One MLDF record.
struct LodDoodadFade {
    // These are floats under a defaulted comparison, so a record holding a NaN is unequal even to
    // itself, and -0.0 equals 0.0. Equality of records is thus not the same as equality of their
    // bytes, which is what a read and a write preserve.
    float fade_start{0};
    float fade_end{0};
    friend bool operator==(const LodDoodadFade&, const LodDoodadFade&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LodDoodadFade);
        return describe::type<vostrel_self>(
                   "LodDoodadFade",
                   "One MLDF record: the fade-distance range of one low-resolution M2 placement,\n"
                   "one per MLDD record in the same order. The clients' files hold ascending\n"
                   "pairs of round values, such as (500, 3500) or (10000, 10050).")
            .size(8)
            .fields(VOSTREL_FIELD(fade_start, "The distance the fade starts at."),
                    VOSTREL_FIELD(fade_end, "The distance the fade ends at."));
    }
};

// One MSSN record. The four 16-bit fields differ in signedness as the file
// declares them.
struct SkyScene {
    std::uint32_t sky_scene_id{0};
    std::uint32_t unk_1{0};
    // An index and count pair: index 4 with count 3 selects MSSC records 4, 5 and 6, and count 0
    // selects none. Both are signed, so rule out negative values before converting them to an
    // unsigned size, where -1 would become a huge number.
    std::int16_t condition_index{0};
    std::int16_t condition_count{0};
    // Unsigned, unlike condition_index, so it reaches 65535 where the other stops at 32767. Adding
    // object_count is done in int after promotion, so even 65535 + 32767 = 98302 does not wrap;
    // storing the sum back in 16 bits would.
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
                                            "One MSSN record: a sky scene id with its ranges of conditions (MSSC) and "
                                            "objects (MSSO).")
            .size(32)
            .fields(VOSTREL_FIELD(sky_scene_id, "Foreign key into the SkySceneXPlayerCondition table (SkySceneID)."),
                    VOSTREL_FIELD(unk_1, "Not interpreted."),
                    VOSTREL_FIELD(condition_index, "First condition record in MSSC."),
                    VOSTREL_FIELD(condition_count, "Condition record count."),
                    VOSTREL_FIELD(object_index, "First object record in MSSO."),
                    VOSTREL_FIELD(object_count, "Object record count."), VOSTREL_FIELD(unk_4, "Not interpreted."),
                    VOSTREL_FIELD(unk_5, "Not interpreted."), VOSTREL_FIELD(unk_6, "Not interpreted."),
                    VOSTREL_FIELD(unk_7, "Not interpreted."));
    }
};

// One MSSC record.
struct SkySceneCondition {
    std::uint32_t unk_0{0};
    std::uint32_t unk_1{0};
    // Decides which table condition_value is a key of, so the two must be changed together: the
    // same number under type 1 names an area and under type 2 a light parameter record. The
    // default 0 is not among the types the description lists.
    std::uint32_t condition_type{0};
    std::uint32_t unk_3{0};
    std::uint32_t unk_4{0};
    std::uint32_t unk_5{0};
    std::uint32_t condition_value{0};
    friend bool operator==(const SkySceneCondition&, const SkySceneCondition&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkySceneCondition);
        return describe::type<vostrel_self>("SkySceneCondition", "One MSSC record: a condition of a sky scene.")
            .size(28)
            .fields(VOSTREL_FIELD(unk_0, "Not interpreted."), VOSTREL_FIELD(unk_1, "Not interpreted."),
                    VOSTREL_FIELD(condition_type,
                                  "What condition_value keys into: 1 AreaTable (a parent of the player's area), 2 "
                                  "LightParams, 3 LightSkybox (the current skybox), 5 ZoneLight."),
                    VOSTREL_FIELD(unk_3, "Not interpreted."), VOSTREL_FIELD(unk_4, "Not interpreted."),
                    VOSTREL_FIELD(unk_5, "Not interpreted."),
                    VOSTREL_FIELD(condition_value, "The database key that condition_type selects."));
    }
};

// One MSSO record.
struct SkySceneObject {
    std::uint32_t unk_0{0};
    // Test bit 0x1 before using params_index. An index of 0 is both the default and the position
    // of the first MSSF record, so the index alone cannot tell whether the object has parameters.
    std::uint32_t flags{0};
    std::uint32_t fdid{0};
    C3Vector translation{};
    // Radians here, but degrees in LodMapObjDef: a half turn is about 3.14159 in this record and
    // 180 in that one.
    C3Vector rotation{};
    // A plain float where 1.0 is the natural size, unlike the 1024-based integer of LodMapObjDef.
    // It also defaults to zero and has to be set for a new object.
    float scale{0};
    std::uint32_t params_index{0};
    std::uint32_t unk_11{0};
    friend bool operator==(const SkySceneObject&, const SkySceneObject&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkySceneObject);
        return describe::type<vostrel_self>("SkySceneObject", "One MSSO record: a placed distant M2 model.")
            .size(48)
            .fields(VOSTREL_FIELD(unk_0, "Not interpreted."),
                    VOSTREL_FIELD(flags, "Bit 0x1: the object has an MSSF params record."),
                    VOSTREL_FIELD(fdid, "The model FileDataID."), VOSTREL_FIELD(translation, "Translation."),
                    VOSTREL_FIELD(rotation, "Rotation as Euler angles, radians."),
                    VOSTREL_FIELD(scale, "Uniform scale."),
                    VOSTREL_FIELD(params_index, "Index into MSSF when flags has 0x1."),
                    VOSTREL_FIELD(unk_11, "Not interpreted."));
    }
};

// One MSSF record.
struct SkySceneObjectParams {
    // Position in the MSSF list is this record's only identity, so removing one shifts the
    // params_index that later objects need.
    float unk_0{0};
    float unk_1{0};
    friend bool operator==(const SkySceneObjectParams&, const SkySceneObjectParams&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SkySceneObjectParams);
        return describe::type<vostrel_self>("SkySceneObjectParams",
                                            "One MSSF record: the parameters a sky scene object with flag 0x1 names.")
            .size(8)
            .fields(VOSTREL_FIELD(unk_0, "Not interpreted."), VOSTREL_FIELD(unk_1, "Not interpreted."));
    }
};

// One MSLD record.
struct SceneLivingDef {
    // These four values are carried without being interpreted. When changing a definition, edit
    // the record that was read instead of building a new one, whose zeros would replace them.
    std::uint32_t unk_0{0};
    std::uint32_t unk_1{0};
    std::uint32_t unk_2{0};
    std::uint32_t unk_3{0};
    // The window starts at byte 16, with both start values before both end values. Swapping the
    // middle two members would keep the size at 32 and still compile, but would mix the start with
    // the end.
    std::uint32_t time_start_0{0};
    std::uint32_t time_start_1{0};
    std::uint32_t time_end_0{0};
    std::uint32_t time_end_1{0};
    friend bool operator==(const SceneLivingDef&, const SceneLivingDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SceneLivingDef);
        return describe::type<vostrel_self>("SceneLivingDef",
                                            "One MSLD record: a scene-living (world) definition, a time-windowed "
                                            "scene schedule.")
            .size(32)
            .fields(VOSTREL_FIELD(unk_0, "Not interpreted."), VOSTREL_FIELD(unk_1, "Not interpreted."),
                    VOSTREL_FIELD(unk_2, "Not interpreted."), VOSTREL_FIELD(unk_3, "Not interpreted."),
                    VOSTREL_FIELD(time_start_0, "Window start, first value of the pair."),
                    VOSTREL_FIELD(time_start_1, "Window start, second value of the pair."),
                    VOSTREL_FIELD(time_end_0, "Window end, first value of the pair."),
                    VOSTREL_FIELD(time_end_1, "Window end, second value of the pair."));
    }
};

}  // namespace vostrel::formats::wdl::chunks
