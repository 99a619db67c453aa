/*
 * Defines the header, tile and FileDataID records that WDTRoot holds, as plain structs of 32-bit
 * words with defaulted equality and a constexpr description. WDTRoot selects one header
 * specialization by client version and keeps it by value, while the two per-tile records live in
 * vectors that share one tile index. Flag words stay plain integers and the enums just name their
 * bits, so testing a bit needs a cast. Member order and width are the file format itself, and
 * record_pins.cpp states the same sizes and offsets, so the two must change together.
 */
#pragma once
// The records of the main map file's chunks. Each is the exact byte image of
// its file record, so a payload moves between file and memory in one block.

#include <array>
#include <cstdint>

#include "core/describe.hpp"
#include "core/record_vectors.hpp"
#include "core/version.hpp"

namespace vostrel::formats::wdt::root::chunks {

// Bits of the MPHD flags; bits without a name are kept as stored.
enum class MapHeaderFlags : std::uint32_t {
    // The values are single-bit masks that combine by OR: a flags word of 0x280 is has_maid
    // (0x200) with adt_has_height_texturing (0x80). Being a scoped enum, it does not convert to
    // the integer in SMMapHeader.flags by itself.
    uses_global_map_obj = 0x1,
    adt_has_mccv = 0x2,
    adt_has_big_alpha = 0x4,
    adt_has_doodadrefs_sorted_by_size_cat = 0x8,
    adt_has_mclv = 0x10,
    adt_has_upside_down_ground = 0x20,
    unk_0x40 = 0x40,
    adt_has_height_texturing = 0x80,
    // Setting this bit in a header does not set unk_0x8000 along with it; the word holds just what
    // was stored, whatever a client derives from it.
    load_lod_adt = 0x100,
    // The bit and the MAID table are separate members of the main file, so filling or clearing
    // map_fdids leaves this bit as it was; code that changes one has to change the other.
    has_maid = 0x200,
    unk_0x400 = 0x400,
    unk_0x800 = 0x800,
    unk_0x1000 = 0x1000,
    unk_0x2000 = 0x2000,
    unk_0x4000 = 0x4000,
    unk_0x8000 = 0x8000,
};

// Bits of a tile table entry's flags.
enum class AreaInfoFlags : std::uint32_t {
    // A tile's word combines these in the same way: 0x3 is a tile that has an ADT and is all
    // water.
    has_adt = 0x1,
    all_water = 0x2,
    loaded = 0x4,
};

// The version-independent base of both header layouts.
struct WDTHeaderBase {
    // With no members, two bases compare equal every time. The operator is still needed, because
    // the defaulted comparison of a derived header also compares its base and would be deleted
    // without it. The empty base adds no bytes, so the headers stay at 32.
    friend bool operator==(const WDTHeaderBase&, const WDTHeaderBase&) = default;
};

// The MPHD header, 32 bytes, in the layout of the header family's layout V.
template <ClientVersion V>
struct SMMapHeader;

// Before 8.1: the flags, a legacy word and six words without meaning, kept as held.
template <>
struct SMMapHeader<versions::vanilla> : WDTHeaderBase {
    // First in both layouts, so the map-wide bits sit at offset 0 whichever header a version uses.
    std::uint32_t flags{0};
    std::uint32_t something{0};
    // These 24 bytes, from offset 8, are where the 8.1 layout keeps occ_fdid through pd4_fdid.
    // They take part in equality, so headers that differ just here are unequal.
    std::array<std::uint32_t, 6> unused{};
    friend bool operator==(const SMMapHeader&, const SMMapHeader&) = default;
    // The second type argument ties the description to the shared base, and the name is left
    // empty, unlike those of the tile records. A member added to the struct has to be added to
    // this field list and to the size as well.
    static constexpr auto description() {
        VOSTREL_SELF(SMMapHeader);
        return describe::type<vostrel_self, WDTHeaderBase>(
                   {}, "The MPHD map header: the map-wide flags; the rest of the record is unused before 8.1.")
            .size(32)
            .fields(VOSTREL_FIELD(flags, "Map-wide flags; MapHeaderFlags bits."),
                    VOSTREL_FIELD(something, "A legacy value the WotLK-era client reads but does not use "
                                             "meaningfully; zero in shipped files."),
                    VOSTREL_FIELD(unused, "Unused padding."));
    }
};

// From 8.1: the FileDataIDs of the map's other files, 0 where the map has none.
template <>
struct SMMapHeader<versions::bfa> : WDTHeaderBase {
    // The two specializations are unrelated types apart from their empty base: no conversion
    // exists between them, so moving a map across 8.1 means copying flags by hand and deciding
    // what the other seven words become.
    std::uint32_t flags{0};
    std::uint32_t lgt_fdid{0};
    std::uint32_t occ_fdid{0};
    std::uint32_t fogs_fdid{0};
    // The fifth word, at offset 4 * 4 = 16. All ids share one type, so an exchange of two members
    // would still compile while each id named the wrong file.
    std::uint32_t mpv_fdid{0};
    std::uint32_t tex_fdid{0};
    std::uint32_t wdl_fdid{0};
    std::uint32_t pd4_fdid{0};
    friend bool operator==(const SMMapHeader&, const SMMapHeader&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMMapHeader);
        return describe::type<vostrel_self, WDTHeaderBase>(
                   {}, "The MPHD map header: the map-wide flags and the satellite-file FileDataIDs (8.1+).")
            .size(32)
            .fields(VOSTREL_FIELD(flags, "Map-wide flags; MapHeaderFlags bits."),
                    VOSTREL_FIELD(lgt_fdid, "FileDataID of the _lgt.wdt lights satellite, or 0."),
                    VOSTREL_FIELD(occ_fdid, "FileDataID of the _occ.wdt occlusion satellite, or 0."),
                    VOSTREL_FIELD(fogs_fdid, "FileDataID of the _fogs.wdt volumetric-fog satellite, or 0."),
                    VOSTREL_FIELD(mpv_fdid, "FileDataID of the _mpv.wdt particulate-volume satellite, or 0."),
                    VOSTREL_FIELD(tex_fdid, "FileDataID of the _tex.wdt texture-list satellite, or 0."),
                    VOSTREL_FIELD(wdl_fdid, "FileDataID of the map's .wdl low-resolution heightmap, or 0."),
                    VOSTREL_FIELD(pd4_fdid, "FileDataID of the map's .pd4 file, or 0."));
    }
};

// One entry of the 64x64 tile table (MAIN), index y * 64 + x.
struct SMAreaInfo {
    // Tile x = 32, y = 48 is entry 48 * 64 + 32 = 3104, at byte 3104 * 8 = 24832 of the table.
    // Swapping x and y stays in range but reaches another tile, entry 2096.
    std::uint32_t flags{0};
    // Compared by operator== like flags, so a value left here by running code makes two otherwise
    // equal tiles differ.
    std::uint32_t async_id{0};
    friend bool operator==(const SMAreaInfo&, const SMAreaInfo&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMAreaInfo);
        return describe::type<vostrel_self>("SMAreaInfo",
                                            "One MAIN tile table entry (SMAreaInfo). The table holds 64 x 64 of\n"
                                            "them in row-major order (y outer, x inner).")
            .size(8)
            .fields(VOSTREL_FIELD(flags, "Tile flags; AreaInfoFlags bits."),
                    VOSTREL_FIELD(async_id, "Runtime-only async load id; zero in files."));
    }
};

// The FileDataIDs of every file of one map tile (MAID, 8.1+), 0 for an absent file.
struct MapFileDataIDs {
    // The table uses the same index as SMAreaInfo: x = 0, y = 1 is record 64, at byte 64 * 32 =
    // 2048. A tile without files still needs its record of zeros, since leaving it out would shift
    // each later tile by one.
    std::uint32_t root_adt{0};
    std::uint32_t obj0_adt{0};
    std::uint32_t obj1_adt{0};
    std::uint32_t tex0_adt{0};
    std::uint32_t lod_adt{0};
    std::uint32_t map_texture{0};
    std::uint32_t map_texture_n{0};
    // Seven ids of 4 bytes precede it, which puts it at 28 and ends the record at 32.
    std::uint32_t minimap_texture{0};
    friend bool operator==(const MapFileDataIDs&, const MapFileDataIDs&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MapFileDataIDs);
        return describe::type<vostrel_self>("MapFileDataIDs",
                                            "One MAID per-tile FileDataID record (8.1.0.28294+): every file\n"
                                            "belonging to one map tile. The table holds 64 x 64 of them in\n"
                                            "row-major order (y outer, x inner); absent files are 0.")
            .size(32)
            .fields(VOSTREL_FIELD(root_adt, "FileDataID of mapname_xx_yy.adt (the root ADT)."),
                    VOSTREL_FIELD(obj0_adt, "FileDataID of mapname_xx_yy_obj0.adt."),
                    VOSTREL_FIELD(obj1_adt, "FileDataID of mapname_xx_yy_obj1.adt."),
                    VOSTREL_FIELD(tex0_adt, "FileDataID of mapname_xx_yy_tex0.adt."),
                    VOSTREL_FIELD(lod_adt, "FileDataID of mapname_xx_yy_lod.adt."),
                    VOSTREL_FIELD(map_texture, "FileDataID of the mapname_xx_yy.blp map texture."),
                    VOSTREL_FIELD(map_texture_n, "FileDataID of the mapname_xx_yy_n.blp normal map texture."),
                    VOSTREL_FIELD(minimap_texture, "FileDataID of the mapxx_yy.blp minimap texture."));
    }
};

}  // namespace vostrel::formats::wdt::root::chunks

// The vectors of the map description's records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WDT_ROOT_RECORD_VECTORS(M)                                                                         \
    M(vostrel::formats::wdt::root::chunks::SMAreaInfo)                                                             \
    M(vostrel::formats::wdt::root::chunks::MapFileDataIDs)
// Each including unit gets the extern form here, and record_vectors.cpp passes the same list to
// VOSTREL_DEFINE_VECTOR, so a record added to the list gets both. The macro must therefore stay
// defined after this header. The MPHD headers are not listed, as a main file holds one by value
// and not in a vector.
VOSTREL_WDT_ROOT_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

template <>
struct vostrel::describe::external<vostrel::formats::wdt::root::chunks::MapHeaderFlags> {
    // An enum cannot have member functions, so its description lives in this specialization
    // instead of in the type as for the structs.
    static constexpr auto description() {
        using E = formats::wdt::root::chunks::MapHeaderFlags;
        // Lists the sixteen enumerators from 0x1 to 0x8000 in the order of the enum. The list is
        // kept by hand, so a bit that gains a name has to be entered in both places.
        return enumeration<E>("MapHeaderFlags", "Map header flag bits (SMMapHeader.flags).")
            .values(VOSTREL_ENUMERATOR(E, uses_global_map_obj,
                                       "A WMO-only map: one global map object (MWMO/MODF), no terrain tiles."),
                    VOSTREL_ENUMERATOR(E, adt_has_mccv,
                                       "ADTs carry MCCV vertex colors (WotLK+); with this set every ADT of the map "
                                       "must have MCCV."),
                    VOSTREL_ENUMERATOR(E, adt_has_big_alpha,
                                       "Terrain shader 2 (_env): 4096-byte uncompressed MCAL alpha maps instead of "
                                       "2048."),
                    VOSTREL_ENUMERATOR(E, adt_has_doodadrefs_sorted_by_size_cat,
                                       "ADT MCRF/MCRD doodad references are sorted by size category."),
                    VOSTREL_ENUMERATOR(E, adt_has_mclv,
                                       "ADTs carry the second MCLV color layer (Cata+; deprecated and forbidden in "
                                       "8.x)."),
                    VOSTREL_ENUMERATOR(E, adt_has_upside_down_ground,
                                       "Flip the ground upside down to create a ceiling (Cata+)."),
                    VOSTREL_ENUMERATOR(E, unk_0x40, "Unknown (MoP+); seen on Firelands2.wdt before Legion."),
                    VOSTREL_ENUMERATOR(E, adt_has_height_texturing,
                                       "Terrain shader 6: alpha maps are influenced by the _h textures and MTXP "
                                       "(MoP+); also 4096-byte uncompressed MCAL entries."),
                    VOSTREL_ENUMERATOR(E, load_lod_adt, "Load _lod.adt (Legion+); implicitly sets 0x8000."),
                    VOSTREL_ENUMERATOR(E, has_maid,
                                       "The WDT carries MAID: ADTs load by FileDataID instead of path (8.1.0.28294+)."),
                    VOSTREL_ENUMERATOR(E, unk_0x400, "Unknown."),
                    VOSTREL_ENUMERATOR(E, unk_0x800, "Unknown."),
                    VOSTREL_ENUMERATOR(E, unk_0x1000, "Unknown."),
                    VOSTREL_ENUMERATOR(E, unk_0x2000, "Unknown."),
                    VOSTREL_ENUMERATOR(E, unk_0x4000, "Unknown."),
                    VOSTREL_ENUMERATOR(E, unk_0x8000,
                                       "Affects _lod.adt rendering; implicitly set for the continent maps (Legion+). "
                                       "Without it (or 0x100) distant map textures and LOD do not render."));
    }
};

// Follows the same pattern for the tile flags. It stands at global scope because the
// specialization is named with its full vostrel::describe path.
template <>
struct vostrel::describe::external<vostrel::formats::wdt::root::chunks::AreaInfoFlags> {
    static constexpr auto description() {
        using E = formats::wdt::root::chunks::AreaInfoFlags;
        // The text for 0x2 covers two meanings by client generation, so code that tests all_water
        // needs to know the version of the map; the stored bit alone does not tell them apart.
        return enumeration<E>("AreaInfoFlags", "Tile table flag bits (SMAreaInfo.flags).")
            .values(VOSTREL_ENUMERATOR(E, has_adt, "The tile has an ADT."),
                    VOSTREL_ENUMERATOR(E, all_water,
                                       "The whole tile is \"fake water\" (Cataclysm+; pre-Cata clients read this bit "
                                       "as their loaded flag)."),
                    VOSTREL_ENUMERATOR(E, loaded, "Runtime-only loaded marker; zero in files."));
    }
};
