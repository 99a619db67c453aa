/*
 * Defines the fixed-size records and flag bits of a world-object group, together with the field
 * lists and texts that generic code reads from them. Records hold flag words as plain integers,
 * and the enums only name bits in them. Where a layout depends on the client version, `era_member`
 * keeps or drops a member while its name stays usable, so one struct and one `description()` serve
 * both layouts. The list macros after the records feed vector instantiation: they expand here with
 * `VOSTREL_EXTERN_VECTOR` and in group_record_vectors.cpp with `VOSTREL_DEFINE_VECTOR`. Enums
 * cannot hold a `description()`, so specialisations of `describe::external` supply theirs.
 */
#pragma once
// The records of the WMO group body. Each is the exact byte image of its file
// record, so list payloads are copied in and out in one block and nothing is
// converted; unnamed stretches are held as `unk_*` arrays so that they survive
// a rewrite. The header and the render batch have two layouts each; every
// other record serves all group layouts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/record_vectors.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/wmo/eras.hpp"

namespace vostrel::formats::wmo::group::chunks {

using common::C2Vector;
using common::C3Vector;
using common::C4Plane;
using common::CAaBox;
using common::CArgb;
using common::CImVector;

// Bits of SMOGroupHeader::flags and of the root's per-group flags; other bits are kept as stored.
enum class GroupFlags : std::uint32_t {
    // The values are single bits with gaps between them, for example 0x10, 0x20 and 0x4000. A
    // header with flags 0x2005 has `interior`, `has_vertex_colors` and `has_bsp` set. The enum is
    // scoped and does not convert implicitly to the `std::uint32_t` that stores it. Change one bit
    // at a time in the stored word: rebuilding the word from the named bits alone would lose the
    // unnamed ones.
    has_bsp = 0x1,
    has_light_map = 0x2,
    has_vertex_colors = 0x4,
    exterior = 0x8,
    exterior_lit = 0x40,
    unreachable = 0x80,
    show_exterior_sky = 0x100,
    has_lights = 0x200,
    // The meaning of this bit depends on the age of the file, and the enum carries no version, so
    // code that tests it has to know the client version as well.
    lod = 0x400,
    has_doodads = 0x800,
    has_liquid = 0x1000,
    interior = 0x2000,
    query_mount_allowed = 0x8000,
    always_draw = 0x10000,
    has_triangle_strips = 0x20000,
    show_skybox = 0x40000,
    ocean = 0x80000,
    mount_allowed = 0x200000,
    has_two_mocv = 0x1000000,
    has_two_motv = 0x2000000,
    antiportal = 0x4000000,
    exterior_cull = 0x20000000,
    has_three_motv = 0x40000000,
};

// Bits of SMOGroupHeader::flags2 and of the root's second group table; other bits are kept as stored.
enum class GroupFlags2 : std::uint32_t {
    // These bits are numbered separately from GroupFlags: 0x40 here is a split-group parent, while
    // in the first flag word it is `exterior_lit`. Both words are plain `std::uint32_t`, so the
    // compiler does not notice a test against the wrong one.
    can_cut_terrain = 0x1,
    is_split_group_parent = 0x40,
    is_split_group_child = 0x80,
    attachment_mesh = 0x100,
};

// Bits of SMOPoly::flags and of the low byte of Poly2::flags.
enum class PolyFlags : std::uint8_t {
    // The eight enumerators fill the whole byte. The extra 0x100 bit of `Poly2::flags` does not
    // fit the underlying type and has no enumerator: narrowing 0x0120 to this type leaves 0x20,
    // `render`, and drops the ninth bit. Test that bit on the 16-bit value.
    transition = 0x1,
    no_cam_collide = 0x2,
    detail = 0x4,
    collision = 0x8,
    hint = 0x10,
    render = 0x20,
    cull_objects = 0x40,
    collide_hit = 0x80,
};

// The base of both header layouts.
struct WMOGroupHeaderBase {
    // With no members to compare this always yields true, but it has to exist: the defaulted
    // comparison of a derived header compares the base subobject first and would be deleted
    // without it. A data member added here would shift the fields of both layouts away from their
    // file offsets.
    friend bool operator==(const WMOGroupHeaderBase&, const WMOGroupHeaderBase&) = default;
};

// The base of both batch layouts.
struct WMOBatchBase {
    // Needed by the defaulted comparison of `SMOBatch` in the same way as the header base's, and
    // likewise has to stay empty so that the batch keeps its file layout.
    friend bool operator==(const WMOBatchBase&, const WMOBatchBase&) = default;
};

namespace detail {

// The MOGP group header. Its last four bytes are unused up to 9.1.5 and
// hold the split-group links from 9.2 on.
template <ClientVersion V>
    requires(header_layout<V> == V)
struct SMOGroupHeader : WMOGroupHeaderBase {
    // The `requires` clause admits only a version that `header_layout` maps to itself, so versions
    // sharing a layout share one instantiation instead of making distinct types with equal bytes.
    // Comparing that one version with the threshold therefore decides for the whole layout.
    static constexpr bool split_groups = V >= split_groups_from;

    // This and the next field are byte positions inside the name block, not ordinals. If the names
    // in MOGN are moved or resized, both have to be recomputed.
    std::uint32_t group_name{0};
    std::uint32_t descriptive_group_name{0};
    std::uint32_t flags{0};
    CAaBox bounding_box{};
    // Start and count form a half-open run: start 12 with count 3 covers MOPR entries 12, 13 and
    // 14, and a count of 0 is an empty run whatever the start. Both are 16 bits wide, which limits
    // how far into MOPR a group can point.
    std::uint16_t portal_start{0};
    std::uint16_t portal_count{0};
    std::uint16_t trans_batch_count{0};
    std::uint16_t int_batch_count{0};
    std::uint16_t ext_batch_count{0};
    std::uint16_t batch_type_d{0};
    std::array<std::uint8_t, 4> fog_ids{};
    std::uint32_t group_liquid{0};
    std::uint32_t unique_id{0};
    std::uint32_t flags2{0};
    // The links come before `unused`, which takes their bytes before 9.2: two
    // absent members of one type would otherwise trail the record and widen it.
    using SplitLink = era_member<split_groups, std::int16_t>;
    // The links default to -1 because 0 is itself a possible group index. In a default-constructed
    // 9.2+ header the last four bytes are therefore all 0xFF, whereas the older layout has zeros
    // there. `era_value` lets the same initialiser compile when the member is absent.
    [[no_unique_address]] SplitLink parent_or_first_child_split_group_index = era_value<SplitLink>(-1);
    [[no_unique_address]] SplitLink next_split_child_group_index = era_value<SplitLink>(-1);
    // The condition is the opposite of the one for the links, so a layout has either two 16-bit
    // links or this one 32-bit word. Both take four bytes, which keeps the header the same size in
    // both layouts.
    [[no_unique_address]] era_member<!split_groups, std::uint32_t> unused{};
    friend bool operator==(const SMOGroupHeader&, const SMOGroupHeader&) = default;
    // The list names the fields of both layouts, which compiles because an absent `era_member` is
    // still a declared member. The first argument is left as `{}` here and in `SMOBatch`, while
    // the records that are not templates pass their name. `unused` is listed before the links
    // although it is declared after them, so do not derive offsets from the order of this list.
    static constexpr auto description() {
        VOSTREL_SELF(SMOGroupHeader);
        return describe::type<vostrel_self>(
                   {}, split_groups ? "The MOGP group header: names, flags, bounds, portal and batch ranges, fog, "
                                      "liquid and split-group links (9.2+)."
                                    : "The MOGP group header: names, flags, bounds, portal and batch ranges, fog and "
                                      "liquid.")
            .fields(VOSTREL_FIELD(group_name, "Byte offset of the group name in MOGN."),
                    VOSTREL_FIELD(descriptive_group_name, "Byte offset of the descriptive name in MOGN."),
                    VOSTREL_FIELD(flags, "Group flags; GroupFlags bits."),
                    VOSTREL_FIELD(bounding_box, "Group bounding box."),
                    VOSTREL_FIELD(portal_start, "First portal reference in MOPR."),
                    VOSTREL_FIELD(portal_count, "Portal reference count."),
                    VOSTREL_FIELD(trans_batch_count, "Transition batch count (MOBA prefix)."),
                    VOSTREL_FIELD(int_batch_count, "Interior batch count."),
                    VOSTREL_FIELD(ext_batch_count, "Exterior batch count."),
                    VOSTREL_FIELD(batch_type_d, "The fourth batch-count slot; unused by clients."),
                    VOSTREL_FIELD(fog_ids, "Fog indices into MFOG."),
                    VOSTREL_FIELD(group_liquid,
                                  "Group liquid type; interpretation depends on the root use_liquid_type_dbc_id flag."),
                    VOSTREL_FIELD(unique_id, "Foreign key into WMOAreaTable (m_WMOGroupID)."),
                    VOSTREL_FIELD(flags2, "Extended flags (Cataclysm+); GroupFlags2 bits."),
                    VOSTREL_FIELD(unused, "Unused up to 9.1.5 (becomes the split-group indices in 9.2+)."),
                    VOSTREL_FIELD(parent_or_first_child_split_group_index,
                                  "Parent split group, or the first child (9.2+ split groups)."),
                    VOSTREL_FIELD(next_split_child_group_index, "Next sibling in the split-group chain."));
    }
};

// A MOBA render batch. From 7.0.1 on its first twelve bytes hold a 16-bit
// material id where the culling box was.
template <ClientVersion V>
    requires(batch_layout<V> == V)
struct SMOBatch : WMOBatchBase {
    // The two forms of the first twelve bytes match in size: two corners of three 16-bit values
    // are 6 + 6 bytes, and the unnamed stretch plus the wide id are 10 + 2. `start_index` is thus
    // at offset 12 in both layouts and the batch is 24 bytes long. A change to one form must keep
    // that sum.
    static constexpr bool large_material = V >= large_material_from;

    // The members that may be absent come first, so in either layout real fields follow and cover
    // the addresses of the absent ones. At the end of the struct, two absent members of one type
    // could make it larger than the file record.
    [[no_unique_address]] era_member<!large_material, std::array<std::int16_t, 3>> box_min{};
    [[no_unique_address]] era_member<!large_material, std::array<std::int16_t, 3>> box_max{};
    [[no_unique_address]] era_member<large_material, std::array<std::uint8_t, 10>> unk_0{};
    [[no_unique_address]] era_member<large_material, std::uint16_t> material_id_large{};
    // With `start_index` 300 and `count` 36 the batch uses MOVI entries 300 to 335, which is 12
    // triangles. The start is 32 bits wide but the count only 16, so one batch holds at most 65535
    // indices.
    std::uint32_t start_index{0};
    std::uint16_t count{0};
    // The vertex range includes both ends: `min_index` 40 with `max_index` 63 spans 24 vertices,
    // not 23. Vertices added to or removed from the batch's faces can move either end, so
    // recompute both along with the indices.
    std::uint16_t min_index{0};
    std::uint16_t max_index{0};
    std::uint8_t flags{0};
    // In the newer layout this byte is only one of two places for the material. With flags 0x2 and
    // `material_id_large` 300 the batch uses material 300, which a byte cannot hold; without that
    // bit this byte decides. Changing a material means updating the bit and the matching id
    // together.
    std::uint8_t material_id{0};
    friend bool operator==(const SMOBatch&, const SMOBatch&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOBatch);
        return describe::type<vostrel_self>(
                   {}, large_material ? "One MOBA render batch: an index range sharing one material (Legion+ "
                                        "layout with the 16-bit material id)."
                                      : "One MOBA render batch: an index range sharing one material, with its "
                                        "low-resolution culling box.")
            .fields(VOSTREL_FIELD(box_min, "Culling box minimum corner (rounded vertex bounds)."),
                    VOSTREL_FIELD(box_max, "Culling box maximum corner."), VOSTREL_FIELD(unk_0, {}, describe::hidden),
                    VOSTREL_FIELD(material_id_large, "16-bit material id; used when flags has 0x2."),
                    VOSTREL_FIELD(start_index, "First face index in MOVI."),
                    VOSTREL_FIELD(count, "Number of MOVI indices."),
                    VOSTREL_FIELD(min_index, "First vertex used in MOVT."),
                    VOSTREL_FIELD(max_index, "Last vertex used, inclusive."),
                    VOSTREL_FIELD(flags, large_material ? "Batch flags; 0x2: use material_id_large." : "Batch flags."),
                    VOSTREL_FIELD(material_id,
                                  large_material ? "Index into MOMT (when it fits 8 bits)." : "Index into MOMT."));
    }
};

}  // namespace detail

using detail::SMOBatch;
using detail::SMOGroupHeader;

// The record is two bytes, so a payload of 8 bytes describes 4 triangles. As 0xFF marks faces
// without a render material, the ids left for real materials are 0 to 254.
struct SMOPoly {
    std::uint8_t flags{0};
    std::uint8_t material_id{0};
    friend bool operator==(const SMOPoly&, const SMOPoly&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOPoly);
        return describe::type<vostrel_self>("SMOPoly", "Per-triangle material info (MOPY).")
            .fields(VOSTREL_FIELD(flags, "Triangle flags; PolyFlags bits."),
                    VOSTREL_FIELD(material_id, "Index into MOMT; 0xFF for collision-only faces."));
    }
};

// Holds the same two fields as `SMOPoly` in the same order but at twice the width. A payload of 8
// bytes is 2 triangles here and 4 there, so converting between them goes field by field and cannot
// be a block copy.
struct Poly2 {
    std::uint16_t flags{0};
    std::uint16_t material_id{0};
    friend bool operator==(const Poly2&, const Poly2&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(Poly2);
        return describe::type<vostrel_self>("Poly2",
                                            "Per-triangle material info v2 (MPY2, 10.0+): the MOPY replacement with\n"
                                            "16-bit fields for multiple-material support.")
            .fields(VOSTREL_FIELD(flags, "Triangle flags; PolyFlags bits, plus 0x100 for MOQG ground-type queries."),
                    VOSTREL_FIELD(material_id, "Index into MOMT."));
    }
};

// Entries carry no batch number and pair with MOBA by position: entry 5 overrides batch 5.
// Inserting, removing or reordering batches needs the same change in this list.
struct RenderBatchOverride {
    std::uint32_t start_index{0};
    std::uint16_t index_count{0};
    // Declared so that the last two of the eight bytes are a real field. As implicit tail padding
    // they would take the same room, but the defaulted comparison would skip them and their value
    // would not be reliably kept.
    std::uint16_t padding{0};
    friend bool operator==(const RenderBatchOverride&, const RenderBatchOverride&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(RenderBatchOverride);
        return describe::type<vostrel_self>("RenderBatchOverride",
                                            "One MORB entry (Cata+): a triangle-strip override of the matching MOBA\n"
                                            "batch's start and count. Same count as MOBA; ignored unless the client\n"
                                            "renders strips.")
            .fields(VOSTREL_FIELD(start_index, "Replacement first-index into the MORI strips."),
                    VOSTREL_FIELD(index_count, "Replacement index count."),
                    VOSTREL_FIELD(padding, "Alignment padding; zero in client files."));
    }
};

// The fields add up to 24 bytes, with `start` at offset 12 and the flags at 22, the positions that
// `SMOBatch` has in its newer layout. The four bytes at offset 18, where the render batch holds
// its vertex range, are left unnamed. The struct has no version parameter, so the wide material id
// is always present.
struct ShadowBatch {
    std::array<std::uint8_t, 10> unk_0{};
    std::uint16_t material_id_large{0};
    // Both values are stored as index positions and not as faces: start 300 with count 36 means 12
    // faces from face 100. Keep them multiples of 3, or the division rounds the range. Unlike
    // those of the render batch they are signed, so a count above 32767 does not fit.
    std::int32_t start{0};
    std::int16_t count{0};
    std::array<std::uint8_t, 4> unk_18{};
    std::uint8_t flags{0};
    std::uint8_t material_id{0};
    friend bool operator==(const ShadowBatch&, const ShadowBatch&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(ShadowBatch);
        return describe::type<vostrel_self>(
                   "ShadowBatch", "One MOBS shadow batch (Cata+): the shadow-pass counterpart of a MOBA render batch.")
            .fields(VOSTREL_FIELD(unk_0, {}, describe::hidden),
                    VOSTREL_FIELD(material_id_large, "16-bit material id; used when flags has 0x2."),
                    VOSTREL_FIELD(start, "Start value; divided by 3 on use (a face index)."),
                    VOSTREL_FIELD(count, "Count value; divided by 3 on use (a face count)."),
                    VOSTREL_FIELD(unk_18, {}, describe::hidden),
                    VOSTREL_FIELD(flags, "Batch flags; 0x2: use material_id_large."),
                    VOSTREL_FIELD(material_id, "Index into MOMT (when it fits 8 bits)."));
    }
};

// A 16-byte node that refers to its children by index into the node list, so moving nodes means
// renumbering the child fields. Leaves reach their faces in two steps: `face_start` 10 with
// `n_faces` 3 selects MOBR entries 10, 11 and 12, and those entries hold the face numbers.
struct CAaBspNode {
    std::uint16_t flags{0};
    // -1 stands for no child because 0 is a valid node index; zeroed fields would make a new node
    // point at the first node. The 16-bit signed type limits child indices to 32767.
    std::int16_t neg_child{-1};
    std::int16_t pos_child{-1};
    std::uint16_t n_faces{0};
    std::uint32_t face_start{0};
    float plane_dist{0};
    // Compares values and not bytes: a `plane_dist` of NaN makes a node unequal to its own copy,
    // while 0.0 and -0.0 count as equal. The same holds for the float fields of the light records,
    // so equality is not proof of identical bytes.
    friend bool operator==(const CAaBspNode&, const CAaBspNode&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CAaBspNode);
        return describe::type<vostrel_self>(
                   "CAaBspNode",
                   "One MOBN BSP node for collision: a split plane or a leaf referencing faces through MOBR.")
            .fields(VOSTREL_FIELD(flags, "0-2: split axis, 0x4: leaf."),
                    VOSTREL_FIELD(neg_child, "Negative-side child node, -1 for none."),
                    VOSTREL_FIELD(pos_child, "Positive-side child node, -1 for none."),
                    VOSTREL_FIELD(n_faces, "Face count in MOBR (leaves)."),
                    VOSTREL_FIELD(face_start, "First face index in MOBR."),
                    VOSTREL_FIELD(plane_dist, "Split plane distance from the model origin."));
    }
};

// The fields take 44 bytes. The unknown ones keep their own types and places, since removing or
// reordering one would shift the fields after it and break the block copy.
struct PointLight {
    std::uint32_t unknown_1{0};
    CImVector color{};
    C3Vector position{};
    float intensity{0};
    float atten_start{0};
    float atten_end{0};
    float unknown_2{0};
    std::uint32_t unknown_3{0};
    std::uint32_t unknown_4{0};
    friend bool operator==(const PointLight&, const PointLight&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(PointLight);
        return describe::type<vostrel_self>("PointLight", "One MOLP point light (Legion+).")
            .fields(VOSTREL_FIELD(unknown_1, "Unknown; preserved for round-trip."),
                    VOSTREL_FIELD(color, "Light color."), VOSTREL_FIELD(position, "Position of the light."),
                    VOSTREL_FIELD(intensity, "Intensity."), VOSTREL_FIELD(atten_start, "Attenuation start distance."),
                    VOSTREL_FIELD(atten_end, "Attenuation end distance."),
                    VOSTREL_FIELD(unknown_2, "Unknown; only zeros observed."),
                    VOSTREL_FIELD(unknown_3, "Unknown; preserved for round-trip."),
                    VOSTREL_FIELD(unknown_4, "Unknown; possibly a color."));
    }
};

// This is not an extension of `PointLight`, although the two share several fields. Here
// `intensity` follows the two attenuation distances, and there it precedes them, so data is
// carried across by field name and never by copying a common prefix.
struct PointLightAnim {
    std::uint32_t light_index{0};
    CImVector color{};
    C3Vector position{};
    float atten_start{0};
    float atten_end{0};
    float intensity{0};
    C3Vector rotation{};
    float flicker_intensity{0};
    float flicker_speed{0};
    // Kept as a plain integer and not as an enum, so a value other than the four listed in the
    // description is still stored as it was read.
    std::int32_t flicker_mode{0};
    // The number in the name is the byte offset. The fields before it add up to 4 + 4 + 12 + 12 +
    // 12 + 12 = 56, and after these 16 bytes and the texture id the next unnamed stretch starts at
    // 76. The record ends at 96, which gives a quick check after an edit.
    std::array<std::uint8_t, 16> unk_56{};
    std::uint32_t light_texture_fdid{0};
    std::array<std::uint8_t, 20> unk_76{};
    friend bool operator==(const PointLightAnim&, const PointLightAnim&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(PointLightAnim);
        return describe::type<vostrel_self>(
                   "PointLightAnim",
                   "One MOP2 entry (8.1+): an animated point light with flicker and light-cookie texture data.")
            .fields(VOSTREL_FIELD(light_index, "Index of the light this animation belongs to."),
                    VOSTREL_FIELD(color, "Light color."), VOSTREL_FIELD(position, "Position of the light."),
                    VOSTREL_FIELD(atten_start, "Attenuation start distance."),
                    VOSTREL_FIELD(atten_end, "Attenuation end distance."), VOSTREL_FIELD(intensity, "Intensity."),
                    VOSTREL_FIELD(rotation, "Euler rotation in radians."),
                    VOSTREL_FIELD(flicker_intensity, "Flickering intensity."),
                    VOSTREL_FIELD(flicker_speed, "Flickering speed."),
                    VOSTREL_FIELD(flicker_mode, "0 = off, 1 = sine curve, 2 = noise curve, 3 = noise step."),
                    VOSTREL_FIELD(unk_56, {}, describe::hidden),
                    VOSTREL_FIELD(light_texture_fdid, "FileDataID of the light cookie texture."),
                    VOSTREL_FIELD(unk_76, {}, describe::hidden));
    }
};

// The range counts records and not bytes: offset 4 with count 3 covers lights 4, 5 and 6, and
// count 0 is an empty set. The record does not say which list it refers to; that follows from the
// chunk it was read from. Offset plus count can exceed 32 bits, so a bounds check needs a wider
// sum.
struct LightSet {
    std::uint32_t offset{0};
    std::uint32_t count{0};
    friend bool operator==(const LightSet&, const LightSet&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LightSet);
        return describe::type<vostrel_self>("LightSet",
                                            "One light-set range (8.1+): a (first, count) window into the group's\n"
                                            "spot lights (MLSS -> MOLS), point lights (MLSP -> MOLP) or point-light\n"
                                            "animations (MLSK -> MOP2).")
            .fields(VOSTREL_FIELD(offset, "First light in the referenced chunk."),
                    VOSTREL_FIELD(count, "Number of lights in the set."));
    }
};

}  // namespace vostrel::formats::wmo::group::chunks

// The vectors of the group records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WMO_GROUP_RECORD_VECTORS(M)                                                                        \
    M(vostrel::formats::wmo::group::chunks::SMOPoly)                                                               \
    M(vostrel::formats::wmo::group::chunks::CAaBspNode)                                                            \
    M(vostrel::formats::wmo::group::chunks::RenderBatchOverride)                                                   \
    M(vostrel::formats::wmo::group::chunks::ShadowBatch)                                                           \
    M(vostrel::formats::wmo::group::chunks::PointLight)                                                            \
    M(vostrel::formats::wmo::group::chunks::PointLightAnim)                                                        \
    M(vostrel::formats::wmo::group::chunks::LightSet)                                                              \
    M(vostrel::formats::wmo::group::chunks::Poly2)
// Expands the list above for units that include this header. The definitions come from the same
// macro, so a record added to the list reaches both sides together. `SMOBatch` is not in it
// because it has one type per layout, which the macros below produce from `batch_layouts`. The
// list names types in full because it is expanded outside any namespace.
VOSTREL_WMO_GROUP_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)
#define VOSTREL_WMO_BATCH_VECTOR(I, M)                                                                             \
    M(vostrel::formats::wmo::group::chunks::detail::SMOBatch<vostrel::formats::wmo::group::batch_layouts[I]>)
#define VOSTREL_WMO_BATCH_VECTOR_EXTERN(I) VOSTREL_WMO_BATCH_VECTOR(I, VOSTREL_EXTERN_VECTOR)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::group::batch_layouts, VOSTREL_WMO_BATCH_LAYOUTS,
                        VOSTREL_WMO_BATCH_VECTOR_EXTERN)
#undef VOSTREL_WMO_BATCH_VECTOR_EXTERN

template <>
struct vostrel::describe::external<vostrel::formats::wmo::group::chunks::GroupFlags> {
    // The enumerators are listed by hand, and nothing here checks the list against the enum. A bit
    // added to `GroupFlags` has to be added here too, or it will have no name or text in the
    // description.
    static constexpr auto description() {
        using E = formats::wmo::group::chunks::GroupFlags;
        return enumeration<E>("GroupFlags", "Group flag bits (MOGP and MOGI flags).")
            .values(
                VOSTREL_ENUMERATOR(E, has_bsp, "Has a collision BSP tree (MOBN/MOBR)."),
                VOSTREL_ENUMERATOR(E, has_light_map, "Has a light map (v14 legacy; unused since vanilla)."),
                VOSTREL_ENUMERATOR(E, has_vertex_colors, "Has vertex colors (MOCV)."),
                VOSTREL_ENUMERATOR(E, exterior, "Outdoor group (SMOGroup::EXTERIOR)."),
                VOSTREL_ENUMERATOR(E, exterior_lit, "Use exterior lighting; no local diffuse."),
                VOSTREL_ENUMERATOR(E, unreachable, "Unreachable (SMOGroup::UNREACHABLE)."),
                VOSTREL_ENUMERATOR(E, show_exterior_sky,
                                   "Show the exterior sky inside this interior group."),
                VOSTREL_ENUMERATOR(E, has_lights, "Has light references (MOLR)."),
                VOSTREL_ENUMERATOR(E, lod, "Legion+: an LOD group. Pre-Cata: marked the unused MPB* chunks."),
                VOSTREL_ENUMERATOR(E, has_doodads, "Has doodad references (MODR)."),
                VOSTREL_ENUMERATOR(E, has_liquid, "Has liquid (MLIQ), or an implicitly full volume."),
                VOSTREL_ENUMERATOR(E, interior, "Indoor group (SMOGroup::INTERIOR)."),
                VOSTREL_ENUMERATOR(E, query_mount_allowed,
                                   "Pre-WotLK: whether mount queries are allowed."),
                VOSTREL_ENUMERATOR(E, always_draw, "Always draw (clears exterior after group creation)."),
                VOSTREL_ENUMERATOR(E, has_triangle_strips, "Has triangle-strip data (MORI/MORB)."),
                VOSTREL_ENUMERATOR(E, show_skybox, "Show the skybox; unset automatically when MOSB is absent."),
                VOSTREL_ENUMERATOR(E, ocean, "The liquid is ocean, not water (LiquidType handling)."),
                VOSTREL_ENUMERATOR(E, mount_allowed, "Mounting is allowed in this group."),
                VOSTREL_ENUMERATOR(E, has_two_mocv, "Has a second MOCV layer; only its alpha is used."),
                VOSTREL_ENUMERATOR(E, has_two_motv, "Has two MOTV texcoord sets (SMOGroup::TVERTS2)."),
                VOSTREL_ENUMERATOR(E, antiportal, "An antiportal occluder group (SMOGroup::ANTIPORTAL)."),
                VOSTREL_ENUMERATOR(E, exterior_cull, "Exterior culling (SMOGroup::EXTERIOR_CULL, Legion+)."),
                VOSTREL_ENUMERATOR(E, has_three_motv, "Has three MOTV texcoord sets, e.g. for shader 18."));
    }
};

// One description serves two places, the group header's second flag word and the root's table, so
// the texts have to hold for both.
template <>
struct vostrel::describe::external<vostrel::formats::wmo::group::chunks::GroupFlags2> {
    static constexpr auto description() {
        using E = formats::wmo::group::chunks::GroupFlags2;
        return enumeration<E>("GroupFlags2", "Extended group flag bits (MOGP.flags2 and MGI2).")
            .values(
                VOSTREL_ENUMERATOR(E, can_cut_terrain, "Has terrain-cutting portal planes (MOPL, WoD+)."),
                VOSTREL_ENUMERATOR(E, is_split_group_parent, "Parent of a split group (9.2+)."),
                VOSTREL_ENUMERATOR(E, is_split_group_child, "Child of a split group (9.2+)."),
                VOSTREL_ENUMERATOR(E, attachment_mesh, "An attachment mesh (9.2 - 11.0)."));
    }
};

// Covers the eight bits common to both triangle records. The additional 0x100 bit of `Poly2` is
// explained in that field's own text, since this enum cannot represent it.
template <>
struct vostrel::describe::external<vostrel::formats::wmo::group::chunks::PolyFlags> {
    static constexpr auto description() {
        using E = formats::wmo::group::chunks::PolyFlags;
        return enumeration<E>("PolyFlags", "Per-triangle flag bits (MOPY and MPY2).")
            .values(
                VOSTREL_ENUMERATOR(E, transition, "A transition face, blending exterior and interior lighting."),
                VOSTREL_ENUMERATOR(E, no_cam_collide, "The camera does not collide with this face."),
                VOSTREL_ENUMERATOR(E, detail, "A detail face."),
                VOSTREL_ENUMERATOR(E, collision, "Collision-only (also turns off water ripples)."),
                VOSTREL_ENUMERATOR(E, hint, "A hint face."), VOSTREL_ENUMERATOR(E, render, "A rendered face."),
                VOSTREL_ENUMERATOR(E, cull_objects, "Enables game-object culling against this face."),
                VOSTREL_ENUMERATOR(E, collide_hit, "Collides with projectiles/hit tests."));
    }
};
