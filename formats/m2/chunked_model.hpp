/*
 * Gives the chunk engine one struct template that describes a chunked model file, with the client
 * version V as its parameter. The struct hands itself to its ChunkedFile base, and its
 * description() pairs each member with a tag, flags and a text. in_chunk_set settles per row, from
 * V alone, whether that member is a chunk or a plain member, so the data in a file never changes
 * the choice. Payloads are held as typed lists, as offset images with their own codecs, or as
 * uninterpreted blobs. Validation looks into the EXP2 records only, and the lines at the end tie
 * each layout to its single compiled instance in the .cpp.
 */
#pragma once
// The chunked model shell of the 7.3.5 and later clients: the MD20 body in an
// MD21 chunk beside the model's satellite chunks. Every version holds every
// member; a version's chunk set decides which of them are chunks, and the tag
// of a member outside the set is an unknown chunk of that version's files.

#include <array>
#include <cstdint>
#include <vector>

#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/shell_payloads.hpp"

namespace vostrel::formats::m2::shell {

// An empty base that does not depend on V, so the shells of all versions share one non-template
// type. It has no virtual members, so code that holds only this base must learn V elsewhere before
// it can reach the chunks.
struct M2ChunkedFileBase {
    // Needed although there is nothing to compare: the defaulted comparison of M2ChunkedFile also
    // compares its bases, and would be deleted if this one had no operator==.
    friend bool operator==(const M2ChunkedFileBase&, const M2ChunkedFileBase&) = default;
};

// The known part of one DETL record, for scripts that decode the blob.
struct M2LightDetail {
    // The five fields take 12 bytes, but the shell's DETL text reports 16-byte records in real
    // files. Step through the blob by the record size of the file, not by sizeof: in a 48-byte
    // blob of three records they begin at 0, 16 and 32, while a step of 12 would start the second
    // inside the first.
    std::uint16_t flags{0};
    // Holds the bits of a half-float, not a number to use directly: 0x3C00 means 1.0, not 15360.
    std::uint16_t scale_half{0};
    // Also raw half-float bits. The default of 0 decodes to 0.0, so a freshly made record
    // multiplies by zero, not by one.
    std::uint16_t diffuse_color_mult_half{0};
    std::uint16_t unknown0{0};
    std::uint32_t unknown1{0};
    friend bool operator==(const M2LightDetail&, const M2LightDetail&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2LightDetail);
        return describe::type<vostrel_self>(
                   "M2LightDetail",
                   "A DETL record (9.0+): per-light flags, shadow-RT scale and diffuse multiplier (raw half-floats).")
            .fields(
                VOSTREL_FIELD(flags, "Unknown per-light flags."),
                VOSTREL_FIELD(scale_half, "Scale for the shadow RT matrix (raw half-float)."),
                VOSTREL_FIELD(diffuse_color_mult_half, "Multiplier for the light's diffuse color (raw half-float)."),
                VOSTREL_FIELD(unknown0, "Unknown."), VOSTREL_FIELD(unknown1, "Unknown."));
    }
};

// Whether a member is a chunk of layout V's shell: each member row names the
// first layout whose chunk set holds it (`since`), and every later one holds
// it too. WFV3 arrived after PFDC: the 8.3.7 client reads PFDC but not WFV3.
template <ClientVersion V>
constexpr bool in_chunk_set(ClientVersion since) {
    // Runs before the comparison because V >= since would give an answer even for a version that
    // is no shell layout. When the call is evaluated at compile time, reaching the throw stops the
    // build, so a mistyped row cannot slip through.
    if (!is_layout(layouts, since)) throw "a shell chunk begins with no layout of the shell family";
    // There is no upper bound, so a chunk that a later client dropped cannot be expressed here.
    // With V = bfa, a row since legion or bfa gives true and a row since shadowlands gives false.
    return V >= since;
}

// A chunk member in the layouts from `since` on, a plain member before.
// Every version shows the member with the same text.
#define VOSTREL_SHELL_CHUNK(since, member, code, doc, ...)                                               \
    (in_chunk_set<V>(since) ? VOSTREL_CHUNK(member, code, describe::none __VA_OPT__(|) __VA_ARGS__, doc) \
                            : VOSTREL_FIELD(member, doc, describe::off_image))

// The member list is the same for every V, so code that names a member compiles for each layout.
// The shells are still distinct types, and moving data from one version to another has to go
// member by member.
template <ClientVersion V>
struct M2ChunkedFile : ChunkedFile<M2ChunkedFile<V>>, M2ChunkedFileBase {
    static constexpr ChunkOrder chunk_order = ChunkOrder::forward;

    // The only member whose row is flagged required. The model body stays a blob here, so the
    // shell's validation says nothing about its content; parsing and checking the body is a
    // separate step for the caller.
    ChunkBlob md21;
    // A list even though its text allows 0 or 1 entries, so test for empty before taking the
    // first.
    std::vector<std::uint32_t> phys_fdid;
    // Position carries the meaning: with 4 skin profiles and 6 entries, indices 0 to 3 are the
    // views and 4 to 5 the LOD-band skins. Inserting or removing a view entry shifts the rest.
    std::vector<std::uint32_t> skin_fdids;
    std::vector<AnimFileEntry> anim_fdids;
    std::vector<std::uint32_t> bone_fdids;
    // Materials come first, so emitter e is found at material count + e: with 5 materials, emitter
    // 2 is at index 7. Adding a material means inserting its record before those of the emitters.
    std::vector<std::array<std::uint8_t, 2>> texture_ac;
    // Kept apart from extended_particles2 and not merged with it. A reader that wants the
    // effective values must look at EXP2 first.
    std::vector<M2ExtendedParticleSimple> extended_particles;
    Exp2Data extended_particles2{};
    PabcData parent_sequence_blacklist{};
    // The payload contains offsets, and the blob is not re-laid out on writing, so an edit that
    // changes its length must also correct the offsets inside.
    ChunkBlob parent_texture_weights;
    PsbcData parent_sequence_bounds{};
    ChunkBlob parent_event_data;
    std::vector<std::uint32_t> skeleton_fdid;
    // In the legion layout this is a plain member: a TXID chunk met there is an unknown chunk and
    // does not fill it.
    std::vector<std::uint32_t> texture_fdids;
    ChunkBlob lod_data;
    std::vector<std::uint32_t> recursive_particle_model_fdids;
    std::vector<std::uint32_t> geometry_particle_model_fdids;
    ChunkBlob waterfall_v1;
    ChunkBlob waterfall_v2;
    Pgd1Data particle_geoset_data{};
    ChunkBlob waterfall_v3;
    ChunkBlob inline_phys;
    ChunkBlob edge_fade;
    ChunkBlob alpha_attenuation;
    // Stays a blob and is not a list of M2LightDetail, since that struct covers fewer bytes than
    // the records seen in files.
    ChunkBlob light_details;
    ChunkBlob dboc;
    ChunkBlob afra;
    ChunkBlob housing_collision;
    ChunkBlob dpiv;

    // The shell's own validate() checks only the EXP2 records.
    static void check_particles(const M2ChunkedFile& self, ValidationReport& report) {
        // Runs for every V without asking in_chunk_set, which fits because the EXP2 row begins at
        // legion, the earliest version any row names. A check on a later chunk would also run
        // where its member is only a plain one.
        self.extended_particles2.check_structure(report);
    }
    // The step's name is the member's name, because the findings carry paths relative to the EXP2
    // data and need its place in front. check_particles must be declared above this initializer,
    // and the array's size must grow with the list.
    static constexpr std::array<ValidationStep<M2ChunkedFile>, 1> validation_steps{
        {{"extended_particles2", &check_particles}}};

    // Compares all members, also those that are not chunks in V, so two shells that differ only in
    // such a plain member are unequal.
    friend bool operator==(const M2ChunkedFile&, const M2ChunkedFile&) = default;
    // Both arms of a row's choice are compiled for each V, so the chunk form and the plain form
    // need a common type. Flags such as raw reach only the chunk arm: under bfa the WFV3 row
    // carries off_image alone. A new member needs a declaration above and a row here with its
    // first layout.
    static constexpr auto description() {
        VOSTREL_SELF(M2ChunkedFile);
        return describe::type<vostrel_self>({},
                                            "The chunked .m2 shell for one Legion+ client version: the MD21 image\n"
                                            "blob plus the satellite chunks. An untouched shell rewrites\n"
                                            "byte-for-byte.\n\nSee https://wowdev.wiki/M2#Chunks for the chunk list.")
            .fields(
                VOSTREL_SHELL_CHUNK(versions::legion, md21, "MD21", {}, describe::required | describe::raw | describe::hidden),
                VOSTREL_SHELL_CHUNK(versions::legion, phys_fdid, "PFID", ".phys FileDataID (PFID); 0 or 1 entries."),
                VOSTREL_SHELL_CHUNK(
                    versions::legion, skin_fdids, "SFID",
                    ".skin FileDataIDs (SFID): num_skin_profiles view entries, then the LOD-band skins."),
                VOSTREL_SHELL_CHUNK(versions::legion, anim_fdids, "AFID",
                                    ".anim FileDataIDs (AFID), one per external (animation, variation) pair."),
                VOSTREL_SHELL_CHUNK(versions::legion, bone_fdids, "BFID", ".bone FileDataIDs (BFID), one per FacePose variant."),
                VOSTREL_SHELL_CHUNK(
                    versions::legion, texture_ac, "TXAC",
                    "Texture transform flags (TXAC), one 2-byte record per material then per particle emitter."),
                VOSTREL_SHELL_CHUNK(
                    versions::legion, extended_particles, "EXPT",
                    "Extended particle parameters (EXPT), one per emitter; superseded by EXP2 when both exist."),
                VOSTREL_SHELL_CHUNK(versions::legion, extended_particles2, "EXP2",
                                    "Extended particle parameters with alpha-cutoff ramps (EXP2), one per emitter."),
                VOSTREL_SHELL_CHUNK(versions::legion, parent_sequence_blacklist, "PABC", "Parent-model sequence blacklist (PABC)."),
                VOSTREL_SHELL_CHUNK(versions::legion, parent_texture_weights, "PADC",
                                    "Parent texture weights (PADC); offset-based track payload kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::legion, parent_sequence_bounds, "PSBC", "Parent sequence bounds (PSBC)."),
                VOSTREL_SHELL_CHUNK(versions::legion, parent_event_data, "PEDC",
                                    "Parent event data (PEDC); offset-based track payload kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::legion, skeleton_fdid, "SKID", ".skel FileDataID (SKID); 0 or 1 entries."),
                VOSTREL_SHELL_CHUNK(
                    versions::bfa, texture_fdids, "TXID",
                    "Texture FileDataIDs (TXID), replacing the in-image texture filenames, one per texture."),
                VOSTREL_SHELL_CHUNK(versions::bfa, lod_data, "LDV1", "LOD data (LDV1); layout partially known, kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::bfa, recursive_particle_model_fdids, "RPID",
                                    "Recursive (child-emitter) particle model FileDataIDs (RPID), one per emitter."),
                VOSTREL_SHELL_CHUNK(versions::bfa, geometry_particle_model_fdids, "GPID",
                                    "Geometry particle model FileDataIDs (GPID), one per emitter."),
                VOSTREL_SHELL_CHUNK(versions::bfa, waterfall_v1, "WFV1",
                                    "Waterfall render path v1 (WFV1); undocumented, kept verbatim.", describe::raw),
                VOSTREL_SHELL_CHUNK(versions::bfa, waterfall_v2, "WFV2",
                                    "Waterfall render path v2 (WFV2); undocumented, kept verbatim.", describe::raw),
                VOSTREL_SHELL_CHUNK(versions::bfa, particle_geoset_data, "PGD1",
                                    "Particle geoset data (PGD1), one geoset per emitter (since 1.13.2.30172 classic, "
                                    "the 8.2.0 retail era)."),
                VOSTREL_SHELL_CHUNK(versions::shadowlands, waterfall_v3, "WFV3",
                                    "Waterfall render path v3 (WFV3); shader parameter block, kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::bfa, inline_phys, "PFDC",
                                    "Inline physics (PFDC): a whole .phys image plus alignment padding, kept verbatim "
                                    "(structured physics is a "
                                    "follow-up milestone). Documented from the 9.0.1 alpha, but 8.3.7 shipped "
                                    "mid-alpha with the backport: "
                                    "31 item models of the 8.3.7 client carry it.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::shadowlands, edge_fade, "EDGF",
                                    "Edge fade data (EDGF), applied to batches with flags2 0x8; kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::shadowlands, alpha_attenuation, "NERF",
                                    "Distance-based model alpha attenuation coefficients (NERF); kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(
                    versions::shadowlands, light_details, "DETL",
                    "Per-light detail overrides (DETL), kept verbatim: real 9.x files carry 16-byte records where the "
                    "documentation gives 12; M2LightDetail describes the known half.",
                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::shadowlands, dboc, "DBOC", "DBOC; undocumented (16 or 32 bytes seen), kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::dragonflight, afra, "AFRA", "AFRA (Dragonflight+); not yet observed, kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::tww, housing_collision, "PCOL",
                                    "Player-housing collision mesh (PCOL); offset-based layout, kept verbatim.",
                                    describe::raw),
                VOSTREL_SHELL_CHUNK(versions::tww, dpiv, "DPIV", "DPIV; undocumented, kept verbatim.", describe::raw));
    }
};

#undef VOSTREL_SHELL_CHUNK

}  // namespace vostrel::formats::m2::shell

// Stands outside the namespace, hence the fully qualified names.
#define VOSTREL_M2_SHELL_EXTERN(I) \
    VOSTREL_EXTERN_CHUNKED(vostrel::formats::m2::shell::M2ChunkedFile<vostrel::formats::m2::shell::layouts[I]>);
// Must walk the same layouts as the matching line in chunked_model.cpp; a layout declared here but
// not instantiated there would leave undefined symbols at link time.
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::m2::shell::layouts, VOSTREL_M2_SHELL_LAYOUTS, VOSTREL_M2_SHELL_EXTERN)
#undef VOSTREL_M2_SHELL_EXTERN
