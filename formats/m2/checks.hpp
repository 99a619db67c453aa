#pragma once
// The checks of the model formats: structural checks (element counts, lookup
// ranges) of bodies, records, animation tracks, skin profiles, skeleton
// payloads and EXP2 records, and the checks of a skin profile against its
// body. Checks never fail: every violation is an error finding whose path is
// relative to the object handed in; callers prefix the paths with the
// object's place. Only counts are compared, never keyframe contents.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/m2/records.hpp"
#include "formats/m2/root.hpp"
#include "formats/m2/shell_payloads.hpp"
#include "formats/m2/skeleton.hpp"
#include "formats/m2/skin_profile.hpp"
#include "formats/m2/track.hpp"

namespace vostrel::formats::validation {

// Tracks of one global timeline (1.12.1 and 2.4.3 bodies): one value per timestamp.
template <class T>
void check_structure(const m2::root::record::detail::M2Track<T, versions::vanilla>& track, ValidationReport& report) {
    check_count_match(track.values.size(), track.timestamps.size(), "values", "timestamps", report);
}

// Tracks of one array per sequence: as many value arrays as timestamp
// arrays, and within each sequence one value per timestamp. A sequence with
// values but no timestamps, or the reverse, is a fault too.
template <class T>
void check_structure(const m2::root::record::detail::M2Track<T, versions::wotlk>& track, ValidationReport& report);

// Records: each animated member (track or particle ramp) in declaration
// order, its findings under the member's name.
template <ClientVersion V>
void check_structure(const m2::root::record::M2CompBone<V>& bone, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2Color<V>& color, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2TextureWeight<V>& weight, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2TextureTransform<V>& transform, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2TextureFlipbook<V>& flipbook, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2Attachment<V>& attachment, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2Light<V>& light, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2Camera<V>& camera, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2Ribbon<V>& ribbon, ValidationReport& report);
template <ClientVersion V>
void check_structure(const m2::root::record::M2Particle<V>& particle, ValidationReport& report);

// A model body: its lookups against their targets, the collision mesh's
// counts, and every record's tracks (the 1.12.1 and 2.4.3 bodies also their
// embedded skin profiles, structure and contracts).
template <ClientVersion V>
void check_structure(const m2::root::M2Root<V>& body, ValidationReport& report);

// A skin profile by itself: the triangle list against the local vertices and
// one bone entry per local vertex.
template <ClientVersion V>
void check_structure(const m2::skin::detail::M2SkinProfile<V>& profile, ValidationReport& report);

// Skeleton payloads and the EXP2 records of the chunked shell.
void check_structure(const m2::skeleton::SkelAttachments<versions::legion>& block, ValidationReport& report);
void check_structure(const m2::skeleton::SkelBones<versions::legion>& block, ValidationReport& report);
void check_structure(const m2::shell::Exp2Data& data, ValidationReport& report);

template <class T>
void check_structure(const m2::root::record::detail::M2Track<T, versions::wotlk>& track, ValidationReport& report) {
    check_count_match(track.values.size(), track.timestamps.size(), "values", "timestamps", report);
    if (track.values.empty()) return;
    const std::size_t shared = std::min(track.values.size(), track.timestamps.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const std::size_t values = track.values[i].size();
        const std::size_t timestamps = track.timestamps[i].size();
        if (values != timestamps)
            report.add_error(fmt::format("values[{}]", i),
                             fmt::format("count {} != timestamps[{}] count {}", values, i, timestamps));
    }
}

}  // namespace vostrel::formats::validation

namespace vostrel::formats::m2 {

// The references from a skin profile into its body: local vertices into the
// body's vertices, submesh bone subsets into the bone lookup, and each
// batch's material, colour and texture-table entries.
template <ClientVersion P, ClientVersion B>
void check_skin_against_root(const skin::detail::M2SkinProfile<P>& profile, const root::M2Root<B>& body,
                             ValidationReport& report);

}  // namespace vostrel::formats::m2
