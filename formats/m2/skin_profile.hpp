/*
 * Declares the records of a model's level-of-detail view and the wrapper that reads and writes one
 * as a .skin file. M2SkinProfile gathers the tables: batches pick submeshes, submeshes pick ranges
 * of the triangle and vertex lists, and those lists lead back to the model's own vertices. Layout
 * differences between clients are settled at compile time by mapping a client version to a layout
 * version with era_of. Skin puts a magic number in front of one profile and takes its codec from
 * M2OffsetBlock, which works from the static description() of each type.
 */
#pragma once
// Skin profiles: one level-of-detail view of a model, embedded in the 1.12.1
// and 2.4.3 bodies and the body of every external .skin file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/offset_block.hpp"

namespace vostrel::formats::m2::skin {

using common::C3Vector;

namespace detail {

// The submesh layouts: 2.4.3 appends the sort center and radius.
inline constexpr std::array<ClientVersion, 2> section_layouts{{versions::vanilla, versions::tbc}};
// The skin profile layouts: its sections change with 2.x, and its shadow
// batches are stored from 4.x on.
inline constexpr std::array<ClientVersion, 3> profile_layouts{{versions::vanilla, versions::tbc, versions::cata}};
// The preprocessor cannot take the size of profile_layouts, so the count is repeated here as a
// literal. A layout added to the array needs this number raised with it.
#define VOSTREL_M2_PROFILE_LAYOUTS 3  // checked where the instances are listed

// Only the two versions in section_layouts satisfy the constraint. Code holding another client
// version must map it with era_of first, as M2SkinProfile does for its Section alias; naming the
// template with an unmapped version does not compile.
template <ClientVersion V>
    requires(is_layout(section_layouts, V))
struct M2SkinSection {
    static constexpr bool sorted = V >= packed_records_from;

    std::uint16_t skin_section_id{0};
    std::uint16_t level{0};
    std::uint16_t vertex_start{0};
    std::uint16_t vertex_count{0};
    // Holds only the low 16 bits of the start. With level 1, index_start 100 and index_count 30,
    // the submesh covers entries 65636 to 65665 of the profile's triangle list. Code that moves a
    // submesh past a multiple of 65536 has to update level as well.
    std::uint16_t index_start{0};
    std::uint16_t index_count{0};
    std::uint16_t bone_count{0};
    std::uint16_t bone_combo_index{0};
    std::uint16_t bone_influences{0};
    std::uint16_t center_bone_index{0};
    C3Vector center_position{};
    // Both sort members keep their names in the vanilla layout, so the one field list in
    // description() compiles for either layout. The attribute lets a member of empty type take up
    // no room in the struct.
    [[no_unique_address]] era_member<sorted, C3Vector> sort_center_position{};
    [[no_unique_address]] era_member<sorted, float> sort_radius{};
    friend bool operator==(const M2SkinSection&, const M2SkinSection&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2SkinSection);
        return describe::type<vostrel_self>({}, sorted ? "A skin submesh (TBC+): adds the sort center and radius."
                                                       : "A skin submesh, vanilla layout (no sort data yet).")
            .fields(
                VOSTREL_FIELD(skin_section_id, "Mesh part (geoset) id."),
                VOSTREL_FIELD(
                    level,
                    "Extends the 16-bit index_start by (level << 16) \xe2\x80\x94"
                    " index lists outgrow 64k first; vertex_start stays plain (verified on level=1 client files)."),
                VOSTREL_FIELD(vertex_start, "First local vertex."), VOSTREL_FIELD(vertex_count, "Local vertex count."),
                VOSTREL_FIELD(index_start, "First triangle index."),
                VOSTREL_FIELD(index_count, "Triangle index count."),
                VOSTREL_FIELD(bone_count, "Bone-lookup entries used."),
                VOSTREL_FIELD(bone_combo_index, "First bone-lookup entry."),
                VOSTREL_FIELD(bone_influences, "Highest bones-per-vertex in the submesh."),
                VOSTREL_FIELD(center_bone_index,
                              "The bone nearest the submesh center; the format documentation describes it no further."),
                VOSTREL_FIELD(center_position, "Average vertex position."),
                VOSTREL_FIELD(sort_center_position, "Center of the submesh bounding box."),
                VOSTREL_FIELD(sort_radius, "Distance of the farthest vertex from it."));
    }
};

}  // namespace detail

// Two single bytes and eleven 16-bit fields make 24 bytes, with no padding between them. The same
// record serves all profile layouts.
struct M2Batch {
    std::uint8_t flags{0};
    std::int8_t priority_plane{0};
    std::uint16_t shader_id{0};
    // A position in the profile's submeshes, not a skin_section_id. Reordering or removing
    // submeshes means renumbering this field in the batches.
    std::uint16_t skin_section_index{0};
    std::uint16_t geoset_index{0};
    // The field is unsigned, so the -1 that means no color is held as 65535. Compare with 0xFFFF;
    // a test for a negative value never succeeds.
    std::uint16_t color_index{0};
    std::uint16_t material_index{0};
    std::uint16_t material_layer{0};
    std::uint16_t texture_count{0};
    // The first of texture_count neighbouring entries: with a value of 5 and a count of 2, the
    // batch uses texture lookup entries 5 and 6.
    std::uint16_t texture_combo_index{0};
    std::uint16_t texture_coord_combo_index{0};
    std::uint16_t texture_weight_combo_index{0};
    std::uint16_t texture_transform_combo_index{0};
    friend bool operator==(const M2Batch&, const M2Batch&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Batch);
        return describe::type<vostrel_self>("M2Batch",
                                            "An M2 skin render batch (texture unit): submesh + material + the lookup "
                                            "bases the shaders consume.")
            .fields(VOSTREL_FIELD(flags, "0x10 static texture, 0x40 transparency quirk, ..."),
                    VOSTREL_FIELD(priority_plane, "Draw-order priority plane."),
                    VOSTREL_FIELD(shader_id, "Pre-Cata: 0 on disk, computed at runtime."),
                    VOSTREL_FIELD(skin_section_index, "The submesh this batch renders."),
                    VOSTREL_FIELD(geoset_index, "BfA+: renamed flags2 (0x2 projected, 0x8 EDGF)."),
                    VOSTREL_FIELD(color_index, "Into the model colors, -1 if none."),
                    VOSTREL_FIELD(material_index, "Into the model materials."),
                    VOSTREL_FIELD(material_layer, "Capped at 7."),
                    VOSTREL_FIELD(texture_count, "1..4 consecutive lookup entries."),
                    VOSTREL_FIELD(texture_combo_index, "Into the texture lookup."),
                    VOSTREL_FIELD(texture_coord_combo_index, "Into the texture-mapping lookup."),
                    VOSTREL_FIELD(texture_weight_combo_index, "Into the transparency lookup."),
                    VOSTREL_FIELD(texture_transform_combo_index, "Into the UV-animation lookup."));
    }
};

struct M2ShadowBatch {
    std::uint8_t flags{0};
    std::uint8_t flags2{0};
    std::uint16_t unknown1{0};
    std::uint16_t submesh_id{0};
    // Unlike texture_combo_index in M2Batch, this is the result of the lookup, so passing it
    // through the texture lookup again would select the wrong texture.
    std::uint16_t texture_id{0};
    std::uint16_t color_id{0};
    std::uint16_t transparency_id{0};
    friend bool operator==(const M2ShadowBatch&, const M2ShadowBatch&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2ShadowBatch);
        return describe::type<vostrel_self>(
                   "M2ShadowBatch",
                   "An M2 skin shadow batch (Cata+); the client can also generate these from the render batches.")
            .fields(VOSTREL_FIELD(flags, "If auto-generated: the source render batch's flags."),
                    VOSTREL_FIELD(flags2, "If auto-generated: bits derived from the material's flags and blend mode."),
                    VOSTREL_FIELD(unknown1, "Unknown."), VOSTREL_FIELD(submesh_id, "The submesh shadowed."),
                    VOSTREL_FIELD(texture_id, "Already looked up."), VOSTREL_FIELD(color_id, "Into the model colors."),
                    VOSTREL_FIELD(transparency_id, "Already looked up."));
    }
};

namespace detail {

// The 1.12.1 and 2.4.3 layouts keep `shadow_batches` in memory only.
template <ClientVersion V>
struct M2SkinProfile {
    using Section = M2SkinSection<era_of(section_layouts, V)>;

    std::vector<std::uint16_t> vertices;
    // Entries are positions in vertices, so a triangle corner reaches the model in two steps. If
    // indices[0] is 2 and vertices is {10, 11, 40}, the first corner is model vertex 40.
    std::vector<std::uint16_t> indices;
    std::vector<std::array<std::uint8_t, 4>> bones;
    std::vector<Section> submeshes;
    std::vector<M2Batch> batches;
    std::uint32_t bone_count_max{0};
    std::vector<M2ShadowBatch> shadow_batches;
    // The submesh ranges inside the profile and the submesh of every batch;
    // defined with the model checks.
    void check_contracts(ValidationReport& report) const;
    // shadow_batches takes part in the comparison in each layout, including those that keep it off
    // the file image. There, a profile holding shadow batches differs from the one read back after
    // a save.
    friend bool operator==(const M2SkinProfile&, const M2SkinProfile&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2SkinProfile);
        return describe::type<vostrel_self>({},
                                            "One LOD view: local vertex/bone lookups into the model, submeshes and "
                                            "render batches; embedded in the model pre-WotLK, an own .skin file "
                                            "after.")
            .fields(VOSTREL_FIELD(vertices, "Local -> global vertex lookup.", describe::no_default),
                    VOSTREL_FIELD(indices, "Triangle list into the local vertices.", describe::no_default),
                    VOSTREL_FIELD(bones, "Per-vertex 4-bone indices.", describe::no_default),
                    VOSTREL_FIELD(submeshes, "The submeshes (skin sections).", describe::no_default),
                    VOSTREL_FIELD(batches, "The render batches (texture units).", describe::no_default),
                    VOSTREL_FIELD(bone_count_max, "Max bones per draw call (21/53/64/256).", describe::no_default),
                    VOSTREL_FIELD(shadow_batches, "Shadow batches (Cata+).",
                                  describe::no_default | (V < shadow_batches_from ? describe::off_image : describe::none)));
    }
};

}  // namespace detail

template <ClientVersion V>
using M2SkinProfile = detail::M2SkinProfile<V>;

// Stored low byte first, the value gives the bytes 53 4B 49 4E, which are the letters in file
// order.
inline constexpr std::uint32_t skin_magic = 0x4E494B53;  // "SKIN"

// An external .skin file: its magic and one profile (2.4.3 layout for the
// 3.3.5 client, 4.3.4 layout from then on).
// The version-independent base of every skin.
struct SkinBase {
    friend bool operator==(const SkinBase&, const SkinBase&) = default;
};

template <ClientVersion V>
struct Skin : M2OffsetBlock<Skin<V>>, SkinBase {
    std::uint32_t magic{skin_magic};
    // The client version is mapped to a profile layout here, so several clients share one profile
    // type. Skin for 3.3.5 holds the 2.4.3 profile, whose shadow batches are not stored.
    M2SkinProfile<era_of(detail::profile_layouts, V)> profile{};
    // What a read of a .skin file refuses, a file of another kind: the
    // structure check reports it and every write refuses it.
    static std::optional<std::string> magic_fault(const Skin& self) { return skin_magic_fault(self.magic, "skin"); }
    // Each row pairs a field name and an error code with a function that returns the fault text,
    // or no value when there is nothing to refuse.
    static constexpr std::array<ReadRefusal<Skin>, 1> read_refusals{{
        {"magic", ErrorCode::FormatVersionMismatch, &magic_fault},
    }};
    // What validate() runs: the profile's checks, under "profile".
    void check_structure(ValidationReport& report) const;
    void check_contracts(ValidationReport& report) const;
    // Written out so that only the magic and the profile decide equality; the base classes are
    // left out.
    friend bool operator==(const Skin& a, const Skin& b) { return a.magic == b.magic && a.profile == b.profile; }
    static constexpr auto description() {
        VOSTREL_SELF(Skin);
        return describe::type<vostrel_self>({},
                                            "One external LOD view (.skin file, WotLK+): the 'SKIN' magic plus the\n"
                                            "profile tables (local lookups, submeshes, render batches). See "
                                            "https://wowdev.wiki/M2/.skin.")
            .fields(VOSTREL_FIELD(magic, {}, describe::hidden),
                    VOSTREL_FIELD(profile, "The LOD view's tables (local lookups, submeshes, batches)."));
    }
};

}  // namespace vostrel::formats::m2::skin

namespace vostrel::formats::m2 {
// The extern declaration stops including files from instantiating the codec themselves, so each
// layout needs one matching explicit instantiation in a source file, or linking fails.
#define VOSTREL_M2_SKIN_EXTERN(I) extern template class M2OffsetBlock<skin::Skin<skin::layouts[I]>>;
VOSTREL_FOR_EACH_LAYOUT(skin::layouts, VOSTREL_M2_SKIN_LAYOUTS, VOSTREL_M2_SKIN_EXTERN)
#undef VOSTREL_M2_SKIN_EXTERN
}  // namespace vostrel::formats::m2
