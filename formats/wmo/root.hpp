/*
 * Ties each chunk of a WMO root to a typed member, so that one description serves reading, writing
 * and comparing. The parts declare the chunks that came or went with a client version, and WMORoot
 * inherits them for its version and puts their fields before its own. On a write the held header
 * is appended first and its group, portal and doodad-set counts are then overwritten in the output
 * from the list sizes. A root with the wrong format version is refused both when read and when
 * written. The instantiations are declared extern at the end and compiled in root.cpp.
 */
#pragma once
// The WMO root file: one entity template over the client version, five
// layouts. Each layout is the same own member list behind the era parts it
// has; an era part a layout lacks stands as `absent<Part>`, which holds
// nothing and takes no journal slot. The member list of the description, era
// parts first, is what the chunk engine numbers the slots from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/string_block.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/wmo/eras.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/wmo/root_records.hpp"

namespace vostrel::formats::wmo::root {

// The version-independent base of every root layout.
struct WMORootBase {
    // Needed although there is nothing to compare: the defaulted comparison of WMORoot also
    // compares its bases, and a base without an operator== would make it deleted.
    friend bool operator==(const WMORootBase&, const WMORootBase&) = default;
};

namespace detail {

using namespace chunks;

// The object code asks holds_part for this type before it touches group_fdids. Where a layout
// lacks the part, WMO::group_ids returns nullopt instead of an empty list.
struct RootLegion {
    // With no `until` beside it, the part has a first version but no last one.
    static constexpr ClientVersion since = group_fdids_from;
    // Level by level, each level listing the groups in order, so the entry of group i at level k
    // is k * n + i for n groups. With 3 groups and 6 entries, level 1 of group 2 is entry 5.
    // WMO::note_listed_levels takes levels from the list only if its length is a larger multiple
    // of the group count. On a save, entries past the groups held stay as they are.
    std::vector<std::uint32_t> group_fdids;
    friend bool operator==(const RootLegion&, const RootLegion&) = default;
    // Static and constexpr, since WMORoot joins the lists of its parts from the types alone, with
    // no object at hand.
    static constexpr auto fields() {
        VOSTREL_SELF(RootLegion);
        return describe::make_list(VOSTREL_CHUNK(group_fdids, "GFID", describe::none,
                                        "Group file FileDataIDs (GFID, Legion+), in group order;\n"
                                        "repeated per LOD level for LOD WMOs."));
    }
};

struct Root73 {
    static constexpr ClientVersion since = uv_animations_from;
    // Entries pair with `materials` by position, so adding or removing a material calls for the
    // same edit here.
    std::vector<UVAnimation> uv_animations;
    friend bool operator==(const Root73&, const Root73&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root73);
        return describe::make_list(VOSTREL_CHUNK(uv_animations, "MOUV", describe::none,
                                        "Texture-coordinate translation animations (MOUV, 7.3+), one\n"
                                        "per material."));
    }
};

// The one part of the root that also ends. Code for any layout has to check for it before using
// either string block.
struct RootPre83 {
    static constexpr ClientVersion since = first_build;
    // The first version without the part, not the last one with it. Root83 begins at the same
    // constant, so no layout has both parts.
    static constexpr ClientVersion until = ambient_volumes_from;
    // Materials refer to a name by its byte offset here, so an edit that lengthens one name by two
    // bytes also moves the names after it by two, and their offsets must follow.
    StringBlock textures;
    StringBlock doodad_names;
    friend bool operator==(const RootPre83&, const RootPre83&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(RootPre83);
        return describe::make_list(VOSTREL_CHUNK(textures, "MOTX", describe::none,
                                        "Texture filenames (MOTX); the material texture fields index\n"
                                        "into this block. Pre-8.1 it is the primary reference; in\n"
                                        "8.1/8.2 its presence marks the fallback mode (MOMT texture\n"
                                        "fields are MOTX offsets, not FileDataIDs). Removed at 8.3,\n"
                                        "when the client dropped name-based texture loading."),
                          VOSTREL_CHUNK(doodad_names, "MODN", describe::none,
                                        "Doodad (M2) filenames (MODN); MODD entries index into this\n"
                                        "block. Pre-8.1 primary, 8.1/8.2 fallback (see textures).\n"
                                        "Removed at 8.3 alongside MOTX; MODI (doodad FileDataIDs)\n"
                                        "replaces it."));
    }
};

// Begins before RootPre83 ends, so a version from 8.1 up to 8.3 has both doodad_names and
// doodad_fdids. Having one does not mean lacking the other.
struct Root81 {
    static constexpr ClientVersion since = doodad_fdids_from;
    // A list although one id is expected: a root without a skybox id has it empty, so test for
    // that before taking the first entry.
    std::vector<std::uint32_t> skybox_fdid;
    std::vector<std::uint32_t> doodad_fdids;
    friend bool operator==(const Root81&, const Root81&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root81);
        return describe::make_list(VOSTREL_CHUNK(skybox_fdid, "MOSI", describe::none, "Skybox FileDataID (MOSI, 8.1+)."),
                          VOSTREL_CHUNK(doodad_fdids, "MODI", describe::none,
                                        "Doodad FileDataIDs (MODI, 8.1+; replaces doodad_names)."));
    }
};

struct Root83 {
    static constexpr ClientVersion since = ambient_volumes_from;
    std::vector<float> doodad_color_mults;
    ChunkBlob particulate_volumes;
    // The same 48-byte record as in ambient_volumes. Nothing in the type tells the two kinds
    // apart, only the list an entry stands in.
    std::vector<AmbientVolume> global_ambient_volumes;
    std::vector<AmbientVolume> ambient_volumes;
    std::vector<AmbientBoxVolume> ambient_box_volumes;
    // Floats compare by value and not by their bytes: a NaN multiplier makes a part unequal to its
    // own copy, while 0.0 and -0.0 count as equal.
    friend bool operator==(const Root83&, const Root83&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root83);
        return describe::make_list(VOSTREL_CHUNK(doodad_color_mults, "MDDI", describe::none,
                                        "Per-doodad color multipliers (MDDI, 8.3+), applied to the\n"
                                        "MODD color."),
                          VOSTREL_CHUNK(particulate_volumes, "MPVD", describe::raw,
                                        "Particulate volume data (MPVD, 8.3+); undocumented layout,\n"
                                        "kept opaque."),
                          VOSTREL_CHUNK(global_ambient_volumes, "MAVG", describe::none,
                                        "Global ambient volumes (MAVG, 8.3+); position and radii are\n"
                                        "zero, selected by doodad set."),
                          VOSTREL_CHUNK(ambient_volumes, "MAVD", describe::none,
                                        "Ambient volumes (MAVD, 8.3+), overriding the header ambient\n"
                                        "color inside their radius."),
                          VOSTREL_CHUNK(ambient_box_volumes, "MBVD", describe::none,
                                        "Box ambient volumes (MBVD, 8.3+); read only when MAVG/MAVD is\n"
                                        "present."));
    }
};

struct Root90 {
    static constexpr ClientVersion since = fog_extras_from;
    // Runs parallel to `fogs`, entry for entry, so both lists have to grow and shrink together.
    std::vector<FogExtra> fog_extras;
    // Runs parallel to group_infos. The group count written to the header comes from group_infos
    // alone, so a length that differs here does not show in it.
    std::vector<GroupInfo2> group_infos2;
    std::vector<NewLight> new_lights;
    ChunkBlob detail_doodads;
    friend bool operator==(const Root90&, const Root90&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root90);
        return describe::make_list(
            VOSTREL_CHUNK(fog_extras, "MFED", describe::none, "Fog extra data (MFED, 9.0+); same count as MFOG."),
            VOSTREL_CHUNK(group_infos2, "MGI2", describe::none,
                          "Group info v2 (MGI2, 9.0+); same count as MOGI, overrides LOD\n"
                          "selection."),
            VOSTREL_CHUNK(new_lights, "MNLD", describe::none,
                          "Dynamic lights (MNLD, 9.0+): torch fires, window light\n"
                          "projection and the like."),
            VOSTREL_CHUNK(detail_doodads, "MDDL", describe::raw,
                          "Detail (ground-effect) doodad layers (MDDL, 9.0+);\n"
                          "variable-length RLE layout, kept opaque."));
    }
};

struct Root91 {
    static constexpr ClientVersion since = light_extensions_from;
    // The light index in each entry is one byte wide, so an extension can only refer to the first
    // 256 lights.
    std::vector<LightExtension> light_extensions;
    friend bool operator==(const Root91&, const Root91&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root91);
        return describe::make_list(VOSTREL_CHUNK(light_extensions, "MOLV", describe::none,
                                        "Directional-gradient light extensions (MOLV, 9.1+); entries\n"
                                        "reference lights by index."));
    }
};

struct Root110 {
    static constexpr ClientVersion since = m3_materials_from;
    // Stands beside `materials` and does not replace it: both are held and written, even though a
    // client that finds this chunk ignores the other.
    ChunkBlob materials_m3;
    friend bool operator==(const Root110&, const Root110&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root110);
        return describe::make_list(VOSTREL_CHUNK(materials_m3, "MOM3", describe::raw,
                                        "M3 materials (MOM3, 11.0+); when present, MOMT is ignored. An\n"
                                        "m3SI blob, kept opaque."));
    }
};

struct Root111 {
    static constexpr ClientVersion since = portal_extras_from;
    std::vector<PortalExtra> portal_extras;
    friend bool operator==(const Root111&, const Root111&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(Root111);
        return describe::make_list(VOSTREL_CHUNK(portal_extras, "MOPE", describe::none, "Portal extra data (MOPE, 11.1+)."));
    }
};

// The root's era parts, listed once: its bases, its description and its
// bounds check follow from this list.
using root_parts = era_parts<RootLegion, Root73, RootPre83, Root81, Root83, Root90, Root91, Root110, Root111>;
// A part given a new `since` or `until` needs that version among `gates` too, otherwise the build
// stops here.
static_assert(root_parts::bounds_are_gates(gates),
              "a part of the root begins or ends at no gate of its family");

// Admits only the versions that stand for a layout. Any other version has to be mapped to its
// layout first, which keeps clients with equal files on one type.
template <ClientVersion V>
concept root_layout = is_layout(layouts, V);

// A part the layout lacks contributes no member names, so generic code must put each use of an era
// member inside `if constexpr (holds_part<...>)`, as the object's read and save do, or it will not
// compile for the older layouts.
template <ClientVersion V>
    requires root_layout<V>
struct WMORoot : ChunkedFile<WMORoot<V>>, WMORootBase, root_parts::bases<V> {
    // Chunk ids lie in the file with their letters backwards, MVER as the bytes REVM, while the
    // code spells them forwards.
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    // The clients' own order, used for members no journal entry names; MOMX
    // always comes last. Names of chunks a layout lacks are passed over.
    static constexpr std::array<std::string_view, 35> canonical_order{
        "MVER", "MOHD", "MOTX", "MOMT", "MOM3", "MOUV", "MOGN", "MOGI", "MOSB", "MOSI", "MOPV", "MOPT",
        "MOPR", "MOPE", "MOVV", "MOVB", "MOLT", "MOLV", "MODS", "MODN", "MODI", "MODD", "MFOG", "MCVP",
        "GFID", "MDDI", "MPVD", "MAVG", "MAVD", "MBVD", "MFED", "MGI2", "MNLD", "MDDL", "MOMX"};

    // Starts at the required version, so a root built in memory is not refused on write for a
    // field its caller never set.
    std::uint32_t mver{required_mver};
    // Take counts from the lists, not from here. After a read of 5 groups and the removal of one
    // entry of group_infos, n_groups still says 5 here while the written file says 4. The counts
    // of lights, doodad names and doodad definitions are written as held.
    SMOHeader header{};
    std::vector<SMOMaterial> materials;
    StringBlock group_names;
    // Its length is the number of groups the whole-object read walks through, and the position of
    // an entry is the index from which the group's file name is formed.
    std::vector<SMOGroupInfo> group_infos;
    ChunkBlob skybox_name;
    std::vector<common::C3Vector> portal_vertices;
    std::vector<SMOPortal> portals;
    std::vector<SMOPortalRef> portal_refs;
    std::vector<common::C3Vector> visible_block_vertices;
    std::vector<SMOVisibleBlock> visible_blocks;
    std::vector<SMOLight> lights;
    // Each set names a run of doodad_defs by start_index and count: 10 and 4 cover the definitions
    // 10 to 13. Inserting a definition therefore shifts the sets that start behind it.
    std::vector<SMODoodadSet> doodad_sets;
    std::vector<SMODoodadDef> doodad_defs;
    std::vector<SMOFog> fogs;
    std::vector<common::C4Plane> convex_volume_planes;
    ChunkBlob momx;

    friend bool operator==(const WMORoot&, const WMORoot&) = default;

    // The 17 chunks listed here and the 18 of the parts make up the 35 names of canonical_order. A
    // new chunk needs an entry in both places and a larger array.
    static constexpr auto description() {
        VOSTREL_SELF(WMORoot);
        auto own = describe::make_list(
            VOSTREL_CHUNK(mver, "MVER", describe::required, "The WMO format version; 17 for every supported client."),
            VOSTREL_CHUNK(header, "MOHD", describe::required, "The root header (MOHD)."),
            VOSTREL_CHUNK(materials, "MOMT", describe::none, "Materials (MOMT)."),
            VOSTREL_CHUNK(group_names, "MOGN", describe::none, "Group names (MOGN), referenced by byte offset."),
            VOSTREL_CHUNK(group_infos, "MOGI", describe::none, "Per-group info (MOGI)."),
            VOSTREL_CHUNK(skybox_name, "MOSB", describe::raw,
                          "Skybox filename (MOSB); raw bytes \xe2\x80\x94 files pad it to 4-byte\n"
                          "alignment. skybox_fdid (MOSI, 8.1+) functionally replaces\n"
                          "it, but the chunk never left the corpus: a 9.2.7 client\n"
                          "survey (2026-08-08) found MOSB in 5404 of 8148 roots \xe2\x80\x94\n"
                          "always empty, never alongside MOSI \xe2\x80\x94 so it stays on every\n"
                          "version as the no-skybox marker exporters still emit."),
            VOSTREL_CHUNK(portal_vertices, "MOPV", describe::none, "Portal vertices (MOPV)."),
            VOSTREL_CHUNK(portals, "MOPT", describe::none, "Portals (MOPT)."),
            VOSTREL_CHUNK(portal_refs, "MOPR", describe::none, "Portal references from groups (MOPR)."),
            VOSTREL_CHUNK(visible_block_vertices, "MOVV", describe::none, "Visible block vertices (MOVV)."),
            VOSTREL_CHUNK(visible_blocks, "MOVB", describe::none, "Visible blocks (MOVB)."),
            VOSTREL_CHUNK(lights, "MOLT", describe::none, "Lights (MOLT)."),
            VOSTREL_CHUNK(doodad_sets, "MODS", describe::none, "Doodad sets (MODS)."),
            VOSTREL_CHUNK(doodad_defs, "MODD", describe::none, "Doodad placements (MODD)."),
            VOSTREL_CHUNK(fogs, "MFOG", describe::none, "Fog volumes (MFOG)."),
            VOSTREL_CHUNK(convex_volume_planes, "MCVP", describe::none,
                          "Convex volume planes (MCVP); transports mostly."),
            VOSTREL_CHUNK(momx, "MOMX", describe::raw, "MOMX (11.x, undocumented purpose); preserved opaque."));
        // The order decides the slot numbers. In the vanilla layout, which has only RootPre83,
        // textures and doodad_names take the first two slots and mver the third; swapping the
        // arguments would renumber them all.
        auto all = describe::cat(root_parts::fields<V>(), own);
        // How many fields there are depends on V, so the joined list is unpacked into a parameter
        // pack to reach fields() as separate arguments.
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>({}, "A WMO root file for one client version. The root lists the object's shared\n"
                                                    "data \xe2\x80\x94 materials and textures, doodad (M2) sets and placements, portals,\n"
                                                    "lights, fog, culling volumes and the per-group table \xe2\x80\x94 while the 3D\n"
                                                    "geometry lives in the separate group files (see WMOGroup). An instance read\n"
                                                    "from a client file rewrites byte-for-byte until modified.").fields(f...);
            },
            all);
    }

    // The group, portal and doodad-set counts of a written MOHD follow the
    // lists they count; the held header keeps what was read.
    // `out` holds the payload of chunk `id` from `payload_at` to its end.
    void patch_derived_counts(std::uint32_t id, Bytes& out, std::size_t payload_at) const {
        // Chunks other than the header pass through unchanged, and so does a payload shorter than
        // the 64-byte record, which keeps the patches inside the buffer. payload_at must not lie
        // past the end of `out`, because the subtraction is unsigned and would wrap to a huge
        // length.
        if (id != chunk_code("MOHD", false) || out.size() - payload_at < sizeof(SMOHeader)) return;
        // A list of 2^32 records or more cannot be written (its chunk would
        // pass 4 GiB and the write fails), so the low 32 bits lose nothing.
        patch_u32(out, payload_at + offsetof(SMOHeader, n_groups), static_cast<std::uint32_t>(group_infos.size()));
        // Offsets count from the payload, not from the buffer: with payload_at 100 the group count
        // goes to 104, this one to 108 and the doodad-set count to 124.
        patch_u32(out, payload_at + offsetof(SMOHeader, n_portals), static_cast<std::uint32_t>(portals.size()));
        patch_u32(out, payload_at + offsetof(SMOHeader, n_doodad_sets), static_cast<std::uint32_t>(doodad_sets.size()));
    }

    // Any negative slot names a preserved chunk, not only -1.
    static Result<std::vector<JournalEntry>> journal_for_write(const WMORoot& self) {
        // Builds the list from the held journal, which stays as it is, since a write takes the
        // root as const.
        return journal_with_preserved_slots(self.journal);
    }

    // The tag type selects this overload for `header` alone. Only this member needs one, because
    // its bytes depend on other members.
    static Result<void> write_member(const WMORoot& self, member_tag<&WMORoot::header>, Bytes& out) {
        // Taken before the append, which moves the end of `out`. An index also stays valid when
        // the append reallocates the buffer, as a pointer would not.
        const std::size_t start = out.size();
        append_value(out, self.header);
        self.patch_derived_counts(chunk_code("MOHD", false), out, start);
        return {};
    }

    // What a read of the object refuses of its root: every write refuses it.
    static std::optional<std::string> mver_fault(const WMORoot& self) { return version_fault(self.mver); }
    // mver_fault gives the reason as text, or nullopt when the version is accepted. A further
    // refusal needs the array length raised with it.
    static constexpr std::array<ReadRefusal<WMORoot>, 1> read_refusals{{
        {"mver", ErrorCode::FormatVersionMismatch, &mver_fault},
    }};
    // The read of the whole object refuses such a file, and so does a read of its bytes.
    static Result<void> check_read(const WMORoot& self) { return check_version(self.mver, "root"); }

    // What validate() runs: the structural checks, then the references the
    // root holds into its own lists and string blocks (formats/wmo/checks.cpp).
    void check_structure(ValidationReport& report) const;
    void check_contracts(ValidationReport& report) const;
};

}  // namespace detail

using detail::WMORoot;

using WMORootVanillaToWod = WMORoot<versions::vanilla>;
using WMORootLegion = WMORoot<versions::legion>;
using WMORootBfa = WMORoot<versions::bfa>;
using WMORootShadowlandsToDragonflight = WMORoot<versions::shadowlands>;
using WMORootTheWarWithin = WMORoot<versions::tww>;

}  // namespace vostrel::formats::wmo::root

// Keeps each unit that includes this header from compiling the engine for all five layouts again.
// root.cpp runs over the same layouts with the instantiating macro, so a program that uses a root
// has to link that unit.
#define VOSTREL_WMO_ROOT_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::wmo::root::WMORoot<vostrel::formats::wmo::root::layouts[I]>);
// The layout count passed here is the one root.cpp passes. It has to grow with `layouts`, or a new
// layout would be neither declared here nor compiled there.
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::root::layouts, VOSTREL_WMO_ROOT_LAYOUTS, VOSTREL_WMO_ROOT_EXTERN)
#undef VOSTREL_WMO_ROOT_EXTERN
