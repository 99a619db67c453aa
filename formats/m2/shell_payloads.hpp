/*
 * Defines the particle records and the four chunk payloads, each of which wraps a single vector. A
 * payload reports itself empty when its vector is, compares by value, and describes its vector
 * through description(). The byte codec is not written per payload: M2OffsetBlock is instantiated
 * over each payload type, and the declarations at the end keep that instantiation out of the files
 * including this header.
 */
#pragma once
// The offset-image payloads of the chunked model shell: EXP2, PABC, PGD1 and
// PSBC. Each is a header of one slot and the block it addresses.

#include <array>
#include <cstdint>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "formats/m2/chunk_payload.hpp"
#include "formats/m2/records.hpp"
#include "formats/m2/track.hpp"

namespace vostrel::formats::m2::shell {

using root::record::FBlock;
using root::record::M2Bounds;

// One EXPT record: the extended parameters of one particle emitter.
struct M2ExtendedParticleSimple {
    float z_source{0};
    // Multipliers start at 1, so a default record leaves color and opacity as they were, and
    // z_source at 0 fails its "> 0" condition.
    float color_mult{1};
    float alpha_mult{1};
    friend bool operator==(const M2ExtendedParticleSimple&, const M2ExtendedParticleSimple&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2ExtendedParticleSimple);
        return describe::type<vostrel_self>(
                   "M2ExtendedParticleSimple",
                   "An EXPT record: z-source, color and alpha multipliers for one particle emitter.")
            .fields(
                VOSTREL_FIELD(z_source, "If > 0, initial velocity points from (0, 0, z_source) to the spawn point."),
                VOSTREL_FIELD(color_mult, "Multiplied into the particle's diffuse color."),
                VOSTREL_FIELD(alpha_mult, "Multiplied into the particle's opacity."));
    }
};

// One EXP2 record: the simple parameters and an alpha-cutoff ramp.
struct M2ExtendedParticle {
    float z_source{0};
    float color_mult{1};
    float alpha_mult{1};
    // Keys are fixed16 rather than float, unlike the parameters above.
    root::record::M2PartTrack<root::record::fixed16> alpha_cutoff{};
    friend bool operator==(const M2ExtendedParticle&, const M2ExtendedParticle&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2ExtendedParticle);
        return describe::type<vostrel_self>(
                   "M2ExtendedParticle", "An EXP2 record: the EXPT parameters plus the per-lifetime alpha-cutoff ramp.")
            .fields(
                VOSTREL_FIELD(z_source, "If > 0, initial velocity points from (0, 0, z_source) to the spawn point."),
                VOSTREL_FIELD(color_mult, "Multiplied into the particle's diffuse color."),
                VOSTREL_FIELD(alpha_mult, "Multiplied into the particle's opacity."),
                VOSTREL_FIELD(alpha_cutoff, "Alpha-test threshold sampled by the particle's lifetime."));
    }
};

// Passes itself to its base, which is instantiated while this struct is still incomplete; the base
// can use the members only inside function bodies. Entries belong to emitters by position, so
// inserting or erasing one shifts the records of all emitters after it.
struct Exp2Data : ChunkPayload<Exp2Data> {
    std::vector<M2ExtendedParticle> content;
    bool empty() const noexcept { return content.empty(); }
    // What validate() runs; defined with the model checks.
    void check_structure(ValidationReport& report) const;
    // Covers the ChunkPayload base as well as the vector, and the order of entries counts.
    friend bool operator==(const Exp2Data&, const Exp2Data&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(Exp2Data);
        return describe::type<vostrel_self>(
                   "Exp2Data", "The EXP2 chunk payload: extended particle records, one per particle emitter.")
            .fields(VOSTREL_FIELD(content, "Extended particle parameters, one per particle emitter."));
    }
};

struct PabcData : ChunkPayload<PabcData> {
    // A list of ids, not a table indexed by id: {4, 9} names ids 4 and 9. Nothing here sorts it or
    // drops duplicates, and {9, 4} compares unequal to {4, 9}.
    std::vector<std::uint16_t> replacement_parent_sequence_lookups;
    bool empty() const noexcept { return replacement_parent_sequence_lookups.empty(); }
    friend bool operator==(const PabcData&, const PabcData&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(PabcData);
        return describe::type<vostrel_self>(
                   "PabcData", "The PABC chunk payload: the parent-model sequence-id blacklist ('BlacklistAnimData').")
            .fields(VOSTREL_FIELD(replacement_parent_sequence_lookups,
                                  "Replacement parent-sequence lookups: a plain list of present AnimationData ids."));
    }
};

struct Pgd1Data : ChunkPayload<Pgd1Data> {
    std::vector<std::uint16_t> geosets;
    // Looks at the number of entries, not their values: geosets {0, 0} is not empty.
    bool empty() const noexcept { return geosets.empty(); }
    friend bool operator==(const Pgd1Data&, const Pgd1Data&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(Pgd1Data);
        return describe::type<vostrel_self>("Pgd1Data",
                                            "The PGD1 chunk payload: per-particle-emitter geoset assignments.")
            .fields(VOSTREL_FIELD(geosets, "The geoset each particle emitter obeys (M2SkinSection geoset rules)."));
    }
};

struct PsbcData : ChunkPayload<PsbcData> {
    // Tied to the parent's sequences by position, so entries must keep their order.
    std::vector<M2Bounds> parent_sequence_bounds;
    bool empty() const noexcept { return parent_sequence_bounds.empty(); }
    friend bool operator==(const PsbcData&, const PsbcData&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(PsbcData);
        return describe::type<vostrel_self>("PsbcData", "The PSBC chunk payload: parent sequence bounds.")
            .fields(VOSTREL_FIELD(parent_sequence_bounds, "Parent sequence bounds, one per parent sequence."));
    }
};

}  // namespace vostrel::formats::m2::shell

namespace vostrel::formats::m2 {
// Each extern declaration stops including files from instantiating the class's non-inline members
// implicitly, so one source file must instantiate it explicitly or the link fails. A new payload
// type needs both halves. They sit in this namespace, reopened after shell closes, because an
// explicit instantiation must be declared in a namespace enclosing its template.
extern template class M2OffsetBlock<shell::Exp2Data>;
extern template class M2OffsetBlock<shell::PabcData>;
extern template class M2OffsetBlock<shell::Pgd1Data>;
extern template class M2OffsetBlock<shell::PsbcData>;
}  // namespace vostrel::formats::m2
