#pragma once
// The MD20 model bodies. The 1.12.1 and 2.4.3 bodies have a 324-byte header
// (332 in 2.4.3 when the texture combiner combos trail it), the 3.3.5 and
// 4.3.4 bodies one of 304 (312), then the blocks its slots address. The
// header is the description's member list in file order; the era parts are
// bases whose members take their places in that order.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/offset_block.hpp"
#include "formats/m2/records.hpp"
#include "formats/m2/skin_profile.hpp"

namespace vostrel::formats::m2::root {

inline constexpr std::uint32_t md20_magic = 0x3032444D;  // "MD20"

// The version-independent base of every body.
struct M2RootBase {
    friend bool operator==(const M2RootBase&, const M2RootBase&) = default;
};

namespace detail {

using namespace record;

// The members only the 1.12.1 and 2.4.3 bodies carry, each at its place in
// the header (the body's description splices them in).
template <ClientVersion V>
struct DataPreWotlk {
    static constexpr ClientVersion since = first_build;
    static constexpr ClientVersion until = m2_per_sequence_timelines;
    std::vector<M2SequenceFallback> playable_animation_lookup;
    std::vector<skin::M2SkinProfile<V>> skin_profiles;
    std::vector<M2TextureFlipbook<versions::vanilla>> texture_flipbooks;
    friend bool operator==(const DataPreWotlk&, const DataPreWotlk&) = default;

    static constexpr auto lookup_fields() {
        VOSTREL_SELF(DataPreWotlk);
        return describe::make_list(VOSTREL_FIELD(
            playable_animation_lookup, "Playable-animation fallbacks, one per AnimationData.dbc id (pre-WotLK)."));
    }
    static constexpr auto view_fields() {
        VOSTREL_SELF(DataPreWotlk);
        return describe::make_list(VOSTREL_FIELD(
            skin_profiles,
            "The skin profiles (LOD views), embedded in the model pre-WotLK; WotLK+ moves them to .skin files."));
    }
    static constexpr auto flipbook_fields() {
        VOSTREL_SELF(DataPreWotlk);
        return describe::make_list(
            VOSTREL_FIELD(texture_flipbooks, "Texture flipbooks (pre-WotLK; never seen engaged)."));
    }
    // Every member, each at its place in the header.
    static constexpr auto fields() { return describe::cat(lookup_fields(), view_fields(), flipbook_fields()); }
};

// The 2.4.3 and later member that the file holds only under global flag 0x8.
struct DataTbc {
    static constexpr ClientVersion since = texture_combos_from;
    std::vector<std::uint16_t> texture_combiner_combos;
    friend bool operator==(const DataTbc&, const DataTbc&) = default;

    static constexpr auto fields() {
        VOSTREL_SELF(DataTbc);
        return describe::make_list(VOSTREL_FIELD(
            texture_combiner_combos,
            "Second-texture material override combos; present in the layout only under global flag 0x8 (TBC+).",
            describe::conditional));
    }
};

// The member only the bodies from 3.3.5 on carry: the views moved to .skin files.
struct DataWotlk {
    static constexpr ClientVersion since = m2_per_sequence_timelines;
    std::uint32_t num_skin_profiles{0};
    friend bool operator==(const DataWotlk&, const DataWotlk&) = default;

    static constexpr auto view_fields() {
        VOSTREL_SELF(DataWotlk);
        return describe::make_list(VOSTREL_FIELD(
            num_skin_profiles, "Number of views (skin profiles) kept in .skin files beside the model.", describe::hidden));
    }
    static constexpr auto fields() { return view_fields(); }
};

// The body's era parts, listed once: its bases and its bounds check follow
// from this list, and its description places each part's members once.
template <ClientVersion V>
using body_parts = era_parts<DataPreWotlk<V>, DataTbc, DataWotlk>;
static_assert(body_parts<versions::vanilla>::bounds_are_gates(gates),
              "a part of the body begins or ends at no gate of its family");

// An era part's fields where the layout `V` has the part, else none.
template <ClientVersion V, class Part, class L>
constexpr auto fields_if(const L& fields) {
    if constexpr (body_parts<V>::template has<V, Part>())
        return fields;
    else
        return describe::list<>{};
}

inline constexpr std::string_view root_doc =
    "An MD20 model body for one client version: header scalars plus every\n"
    "offset-addressed block, decoded. A version's class carries ONLY the\n"
    "members that version defines. See https://wowdev.wiki/M2#Header for the layout.";

}  // namespace detail

template <ClientVersion V>
struct M2Root;

// The structural and contract checks of a body, compiled with the other model
// checks (formats/m2/checks.hpp).
template <ClientVersion V>
void check_body_structure(const M2Root<V>& body, ValidationReport& report);
template <ClientVersion V>
void check_body_contracts(const M2Root<V>& body, ValidationReport& report);

// The six body layouts: 1.12.1 and 2.4.3 (embedded views, their own bone and
// particle records), 3.3.5 (views in .skin files, per-sequence tracks in every
// record, a 304-byte header or 312 with the combos slot), 4.3.4 (which also
// serves 5.4.8: its camera and particle records), 6.2.4 (in/out blend times
// in the sequences) and 7.3.5, the image of every chunked model.
template <ClientVersion V>
    requires(is_layout(layouts, V))
struct M2Root<V> : M2OffsetBlock<M2Root<V>>, detail::body_parts<V>::template bases<V>, M2RootBase {
    // The record layouts: the 1.12.1 ones before 3.3.5, the 3.3.5 ones after,
    // and the records that changed again later.
    static constexpr ClientVersion records = era_of(record::record_layouts, V);
    static constexpr ClientVersion sequence_records = era_of(record::sequence_layouts, V);
    static constexpr ClientVersion bone_records = era_of(record::bone_layouts, V);
    static constexpr ClientVersion camera_records = era_of(record::camera_layouts, V);
    static constexpr ClientVersion particle_records = era_of(record::particle_layouts, V);

    std::uint32_t magic{md20_magic};
    std::uint32_t format_version{md20_versions(V).fresh};
    std::string name;
    std::uint32_t global_flags{0};
    std::vector<record::M2Loop> global_loops;
    std::vector<record::M2Sequence<sequence_records>> sequences;
    std::vector<std::int16_t> sequence_lookups;
    std::vector<record::M2CompBone<bone_records>> bones;
    std::vector<std::int16_t> key_bone_lookup;
    std::vector<record::M2Vertex> vertices;
    std::vector<record::M2Color<records>> colors;
    std::vector<record::M2Texture> textures;
    std::vector<record::M2TextureWeight<records>> texture_weights;
    std::vector<record::M2TextureTransform<records>> texture_transforms;
    std::vector<std::int16_t> replacable_texture_lookup;
    std::vector<record::M2Material> materials;
    std::vector<std::uint16_t> bone_lookup_table;
    std::vector<std::uint16_t> texture_lookup_table;
    std::vector<std::int16_t> texture_mapping_lookup_table;
    std::vector<std::uint16_t> transparency_lookup_table;
    std::vector<std::int16_t> texture_transforms_lookup_table;
    common::CAaBox bounding_box{};
    float bounding_sphere_radius{0};
    common::CAaBox collision_box{};
    float collision_sphere_radius{0};
    std::vector<std::uint16_t> collision_triangles;
    std::vector<common::C3Vector> collision_vertices;
    std::vector<common::C3Vector> collision_normals;
    std::vector<record::M2Attachment<records>> attachments;
    std::vector<std::uint16_t> attachment_lookup_table;
    std::vector<record::M2Event<records>> events;
    std::vector<record::M2Light<records>> lights;
    std::vector<record::M2Camera<camera_records>> cameras;
    std::vector<std::uint16_t> camera_lookup_table;
    std::vector<record::M2Ribbon<records>> ribbon_emitters;
    std::vector<record::M2Particle<particle_records>> particle_emitters;

    bool carries_conditional() const noexcept {
        return detail::body_parts<V>::template has<V, detail::DataTbc>() &&
               (global_flags & static_cast<std::uint32_t>(GlobalFlags::UseTextureCombinerCombos)) != 0;
    }

    // What a read refuses of a body, a file of another kind (its magic) or a
    // version outside its layout's era: the body's structure check reports
    // it, every write refuses it, and the read of the body's file (of bytes,
    // or the model's through a file system) refuses it in these words.
    static std::optional<std::string> magic_fault(const M2Root& self) { return md20_magic_fault(self.magic); }
    static std::optional<std::string> version_fault(const M2Root& self) {
        return md20_version_fault(self.format_version, md20_versions(V));
    }
    // Keys given to an alias sequence, which a read never takes (it takes
    // those of the sequence the alias names): what the body would not read
    // back as held, refused by every write as a read refusal is.
    static std::optional<std::string> alias_keys_fault(const M2Root& self) {
        std::vector<std::uint64_t> aliases;
        for (std::size_t i = 0; i < self.sequences.size(); ++i)
            if (self.sequences[i].is_alias()) aliases.push_back(i);
        return self.keys_at_alias(aliases);
    }
    static constexpr std::array<ReadRefusal<M2Root>, 3> read_refusals{{
        {"magic", ErrorCode::FormatVersionMismatch, &magic_fault},
        {"format_version", ErrorCode::FormatVersionMismatch, &version_fault},
        {"sequences", ErrorCode::InvalidEntityState, &alias_keys_fault},
    }};
    // The walk refuses the version only: it takes a body of any magic, which
    // the read of the file checks (read_bytes).
    static Result<void> check_kind(const M2Root& self) {
        if (auto fault = version_fault(self)) return fail(ErrorCode::FormatVersionMismatch, "{}", *fault);
        return {};
    }

    // What validate() runs, structure first.
    void check_structure(ValidationReport& report) const { check_body_structure<V>(*this, report); }
    void check_contracts(ValidationReport& report) const { check_body_contracts<V>(*this, report); }

    friend bool operator==(const M2Root& a, const M2Root& b) { return offset::described_equal(a, b); }

    // The header members in file order, the era parts' members at their places.
    static constexpr auto description() {
        VOSTREL_SELF(M2Root);
        using PreWotlk = detail::DataPreWotlk<V>;
        const auto all = describe::cat(
            describe::make_list(
                VOSTREL_FIELD(magic, "The file magic; an MD20 body begins with the four bytes \"MD20\".",
                              describe::hidden),
                VOSTREL_FIELD(format_version, "The MD20 format version (256 vanilla .. 274 Legion+)."),
                VOSTREL_FIELD(name, "The model's internal name; empty in 9.2+ files."),
                VOSTREL_FIELD(global_flags, "Global flags, see GlobalFlags."),
                VOSTREL_FIELD(global_loops, "Global-sequence loop lengths (timestamps)."),
                VOSTREL_FIELD(sequences, "The animation sequences."),
                VOSTREL_FIELD(sequence_lookups, "Animation-id hash table: AnimationData.dbc id -> sequence index, "
                                                "quadratic probing, -1 empty.")),
            detail::fields_if<V, PreWotlk>(PreWotlk::lookup_fields()),
            describe::make_list(
                VOSTREL_FIELD(bones, "The bones (MAX_BONES nominally 256)."),
                VOSTREL_FIELD(key_bone_lookup, "Key-bone lookup: key bone slot -> bone index, -1 if none."),
                VOSTREL_FIELD(vertices, "The global vertex list (Z-up model space).")),
            detail::fields_if<V, PreWotlk>(PreWotlk::view_fields()),
            detail::fields_if<V, detail::DataWotlk>(detail::DataWotlk::view_fields()),
            describe::make_list(VOSTREL_FIELD(colors, "Color and alpha animations, referenced from skin batches."),
                                VOSTREL_FIELD(textures, "The texture definitions."),
                                VOSTREL_FIELD(texture_weights, "Global transparency weights.")),
            detail::fields_if<V, PreWotlk>(PreWotlk::flipbook_fields()),
            describe::make_list(
                VOSTREL_FIELD(texture_transforms, "UV animations."),
                VOSTREL_FIELD(replacable_texture_lookup,
                              "Replacable-texture reverse lookup: replacable id -> texture index or -1."),
                VOSTREL_FIELD(materials, "Materials: render flags + blending modes."),
                VOSTREL_FIELD(bone_lookup_table, "Bone lookup: skin sections select bone subsets through it."),
                VOSTREL_FIELD(texture_lookup_table, "Texture lookup: batches select textures through it."),
                VOSTREL_FIELD(texture_mapping_lookup_table,
                              "Texture-mapping lookup: -1 environment, 0 first UV set, 1 second (unused since Cata)."),
                VOSTREL_FIELD(transparency_lookup_table,
                              "Transparency lookup: batches select texture weights through it."),
                VOSTREL_FIELD(texture_transforms_lookup_table,
                              "Texture-transform lookup: batches select UV animations through it, -1 static."),
                VOSTREL_FIELD(bounding_box, "The render bounds."),
                VOSTREL_FIELD(bounding_sphere_radius, "The render bounding-sphere radius."),
                VOSTREL_FIELD(collision_box, "The collision bounds."),
                VOSTREL_FIELD(collision_sphere_radius, "The collision bounding-sphere radius."),
                VOSTREL_FIELD(collision_triangles, "Collision-hull triangle indices (3 per face)."),
                VOSTREL_FIELD(collision_vertices, "Collision-hull vertices."),
                VOSTREL_FIELD(collision_normals, "Collision-hull per-face normals."),
                VOSTREL_FIELD(attachments, "Attachment points (weapons, effects, name plates)."),
                VOSTREL_FIELD(attachment_lookup_table, "Attachment lookup: attachment id -> index."),
                VOSTREL_FIELD(events, "Timed events (sounds, footsteps, death thud)."),
                VOSTREL_FIELD(lights, "Model lights."),
                VOSTREL_FIELD(cameras, "Cameras (portrait, character info, flyby)."),
                VOSTREL_FIELD(camera_lookup_table, "Camera lookup: camera type -> index."),
                VOSTREL_FIELD(ribbon_emitters, "Ribbon (trail) emitters."),
                VOSTREL_FIELD(particle_emitters, "Particle emitters.")),
            detail::fields_if<V, detail::DataTbc>(detail::DataTbc::fields()));
        static_assert(detail::body_parts<V>::template spliced_once<V>(decltype(all){}),
                      "the body's description places the members of one of its parts other than once");
        return describe::apply(
            [](auto... f) { return describe::type<vostrel_self>({}, detail::root_doc).fields(f...); }, all);
    }
};

}  // namespace vostrel::formats::m2::root

namespace vostrel::formats::m2 {
#define VOSTREL_M2_ROOT_EXTERN(I) extern template class M2OffsetBlock<root::M2Root<root::layouts[I]>>;
VOSTREL_FOR_EACH_LAYOUT(root::layouts, VOSTREL_M2_ROOT_LAYOUTS, VOSTREL_M2_ROOT_EXTERN)
#undef VOSTREL_M2_ROOT_EXTERN
}  // namespace vostrel::formats::m2

// The vectors of the record trees are compiled once (record_vectors.hpp).
#include "formats/m2/record_vectors.hpp"
