#pragma once
// The WMO group file and its body. A group file is an MVER chunk and an MOGP
// chunk; the MOGP payload is the body: a 68-byte header, then sub-chunks. The
// body is one template over the client version with eight layouts; an era
// part a layout lacks stands as `absent<Part>`, which holds nothing and takes
// no journal slot, so the same chunk has a different slot in each layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/carried.hpp"
#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/record_vectors.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/wmo/eras.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/chunk/written_equality.hpp"
#include "formats/wmo/group_records.hpp"
#include "formats/wmo/liquid.hpp"

namespace vostrel::formats::wmo::group {

// The version-independent bases of the body and of the group file.
struct WMOGroupBodyBase {
    friend bool operator==(const WMOGroupBodyBase&, const WMOGroupBodyBase&) = default;
};
struct WMOGroupBase {
    friend bool operator==(const WMOGroupBase&, const WMOGroupBase&) = default;
};

namespace detail {

using namespace chunks;

struct GroupBodyCata {
    static constexpr ClientVersion since = batch_overrides_from;
    std::vector<RenderBatchOverride> batch_overrides;
    ChunkBlob tangents;
    std::vector<ShadowBatch> shadow_batches;
    friend bool operator==(const GroupBodyCata&, const GroupBodyCata&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(GroupBodyCata);
        return describe::make_list(VOSTREL_CHUNK(batch_overrides, "MORB", describe::none,
                                        "Triangle-strip batch overrides (MORB, Cata+); same count as\n"
                                        "MOBA."),
                          VOSTREL_CHUNK(tangents, "MOTA", describe::raw,
                                        "Tangent arrays (MOTA, Cata+); offset-based layout, kept\n"
                                        "opaque."),
                          VOSTREL_CHUNK(shadow_batches, "MOBS", describe::none, "Shadow batches (MOBS, Cata+)."));
    }
};

struct GroupBodyMop {
    static constexpr ClientVersion since = ambient_override_from;
    std::vector<CArgb> ambient_color_override;
    friend bool operator==(const GroupBodyMop&, const GroupBodyMop&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(GroupBodyMop);
        return describe::make_list(VOSTREL_CHUNK(ambient_color_override, "MDAL", describe::none,
                                        "Ambient color override (MDAL, MoP+); a single color in\n"
                                        "practice, replacing the header ambient."));
    }
};

struct GroupBodyWod {
    static constexpr ClientVersion since = terrain_cuts_from;
    std::vector<C4Plane> terrain_cut_planes;
    friend bool operator==(const GroupBodyWod&, const GroupBodyWod&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(GroupBodyWod);
        return describe::make_list(VOSTREL_CHUNK(terrain_cut_planes, "MOPL", describe::none,
                                        "Terrain-cutting planes (MOPL, WoD+); requires the\n"
                                        "can_cut_terrain flag, at most 32."));
    }
};

struct GroupBodyLegion {
    static constexpr ClientVersion since = group_lights_from;
    ChunkBlob prepass_batches;
    ChunkBlob spot_lights;
    std::vector<PointLight> point_lights;
    friend bool operator==(const GroupBodyLegion&, const GroupBodyLegion&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(GroupBodyLegion);
        return describe::make_list(VOSTREL_CHUNK(prepass_batches, "MOPB", describe::raw,
                                        "Prepass batches (MOPB, Legion+); undocumented 24-byte\n"
                                        "records, kept opaque."),
                          VOSTREL_CHUNK(spot_lights, "MOLS", describe::raw,
                                        "Spot lights (MOLS, Legion+); undocumented 56-byte records,\n"
                                        "kept opaque."),
                          VOSTREL_CHUNK(point_lights, "MOLP", describe::none, "Point lights (MOLP, Legion+)."));
    }
};

struct GroupBody81 {
    static constexpr ClientVersion since = light_sets_from;
    std::vector<LightSet> spot_light_sets;
    std::vector<LightSet> point_light_sets;
    std::vector<LightSet> point_light_anim_sets;
    std::vector<PointLightAnim> point_light_anims;
    friend bool operator==(const GroupBody81&, const GroupBody81&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(GroupBody81);
        return describe::make_list(
            VOSTREL_CHUNK(spot_light_sets, "MLSS", describe::none,
                          "Spot-light sets (MLSS, 8.1+): (first, count) ranges into MOLS\n"
                          "per doodad set."),
            VOSTREL_CHUNK(point_light_sets, "MLSP", describe::none,
                          "Point-light sets (MLSP, 8.1+): (first, count) ranges into\n"
                          "MOLP per doodad set."),
            VOSTREL_CHUNK(point_light_anim_sets, "MLSK", describe::none,
                          "Point-light animation sets (MLSK, 8.1+): (first, count)\n"
                          "ranges into MOP2."),
            VOSTREL_CHUNK(point_light_anims, "MOP2", describe::none, "Animated point lights (MOP2, 8.1+)."));
    }
};

struct GroupBody83 {
    static constexpr ClientVersion since = particulate_refs_from;
    std::vector<std::uint16_t> particulate_refs;
    friend bool operator==(const GroupBody83&, const GroupBody83&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(GroupBody83);
        return describe::make_list(VOSTREL_CHUNK(particulate_refs, "MPVR", describe::none,
                                        "Particulate volume references (MPVR, 8.3+) into the root's MPVD."));
    }
};

struct GroupBody90 {
    static constexpr ClientVersion since = large_indices_from;
    std::vector<std::uint32_t> large_indices;
    std::vector<std::uint16_t> ambient_volume_refs;
    std::vector<std::uint16_t> box_volume_refs;
    std::vector<std::uint16_t> fog_volume_refs;
    std::vector<std::uint16_t> new_light_refs;
    friend bool operator==(const GroupBody90&, const GroupBody90&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(GroupBody90);
        return describe::make_list(VOSTREL_CHUNK(large_indices, "MOVX", describe::none,
                                        "32-bit triangle vertex indices (MOVX, ~9.0+; the large-mesh\n"
                                        "MOVI replacement)."),
                          VOSTREL_CHUNK(ambient_volume_refs, "MAVR", describe::none,
                                        "Ambient volume references (MAVR, 9.0+) into the root's MAVD."),
                          VOSTREL_CHUNK(box_volume_refs, "MBVR", describe::none,
                                        "Box volume references (MBVR, 9.0+) into the root's MBVD."),
                          VOSTREL_CHUNK(fog_volume_refs, "MFVR", describe::none,
                                        "Fog volume references (MFVR, 9.0+) into the root's MFOG and\n"
                                        "MFED."),
                          VOSTREL_CHUNK(new_light_refs, "MNLR", describe::none,
                                        "New-light references (MNLR, 9.0+) into the root's MNLD."));
    }
};

struct GroupBody100 {
    static constexpr ClientVersion since = query_faces_from;
    std::vector<std::uint32_t> query_face_start;
    std::vector<Poly2> polys2;
    std::vector<std::uint32_t> query_faces;
    friend bool operator==(const GroupBody100&, const GroupBody100&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(GroupBody100);
        return describe::make_list(VOSTREL_CHUNK(query_face_start, "MOGX", describe::none,
                                        "Query face start (MOGX, 10.0+): the base subtracted from a\n"
                                        "polygon index into MOQG. A single value in practice."),
                          VOSTREL_CHUNK(polys2, "MPY2", describe::none,
                                        "Per-triangle material info v2 (MPY2, 10.0+; replaces MOPY)."),
                          VOSTREL_CHUNK(query_faces, "MOQG", describe::none,
                                        "Per-polygon ground types (MOQG, 10.0+), indexed by polygon\n"
                                        "index minus the MOGX base."));
    }
};

// The group body's era parts, listed once: its bases, its description and
// its bounds check follow from this list.
using body_parts = era_parts<GroupBodyCata, GroupBodyMop, GroupBodyWod, GroupBodyLegion, GroupBody81, GroupBody83,
                             GroupBody90, GroupBody100>;
static_assert(body_parts::bounds_are_gates(body_gates),
              "a part of the group body begins at no gate of its family");

template <ClientVersion V>
concept group_layout = is_layout(layouts, V);

template <ClientVersion V>
    requires group_layout<V>
struct WMOGroupBody : ChunkedFile<WMOGroupBody<V>>, WMOGroupBodyBase, body_parts::bases<V> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    // The order members no journal entry names are written in: the clients'
    // geometry order, then the era members in declaration order. Names of
    // chunks a layout lacks are passed over.
    static constexpr std::array<std::string_view, 35> canonical_order{
        "MOGX", "MOPY", "MPY2", "MOVI", "MOVX", "MOVT", "MONR", "MOTV", "MOBA", "MOQG", "MOLR", "MODR",
        "MOBN", "MOBR", "MOCV", "MOC2", "MLIQ", "MORI", "MORB", "MOTA", "MOBS", "MDAL", "MOPL", "MOPB",
        "MOLS", "MOLP", "MLSS", "MLSP", "MLSK", "MOP2", "MPVR", "MAVR", "MBVR", "MFVR", "MNLR"};

    SMOGroupHeader<header_layout<V>> header{};
    std::vector<SMOPoly> polys;
    std::vector<std::uint16_t> indices;
    std::vector<C3Vector> vertices;
    std::vector<C3Vector> normals;
    BoundedList<std::vector<C2Vector>, 4> texcoords;
    std::vector<SMOBatch<batch_layout<V>>> batches;
    std::vector<std::uint16_t> light_refs;
    std::vector<std::uint16_t> doodad_refs;
    std::vector<CAaBspNode> bsp_nodes;
    std::vector<std::uint16_t> bsp_face_indices;
    BoundedList<std::vector<CImVector>, 2> vertex_colors;
    std::vector<CImVector> vertex_colors2;
    MLIQData liquid;
    std::vector<std::uint16_t> trans_batch_indices;

    // Equal bodies write the same payload: the header compares with its
    // flags as a write gives them (written_flags), every other member as
    // held, and the chunks in the order a write gives them, so that a read
    // body given a list its file lacked equals the re-read of its write.
    friend constexpr bool operator==(const WMOGroupBody& a, const WMOGroupBody& b) {
        const auto same = [&](const auto& field) {
            using F = std::remove_cvref_t<decltype(field)>;
            if constexpr (std::is_same_v<F, describe::field_desc<&WMOGroupBody::header>>) {
                auto ha = a.header, hb = b.header;
                ha.flags = a.written_flags();
                ha.flags2 = a.written_flags2();
                hb.flags = b.written_flags();
                hb.flags2 = b.written_flags2();
                return ha == hb;
            } else {
                return F::get(a) == F::get(b);
            }
        };
        return describe::apply([&](const auto&... field) { return (same(field) && ...); },
                               description().field_list) &&
               same_chunks_as_written(a, b);
    }

    // The header's flags as a write gives them, so that a reader that follows
    // the flags finds every sub-chunk written: has_bsp, has_lights,
    // has_doodads, has_liquid and has_triangle_strips (for MORI) where the
    // body holds their lists, and a flag for each vertex-colour layer and
    // texture-coordinate set past those the flags announce. A flag set for a
    // list that is empty stays as held. The colour flags are counted, not
    // ranked: shipped 8.x exterior groups announce their one layer by
    // has_two_mocv alone. MORB is no sign of strips: shipped groups hold an
    // override for every batch under no strips flag.
    std::uint32_t written_flags() const noexcept {
        using F = GroupFlags;
        const auto bit = [](F f) { return static_cast<std::uint32_t>(f); };
        std::uint32_t flags = header.flags;
        const auto announce = [&](F f, bool held) {
            if (held) flags |= bit(f);
        };
        announce(F::has_bsp, !bsp_nodes.empty() || !bsp_face_indices.empty());
        announce(F::has_lights, !light_refs.empty());
        announce(F::has_doodads, !doodad_refs.empty());
        announce(F::has_liquid, !liquid.empty());
        announce(F::has_triangle_strips, !trans_batch_indices.empty());
        std::size_t colours_announced = colour_layers_announced(flags);
        for (const F f : {F::has_vertex_colors, F::has_two_mocv})
            if (colours_announced < layers_held(vertex_colors) && (flags & bit(f)) == 0) {
                flags |= bit(f);
                ++colours_announced;
            }
        const std::size_t sets = layers_held(texcoords);
        const std::size_t announced = (flags & bit(F::has_three_motv)) ? 3 : (flags & bit(F::has_two_motv)) ? 2 : 1;
        if (sets > announced) flags |= bit(sets >= 3 ? F::has_three_motv : F::has_two_motv);
        return flags;
    }
    // The vertex-colour layers `flags` announce: one for each of
    // has_vertex_colors and has_two_mocv that is set.
    static constexpr std::size_t colour_layers_announced(std::uint32_t flags) noexcept {
        return ((flags & static_cast<std::uint32_t>(GroupFlags::has_vertex_colors)) != 0 ? 1u : 0u) +
               ((flags & static_cast<std::uint32_t>(GroupFlags::has_two_mocv)) != 0 ? 1u : 0u);
    }
    // The extended flags as a write gives them: can_cut_terrain where the
    // body holds terrain-cutting planes.
    std::uint32_t written_flags2() const noexcept {
        std::uint32_t flags2 = header.flags2;
        if constexpr (body_parts::has<V, GroupBodyWod>())
            if (!this->terrain_cut_planes.empty()) flags2 |= static_cast<std::uint32_t>(GroupFlags2::can_cut_terrain);
        return flags2;
    }

    // The header goes out as held but for the flags that announce sub-chunks.
    static Result<void> after_layout(const WMOGroupBody& self, std::span<const ChunkPlacement>,
                                     std::span<std::byte> image) {
        using Header = decltype(self.header);
        patch_u32(image, offsetof(Header, flags), self.written_flags());
        patch_u32(image, offsetof(Header, flags2), self.written_flags2());
        return {};
    }

    static constexpr auto description() {
        VOSTREL_SELF(WMOGroupBody);
        auto own = describe::make_list(
            VOSTREL_FIELD(header,
                          "The group header leading the MOGP payload. A write sets the flags that announce the\n"
                          "sub-chunks it writes (has_bsp, has_lights, has_doodads, has_liquid,\n"
                          "has_triangle_strips for MORI and flags2's can_cut_terrain) where the body holds\n"
                          "their lists, and has_vertex_colors, has_two_mocv, has_two_motv or has_three_motv\n"
                          "for the colour layers and texture-coordinate sets past those the flags announce\n"
                          "(each colour flag announces one layer); a flag set for an empty list stays as held.",
                          describe::prelude),
            VOSTREL_CHUNK(polys, "MOPY", describe::none, "Per-triangle material info (MOPY)."),
            VOSTREL_CHUNK(indices, "MOVI", describe::none, "Triangle vertex indices (MOVI), three per triangle."),
            VOSTREL_CHUNK(vertices, "MOVT", describe::none, "Vertices (MOVT)."),
            VOSTREL_CHUNK(normals, "MONR", describe::none, "Normals (MONR)."),
            VOSTREL_CHUNK(texcoords, "MOTV", describe::none,
                          "Texture-coordinate sets (MOTV), up to four; the active count\n"
                          "is driven by the group flags (has_two_motv, has_three_motv).\n"
                          "Dragonflight groups ship a fourth set with no known flag\n"
                          "(983 roots' groups in the 10.2.7 fleet client \xe2\x80\x94 e.g.\n"
                          "Stormwind 8sw_portalroom01 group 2); it engages the\n"
                          "fourth slot here. Binds as a list of the filled sets,\n"
                          "by value."),
            VOSTREL_CHUNK(batches, "MOBA", describe::none, "Render batches (MOBA)."),
            VOSTREL_CHUNK(light_refs, "MOLR", describe::none, "Light references into the root's MOLT (MOLR)."),
            VOSTREL_CHUNK(doodad_refs, "MODR", describe::none, "Doodad references into the root's MODD (MODR)."),
            VOSTREL_CHUNK(bsp_nodes, "MOBN", describe::none, "Collision BSP nodes (MOBN)."),
            VOSTREL_CHUNK(bsp_face_indices, "MOBR", describe::none, "BSP face indices (MOBR)."),
            VOSTREL_CHUNK(vertex_colors, "MOCV", describe::none,
                          "Vertex-color layers (MOCV), up to two; the active count is\n"
                          "driven by the group flags (has_vertex_colors, has_two_mocv).\n"
                          "Binds as a list of the filled layers, by value."),
            VOSTREL_CHUNK(vertex_colors2, "MOC2", describe::none,
                          "Second vertex-color-like weights (MOC2), used by the parallax\n"
                          "and shader-23 materials."),
            VOSTREL_CHUNK(liquid, "MLIQ", describe::none,
                          "Liquid data (MLIQ): a vertex grid and tile-flag grid with a\n"
                          "base position and material id."),
            VOSTREL_CHUNK(trans_batch_indices, "MORI", describe::none, "Triangle-strip indices (MORI)."));
        auto all = describe::cat(body_parts::fields<V>(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>({},
                                                    "The MOGP payload for one client version: the group header and the geometry\n"
                                                    "subchunks (triangles, vertices, normals, batches, BSP, liquid, lights).")
                    .fields(f...);
            },
            all);
    }

    // Any negative slot names a preserved chunk, not only -1. Texture-coordinate
    // sets and colour layers removed after reading leave the journal, so the
    // ones still held keep their places.
    static Result<std::vector<JournalEntry>> journal_for_write(const WMOGroupBody& self) {
        VOSTREL_TRY(self.check_liquid_written());
        return journal_of_held_occurrences(self, journal_with_preserved_slots(self.journal));
    }

    // A liquid that no journal entry names is written only when it has
    // vertices. One without them that still holds tiles, dimensions or bytes
    // would be lost on the way, so it is refused instead.
    Result<void> check_liquid_written() const {
        if (!liquid.empty() || (!liquid.announced() && liquid.trailing.empty())) return {};
        constexpr std::int32_t slot = slot_of<WMOGroupBody, &WMOGroupBody::liquid>();
        static_assert(slot >= 0, "the body describes its liquid");
        for (const JournalEntry& entry : this->journal)
            if (entry.slot == slot) return {};
        VOSTREL_TRY(liquid.check_grids());
        return fail(ErrorCode::InvalidEntityState,
                    "liquid holds {} tiles and no vertices (grids {} x {} and {} x {}); a liquid without vertices "
                    "is not written",
                    liquid.tiles.size(), liquid.verts_dim.x, liquid.verts_dim.y, liquid.tiles_dim.x,
                    liquid.tiles_dim.y);
    }

    static Result<void> write_member(const WMOGroupBody& self, member_tag<&WMOGroupBody::liquid>, Bytes& out) {
        VOSTREL_TRY(self.liquid.check_grids());
        return self.liquid.write(out);
    }

    // The layers of a layered list up to its last one that holds something.
    template <class List>
    static std::size_t layers_held(const List& list) noexcept {
        std::size_t n = list.size();
        while (n > 0 && list.items[n - 1].empty()) --n;
        return n;
    }

    // The triangle vertex indices in effect: the 32-bit list replaces the
    // 16-bit one wherever a layout has it and it holds anything.
    std::uint64_t active_index_count() const noexcept {
        if constexpr (body_parts::has<V, GroupBody90>())
            if (!this->large_indices.empty()) return this->large_indices.size();
        return indices.size();
    }

    // What validate() runs: the structural checks, then the rules between the
    // lists of the body that the client relies on (formats/wmo/checks.cpp).
    void check_structure(ValidationReport& report) const;
    void check_contracts(ValidationReport& report) const;
};

// What a group keeps of the whole object it was read in: the level-of-detail
// entries the root's GFID held for it, one id per level past the base. They
// travel with the group wherever a script moves or copies it, so that a list
// left in the order read can be told from one whose entries followed their
// groups. Not part of the group's value; a group read on its own, or of an
// object without levels of detail, holds none.
using ListedLevels = Carried<std::vector<std::uint32_t>>;

// A group file: the format version and the group body.
template <ClientVersion V>
    requires group_layout<V>
struct WMOGroup : ChunkedFile<WMOGroup<V>>, WMOGroupBase, ListedLevels {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;

    std::uint32_t mver{required_mver};
    WMOGroupBody<V> body;


    // Equal as written: a group built in memory equals its own re-read.
    friend bool operator==(const WMOGroup& a, const WMOGroup& b) { return same_as_written(a, b); }

    static constexpr auto description() {
        VOSTREL_SELF(WMOGroup);
        return describe::type<vostrel_self>({}, "One WMO group file for one client version: the format version and the MOGP\n"
                                                "container holding the group's geometry (see WMOGroupBody). A group holds\n"
                                                "the 3D model data for one unit of a world map object.")
            .fields(VOSTREL_CHUNK(mver, "MVER", describe::required,
                                  "The WMO format version; 17 for every supported client."),
                    VOSTREL_CHUNK(body, "MOGP", describe::required, "The MOGP container: group header and geometry."));
    }

    // Any negative slot names a preserved chunk, not only -1, as in the body.
    static Result<std::vector<JournalEntry>> journal_for_write(const WMOGroup& self) {
        return journal_with_preserved_slots(self.journal);
    }

    // What a read of the object refuses of a group file: every write refuses it.
    static std::optional<std::string> mver_fault(const WMOGroup& self) { return version_fault(self.mver); }
    static constexpr std::array<ReadRefusal<WMOGroup>, 1> read_refusals{{
        {"mver", ErrorCode::FormatVersionMismatch, &mver_fault},
    }};
    // The read of the whole object refuses such a file, and so does a read of its bytes.
    static Result<void> check_read(const WMOGroup& self) { return check_version(self.mver, "group"); }

    // What validate() runs: the file version, then the body's checks under "body".
    void check_structure(ValidationReport& report) const;
};

}  // namespace detail

using detail::WMOGroup;
using detail::WMOGroupBody;

}  // namespace vostrel::formats::wmo::group

// The vectors of group files a whole object holds, one for each layout,
// compiled once in a unit the build writes (CMakeLists.txt).
#define VOSTREL_WMO_GROUP_VECTOR(I, M)                                                                             \
    M(vostrel::formats::wmo::group::detail::WMOGroup<vostrel::formats::wmo::group::layouts[I]>)
#define VOSTREL_WMO_GROUP_VECTOR_EXTERN(I) VOSTREL_WMO_GROUP_VECTOR(I, VOSTREL_EXTERN_VECTOR)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::group::layouts, VOSTREL_WMO_GROUP_LAYOUTS,
                        VOSTREL_WMO_GROUP_VECTOR_EXTERN)
#undef VOSTREL_WMO_GROUP_VECTOR_EXTERN

#define VOSTREL_WMO_GROUP_EXTERN(I)                                                                              \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wmo::group::WMOGroupBody<vostrel::formats::wmo::group::layouts[I]>); \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wmo::group::WMOGroup<vostrel::formats::wmo::group::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::group::layouts, VOSTREL_WMO_GROUP_LAYOUTS, VOSTREL_WMO_GROUP_EXTERN)
#undef VOSTREL_WMO_GROUP_EXTERN
