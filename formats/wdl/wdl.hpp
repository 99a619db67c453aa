#pragma once
// The WDL low-resolution map: one entity template over the client version,
// six layouts. Each layout is the same own member list behind the era parts
// it has; an era part a layout lacks stands as `absent<Part>`, which holds
// nothing and takes no journal slot. The member list of the description, era
// parts first, is what the chunk engine numbers the slots from.
//
// A map read from a file and not restructured writes back byte for byte:
// the stored journal is replayed while it still records as many chunks of
// each per-tile list as the lists hold. Otherwise the map must pass its
// contracts, and it is written in the clients' order, tile by tile. Either
// way the written tile offset table points at the heightmap chunks as they
// were written; the offsets the map holds are never written themselves,
// only which of them are zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/era.hpp"
#include "formats/wdl/records.hpp"
#include "formats/wdl/eras.hpp"
#include "formats/wdl/tile_pairing.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::wdl {

// The version-independent base of every layout.
struct WDLBase {
    friend bool operator==(const WDLBase&, const WDLBase&) = default;
};

namespace detail {

using namespace chunks;
using common::SMDoodadDef;
using common::SMMapObjDef;

// Occlusion meshes, up to 6.x: one opaque record after its tile's heightmap.
struct WdlPreLegion {
    static constexpr ClientVersion since = first_build;
    static constexpr ClientVersion until = lod_objects_from;
    std::vector<ChunkBlob> occlusion_meshes;
    friend bool operator==(const WdlPreLegion&, const WdlPreLegion&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(WdlPreLegion);
        return describe::make_list(VOSTREL_CHUNK(occlusion_meshes, "MAOC", describe::repeated | describe::replaceable,
                                                 "Per-tile occlusion mesh vertices (MAOC, pre-Legion; optional\n"
                                                 "and absent from every surveyed file), one record per\n"
                                                 "occurrence, kept opaque. Follows its tile's heightmap in the\n"
                                                 "stream."));
    }
};

// Hole masks, from 2.x.
struct WdlTbc {
    static constexpr ClientVersion since = holes_from;
    std::vector<TileHoles> holes;
    friend bool operator==(const WdlTbc&, const WdlTbc&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(WdlTbc);
        return describe::make_list(VOSTREL_CHUNK(holes, "MAHO", describe::repeated,
                                                 "Per-tile hole masks (MAHO, TBC+): the i-th mask belongs to\n"
                                                 "the i-th heightmap. Blizzard writes one per tile even when\n"
                                                 "all zero; hole masks are all-or-nothing \xe2\x80\x94 leave the list\n"
                                                 "empty or give every heightmap its mask. (Vanilla WDLs carry\n"
                                                 "no MAHO, while every 2.4.3 WDL pairs one MAHO per MARE: the\n"
                                                 "chunk debuts in TBC.)"));
    }
};

// The low-detail placements and the ocean masks, from 7.x.
struct WdlLegion {
    static constexpr ClientVersion since = lod_objects_from;
    std::vector<SMDoodadDef> lod_doodads;
    std::vector<LodExtent> lod_doodad_extents;
    std::vector<LodMapObjDef> lod_map_objects;
    std::vector<LodExtent> lod_map_object_extents;
    std::vector<TileOcean> ocean_masks;
    friend bool operator==(const WdlLegion&, const WdlLegion&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(WdlLegion);
        return describe::make_list(
            VOSTREL_CHUNK(lod_doodads, "MLDD", describe::none,
                          "Low-resolution M2 placements (MLDD, Legion+), drawn instead\n"
                          "of the far-away real models; name_id is always a\n"
                          "FileDataID here."),
            VOSTREL_CHUNK(lod_doodad_extents, "MLDX", describe::none,
                          "Visibility extents for the M2 placements (MLDX, Legion+);\n"
                          "same count and order as lod_doodads."),
            VOSTREL_CHUNK(lod_map_objects, "MLMD", describe::none,
                          "Low-resolution WMO placements (MLMD, Legion+); sorted by\n"
                          "their extent radius, largest first, in shipped files."),
            VOSTREL_CHUNK(lod_map_object_extents, "MLMX", describe::none,
                          "Visibility extents for the WMO placements (MLMX, Legion+);\n"
                          "same count and order as lod_map_objects."),
            VOSTREL_CHUNK(ocean_masks, "MAOE", describe::repeated,
                          "Sparse per-tile ocean masks (MAOE, Legion+), emitted between\n"
                          "a tile's heightmap and its hole mask \xe2\x80\x94 only SOME tiles have\n"
                          "one, so use ocean_mask_tiles() for the mask -> heightmap\n"
                          "pairing."));
    }
};

// Fade ranges and the MLMB bytes, from 8.0.1.
struct WdlBfA {
    static constexpr ClientVersion since = fade_ranges_from;
    std::vector<LodDoodadFade> lod_doodad_fades;
    std::vector<std::uint8_t> mlmb;
    friend bool operator==(const WdlBfA&, const WdlBfA&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(WdlBfA);
        return describe::make_list(
            VOSTREL_CHUNK(lod_doodad_fades, "MLDF", describe::none,
                          "Fade-distance ranges for the M2 placements (MLDF, BfA);\n"
                          "same count and order as lod_doodads. The public format\n"
                          "documentation does not cover the chunk;\n"
                          "the layout and the BfA (not Shadowlands) debut\n"
                          "are survey findings across every 8.3.7 WDL carrying the\n"
                          "chunk."),
            VOSTREL_CHUNK(mlmb, "MLMB", describe::none,
                          "One byte per WMO placement (MLMB, BfA; same count and\n"
                          "order as lod_map_objects \xe2\x80\x94 the ADT twin pairs with\n"
                          "MODF in _obj0 and MLMD in _obj1). Semantics unknown;\n"
                          "the 8.3.7 fleet survey (1300+ instances) shows an\n"
                          "enum-like value set (0x19/0x20/0x26/0x33/0x40/0x46/\n"
                          "0x80) that clusters per map, varies per instance of\n"
                          "the same asset, and does not correlate with the\n"
                          "placement radius; 0x80 co-occurs with other values on\n"
                          "the same asset like an override state."));
    }
};

// The M2 placement extras and the sky scenes, from 9.x.
struct WdlSL {
    static constexpr ClientVersion since = sky_scenes_from;
    std::vector<std::uint32_t> mldl;
    ChunkBlob mldb;
    std::vector<SkyScene> sky_scenes;
    std::vector<SkySceneCondition> sky_scene_conditions;
    std::vector<SkySceneObject> sky_scene_objects;
    std::vector<SkySceneObjectParams> sky_scene_object_params;
    friend bool operator==(const WdlSL&, const WdlSL&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(WdlSL);
        return describe::make_list(
            VOSTREL_CHUNK(mldl, "MLDL", describe::none,
                          "MLDL (9.x+): per-lod_doodads values, engaged by placement\n"
                          "flag 0x8 (as the ADT chunk of the same name)."),
            VOSTREL_CHUNK(mldb, "MLDB", describe::raw, "MLDB (9.x+, undocumented); preserved opaque."),
            VOSTREL_CHUNK(sky_scenes, "MSSN", describe::none, "Sky scenes (MSSN, Shadowlands+)."),
            VOSTREL_CHUNK(sky_scene_conditions, "MSSC", describe::none,
                          "Sky-scene conditions (MSSC, Shadowlands+), ranged by the scenes' condition_index/count."),
            VOSTREL_CHUNK(sky_scene_objects, "MSSO", describe::none,
                          "Sky-scene objects (MSSO, Shadowlands+), ranged by the scenes' object_index/count."),
            VOSTREL_CHUNK(sky_scene_object_params, "MSSF", describe::none,
                          "Sky-scene object params (MSSF; the public format documentation dates the chunk\n"
                          "Dragonflight+, but 9.2.7 files carry it), referenced by the objects'\n"
                          "params_index."));
    }
};

// Scene-living definitions, from 11.x.
struct WdlTww {
    static constexpr ClientVersion since = scene_living_from;
    std::vector<SceneLivingDef> scene_living_defs;
    std::vector<std::int32_t> scene_living_indices;
    friend bool operator==(const WdlTww&, const WdlTww&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(WdlTww);
        return describe::make_list(
            VOSTREL_CHUNK(scene_living_defs, "MSLD", describe::none,
                          "Scene-living definitions (MSLD, The War Within+)."),
            VOSTREL_CHUNK(scene_living_indices, "MSLI", describe::none,
                          "Scene-living indices (MSLI, The War Within+): one MSLD index per sky-scene object."));
    }
};

// The map's era parts, listed once: its bases, its description and its
// bounds check follow from this list.
using wdl_parts = era_parts<WdlPreLegion, WdlTbc, WdlLegion, WdlBfA, WdlSL, WdlTww>;
static_assert(wdl_parts::bounds_are_gates(gates),
              "a part of the low-resolution map begins or ends at no gate of its family");

template <ClientVersion V>
concept wdl_layout = is_layout(layouts, V);

template <ClientVersion V>
    requires wdl_layout<V>
struct WDL : ChunkedFile<WDL<V>>, WDLBase, wdl_parts::bases<V> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    // The clients' order, used for members no journal entry names: the whole
    // members, the tile offset table, then the per-tile lists. Names of chunks
    // a layout lacks are passed over.
    static constexpr std::array<std::string_view, 23> canonical_order{
        "MVER", "MWMO", "MWID", "MODF", "MLDD", "MLDX", "MLDF", "MLDL", "MLDB", "MLMD", "MLMX", "MLMB",
        "MSSN", "MSSC", "MSSO", "MSSF", "MSLD", "MSLI", "MAOF", "MARE", "MAOC", "MAOE", "MAHO"};
    // The format version of every supported client.
    static constexpr std::uint32_t expected_mver = 18;

    std::uint32_t mver{expected_mver};
    StringBlock wmo_filenames;
    std::vector<std::uint32_t> wmo_filename_offsets;
    std::vector<SMMapObjDef> wmo_placements;
    std::vector<std::uint32_t> tile_offsets;
    std::vector<TileHeights> heightmaps;

    friend bool operator==(const WDL&, const WDL&) = default;

    // From bytes (replacing what the map held) and to bytes.
    using ChunkedFile<WDL>::read;
    using ChunkedFile<WDL>::write;

    // Replaces the map with the file `key` names; a file of a version other
    // than 18 is refused, as the read of its bytes refuses it. A file that
    // cannot be fetched leaves the map as it was; a file of another version
    // stays read, with the version it holds.
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key);

    // Adds the map's bytes to the project directory of `dest` under the key's
    // path. Refuses, before anything is written, a key without a path and a
    // map whose version a read would refuse.
    Result<void> write(fs::FileSystem& dest, const fs::FileKey& key) const;

    // For each ocean mask, in order, the ordinal of the heightmap it goes
    // with: the one whose tile_offsets slot it carries from the read, which a
    // write keeps (see sparse_tiles). Fails, naming the mask, for one that
    // cannot be placed. Empty in the layouts without ocean masks.
    Result<std::vector<std::uint32_t>> ocean_mask_tiles() const;

    // The same for the occlusion meshes of the layouts before 7.x.
    Result<std::vector<std::uint32_t>> occlusion_mesh_tiles() const;

    // The pairing of the tile offset table with the per-tile lists: what
    // validate() runs, and what a write checks before it rebuilds the order.
    void check_contracts(ValidationReport& report) const;

    // What validate() reports besides the contracts: a version a read
    // through a file system refuses, and, once the contracts hold, whatever
    // else the writer refuses (it is run to find out).
    void check_structure(ValidationReport& report) const;

    // The journal slot of the member filled by chunk `name`; -1 when the
    // layout has no such member.
    static constexpr std::int32_t slot_of_chunk(std::string_view name) {
        std::int32_t slot = -1;
        chunk_detail::for_members<WDL>([&](auto m, auto) {
            if constexpr (decltype(m)::is_chunk)
                if (decltype(m)::desc.chunk == name) slot = decltype(m)::slot;
        });
        return slot;
    }

    // The chunk engine's hooks: the journal a write replays, and the stamping
    // of the written tile offset table.
    static Result<std::vector<JournalEntry>> journal_for_write(const WDL& self);
    static Result<void> after_layout(const WDL& self, std::span<const ChunkPlacement> placed,
                                     std::span<std::byte> image);
    // Tags each element of the sparse list with the tile it was read after.
    static void after_read(WDL& self);

    // A file of another version is refused by every read, of bytes and
    // through a file system alike, and so by every write.
    static std::optional<std::string> mver_fault(const WDL& self);
    static constexpr std::array<ReadRefusal<WDL>, 1> read_refusals{{
        {"mver", ErrorCode::FormatVersionMismatch, &mver_fault},
    }};
    static Result<void> check_kind(const WDL& self);

    static constexpr auto description() {
        VOSTREL_SELF(WDL);
        auto own = describe::make_list(
            VOSTREL_CHUNK(mver, "MVER", describe::required, "The WDL format version; 18 for every supported client."),
            VOSTREL_CHUNK(wmo_filenames, "MWMO", describe::empty_names,
                          "WMO silhouette filenames (MWMO): zero-terminated strings,\n"
                          "referenced by offset. Every pre-Legion file carries the\n"
                          "chunk (often empty); Legion+ terrain maps replace the\n"
                          "object set with the MLDD/MLMD placements, but WMO-only\n"
                          "maps keep shipping it."),
            VOSTREL_CHUNK(wmo_filename_offsets, "MWID", describe::none,
                          "MWMO filename start offsets (MWID), one per name."),
            VOSTREL_CHUNK(wmo_placements, "MODF", describe::none,
                          "WMO silhouette placements (MODF), one per MWMO name; the same 64-byte record the WDT "
                          "and ADT use."),
            VOSTREL_CHUNK(tile_offsets, "MAOF", describe::required,
                          "The tile offset table (MAOF): 64 x 64 absolute file offsets\n"
                          "in row-major order (y outer, x inner), 0 for absent tiles.\n"
                          "The offset VALUES are derived \xe2\x80\x94 every write restamps them\n"
                          "from the finished layout \xe2\x80\x94 so only the nonzero pattern is\n"
                          "authored: the i-th nonzero slot owns the i-th heightmap."),
            VOSTREL_CHUNK(heightmaps, "MARE", describe::repeated,
                          "The per-tile heightmaps (MARE), one per nonzero tile_offsets\n"
                          "slot, in row-major slot order."));
        auto all = describe::cat(wdl_parts::fields<V>(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>(
                           {},
                           "A map's low-resolution heightmap file for one client version: the\n"
                           "64x64 tile offset table, one 17x17+16x16 int16 heightmap (and hole\n"
                           "mask) per present tile, the low-resolution object placements of the\n"
                           "era, and the Shadowlands+ sky scenes. Tile chunks pair by ordinal \xe2\x80\x94\n"
                           "the i-th heightmap belongs to the i-th nonzero tile_offsets slot\n"
                           "(row-major); the offsets themselves are recomputed on every write,\n"
                           "so only the nonzero pattern is authored data. An instance read from\n"
                           "a client file rewrites byte-for-byte until modified.")
                    .fields(f...)
                    .methods(VOSTREL_METHOD(ocean_mask_tiles,
                                            "The heightmap ordinal (index into heightmaps) each ocean\n"
                                            "mask goes with, parallel to ocean_masks. A mask read from a\n"
                                            "file carries the tile_offsets slot of the heightmap it was\n"
                                            "read after wherever it goes (copy, deepcopy, assigning it or\n"
                                            "a view of it into another place; a new mask carries none),\n"
                                            "through every edit of heightmaps and tile_offsets, and\n"
                                            "write() places it there: the ordinal is that slot's now. A\n"
                                            "mask whose slot was cleared, a copy standing beside the mask\n"
                                            "it was copied from, and masks out of the order of their\n"
                                            "tiles are refused by validate() and write(). A new mask\n"
                                            "among masks read from a file cannot be placed: this raises\n"
                                            "InvalidEntityState naming it, and write() refuses the map. A\n"
                                            "map built in memory, or read without tiles, pairs the i-th\n"
                                            "mask with the i-th heightmap. Empty when there are no ocean\n"
                                            "masks.",
                                            "one heightmap ordinal per ocean mask"),
                             VOSTREL_METHOD(occlusion_mesh_tiles,
                                            "The heightmap ordinal each occlusion mesh belongs to (parallel\n"
                                            "to occlusion_meshes), as ocean_mask_tiles() for the ocean\n"
                                            "masks. Empty when there are no occlusion meshes.",
                                            "one heightmap ordinal per occlusion mesh"));
            },
            all);
    }

private:
    // The pairing of the layout's sparse list, and the list's name.
    Result<SparsePlacement> sparse_pairing() const;
    static constexpr std::string_view sparse_name = wdl_parts::has<V, WdlLegion>() ? "ocean_masks" : "occlusion_meshes";

    // The whole members in the clients' order, each when it holds something
    // (MVER and MAOF always), ending with the tile offset table.
    std::vector<JournalEntry> canonical_head() const;
};

}  // namespace detail

using detail::WDL;

using WDLVanilla = WDL<versions::vanilla>;
using WDLTbcToWod = WDL<versions::tbc>;
using WDLLegion = WDL<versions::legion>;
using WDLBfa = WDL<versions::bfa>;
using WDLShadowlandsToDragonflight = WDL<versions::shadowlands>;
using WDLTheWarWithin = WDL<versions::tww>;

}  // namespace vostrel::formats::wdl

#define VOSTREL_WDL_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wdl::WDL<vostrel::formats::wdl::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wdl::layouts, VOSTREL_WDL_LAYOUTS, VOSTREL_WDL_EXTERN)
#undef VOSTREL_WDL_EXTERN
