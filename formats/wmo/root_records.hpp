/*
 * Defines the root chunk records together with a compile-time description of each one. A struct
 * names its own members in description(), in file order, with a text or a hidden mark; the enums,
 * which cannot have member functions, get theirs from specializations of describe::external at the
 * end. The helpers name() and name_index() are attached to the descriptions of their structs as
 * properties. Between the structs and those specializations, one macro lists the record types that
 * get vectors; it is expanded here with one macro and in root_record_vectors.cpp with another, so
 * a new list record is entered once.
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
#include "core/describe.hpp"
#include "core/record_vectors.hpp"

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
    // The field itself is a plain uint16_t, so cast an enumerator before testing it. A stored 0x14
    // means use_liquid_type_dbc_id (0x4) and lod (0x10). To change one flag, set or clear only its
    // bit, so that the unnamed ones survive.
    do_not_attenuate_vertices = 0x1,
    use_unified_render_path = 0x2,
    use_liquid_type_dbc_id = 0x4,
    do_not_fix_vertex_color_alpha = 0x8,
    lod = 0x10,
    default_max_lod = 0x20,
};

// Bits of SMOMaterial::flags; other bits are kept as stored.
enum class MaterialFlags : std::uint32_t {
    // Independent bits again: 0x5 is unlit and two_sided together.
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
    // Being zero, this is also the type of a default SMOLight. The values are alternatives, so
    // compare with == instead of testing bits.
    Omni = 0,
    Spot = 1,
    Direct = 2,
    Ambient = 3,
};

// Masks over the whole SMODoodadDef::name_and_flags; bits 26 to 31 are kept as stored.
enum class DoodadFlags : std::uint32_t {
    // To store a new name, keep the top byte and replace only these bits: putting 0x200 into
    // 0x02000123 has to give 0x02000200. A name value above 0xFFFFFF would spill into the flags.
    name_mask = 0xFFFFFF,
    accept_proj_tex = 0x1000000,
    interior_lighting = 0x2000000,
};

// Only the counts whose comments name the writer are taken from the lists. The other counts are
// data of their own, and changing a list does not change them.
struct SMOHeader {
    // Not a bound for walking the texture names: as the description below says, it can be larger
    // than the number of entries, or be set with no name list at all.
    std::uint32_t n_textures{0};
    std::uint32_t n_groups{0};   // the writer puts the group_infos count here
    std::uint32_t n_portals{0};  // the writer puts the portals count here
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
    // Static and constexpr, so the description costs no bytes in the record and can be read
    // without an instance. Its return type is deduced, so the body has to stay in the header,
    // where callers can see it. A renamed member must be renamed here too.
    static constexpr auto description() {
        // Provides the name vostrel_self, which the builder call uses as its type, so this line
        // has to stay first in the body.
        VOSTREL_SELF(SMOHeader);
        // The three counts that the writer fills in are listed with an empty text and marked
        // hidden, because a value set there would be replaced on writing. The preserved counts are
        // shown with the reason why they may disagree with the lists.
        return describe::type<vostrel_self>(
                   "SMOHeader", "The MOHD root header: entity counts, ambient color, bounds and root-wide flags.")
            .fields(
                VOSTREL_FIELD(n_textures,
                              "Number of textures. NOT derived: hundreds of client files store more than the MOTX "
                              "entry count (exporter-era duplicates), and 8.3+ FileDataID-era files keep a legacy "
                              "value with no MOTX at all; preserved as stored."),
                VOSTREL_FIELD(n_groups, {}, describe::hidden), VOSTREL_FIELD(n_portals, {}, describe::hidden),
                VOSTREL_FIELD(n_lights,
                              "Number of lights (MOLT). NOT derived: a handful of 8.x files store a different count "
                              "(extra non-MOLT lights); preserved as stored."),
                VOSTREL_FIELD(n_doodad_names,
                              "Number of doodad filenames. Matches the MODN entry count pre-8.3, but FileDataID-era "
                              "files keep a legacy value unrelated to MODI's length; preserved as stored."),
                VOSTREL_FIELD(n_doodad_defs,
                              "Number of doodad placements (MODD). NOT derived: many client files store an inflated "
                              "legacy count; preserved as stored."),
                VOSTREL_FIELD(n_doodad_sets, {}, describe::hidden), VOSTREL_FIELD(ambient_color, "Base ambient color."),
                VOSTREL_FIELD(wmo_id, "Foreign key into WMOAreaTable (m_WMOID)."),
                VOSTREL_FIELD(bounding_box, "Bounding box of the whole object in model space."),
                VOSTREL_FIELD(flags, "Root-wide flags; HeaderFlags bits."),
                VOSTREL_FIELD(num_lod, "Number of LOD levels including the base (Legion+; zero before)."));
    }
};

// A texture field alone does not tell whether it is a byte offset or a FileDataID: 1000 can be
// either. That depends on whether the root has a MOTX chunk, so code that resolves textures needs
// the root and not just the material.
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
    // A plain integer, unlike the CImVector colors above, since for shader 23 it holds a
    // FileDataID. Check shader before reading it as a color; the same goes for flags_2 and flags.
    std::uint32_t color_2{0};
    std::uint32_t flags_2{0};
    // Not scratch space, despite its name: for shader 23 these four values are texture ids in the
    // file, so clearing them before a rewrite would lose data.
    std::array<std::uint32_t, 4> run_time_data{};
    friend bool operator==(const SMOMaterial&, const SMOMaterial&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOMaterial);
        return describe::type<vostrel_self>(
                   "SMOMaterial",
                   "One MOMT material, 64 bytes. The layout is stable across v17; what\nchanged in 8.1 is the meaning "
                   "of the texture fields - MOTX byte offsets\nbefore (and in the fallback mode signalled by MOTX's "
                   "presence),\nFileDataIDs after.")
            .fields(VOSTREL_FIELD(flags, "Render flags; MaterialFlags bits."),
                    VOSTREL_FIELD(shader, "Index into the client's WMO shader table."),
                    VOSTREL_FIELD(blend_mode, "Blending mode (EGxBlend)."),
                    VOSTREL_FIELD(texture_1, "First texture: MOTX offset or FileDataID."),
                    VOSTREL_FIELD(sidn_color, "Self-illuminated (night glow) color."),
                    VOSTREL_FIELD(frame_sidn_color, "Runtime sidn slot; zero on disk."),
                    VOSTREL_FIELD(texture_2, "Second texture: MOTX offset or FileDataID."),
                    VOSTREL_FIELD(diff_color, "Diffuse color."),
                    VOSTREL_FIELD(ground_type, "Foreign key into TerrainType."),
                    VOSTREL_FIELD(texture_3, "Third texture: MOTX offset or FileDataID."),
                    VOSTREL_FIELD(color_2, "Extra color slot (a texture FileDataID for shader 23)."),
                    VOSTREL_FIELD(flags_2, "Extra flags slot (a texture FileDataID for shader 23)."),
                    VOSTREL_FIELD(run_time_data, "Nulled on load; shader-23 texture FileDataIDs."));
    }
};

// Matched to a material by position: entry i belongs to material i. Inserting, removing or
// reordering materials means doing the same here, or the animations move to other materials.
struct UVAnimation {
    std::array<C2Vector, 2> translation_speed{};
    friend bool operator==(const UVAnimation&, const UVAnimation&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(UVAnimation);
        return describe::type<vostrel_self>(
                   "UVAnimation",
                   "One MOUV entry (7.3+): texture-coordinate translation speeds for two of\nthe material's texture "
                   "layers. Same count as the materials; all-zero\nentries mean no animation.")
            .fields(VOSTREL_FIELD(translation_speed, "Translation speed per animated texture layer."));
    }
};

struct SMOGroupInfo {
    std::uint32_t flags{0};
    CAaBox bounding_box{};
    // The default is -1 and not 0 because 0 is a valid offset, that of the first byte in the name
    // block. Check for the mark before adding the offset to a pointer or index.
    std::int32_t name_offset{-1};  // -1: the group has no name
    friend bool operator==(const SMOGroupInfo&, const SMOGroupInfo&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOGroupInfo);
        // The flags and bounds are copies of what the group file holds, so an edit to a group has
        // to be made in both places to keep them equal.
        return describe::type<vostrel_self>(
                   "SMOGroupInfo",
                   "One MOGI entry: per-group flags, bounds and name, mirrored from the group file's own header.")
            .fields(VOSTREL_FIELD(flags, "Group flags; the same GroupFlags bits as MOGP."),
                    VOSTREL_FIELD(bounding_box, "Group bounding box."),
                    VOSTREL_FIELD(name_offset, "Byte offset of the group name in MOGN, -1 for no name."));
    }
};

// Runs parallel to SMOGroupInfo: entry i describes the same group as entry i there, so the two
// lists have to grow, shrink and be sorted together.
struct GroupInfo2 {
    std::uint32_t flags2{0};
    std::uint32_t lod_index{0};
    friend bool operator==(const GroupInfo2&, const GroupInfo2&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(GroupInfo2);
        return describe::type<vostrel_self>("GroupInfo2",
                                            "One MGI2 entry (9.0+): group info v2. Same count as MOGI; when "
                                            "present\nit overrides the older LOD-selection logic.")
            .fields(VOSTREL_FIELD(flags2, "A copy of the group file's flags2; GroupFlags2 bits."),
                    VOSTREL_FIELD(lod_index, "Which LOD level this group belongs to."));
    }
};

// The polygon is a range in the shared portal vertex list: start_vertex 8 with count 4 covers
// vertices 8 to 11. Add the two in a wider type than uint16_t before checking the end against the
// list, as the sum can pass 65535.
struct SMOPortal {
    std::uint16_t start_vertex{0};
    std::uint16_t count{0};
    C4Plane plane{};
    friend bool operator==(const SMOPortal&, const SMOPortal&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOPortal);
        return describe::type<vostrel_self>("SMOPortal", "One MOPT portal: a polygon plane separating two groups.")
            .fields(VOSTREL_FIELD(start_vertex, "First vertex in MOPV."), VOSTREL_FIELD(count, "Vertex count."),
                    VOSTREL_FIELD(plane, "The portal plane."));
    }
};

// Both indices are 16 bits wide, so they can reach portals and groups 0 to 65535 only. They are
// positions, so removing a portal or a group shifts the meaning of every later index.
struct SMOPortalRef {
    std::uint16_t portal_index{0};
    std::uint16_t group_index{0};
    // Signed, so the stored bytes FF FF read as -1 and not as 65535. An unsigned type would have
    // the same size but turn negative sides into large positive numbers.
    std::int16_t side{0};
    std::uint16_t filler{0};
    friend bool operator==(const SMOPortalRef&, const SMOPortalRef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOPortalRef);
        return describe::type<vostrel_self>(
                   "SMOPortalRef", "One MOPR entry: a group's reference to a portal and the group on the other side.")
            .fields(VOSTREL_FIELD(portal_index, "Index into MOPT."),
                    VOSTREL_FIELD(group_index, "The group on the other side of the portal."),
                    VOSTREL_FIELD(side, "Which side of the portal plane this reference looks from."),
                    VOSTREL_FIELD(filler, "Alignment filler; zero in client files."));
    }
};

// The portal index is 32 bits wide here and 16 bits in SMOPortalRef, so compare the two as numbers
// and do not narrow this one first.
struct PortalExtra {
    std::uint32_t portal_index{0};
    std::uint32_t unknown_1{0};
    std::uint32_t unknown_2{0};
    std::uint32_t unknown_3{0};
    friend bool operator==(const PortalExtra&, const PortalExtra&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(PortalExtra);
        return describe::type<vostrel_self>("PortalExtra",
                                            "One MOPE entry (11.1+): portal extra data; largely undeciphered.")
            .fields(VOSTREL_FIELD(portal_index, "Index into MOPT; seems to match MOPR values."),
                    VOSTREL_FIELD(unknown_1, "Unknown; preserved for round-trip."),
                    VOSTREL_FIELD(unknown_2, "Unknown; preserved for round-trip."),
                    VOSTREL_FIELD(unknown_3, "Unknown; preserved for round-trip."));
    }
};

// Works like the range in SMOPortal but over another vertex list, MOVV. A count of 0 is an empty
// range, whatever first_vertex says.
struct SMOVisibleBlock {
    std::uint16_t first_vertex{0};
    std::uint16_t count{0};
    friend bool operator==(const SMOVisibleBlock&, const SMOVisibleBlock&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOVisibleBlock);
        return describe::type<vostrel_self>("SMOVisibleBlock", "One MOVB visible block: a vertex range in MOVV.")
            .fields(VOSTREL_FIELD(first_vertex, "First vertex in MOVV."), VOSTREL_FIELD(count, "Vertex count."));
    }
};

// The first four bytes are the type, the attenuation switch and two held bytes; color follows at
// offset 4. The record is 48 bytes long.
struct SMOLight {
    std::uint8_t type{0};  // a LightType value, or any other byte as stored
    std::uint8_t use_atten{0};
    std::array<std::uint8_t, 2> pad_2{};
    CImVector color{};
    C3Vector position{};
    float intensity{0};
    // Zero, not the identity: a default record is all zero bytes.
    C4Quaternion rotation{0, 0, 0, 0};
    float atten_start{0};
    float atten_end{0};
    // Compares the held bytes in pad_2 too, so two lights that look the same in every shown field
    // can still be unequal.
    friend bool operator==(const SMOLight&, const SMOLight&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOLight);
        // pad_2 is listed although it is hidden, so the description accounts for the whole record
        // and not only for the members that have a text.
        return describe::type<vostrel_self>(
                   "SMOLight",
                   "One MOLT light. Not rendered by classic-era clients, but baked into vertex colors by the exporter.")
            .fields(VOSTREL_FIELD(type, "The light kind; a LightType value."),
                    VOSTREL_FIELD(use_atten, "Whether attenuation applies."),
                    VOSTREL_FIELD(pad_2, {}, describe::hidden), VOSTREL_FIELD(color, "Light color."),
                    VOSTREL_FIELD(position, "Position in model space."), VOSTREL_FIELD(intensity, "Intensity."),
                    VOSTREL_FIELD(rotation, "Orientation; spot/direct lights only."),
                    VOSTREL_FIELD(atten_start, "Attenuation start distance."),
                    VOSTREL_FIELD(atten_end, "Attenuation end distance."));
    }
};

struct LightExtension {
    // 16 bytes: a 12-byte direction and one float. It is nested because it occurs only inside
    // LightExtension, and it brings its own description for the array below.
    struct Gradient {
        C3Vector direction{};
        float value{0};
        friend bool operator==(const Gradient&, const Gradient&) = default;
        static constexpr auto description() {
            VOSTREL_SELF(Gradient);
            return describe::type<vostrel_self>(
                       "Gradient", "One directional gradient sample: a direction (usually axis-aligned) and its value.")
                .fields(VOSTREL_FIELD(direction, "Gradient direction; usually either xy or z, remainder 0."),
                        VOSTREL_FIELD(value, "Gradient value."));
        }
    };
    std::array<Gradient, 6> gradients{};
    std::array<std::uint8_t, 3> pad_96{};
    // Not a unique key: several entries may carry the same index, so a lookup by light has to
    // collect all matches instead of stopping at the first.
    std::uint8_t light_index{0};
    friend bool operator==(const LightExtension&, const LightExtension&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(LightExtension);
        return describe::type<vostrel_self>("LightExtension",
                                            "One MOLV entry (9.1+): a directional-gradient extension to a MOLT\nlight. "
                                            "Multiple entries may extend the same light.")
            .fields(VOSTREL_FIELD(gradients, "The six gradient samples."), VOSTREL_FIELD(pad_96, {}, describe::hidden),
                    VOSTREL_FIELD(light_index, "The MOLT light this entry extends."));
    }
};

// Which members matter depends on others: outer_color, blend_start and blend_end go with bit 0x1
// of flags, scale_half with bit 0x2, and the falloff and angle members with spot lights, type 1.
struct NewLight {
    std::int32_t type{0};
    // The light's own position in its list. Nothing in the record keeps it in step, so moving or
    // removing entries leaves it stale until it is set again.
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
    std::array<std::uint8_t, 4> unk_68{};
    float flicker_intensity{0};
    float flicker_speed{0};
    std::int32_t flicker_mode{0};
    // Named and shown although its meaning is open, while the byte arrays around it are held and
    // hidden. It is three floats wide, which places unk_96 at offset 96.
    C3Vector unknown_1{};
    std::array<std::uint8_t, 4> unk_96{};
    std::uint32_t light_cookie_fdid{0};
    std::array<std::uint8_t, 20> unk_104{};
    float falloff{0};
    float inner_angle{0};
    float outer_angle{0};
    // Half floats: 1 sign bit, 5 exponent bits and 10 fraction bits. 0x3800 is 0.5 and 0x4000 is
    // 2.0. Assigning a float here would convert it to an integer, so 1.0f would be stored as 1, a
    // tiny fraction, instead of 0x3C00.
    std::uint16_t scale_half{0};                 // raw half-float bits
    std::uint16_t intensity_multiplier_half{0};  // raw half-float bits
    std::array<std::uint8_t, 44> unk_140{};
    friend bool operator==(const NewLight&, const NewLight&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(NewLight);
        // The entries follow the declaration order, hidden stretches included. Angles are given in
        // radians: 90 degrees is about 1.5708. A default record has intensity_multiplier_half 0,
        // which the client takes as 1 and not as darkness.
        return describe::type<vostrel_self>("NewLight",
                                            "One MNLD entry (9.0+): a Shadowlands dynamic light - point or spot "
                                            "-\nused for everything from torch fires to window-light projection.")
            .fields(
                VOSTREL_FIELD(type, "0 = point light (sphere), 1 = spot light (cone)."),
                VOSTREL_FIELD(light_index, "Index of this light in the MNLD array."),
                VOSTREL_FIELD(flags, "0x1: blend outer and inner color; 0x2: casts shadows."),
                VOSTREL_FIELD(doodad_set, "The doodad set this light belongs to."),
                VOSTREL_FIELD(inner_color, "Inner color."), VOSTREL_FIELD(position, "Position in the WMO."),
                VOSTREL_FIELD(rotation, "Euler rotation in radians; rotates the light (spot) or its cookie (point)."),
                VOSTREL_FIELD(atten_start, "Attenuation start distance."),
                VOSTREL_FIELD(atten_end, "Attenuation end distance."), VOSTREL_FIELD(intensity, "Light intensity."),
                VOSTREL_FIELD(outer_color, "Outer color; used with flag 0x1."),
                VOSTREL_FIELD(blend_start, "Gradient start distance for inner/outer blending (flag 0x1)."),
                VOSTREL_FIELD(blend_end, "Gradient end distance for inner/outer blending (flag 0x1)."),
                VOSTREL_FIELD(unk_68, {}, describe::hidden), VOSTREL_FIELD(flicker_intensity, "Flickering intensity."),
                VOSTREL_FIELD(flicker_speed, "Flickering speed."),
                VOSTREL_FIELD(flicker_mode, "0 = off, 1 = sine curve, 2 = noise curve, 3 = noise step."),
                VOSTREL_FIELD(unknown_1, "Unknown; only zeros observed."), VOSTREL_FIELD(unk_96, {}, describe::hidden),
                VOSTREL_FIELD(light_cookie_fdid,
                              "FileDataID of the light cookie texture (a cube map for point lights)."),
                VOSTREL_FIELD(unk_104, {}, describe::hidden),
                VOSTREL_FIELD(falloff, "Falloff exponent for spot lights."),
                VOSTREL_FIELD(inner_angle, "Start of the spot drop-off gradient, in radians."),
                VOSTREL_FIELD(outer_angle, "End of the spot drop-off gradient, in radians."),
                VOSTREL_FIELD(scale_half, "Scale, as raw IEEE half-float bits; used with flag 0x2."),
                VOSTREL_FIELD(intensity_multiplier_half,
                              "Intensity multiplier, as raw IEEE half-float bits; 0 is corrected to 1 by the client."),
                VOSTREL_FIELD(unk_140, {}, describe::hidden));
    }
};

// A range over the placement list: start_index 10 with count 5 covers placements 10 to 14. Sets
// refer to placements by position, so inserting one in the middle shifts every set that starts
// after it.
struct SMODoodadSet {
    // When writing a shorter name, zero the rest as well. Old characters behind the first zero are
    // not seen by name(), but they take part in == and go back to the file.
    std::array<char, 20> name_bytes{};  // zero-padded; a 20-character name has no terminator
    std::uint32_t start_index{0};
    // start_index + count can wrap in 32 bits: 4294967295 + 2 gives 1. Compare count with the list
    // size minus start_index, after checking that start_index is within the list.
    std::uint32_t count{0};
    std::array<std::uint8_t, 4> pad_28{};

    // The name up to its first zero byte, pointing into the record.
    std::string_view name() const noexcept {
        // Counts characters up to the first zero or to the end of the array. "Set_$DefaultGlobal"
        // has 18 characters, so the loop stops at n = 18. The bound is tested first, which keeps a
        // full 20-character name from reading past the array.
        std::size_t n = 0;
        while (n < name_bytes.size() && name_bytes[n] != '\0') ++n;
        // Passes the length explicitly; building the view from the pointer alone would search for
        // a zero byte and, for a full name, run on into start_index. Copy the result if it has to
        // outlive the record.
        return {name_bytes.data(), n};
    }
    friend bool operator==(const SMODoodadSet&, const SMODoodadSet&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMODoodadSet);
        // The raw bytes are hidden and the name property stands in for them, so a reader of the
        // description gets trimmed text instead of 20 padded characters.
        return describe::type<vostrel_self>("SMODoodadSet",
                                            "One MODS doodad set: a named range of doodad placements. Set 0\n"
                                            "(\"Set_$DefaultGlobal\") is additive and always shown; other sets are\n"
                                            "exclusive alternatives.")
            .fields(VOSTREL_FIELD(name_bytes, {}, describe::hidden),
                    VOSTREL_FIELD(start_index, "First doodad instance in MODD."),
                    VOSTREL_FIELD(count, "Number of doodad instances in the set."),
                    VOSTREL_FIELD(pad_28, {}, describe::hidden))
            .methods(describe::property<&vostrel_self::name>("name", "The informational set name."));
    }
};

// 40 bytes, starting with the packed name and flags. Compare name_index() and not name_and_flags
// to find placements of the same model, since two of them may differ only in flags.
struct SMODoodadDef {
    std::uint32_t name_and_flags{0};
    C3Vector position{};
    // The defaults here and for scale place the model unrotated at its own size. All zeros would
    // be no valid rotation and would shrink it to nothing.
    C4Quaternion orientation{0, 0, 0, 1};
    float scale{1.0f};
    CImVector color{};

    // The MODN byte offset or MODI index, by layout; the flag bits are not part of it.
    std::uint32_t name_index() const noexcept {
        // Keeps the low 24 bits: 0x01000040, with accept_proj_tex set, gives 0x40. The result is
        // an index or a byte offset depending on the layout, and this method cannot tell which, so
        // the caller has to know.
        return name_and_flags & static_cast<std::uint32_t>(DoodadFlags::name_mask);
    }
    friend bool operator==(const SMODoodadDef&, const SMODoodadDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMODoodadDef);
        // The packed field and the property overlap: name_index is computed from name_and_flags on
        // each call. The alpha of color has two meanings as well, so an alpha of 0x05 points to
        // light 5 and is no opacity.
        return describe::type<vostrel_self>(
                   "SMODoodadDef",
                   "One MODD doodad placement: an M2 instance inside the WMO, quaternion-oriented in model space.")
            .fields(VOSTREL_FIELD(name_and_flags,
                                  "Packed 24-bit MODN offset / MODI index plus DoodadFlags bits in the high byte."),
                    VOSTREL_FIELD(position, "Position in WMO model space (Z-up)."),
                    VOSTREL_FIELD(orientation, "Orientation quaternion."),
                    VOSTREL_FIELD(scale, "Uniform scale factor."),
                    VOSTREL_FIELD(color, "Color override (BGRA); alpha below 0xFF is a MOLT index."))
            .methods(describe::property<&vostrel_self::name_index>(
                "name_index", "The 24-bit MODN byte offset (or MODI index) of the model name."));
    }
};

// Two 12-byte bands end the record, the regular one at offset 24 and the under-water one at 36,
// for 48 bytes in all.
struct SMOFog {
    struct Fog {
        float end{0};
        // A fraction of end and not a distance: with end 200 and start_scalar 0.25 the fog starts
        // at 50. Changing end alone therefore moves the start too.
        float start_scalar{0};
        CImVector color{};
        friend bool operator==(const Fog&, const Fog&) = default;
        static constexpr auto description() {
            VOSTREL_SELF(Fog);
            return describe::type<vostrel_self>("Fog", "One fog band: end distance, start scalar and color.")
                .fields(VOSTREL_FIELD(end, "Distance at which visibility ceases."),
                        VOSTREL_FIELD(start_scalar, "Start = end * start_scalar (0..1)."),
                        VOSTREL_FIELD(color, "Fog color."));
        }
    };
    std::uint32_t flags{0};
    C3Vector position{};
    // The fog is full inside this radius and starts at larger_radius, so coming from outside it
    // thickens between the two. Bit 0x1 of flags makes the radius infinite.
    float smaller_radius{0};
    float larger_radius{0};
    Fog fog{};
    Fog under_water_fog{};
    friend bool operator==(const SMOFog&, const SMOFog&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOFog);
        return describe::type<vostrel_self>("SMOFog",
                                            "One MFOG entry: a fog volume with regular and under-water settings.")
            .fields(VOSTREL_FIELD(flags, "0x1: infinite radius (interior/exterior blend fog)."),
                    VOSTREL_FIELD(position, "Fog volume center."),
                    VOSTREL_FIELD(smaller_radius, "Inner radius (full fog)."),
                    VOSTREL_FIELD(larger_radius, "Outer radius (fog starts)."),
                    VOSTREL_FIELD(fog, "The regular fog band."),
                    VOSTREL_FIELD(under_water_fog, "The under-water fog band."));
    }
};

// Entry i extends fog i, so this list has to be kept the same length and order as the fogs. The 14
// held bytes fill the record up to 16.
struct FogExtra {
    std::uint16_t doodad_set_id{0};
    std::array<std::uint8_t, 14> unk_2{};
    friend bool operator==(const FogExtra&, const FogExtra&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(FogExtra);
        return describe::type<vostrel_self>("FogExtra", "One MFED entry (9.0+): fog extra data; same count as MFOG.")
            .fields(VOSTREL_FIELD(doodad_set_id, "The doodad set this fog applies to."),
                    VOSTREL_FIELD(unk_2, {}, describe::hidden));
    }
};

// Serves two chunks, and nothing in the record says which one it came from. Zeros in position,
// start and end fit a global entry but are no proof of one, so keep the two lists apart.
struct AmbientVolume {
    C3Vector position{};
    float start{0};
    float end{0};
    CImVector color_1{};
    CImVector color_2{};
    CImVector color_3{};
    std::uint32_t flags{0};
    std::uint16_t doodad_set_id{0};
    // The 16-bit id ends at offset 38, and these 10 bytes bring the record to 48. They are
    // compared by == and written back like the named members.
    std::array<std::uint8_t, 10> unk_38{};
    friend bool operator==(const AmbientVolume&, const AmbientVolume&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(AmbientVolume);
        return describe::type<vostrel_self>(
                   "AmbientVolume",
                   "One ambient volume (MAVD, 8.3+) - a spherical region overriding the\nroot ambient color - or a "
                   "global ambient entry (MAVG), which shares\nthe layout with position/start/end zeroed.")
            .fields(VOSTREL_FIELD(position, "Volume center (zero in MAVG)."),
                    VOSTREL_FIELD(start, "Inner radius (zero in MAVG)."),
                    VOSTREL_FIELD(end, "Outer radius (zero in MAVG)."),
                    VOSTREL_FIELD(color_1, "Primary ambient color; overrides the MOHD ambient."),
                    VOSTREL_FIELD(color_2, "Secondary ambient color."),
                    VOSTREL_FIELD(color_3, "Tertiary ambient color."),
                    VOSTREL_FIELD(flags, "0x1: blend color_1 and color_3."),
                    VOSTREL_FIELD(doodad_set_id, "The doodad set this volume applies to."),
                    VOSTREL_FIELD(unk_38, {}, describe::hidden));
    }
};

// Has no center and no start distance of its own: the planes carry both. Moving such a box means
// changing the planes, where an AmbientVolume needs only a new position.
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
    static constexpr auto description() {
        VOSTREL_SELF(AmbientBoxVolume);
        // Bit 0x1 of flags blends color_2 and color_3 here, but color_1 and color_3 in
        // AmbientVolume, so code shared by both types must not treat the bit alike.
        return describe::type<vostrel_self>("AmbientBoxVolume",
                                            "One MBVD entry (8.3+): a box-shaped ambient volume bounded by six planes. "
                                            "Only read when MAVG or MAVD is present.")
            .fields(VOSTREL_FIELD(planes, "The six bounding planes (position and start combined)."),
                    VOSTREL_FIELD(end, "Outer distance."), VOSTREL_FIELD(color_1, "Primary ambient color."),
                    VOSTREL_FIELD(color_2, "Secondary ambient color."),
                    VOSTREL_FIELD(color_3, "Tertiary ambient color."),
                    VOSTREL_FIELD(flags, "0x1: blend color_2 and color_3."),
                    VOSTREL_FIELD(doodad_set_id, "The doodad set this volume applies to."),
                    VOSTREL_FIELD(unk_118, {}, describe::hidden));
    }
};

}  // namespace vostrel::formats::wmo::root::chunks

// The vectors of the root records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WMO_ROOT_RECORD_VECTORS(M)                                                                         \
    M(vostrel::formats::wmo::root::chunks::SMOMaterial)                                                            \
    M(vostrel::formats::wmo::root::chunks::SMOGroupInfo)                                                           \
    M(vostrel::formats::wmo::root::chunks::SMOPortal)                                                              \
    M(vostrel::formats::wmo::root::chunks::SMOPortalRef)                                                           \
    M(vostrel::formats::wmo::root::chunks::SMOVisibleBlock)                                                        \
    M(vostrel::formats::wmo::root::chunks::SMOLight)                                                               \
    M(vostrel::formats::wmo::root::chunks::SMODoodadSet)                                                           \
    M(vostrel::formats::wmo::root::chunks::SMODoodadDef)                                                           \
    M(vostrel::formats::wmo::root::chunks::SMOFog)                                                                 \
    M(vostrel::formats::wmo::root::chunks::UVAnimation)                                                            \
    M(vostrel::formats::wmo::root::chunks::AmbientVolume)                                                          \
    M(vostrel::formats::wmo::root::chunks::AmbientBoxVolume)                                                       \
    M(vostrel::formats::wmo::root::chunks::FogExtra)                                                               \
    M(vostrel::formats::wmo::root::chunks::GroupInfo2)                                                             \
    M(vostrel::formats::wmo::root::chunks::NewLight)                                                               \
    M(vostrel::formats::wmo::root::chunks::LightExtension)                                                         \
    M(vostrel::formats::wmo::root::chunks::PortalExtra)
// Expanded at global scope, which is why the list spells out full namespaces. SMOHeader is not in
// it, nor are the nested Gradient and Fog. A type added to the list gets its entry here and its
// counterpart in root_record_vectors.cpp together.
VOSTREL_WMO_ROOT_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)

template <>
struct vostrel::describe::external<vostrel::formats::wmo::root::chunks::HeaderFlags> {
    // The specialization belongs to vostrel::describe, so names are looked up from there:
    // formats:: and enumeration need no vostrel:: in front, even though the definition stands
    // outside the namespace.
    static constexpr auto description() {
        using E = formats::wmo::root::chunks::HeaderFlags;
        // A new enumerator has to be added to this list by hand; nothing in the enum itself ties
        // the two together. The two LOD bits are separate: 0x10 says that LOD groups exist, 0x20
        // that num_lod is a default.
        return enumeration<E>("HeaderFlags", "Root header flag bits (SMOHeader.flags).")
            .values(VOSTREL_ENUMERATOR(E, do_not_attenuate_vertices,
                                       "Do not attenuate vertices based on portal distance."),
                    VOSTREL_ENUMERATOR(E, use_unified_render_path,
                                       "Attenuate on portal exit (unified render path)."),
                    VOSTREL_ENUMERATOR(E, use_liquid_type_dbc_id,
                                       "MLIQ ids are LiquidType foreign keys, not the legacy set."),
                    VOSTREL_ENUMERATOR(E, do_not_fix_vertex_color_alpha,
                                       "Skip the vertex-color alpha fixup (FixColorVertexAlpha)."),
                    VOSTREL_ENUMERATOR(E, lod, "The WMO has LOD group files (Legion+)."),
                    VOSTREL_ENUMERATOR(E, default_max_lod,
                                       "num_lod is defaulted, implying 3 LOD levels (BfA+)."));
    }
};

template <>
struct vostrel::describe::external<vostrel::formats::wmo::root::chunks::MaterialFlags> {
    static constexpr auto description() {
        using E = formats::wmo::root::chunks::MaterialFlags;
        // The texts state what a set bit does, and the first three turn something off: a material
        // with flags 0 is lit, fogged and culled from behind.
        return enumeration<E>("MaterialFlags", "Material flag bits (SMOMaterial.flags).")
            .values(VOSTREL_ENUMERATOR(E, unlit, "Disable lighting."),
                    VOSTREL_ENUMERATOR(E, unfogged, "Disable fog."),
                    VOSTREL_ENUMERATOR(E, two_sided, "Disable backface culling."),
                    VOSTREL_ENUMERATOR(E, ext_light, "Use exterior lighting on interior surfaces."),
                    VOSTREL_ENUMERATOR(E, sidn, "Self-illuminated at day and night (window glow)."),
                    VOSTREL_ENUMERATOR(E, window, "A window (lighting special case)."),
                    VOSTREL_ENUMERATOR(E, clamp_s, "Clamp texture addressing on S."),
                    VOSTREL_ENUMERATOR(E, clamp_t, "Clamp texture addressing on T."));
    }
};

template <>
struct vostrel::describe::external<vostrel::formats::wmo::root::chunks::LightType> {
    static constexpr auto description() {
        using E = formats::wmo::root::chunks::LightType;
        // Describes the four named values only. SMOLight::type is a raw byte, so code that turns
        // it into text has to handle a number that is not listed here.
        return enumeration<E>("LightType", "The kind of a WMO light (SMOLight.type).")
            .values(VOSTREL_ENUMERATOR(E, Omni, "A point light."), VOSTREL_ENUMERATOR(E, Spot, "A spot light."),
                    VOSTREL_ENUMERATOR(E, Direct, "A directional light."),
                    VOSTREL_ENUMERATOR(E, Ambient, "An ambient light."));
    }
};

template <>
struct vostrel::describe::external<vostrel::formats::wmo::root::chunks::DoodadFlags> {
    static constexpr auto description() {
        using E = formats::wmo::root::chunks::DoodadFlags;
        // name_mask is listed among the flags though it is a mask of 24 bits, so code that goes
        // through these values to print the set flags should leave it out: any nonzero name part
        // would match it.
        return enumeration<E>("DoodadFlags",
                              "Doodad placement flag bits, packed into the high byte of SMODoodadDef.name_and_flags.")
            .values(VOSTREL_ENUMERATOR(E, name_mask, "The low 24 bits: the MODN offset / MODI index mask."),
                    VOSTREL_ENUMERATOR(E, accept_proj_tex, "Accept projected textures."),
                    VOSTREL_ENUMERATOR(E, interior_lighting, "Use interior lighting."));
    }
};
