/*
 * Gives the root chunk records their memory layout and checks that layout against the file while
 * compiling. The structs carry data, equality and two small read helpers; the enums only name bits
 * and values of fields that stay plain integers, so stored values without a name are not lost.
 * Near the end, two macros pin the size of the structs and the offsets of many members, and are
 * then undefined so that they do not leak into includers. Naming a field inside a held stretch
 * therefore means splitting the array without moving its neighbours, and changing the offset lines
 * to match.
 */
#pragma once
// The records of the WMO root chunks. Each is the exact byte image of its file
// record: list payloads are copied into vectors of them in one block and
// written back the same way, so nothing is converted, and the unnamed
// stretches are held (as `pad_*`/`unk_*` arrays) so that they survive a rewrite.
// One definition serves every root layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/common_types.hpp"

namespace vostrel::formats::wmo::root::chunks {

using common::C2Vector;
using common::C3Vector;
using common::C4Plane;
using common::C4Quaternion;
using common::CAaBox;
using common::CArgb;
using common::CImVector;

// Bits of SMOHeader::flags; other bits are kept as stored.
enum class HeaderFlags : std::uint16_t {
    // The bits combine, so a stored 0x30 has both lod and default_max_lod set. A scoped enum does
    // not convert to the uint16_t of the header field by itself, so a test needs a static_cast, as
    // name_index() does with its mask.
    do_not_attenuate_vertices = 0x1,
    use_unified_render_path = 0x2,
    use_liquid_type_dbc_id = 0x4,
    do_not_fix_vertex_color_alpha = 0x8,
    lod = 0x10,
    default_max_lod = 0x20,
};

// Bits of SMOMaterial::flags; other bits are kept as stored.
enum class MaterialFlags : std::uint32_t {
    // These combine as well: 0xC0 is clamp_s together with clamp_t.
    unlit = 0x1,
    unfogged = 0x2,
    two_sided = 0x4,
    ext_light = 0x8,
    sidn = 0x10,
    window = 0x20,
    clamp_s = 0x40,
    clamp_t = 0x80,
};

// Values of SMOLight::type, a plain byte: other values are kept as stored.
enum class LightType : std::uint8_t {
    // Consecutive values, not bits: compare with ==, since Spot (1) and Ambient (3) share a bit. A
    // stored byte such as 7 matches no enumerator, so a switch over the type needs a default
    // branch.
    Omni = 0,
    Spot = 1,
    Direct = 2,
    Ambient = 3,
};

// Masks over the whole SMODoodadDef::name_and_flags; bits 26 to 31 are kept as stored.
enum class DoodadFlags : std::uint32_t {
    // Covers bits 0 to 23 and is a mask rather than a flag; the two below it are bits 24 and 25.
    // In 0x03000010 the name part is 0x10 and both flags are set.
    name_mask = 0xFFFFFF,
    accept_proj_tex = 0x1000000,
    interior_lighting = 0x2000000,
};

// Seven 4-byte counts fill bytes 0 to 27. The two 16-bit members at 60 and 62 end the record at 64
// with no padding, so widening either one would change the file size of the record.
struct SMOHeader {
    std::uint32_t n_textures{0};
    std::uint32_t n_groups{0};       // the writer puts the group_infos count here
    std::uint32_t n_portals{0};      // the writer puts the portals count here
    std::uint32_t n_lights{0};
    std::uint32_t n_doodad_names{0};
    std::uint32_t n_doodad_defs{0};
    std::uint32_t n_doodad_sets{0};  // the writer puts the doodad_sets count here
    CArgb ambient_color{};
    std::uint32_t wmo_id{0};
    CAaBox bounding_box{};
    std::uint16_t flags{0};
    std::uint16_t num_lod{0};
    friend bool operator==(const SMOHeader&, const SMOHeader&) = default;
};

// The three texture fields lie apart, at offsets 12, 24 and 36, with colors and ground_type
// between them, so they cannot be walked as an array from texture_1.
struct SMOMaterial {
    std::uint32_t flags{0};
    std::uint32_t shader{0};
    std::uint32_t blend_mode{0};
    std::uint32_t texture_1{0};
    CImVector sidn_color{};
    CImVector frame_sidn_color{};
    std::uint32_t texture_2{0};
    CImVector diff_color{};
    std::uint32_t ground_type{0};
    std::uint32_t texture_3{0};
    std::uint32_t color_2{0};
    std::uint32_t flags_2{0};
    std::array<std::uint32_t, 4> run_time_data{};
    friend bool operator==(const SMOMaterial&, const SMOMaterial&) = default;
};

struct UVAnimation {
    std::array<C2Vector, 2> translation_speed{};
    friend bool operator==(const UVAnimation&, const UVAnimation&) = default;
};

struct SMOGroupInfo {
    std::uint32_t flags{0};
    CAaBox bounding_box{};
    // Signed because of the -1 mark. Test for it before using the value as an offset: converted to
    // an unsigned 32-bit number it becomes 4294967295.
    std::int32_t name_offset{-1};  // -1: the group has no name
    friend bool operator==(const SMOGroupInfo&, const SMOGroupInfo&) = default;
};

struct GroupInfo2 {
    std::uint32_t flags2{0};
    std::uint32_t lod_index{0};
    friend bool operator==(const GroupInfo2&, const GroupInfo2&) = default;
};

struct SMOPortal {
    std::uint16_t start_vertex{0};
    std::uint16_t count{0};
    C4Plane plane{};
    friend bool operator==(const SMOPortal&, const SMOPortal&) = default;
};

struct SMOPortalRef {
    std::uint16_t portal_index{0};
    std::uint16_t group_index{0};
    std::int16_t side{0};
    // Held as a member so that the record has its full 8 bytes; three 16-bit members alone would
    // give 6, and later entries of a copied list would be read from the wrong place.
    std::uint16_t filler{0};
    friend bool operator==(const SMOPortalRef&, const SMOPortalRef&) = default;
};

struct PortalExtra {
    std::uint32_t portal_index{0};
    std::uint32_t unknown_1{0};
    std::uint32_t unknown_2{0};
    std::uint32_t unknown_3{0};
    friend bool operator==(const PortalExtra&, const PortalExtra&) = default;
};

struct SMOVisibleBlock {
    std::uint16_t first_vertex{0};
    std::uint16_t count{0};
    friend bool operator==(const SMOVisibleBlock&, const SMOVisibleBlock&) = default;
};

struct SMOLight {
    std::uint8_t type{0};  // a LightType value, or any other byte as stored
    std::uint8_t use_atten{0};
    // Written out as a member instead of being left to alignment: compiler padding takes no part
    // in ==, while these two bytes do.
    std::array<std::uint8_t, 2> pad_2{};
    CImVector color{};
    C3Vector position{};
    float intensity{0};
    // Zero, not the identity: a default record is all zero bytes.
    C4Quaternion rotation{0, 0, 0, 0};
    float atten_start{0};
    float atten_end{0};
    // The float members are compared as numbers, not as bytes: -0.0 equals 0.0 and a NaN differs
    // even from itself. Equal records can therefore still hold different bytes.
    friend bool operator==(const SMOLight&, const SMOLight&) = default;
};

struct LightExtension {
    struct Gradient {
        C3Vector direction{};
        float value{0};
        friend bool operator==(const Gradient&, const Gradient&) = default;
    };
    std::array<Gradient, 6> gradients{};
    std::array<std::uint8_t, 3> pad_96{};
    // Last byte of the record, at 99: six 16-byte gradients take 96 bytes and pad_96 three more.
    // One byte can name lights 0 to 255 only.
    std::uint8_t light_index{0};
    friend bool operator==(const LightExtension&, const LightExtension&) = default;
};

struct NewLight {
    std::int32_t type{0};
    std::int32_t light_index{0};
    std::int32_t flags{0};
    std::int32_t doodad_set{0};
    CImVector inner_color{};
    C3Vector position{};
    C3Vector rotation{};
    float atten_start{0};
    float atten_end{0};
    float intensity{0};
    CImVector outer_color{};
    float blend_start{0};
    float blend_end{0};
    // The number in the names of the held arrays is their byte offset. If such a stretch is split,
    // name the remaining part after its new offset.
    std::array<std::uint8_t, 4> unk_68{};
    float flicker_intensity{0};
    float flicker_speed{0};
    std::int32_t flicker_mode{0};
    C3Vector unknown_1{};
    std::array<std::uint8_t, 4> unk_96{};
    std::uint32_t light_cookie_fdid{0};
    std::array<std::uint8_t, 20> unk_104{};
    float falloff{0};
    float inner_angle{0};
    float outer_angle{0};
    // Kept as integer bits because C++20 has no standard 16-bit float type. Decode before doing
    // arithmetic: 0x3C00 stands for 1.0, not for 15360.
    std::uint16_t scale_half{0};                 // raw half-float bits
    std::uint16_t intensity_multiplier_half{0};  // raw half-float bits
    std::array<std::uint8_t, 44> unk_140{};
    friend bool operator==(const NewLight&, const NewLight&) = default;
};

struct SMODoodadSet {
    std::array<char, 20> name_bytes{};  // zero-padded; a 20-character name has no terminator
    std::uint32_t start_index{0};
    std::uint32_t count{0};
    std::array<std::uint8_t, 4> pad_28{};

    // The name up to its first zero byte, pointing into the record.
    std::string_view name() const noexcept {
        // The size test has to come before the read, otherwise a name that fills all 20 bytes
        // would lead to a read of name_bytes[20]. With "abc" and zero padding the loop stops at n
        // = 3; a leading zero byte gives an empty view.
        std::size_t n = 0;
        while (n < name_bytes.size() && name_bytes[n] != '\0') ++n;
        // The view owns nothing. It dangles once the record is destroyed, which includes a vector
        // of records reallocating.
        return {name_bytes.data(), n};
    }
    friend bool operator==(const SMODoodadSet&, const SMODoodadSet&) = default;
};

struct SMODoodadDef {
    std::uint32_t name_and_flags{0};
    C3Vector position{};
    // Identity rotation, with scale 1 below, so a default placement is usable and, unlike a
    // default SMOLight, not made of zero bytes.
    C4Quaternion orientation{0, 0, 0, 1};
    float scale{1.0f};
    CImVector color{};

    // The MODN byte offset or MODI index, by layout; the flag bits are not part of it.
    std::uint32_t name_index() const noexcept {
        // Clears the top byte: 0x02000123, which has interior_lighting set, gives 0x123. The
        // result is at most 16777215.
        return name_and_flags & static_cast<std::uint32_t>(DoodadFlags::name_mask);
    }
    friend bool operator==(const SMODoodadDef&, const SMODoodadDef&) = default;
};

struct SMOFog {
    struct Fog {
        float end{0};
        float start_scalar{0};
        CImVector color{};
        friend bool operator==(const Fog&, const Fog&) = default;
    };
    std::uint32_t flags{0};
    C3Vector position{};
    float smaller_radius{0};
    float larger_radius{0};
    Fog fog{};
    Fog under_water_fog{};
    friend bool operator==(const SMOFog&, const SMOFog&) = default;
};

struct FogExtra {
    std::uint16_t doodad_set_id{0};
    std::array<std::uint8_t, 14> unk_2{};
    friend bool operator==(const FogExtra&, const FogExtra&) = default;
};

struct AmbientVolume {
    C3Vector position{};
    float start{0};
    float end{0};
    CImVector color_1{};
    CImVector color_2{};
    CImVector color_3{};
    std::uint32_t flags{0};
    std::uint16_t doodad_set_id{0};
    std::array<std::uint8_t, 10> unk_38{};
    friend bool operator==(const AmbientVolume&, const AmbientVolume&) = default;
};

// Six 16-byte planes put end at offset 96. From color_1 on, the members follow the order of
// AmbientVolume, but 80 bytes further in, so the two types cannot stand in for each other.
struct AmbientBoxVolume {
    std::array<C4Plane, 6> planes{};
    float end{0};
    CImVector color_1{};
    CImVector color_2{};
    CImVector color_3{};
    std::uint32_t flags{0};
    std::uint16_t doodad_set_id{0};
    std::array<std::uint8_t, 10> unk_118{};
    friend bool operator==(const AmbientBoxVolume&, const AmbientBoxVolume&) = default;
};

// The file layouts, pinned: a member out of place is a build error.
#define VOSTREL_WMO_RECORD(T, size)                                                         \
    static_assert(sizeof(T) == (size), #T " is not the size of its file record");           \
    static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>,          \
                  #T " must be a plain byte image")
// Catches what the size check cannot: swapping two members of equal width keeps sizeof the same
// but moves both offsets. offsetof relies on the standard layout that the record macro asserts
// first.
#define VOSTREL_WMO_AT(T, field, offset) \
    static_assert(offsetof(T, field) == (offset), #T "::" #field " is not at its file offset")

// Add a size line and offset lines here for any new record. A block copy into a vector needs both
// properties behind this macro: trivially copyable to allow the copy, and the exact size so that
// entry i starts at i times that size.
VOSTREL_WMO_RECORD(SMOHeader, 64);
VOSTREL_WMO_AT(SMOHeader, n_groups, 4);
VOSTREL_WMO_AT(SMOHeader, n_portals, 8);
VOSTREL_WMO_AT(SMOHeader, n_lights, 12);
VOSTREL_WMO_AT(SMOHeader, n_doodad_names, 16);
VOSTREL_WMO_AT(SMOHeader, n_doodad_defs, 20);
VOSTREL_WMO_AT(SMOHeader, n_doodad_sets, 24);
VOSTREL_WMO_AT(SMOHeader, ambient_color, 28);
VOSTREL_WMO_AT(SMOHeader, wmo_id, 32);
VOSTREL_WMO_AT(SMOHeader, bounding_box, 36);
VOSTREL_WMO_AT(SMOHeader, flags, 60);
VOSTREL_WMO_AT(SMOHeader, num_lod, 62);

VOSTREL_WMO_RECORD(SMOMaterial, 64);
VOSTREL_WMO_AT(SMOMaterial, texture_1, 12);
VOSTREL_WMO_AT(SMOMaterial, sidn_color, 16);
VOSTREL_WMO_AT(SMOMaterial, frame_sidn_color, 20);
VOSTREL_WMO_AT(SMOMaterial, texture_2, 24);
VOSTREL_WMO_AT(SMOMaterial, diff_color, 28);
VOSTREL_WMO_AT(SMOMaterial, ground_type, 32);
VOSTREL_WMO_AT(SMOMaterial, texture_3, 36);
VOSTREL_WMO_AT(SMOMaterial, color_2, 40);
VOSTREL_WMO_AT(SMOMaterial, flags_2, 44);
VOSTREL_WMO_AT(SMOMaterial, run_time_data, 48);

VOSTREL_WMO_RECORD(UVAnimation, 16);

VOSTREL_WMO_RECORD(SMOGroupInfo, 32);
VOSTREL_WMO_AT(SMOGroupInfo, bounding_box, 4);
VOSTREL_WMO_AT(SMOGroupInfo, name_offset, 28);

VOSTREL_WMO_RECORD(GroupInfo2, 8);
VOSTREL_WMO_AT(GroupInfo2, lod_index, 4);

VOSTREL_WMO_RECORD(SMOPortal, 20);
VOSTREL_WMO_AT(SMOPortal, count, 2);
VOSTREL_WMO_AT(SMOPortal, plane, 4);

VOSTREL_WMO_RECORD(SMOPortalRef, 8);
VOSTREL_WMO_AT(SMOPortalRef, group_index, 2);
VOSTREL_WMO_AT(SMOPortalRef, side, 4);
VOSTREL_WMO_AT(SMOPortalRef, filler, 6);

VOSTREL_WMO_RECORD(PortalExtra, 16);
VOSTREL_WMO_AT(PortalExtra, unknown_3, 12);

VOSTREL_WMO_RECORD(SMOVisibleBlock, 4);
VOSTREL_WMO_AT(SMOVisibleBlock, count, 2);

VOSTREL_WMO_RECORD(SMOLight, 48);
VOSTREL_WMO_AT(SMOLight, use_atten, 1);
VOSTREL_WMO_AT(SMOLight, color, 4);
VOSTREL_WMO_AT(SMOLight, position, 8);
VOSTREL_WMO_AT(SMOLight, intensity, 20);
VOSTREL_WMO_AT(SMOLight, rotation, 24);
VOSTREL_WMO_AT(SMOLight, atten_start, 40);
VOSTREL_WMO_AT(SMOLight, atten_end, 44);

// The nested type is checked on its own, since a wrong Gradient size would be multiplied by six in
// the record around it.
VOSTREL_WMO_RECORD(LightExtension::Gradient, 16);
VOSTREL_WMO_AT(LightExtension::Gradient, value, 12);
VOSTREL_WMO_RECORD(LightExtension, 100);
VOSTREL_WMO_AT(LightExtension, pad_96, 96);
VOSTREL_WMO_AT(LightExtension, light_index, 99);

// The offsets add up without gaps: unk_140 starts at 140 and its 44 bytes end the record at 184.
VOSTREL_WMO_RECORD(NewLight, 184);
VOSTREL_WMO_AT(NewLight, doodad_set, 12);
VOSTREL_WMO_AT(NewLight, inner_color, 16);
VOSTREL_WMO_AT(NewLight, position, 20);
VOSTREL_WMO_AT(NewLight, rotation, 32);
VOSTREL_WMO_AT(NewLight, atten_start, 44);
VOSTREL_WMO_AT(NewLight, atten_end, 48);
VOSTREL_WMO_AT(NewLight, intensity, 52);
VOSTREL_WMO_AT(NewLight, outer_color, 56);
VOSTREL_WMO_AT(NewLight, blend_start, 60);
VOSTREL_WMO_AT(NewLight, blend_end, 64);
VOSTREL_WMO_AT(NewLight, unk_68, 68);
VOSTREL_WMO_AT(NewLight, flicker_intensity, 72);
VOSTREL_WMO_AT(NewLight, flicker_speed, 76);
VOSTREL_WMO_AT(NewLight, flicker_mode, 80);
VOSTREL_WMO_AT(NewLight, unknown_1, 84);
VOSTREL_WMO_AT(NewLight, unk_96, 96);
VOSTREL_WMO_AT(NewLight, light_cookie_fdid, 100);
VOSTREL_WMO_AT(NewLight, unk_104, 104);
VOSTREL_WMO_AT(NewLight, falloff, 124);
VOSTREL_WMO_AT(NewLight, inner_angle, 128);
VOSTREL_WMO_AT(NewLight, outer_angle, 132);
VOSTREL_WMO_AT(NewLight, scale_half, 136);
VOSTREL_WMO_AT(NewLight, intensity_multiplier_half, 138);
VOSTREL_WMO_AT(NewLight, unk_140, 140);

VOSTREL_WMO_RECORD(SMODoodadSet, 32);
VOSTREL_WMO_AT(SMODoodadSet, start_index, 20);
VOSTREL_WMO_AT(SMODoodadSet, count, 24);
VOSTREL_WMO_AT(SMODoodadSet, pad_28, 28);

VOSTREL_WMO_RECORD(SMODoodadDef, 40);
VOSTREL_WMO_AT(SMODoodadDef, position, 4);
VOSTREL_WMO_AT(SMODoodadDef, orientation, 16);
VOSTREL_WMO_AT(SMODoodadDef, scale, 32);
VOSTREL_WMO_AT(SMODoodadDef, color, 36);

VOSTREL_WMO_RECORD(SMOFog::Fog, 12);
VOSTREL_WMO_RECORD(SMOFog, 48);
VOSTREL_WMO_AT(SMOFog, position, 4);
VOSTREL_WMO_AT(SMOFog, smaller_radius, 16);
VOSTREL_WMO_AT(SMOFog, larger_radius, 20);
VOSTREL_WMO_AT(SMOFog, fog, 24);
VOSTREL_WMO_AT(SMOFog, under_water_fog, 36);

VOSTREL_WMO_RECORD(FogExtra, 16);
VOSTREL_WMO_AT(FogExtra, unk_2, 2);

VOSTREL_WMO_RECORD(AmbientVolume, 48);
VOSTREL_WMO_AT(AmbientVolume, start, 12);
VOSTREL_WMO_AT(AmbientVolume, end, 16);
VOSTREL_WMO_AT(AmbientVolume, color_1, 20);
VOSTREL_WMO_AT(AmbientVolume, flags, 32);
VOSTREL_WMO_AT(AmbientVolume, doodad_set_id, 36);
VOSTREL_WMO_AT(AmbientVolume, unk_38, 38);

VOSTREL_WMO_RECORD(AmbientBoxVolume, 128);
VOSTREL_WMO_AT(AmbientBoxVolume, end, 96);
VOSTREL_WMO_AT(AmbientBoxVolume, color_1, 100);
VOSTREL_WMO_AT(AmbientBoxVolume, flags, 112);
VOSTREL_WMO_AT(AmbientBoxVolume, doodad_set_id, 116);
VOSTREL_WMO_AT(AmbientBoxVolume, unk_118, 118);

#undef VOSTREL_WMO_AT
#undef VOSTREL_WMO_RECORD

}  // namespace vostrel::formats::wmo::root::chunks
