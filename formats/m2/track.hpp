/*
 * Picks the in-memory shape of an animation track for a client version. TrackOf and TrackBaseOf
 * pass the version through era_of, and the layout it yields selects one of two specialisations in
 * detail: flat key lists cut up by index ranges, or lists nested one per sequence on top of the
 * kept headers of TrackHeldArrays. M2Track pairs times with values, while M2TrackBase has trigger
 * times alone. The structs are plain data, so whoever edits a list of times must keep the values
 * beside it, and any index ranges into it, in step.
 */
#pragma once
// Animation tracks of the model records in their two layouts: one global
// timeline with per-sequence index ranges (the 1.12.1 and 2.4.3 bodies), and
// one keyframe array per sequence (every later body and the skeletons). Both
// are ordinary records of the offset-image walker; the per-sequence layout
// routes its inner arrays through the walker's sequence hooks whenever no
// global sequence drives the track.

#include <cstdint>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/string_block.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/track_held.hpp"

namespace vostrel::formats::m2::root::record {

using common::C2Vector;
using common::C3Vector;
using common::C4Quaternion;
using common::fixed16;

// All 16 bits set, which read as a signed value is the -1 that global_sequence_doc speaks of. Zero
// cannot serve as the mark, since it is a usable index.
inline constexpr std::uint16_t no_global_sequence = 0xFFFF;

// Both ends belong to the range, so (3, 5) covers the three entries 3, 4 and 5, and the count is
// maximum - minimum + 1. The default (0, 0) covers index 0 and is not empty.
struct M2Range {
    std::uint32_t minimum{0};
    std::uint32_t maximum{0};
    friend bool operator==(const M2Range&, const M2Range&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Range);
        return describe::type<vostrel_self>(
                   "M2Range", "An inclusive u32 range: pre-WotLK track interpolation ranges, sequence replay bounds.")
            .fields(VOSTREL_FIELD(minimum, "The inclusive lower bound."),
                    VOSTREL_FIELD(maximum, "The inclusive upper bound."));
    }
};

// Default-constructed: the identity rotation (x, y and z store 0 as 32767, w stores 1 as -1).
struct M2CompQuat {
    // By the formula in the description, 32767 gives (32767 - 32767) / 32767 = 0 and -1 gives (-1
    // + 32768) / 32767 = 1. A stored 0 gives -1, so zero-filling this struct does not make an
    // identity.
    std::int16_t x{32767}, y{32767}, z{32767}, w{-1};
    friend bool operator==(const M2CompQuat&, const M2CompQuat&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2CompQuat);
        return describe::type<vostrel_self>(
                   "M2CompQuat",
                   "A quaternion compressed to i16 x, y, z, w (TBC+ bone rotations); decompress as (v < 0 ? v + "
                   "32768 : v - 32767) / 32767.")
            .fields(VOSTREL_FIELD(x, "The compressed x component."), VOSTREL_FIELD(y, "The compressed y component."),
                    VOSTREL_FIELD(z, "The compressed z component."),
                    VOSTREL_FIELD(w, "The compressed w component (identity stores 65535)."));
    }
};

template <class T>
struct M2SplineKey {
    // As the T of a track, a key with both its tangents is still one entry, so there is one
    // timestamp per M2SplineKey and not one per T.
    T value{};
    T in_tan{};
    T out_tan{};
    friend bool operator==(const M2SplineKey&, const M2SplineKey&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2SplineKey);
        return describe::type<vostrel_self>(
                   {}, "A spline keyframe: the value plus incoming/outgoing tangents (bezier/hermite camera tracks).")
            .fields(VOSTREL_FIELD(value, "The keyframe value."), VOSTREL_FIELD(in_tan, "The incoming tangent."),
                    VOSTREL_FIELD(out_tan, "The outgoing tangent."));
    }
};

// The header-less ramp of the later particle emitters: sequence-independent
// u16 timestamps plus keys.
template <class T>
struct FBlock {
    // No interpolation type, global sequence or nesting by sequence here: timestamps[i] belongs to
    // keys[i] whichever sequence plays, and adding or removing a key means changing both lists.
    std::vector<std::uint16_t> timestamps;
    std::vector<T> keys;
    friend bool operator==(const FBlock&, const FBlock&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(FBlock);
        return describe::type<vostrel_self>(
                   {}, "The header-less 'fake' animation block: sequence-independent u16 timestamps plus keys (WotLK+ "
                       "particle ramps).")
            .fields(VOSTREL_FIELD(timestamps, "Sequence-independent keyframe timestamps."),
                    VOSTREL_FIELD(keys, "The keys, one per timestamp."));
    }
};

// A partial track: sequence-independent normalised key times and the values
// at them (the EXP2 alpha-cutoff ramp).
template <class T>
struct M2PartTrack {
    // Fixed-point fractions, not integer timestamps like those of a track or FBlock, so times
    // cannot be carried over without rescaling.
    std::vector<fixed16> times;
    std::vector<T> values;
    friend bool operator==(const M2PartTrack&, const M2PartTrack&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2PartTrack);
        return describe::type<vostrel_self>(
                   {}, "A partial track: normalized fixed16 times plus values (Legion+ EXP2 alpha cutoffs).")
            .fields(VOSTREL_FIELD(times, "Normalized fixed16 key times."),
                    VOSTREL_FIELD(values, "The values, one per time."));
    }
};

namespace detail {

// Declared without a body: only the vanilla and wotlk specialisations below can be instantiated,
// so another version has to be mapped to one of them first, as TrackOf does.
template <class T, ClientVersion V>
struct M2Track;
template <ClientVersion V>
struct M2TrackBase;

inline constexpr std::string_view interpolation_doc =
    "Interpolation: 0 none, 1 linear, 2 bezier, 3 hermite (spline types only valid for spline-key tracks).";
inline constexpr std::string_view event_interpolation_doc =
    "Interpolation: 0 none, 1 linear (keys fire, no value to interpolate).";
inline constexpr std::string_view global_sequence_doc = "The global sequence driving this track; -1: none.";

template <class T>
struct M2Track<T, versions::vanilla> {
    // Types 2 and 3 need tangents and so go with a T that is an M2SplineKey. The field is set
    // independently of T, and the two must be kept in agreement.
    std::uint16_t interpolation_type{0};
    std::uint16_t global_sequence{no_global_sequence};
    // With timestamps {0, 500, 1000, 3333, 3500} and ranges (0, 2) and (3, 4), the second sequence
    // owns keys 3 and 4, at times 3333 and 3500, and values[3] and values[4]. The ranges hold
    // positions, not times, so inserting or removing a key shifts every later range.
    std::vector<M2Range> interpolation_ranges;
    std::vector<std::uint32_t> timestamps;
    std::vector<T> values;
    friend bool operator==(const M2Track&, const M2Track&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Track);
        return describe::type<vostrel_self>(
                   {},
                   "An animation track, pre-WotLK layout: one global timeline with per-sequence interpolation "
                   "ranges.")
            .fields(VOSTREL_FIELD(interpolation_type, interpolation_doc, describe::no_default),
                    VOSTREL_FIELD(global_sequence, global_sequence_doc, describe::no_default),
                    VOSTREL_FIELD(interpolation_ranges,
                                  "Per-sequence [first, last] key-index ranges into the global timeline.",
                                  describe::no_default),
                    VOSTREL_FIELD(timestamps, "The global timeline's keyframe timestamps.", describe::no_default),
                    VOSTREL_FIELD(values, "The keyframe values, one per timestamp.", describe::no_default));
    }
};

// Keeps the timeline and ranges of M2Track without values, because reaching a timestamp is the
// whole event.
template <>
struct M2TrackBase<versions::vanilla> {
    std::uint16_t interpolation_type{0};
    std::uint16_t global_sequence{no_global_sequence};
    std::vector<M2Range> interpolation_ranges;
    std::vector<std::uint32_t> timestamps;
    friend bool operator==(const M2TrackBase&, const M2TrackBase&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2TrackBase);
        return describe::type<vostrel_self>({}, "A timestamp-only event track, pre-WotLK layout (every key fires).")
            .fields(VOSTREL_FIELD(interpolation_type, event_interpolation_doc),
                    VOSTREL_FIELD(global_sequence, global_sequence_doc),
                    VOSTREL_FIELD(interpolation_ranges,
                                  "Per-sequence [first, last] key-index ranges into the global timeline."),
                    VOSTREL_FIELD(timestamps, "The global timeline's trigger timestamps."));
    }
};

// Only tracks that no global sequence drives keep one array per model
// sequence; those are the arrays an .anim file can hold. The base keeps the
// headers of such arrays whose file a read could not load.
template <class T>
struct M2Track<T, versions::wotlk> : TrackHeldArrays {
    std::uint16_t interpolation_type{0};
    std::uint16_t global_sequence{no_global_sequence};
    // While per_sequence() is true the outer index is the sequence and the inner one the key:
    // timestamps[2][0] is the first key time of sequence 2. An inner array's allocator may carry
    // the tag of a kept header, so copy or move the array whole; one rebuilt from its elements has
    // no tag and no longer leads to that header.
    std::vector<SequenceArray<std::uint32_t>> timestamps;
    std::vector<SequenceArray<T>> values;
    // Tests for the 0xFFFF mark and not for zero, so a track driven by global sequence 0 gives
    // false and its arrays are not matched to model sequences.
    bool per_sequence() const noexcept { return global_sequence == no_global_sequence; }
    // The base's operator== returns true for any pair, and vector comparison ignores allocators. A
    // track whose .anim file could not be loaded therefore equals one whose arrays are really
    // empty, so equality does not show that two tracks save alike.
    friend bool operator==(const M2Track&, const M2Track&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Track);
        return describe::type<vostrel_self>(
                   {},
                   "An animation track, WotLK+ layout: one timestamp/value array per sequence; an "
                   "external sequence keeps its arrays in the .anim file.")
            .fields(VOSTREL_FIELD(interpolation_type, interpolation_doc, describe::no_default),
                    VOSTREL_FIELD(global_sequence, global_sequence_doc, describe::no_default),
                    VOSTREL_FIELD(timestamps,
                                  "Keyframe timestamps, one array per sequence (an external sequence keeps its arrays "
                                  "in the .anim file).",
                                  describe::per_sequence | describe::no_default),
                    VOSTREL_FIELD(values, "Keyframe values, per sequence, parallel to timestamps.",
                                  describe::per_sequence | describe::no_default));
    }
};

// Inherits the kept headers as M2Track does, since trigger times can lie in an unloaded .anim file
// just as keyframes can.
template <>
struct M2TrackBase<versions::wotlk> : TrackHeldArrays {
    std::uint16_t interpolation_type{0};
    std::uint16_t global_sequence{no_global_sequence};
    std::vector<SequenceArray<std::uint32_t>> timestamps;
    bool per_sequence() const noexcept { return global_sequence == no_global_sequence; }
    friend bool operator==(const M2TrackBase&, const M2TrackBase&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2TrackBase);
        return describe::type<vostrel_self>({}, "A timestamp-only event track, WotLK+ layout (every key fires).")
            .fields(VOSTREL_FIELD(interpolation_type, event_interpolation_doc),
                    VOSTREL_FIELD(global_sequence, global_sequence_doc),
                    VOSTREL_FIELD(timestamps,
                                  "Trigger timestamps, one array per sequence (an external sequence keeps its arrays "
                                  "in the .anim file).",
                                  describe::per_sequence));
    }
};

}  // namespace detail

template <class T>
using M2TrackVanilla = detail::M2Track<T, versions::vanilla>;
template <class T>
using M2TrackWotlk = detail::M2Track<T, versions::wotlk>;

// The track layout a record of client version V holds.
template <class T, ClientVersion V>
using TrackOf = detail::M2Track<T, era_of(record_layouts, V)>;
// Versions that era_of maps to the same layout share one type, so their event tracks can be
// assigned to each other without conversion.
template <ClientVersion V>
using TrackBaseOf = detail::M2TrackBase<era_of(record_layouts, V)>;

}  // namespace vostrel::formats::m2::root::record
