/*
 * Gives the world formats shared value types whose memory image is the file's own record, so whole
 * arrays can be copied to and from file bytes without converting fields. Each record carries a
 * constexpr description() with its name, its size in the file and a text per field, and a
 * static_assert checks these against the struct at compile time. The flag enums name bits of the
 * two placement records' flags fields and are described from outside, through describe::external.
 * The list near the end declares the vectors of the commonly held records as compiled elsewhere,
 * which spares the including files that work.
 */
#pragma once
// The small math, colour and placement records that the world formats embed.
// Each mirrors its file record byte for byte.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/describe.hpp"
#include "core/record_vectors.hpp"
#include "core/string_block.hpp"

namespace vostrel::formats::common {

// The members stand in file order, and two 4-byte floats leave no padding. Reordering or widening
// a member changes the file format, not just this struct.
struct C2Vector {
    float x{0}, y{0};
    // Compares the floats by value, here and in the other float records: a NaN is unequal to
    // itself, and -0.0 equals 0.0. Two records with identical bytes can therefore compare unequal,
    // and two equal ones can differ in their bytes.
    friend bool operator==(const C2Vector&, const C2Vector&) = default;
    // Static and constexpr, so that the static_assert after the records can evaluate it without an
    // object. The size is written as a literal rather than sizeof, so a changed member breaks the
    // build instead of silently changing the stated record size.
    static constexpr auto description() {
        VOSTREL_SELF(C2Vector);
        return describe::type<vostrel_self>("C2Vector",
                                          "A 2D float vector: texture coordinates, UV animation speeds.")
            .size(8)
            .fields(VOSTREL_FIELD(x, "The x component."), VOSTREL_FIELD(y, "The y component."));
    }
};

// Has the size of C2Vector but holds signed 32-bit integers. It is a type of its own, so integers
// are not taken for float bits by a mere assignment.
struct C2iVector {
    std::int32_t x{0}, y{0};
    friend bool operator==(const C2iVector&, const C2iVector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C2iVector);
        return describe::type<vostrel_self>("C2iVector",
                                          "A 2D integer vector.")
            .size(8)
            .fields(VOSTREL_FIELD(x, "The x component."), VOSTREL_FIELD(y, "The y component."));
    }
};

// Twelve bytes with 4-byte alignment, so an array packs without gaps: element 10 starts at byte
// 120. The matrices, box, plane, sphere and placement records embed it, and a change of its size
// would shift all of their later members.
struct C3Vector {
    float x{0}, y{0}, z{0};
    friend bool operator==(const C3Vector&, const C3Vector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C3Vector);
        return describe::type<vostrel_self>("C3Vector",
                                          "A 3D float vector — the workhorse: positions, normals, rotations-as-Euler-degrees in placements.")
            .size(12)
            .fields(VOSTREL_FIELD(x, "The x component."), VOSTREL_FIELD(y, "The y component."), VOSTREL_FIELD(z, "The z component."));
    }
};

struct C3iVector {
    std::int32_t x{0}, y{0}, z{0};
    friend bool operator==(const C3iVector&, const C3iVector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C3iVector);
        return describe::type<vostrel_self>("C3iVector",
                                          "A 3D integer vector.")
            .size(12)
            .fields(VOSTREL_FIELD(x, "The x component."), VOSTREL_FIELD(y, "The y component."), VOSTREL_FIELD(z, "The z component."));
    }
};

// Its w starts at 0, unlike that of C4Quaternion, so the two are not interchangeable as defaults
// although their 16 bytes are laid out alike.
struct C4Vector {
    float x{0}, y{0}, z{0}, w{0};
    friend bool operator==(const C4Vector&, const C4Vector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C4Vector);
        return describe::type<vostrel_self>("C4Vector",
                                          "A 4D float vector.")
            .size(16)
            .fields(VOSTREL_FIELD(x, "The x component."), VOSTREL_FIELD(y, "The y component."), VOSTREL_FIELD(z, "The z component."),
                                                               VOSTREL_FIELD(w, "The w component."));
    }
};

struct C4Quaternion {
    // The default is (0, 0, 0, 1), the identity rotation; with w at 0 it would be no rotation at
    // all. The has_default mark in the description goes with a starting value other than zero,
    // here and on SMDoodadDef::scale.
    float x{0}, y{0}, z{0}, w{1.0f};
    friend bool operator==(const C4Quaternion&, const C4Quaternion&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C4Quaternion);
        return describe::type<vostrel_self>("C4Quaternion",
                                          "A quaternion with the scalar part LAST on disk (x, y, z, w) — note the\ndifference from math libraries that lead with w.")
            .size(16)
            .fields(VOSTREL_FIELD(x, "The x component."), VOSTREL_FIELD(y, "The y component."), VOSTREL_FIELD(z, "The z component."), VOSTREL_FIELD(w, "The w (scalar) component.", describe::has_default));
    }
};

struct C33Matrix {
    // Indexed by column first: row 1 of column 2 is columns[2].y, the float at index 2 * 3 + 1 =
    // 7, so byte 28. The default is all zeros, not the identity.
    std::array<C3Vector, 3> columns{};
    friend bool operator==(const C33Matrix&, const C33Matrix&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C33Matrix);
        return describe::type<vostrel_self>("C33Matrix",
                                          "A 3x3 matrix as three column C3Vectors.")
            .size(36)
            .fields(VOSTREL_FIELD(columns, "The three columns."));
    }
};

struct C34Matrix {
    // Four columns of three floats, so the last column starts at byte 36. Read as rows of four
    // floats, the same 48 bytes would give a different matrix.
    std::array<C3Vector, 4> columns{};
    friend bool operator==(const C34Matrix&, const C34Matrix&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C34Matrix);
        return describe::type<vostrel_self>("C34Matrix",
                                          "A 3x4 matrix as four column C3Vectors.")
            .size(48)
            .fields(VOSTREL_FIELD(columns, "The four columns."));
    }
};

struct C44Matrix {
    // The last column starts at byte 48. As with the smaller matrices, a default one is all zeros,
    // so code that wants the identity has to set the diagonal itself.
    std::array<C4Vector, 4> columns{};
    friend bool operator==(const C44Matrix&, const C44Matrix&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C44Matrix);
        return describe::type<vostrel_self>("C44Matrix",
                                          "A 4x4 matrix as four column C4Vectors.")
            .size(64)
            .fields(VOSTREL_FIELD(columns, "The four columns."));
    }
};

struct C4Plane {
    C3Vector normal{};
    // Follows the normal at byte 12. A default plane has a zero normal and so describes no plane
    // until one is set.
    float distance{0};
    friend bool operator==(const C4Plane&, const C4Plane&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C4Plane);
        return describe::type<vostrel_self>("C4Plane",
                                          "A plane as a normal and its signed distance from the origin.")
            .size(16)
            .fields(VOSTREL_FIELD(normal, "The plane normal."), VOSTREL_FIELD(distance, "The signed distance from the origin."));
    }
};

struct CAaBox {
    // The default is a box of no size at the origin, not an empty one. Growing it by the point (5,
    // 5, 5) gives (0, 0, 0) to (5, 5, 5), so start from the first point instead. Nothing here
    // keeps min below max.
    C3Vector min{}, max{};
    friend bool operator==(const CAaBox&, const CAaBox&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CAaBox);
        return describe::type<vostrel_self>("CAaBox",
                                          "An axis-aligned bounding box: minimum and maximum corners.")
            .size(24)
            .fields(VOSTREL_FIELD(min, "The minimum corner."), VOSTREL_FIELD(max, "The maximum corner."));
    }
};

struct CAaSphere {
    C3Vector position{};
    float radius{0};
    friend bool operator==(const CAaSphere&, const CAaSphere&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CAaSphere);
        return describe::type<vostrel_self>("CAaSphere",
                                          "An axis-aligned sphere: position and radius.")
            .size(16)
            .fields(VOSTREL_FIELD(position, "The center position."), VOSTREL_FIELD(radius, "The radius."));
    }
};

// Holds the two floats as they were read; the order of min and max is not enforced, and a default
// range covers just the value 0.
struct CRange {
    float min{0}, max{0};
    friend bool operator==(const CRange&, const CRange&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CRange);
        return describe::type<vostrel_self>("CRange",
                                          "A float range: minimum and maximum.")
            .size(8)
            .fields(VOSTREL_FIELD(min, "The minimum."), VOSTREL_FIELD(max, "The maximum."));
    }
};

struct CArgb {
    // The member order is the byte order, whatever the type's name suggests. Loaded as a
    // little-endian 32-bit number, red is the lowest byte: r, g, b, a of 1, 2, 3, 4 read as
    // 0x04030201.
    std::uint8_t r{0}, g{0}, b{0}, a{0};
    friend bool operator==(const CArgb&, const CArgb&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CArgb);
        return describe::type<vostrel_self>("CArgb",
                                          "A color stored as r, g, b, a bytes.")
            .size(4)
            .fields(VOSTREL_FIELD(r, "The red component."), VOSTREL_FIELD(g, "The green component."), VOSTREL_FIELD(b, "The blue component."),
                                                            VOSTREL_FIELD(a, "The alpha component."));
    }
};

struct CImVector {
    // Blue and red trade places compared with CArgb, so convert between the two member by member;
    // copying the four bytes across would swap these channels. As a little-endian number, b, g, r,
    // a of 0x10, 0x20, 0x30, 0x40 read as 0x40302010.
    std::uint8_t b{0}, g{0}, r{0}, a{0};
    friend bool operator==(const CImVector&, const CImVector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CImVector);
        return describe::type<vostrel_self>("CImVector",
                                          "A color stored as b, g, r, a bytes — the client's immediate-mode vertex color layout (WMO MOCV, doodad colors).")
            .size(4)
            .fields(VOSTREL_FIELD(b, "The blue component."), VOSTREL_FIELD(g, "The green component."), VOSTREL_FIELD(r, "The red component."),
                                                                VOSTREL_FIELD(a, "The alpha component."));
    }
};

struct SMMapObjDef {
    std::uint32_t name_id{0};
    std::uint32_t unique_id{0};
    C3Vector position{};
    C3Vector rotation{};
    CAaBox extents{};
    // Kept as an integer, so that bits without a name in MapObjDefFlags survive a read and a write
    // unchanged.
    std::uint16_t flags{0};
    std::uint16_t doodad_set{0};
    std::uint16_t name_set{0};
    // Starts at 0, unlike the doodad's 1024, because it counts only once has_scale is set. Code
    // that sets the flag has to set this too: 512 for half size, 2048 for double.
    std::uint16_t scale{0};
    friend bool operator==(const SMMapObjDef&, const SMMapObjDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMMapObjDef);
        return describe::type<vostrel_self>("SMMapObjDef",
                                          "A WMO placement (the 64-byte MODF record of WDT, WDL and ADT): which\nobject, where, and how it is instanced.")
            .size(64)
            .fields(VOSTREL_FIELD(name_id, "The object: an MWID/MWMO name-table reference, or a FileDataID\nwhen flags has entry_is_fdid (Legion+). The WDT global-WMO\nrecord ignores it and uses the MWMO content."), VOSTREL_FIELD(unique_id, "Unique instance id across the whole map (WDT global-WMO records leave it unused)."), VOSTREL_FIELD(position, "Position, in the map's placement coordinate system."),
                    VOSTREL_FIELD(rotation, "Rotation as Euler angles, degrees."), VOSTREL_FIELD(extents, "The transformed object's bounding box (position plus the rotated extents); culling and collision use it."), VOSTREL_FIELD(flags, "Flags; MapObjDefFlags bits."),
                    VOSTREL_FIELD(doodad_set, "The WMO doodad set shown by this instance (MODS index, or MWDR when use_sets_from_mwds is set)."), VOSTREL_FIELD(name_set, "The WMO name set (renames the same model per instance)."), VOSTREL_FIELD(scale, "Scale, 1024 = 1.0, engaged by the has_scale flag (Legion+); padding in older clients."));
    }
};

struct SMDoodadDef {
    std::uint32_t name_id{0};
    std::uint32_t unique_id{0};
    C3Vector position{};
    C3Vector rotation{};
    // No flag switches this on, so the default has to be a usable 1.0. A scale of 1.5 is stored as
    // 1536, and the 16 bits end just below 64.
    std::uint16_t scale{1024};
    // Comes after scale here, while SMMapObjDef has its flags first and its scale last. Code that
    // fills both records should go by member name.
    std::uint16_t flags{0};
    friend bool operator==(const SMDoodadDef&, const SMDoodadDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMDoodadDef);
        return describe::type<vostrel_self>("SMDoodadDef",
                                          "An M2 (doodad) placement (the 36-byte MDDF record of ADT, reused by the\nWDL MLDD low-resolution set): which model, where, and at what scale.")
            .size(36)
            .fields(VOSTREL_FIELD(name_id, "The model: an MMID name-table reference, or a FileDataID when flags has entry_is_fdid (Legion+; WDL MLDD entries are always FileDataIDs)."), VOSTREL_FIELD(unique_id, "Unique instance id across the whole map."), VOSTREL_FIELD(position, "Position, in the map's placement coordinate system."),
                    VOSTREL_FIELD(rotation, "Rotation as Euler angles, degrees."), VOSTREL_FIELD(scale, "Scale, 1024 = 1.0.", describe::has_default), VOSTREL_FIELD(flags, "Flags; DoodadDefFlags bits."));
    }
};

// Each record's size is the one its description states, and each description names every member.
static_assert(describe::checked<C2Vector, C2iVector, C3Vector, C3iVector, C4Vector, C4Quaternion, C4Plane, C33Matrix,
                                C34Matrix, C44Matrix, CAaBox, CAaSphere, CRange, CArgb, CImVector, SMDoodadDef,
                                SMMapObjDef>);
// A size check alone would miss two 16-bit members trading places: with scale and flags swapped,
// SMDoodadDef would still be 36 bytes. The offsets are the sums of what precedes: 4 + 4 + 12 + 12
// = 32, and 24 more for the box gives 56.
static_assert(offsetof(SMDoodadDef, scale) == 32 && offsetof(SMMapObjDef, flags) == 56);

// The single bits of SMMapObjDef.flags; the field itself stays a plain integer.
enum class MapObjDefFlags : std::uint16_t {
    // A scoped enum does not convert to the integer field, so a test needs a cast of the
    // enumerator. A field of 0xC has has_scale and entry_is_fdid set.
    destroyable = 0x1,
    use_lod = 0x2,
    has_scale = 0x4,
    // The doodad enum has a bit of the same name at 0x40, so the two enums cannot stand in for
    // each other when testing a placement.
    entry_is_fdid = 0x8,
    use_sets_from_mwds = 0x80,
};

// The single bits of SMDoodadDef.flags.
enum class DoodadDefFlags : std::uint16_t {
    biodome = 0x1,
    shrubbery = 0x2,
    // The unk_ names carry the bit's own hexadecimal value, as in unk_100 for 0x100, so a bit that
    // gets a real name keeps its number.
    unk_4 = 0x4,
    unk_8 = 0x8,
    unk_10 = 0x10,
    liquid_known = 0x20,
    entry_is_fdid = 0x40,
    unk_100 = 0x100,
    accept_proj_textures = 0x1000,
};

}  // namespace vostrel::formats::common

// The vectors of these records that several formats hold, compiled once in
// record_vectors.cpp (core/record_vectors.hpp).
#define VOSTREL_COMMON_RECORD_VECTORS(M)                                                                           \
    M(vostrel::formats::common::C2Vector)                                                                          \
    M(vostrel::formats::common::C3Vector)                                                                          \
    M(vostrel::formats::common::C4Plane)                                                                           \
    M(vostrel::formats::common::CArgb)                                                                             \
    M(vostrel::formats::common::CImVector)                                                                         \
    M(vostrel::formats::common::SMMapObjDef)                                                                       \
    M(vostrel::formats::common::SMDoodadDef)
// Expands the list once per record with the macro passed in, at global scope, which is why the
// names in it are fully qualified. Vectors of records left out of the list, such as C3iVector, are
// instantiated wherever they are used.
VOSTREL_COMMON_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

namespace vostrel::describe {

// An enum cannot have a static description() of its own, so the text is attached by specialising
// this template. That has to happen in the template's namespace, hence the separate block after
// the records.
template <>
struct external<formats::common::MapObjDefFlags> {
    static constexpr auto description() {
        using F = formats::common::MapObjDefFlags;
        // The numbers come from the enumerators themselves and are not repeated here. Adjacent
        // string literals are joined as they stand, so a split text needs its space at the end of
        // the first part.
        return enumeration<F>("MapObjDefFlags", "WMO placement flag bits (SMMapObjDef.flags).")
            .values(VOSTREL_ENUMERATOR(F, destroyable,
                                       "A destroyable, server-controllable building (e.g. the DeathknightStart "
                                       "tower)."),
                    VOSTREL_ENUMERATOR(F, use_lod, "Also load the _LOD1 WMO, selected by distance (WoD+)."),
                    VOSTREL_ENUMERATOR(F, has_scale,
                                       "The scale field is engaged: scale / 1024 applies (Legion+; otherwise 1.0)."),
                    VOSTREL_ENUMERATOR(F, entry_is_fdid,
                                       "name_id is a FileDataID to load directly, not a name-table index (Legion+)."),
                    VOSTREL_ENUMERATOR(F, use_sets_from_mwds,
                                       "Doodad set indices come from the ADT MWDS chunk (Shadowlands+)."));
    }
};

template <>
struct external<formats::common::DoodadDefFlags> {
    static constexpr auto description() {
        using F = formats::common::DoodadDefFlags;
        // A bit added to the enum needs an entry here as well; the static_assert on the records
        // does not cover the two enums.
        return enumeration<F>("DoodadDefFlags", "M2 placement flag bits (SMDoodadDef.flags).")
            .values(VOSTREL_ENUMERATOR(F, biodome,
                                       "Sets the internal WDOODADDEF 0x800 flag; meaning unknown (biodome)."),
                    VOSTREL_ENUMERATOR(F, shrubbery, "Shrubbery; not checked by 6.0.1+ clients."),
                    VOSTREL_ENUMERATOR(F, unk_4, "Unknown (Legion+)."),
                    VOSTREL_ENUMERATOR(F, unk_8, "Unknown (Legion+)."),
                    VOSTREL_ENUMERATOR(F, unk_10, "Unknown (Shadowlands+); sets flag 0x4 on the PVS doodad."),
                    VOSTREL_ENUMERATOR(F, liquid_known, "SMDoodadDef::Flag_liquidKnown (Legion+)."),
                    VOSTREL_ENUMERATOR(F, entry_is_fdid,
                                       "name_id is a FileDataID to load directly, not an MMID index (Legion+)."),
                    VOSTREL_ENUMERATOR(F, unk_100, "Unknown (Legion+)."),
                    VOSTREL_ENUMERATOR(F, accept_proj_textures, "Accepts projected textures (Legion+)."));
    }
};

}  // namespace vostrel::describe
