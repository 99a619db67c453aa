/*
 * Models one animation sequence as a flat record of plain values, with two flag tests and a
 * description that pairs each member with its documentation. The record holds no track data: the
 * flag tests tell a caller whether the sequence stands on its own, points at another one, or keeps
 * its data in a file of its own. Both tests derive their answer from flags on each call, so
 * changing flags is enough to change them.
 */
#pragma once
// The 64-byte sequence record of the 6.2.4 and later bodies and of the
// skeleton's sequence payload: the blend time became an in/out pair.

#include <cstdint>

#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/m2/records.hpp"

namespace vostrel::formats::m2::root::record::detail {

// A full specialization takes nothing from the primary template, so every member this layout needs
// is declared here.
template <>
struct M2Sequence<versions::wod> {
    std::uint16_t id{0};
    std::uint16_t variation_index{0};
    std::uint32_t duration{0};
    float movespeed{0};
    std::uint32_t flags{0};
    std::int16_t frequency{0};
    std::uint16_t padding{0};
    M2Range replay{};
    std::uint16_t blend_time_in{0};
    std::uint16_t blend_time_out{0};
    M2Bounds bounds{};
    // Signed so that -1 can mean no next variation, since 0 is a valid index.
    std::int16_t variation_next{-1};
    // Has no such marker: the default 0 is also an index, so test is_alias() before using it.
    std::uint16_t alias_next{0};

    bool is_alias() const noexcept { return (flags & 0x40) != 0; }
    // None of LoadedLowPriority, DataInM2, Alias, StoredInModel: the data lie in the sequence's .anim file.
    bool owns_anim_file() const noexcept { return (flags & 0x170) == 0; }
    // Compares padding too, so records differing only there are unequal, and a NaN movespeed makes
    // a record unequal to itself.
    friend bool operator==(const M2Sequence&, const M2Sequence&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Sequence);
        return describe::type<vostrel_self>(
                   {}, "An animation sequence, WoD+ layout: an own duration, split blend-in/out times.")
            .fields(VOSTREL_FIELD(id, "Animation id in AnimationData.dbc."),
                    VOSTREL_FIELD(variation_index, "Which variation of the animation this is."),
                    VOSTREL_FIELD(duration, "Sequence length, milliseconds."),
                    VOSTREL_FIELD(movespeed, "Character move speed during the sequence."),
                    VOSTREL_FIELD(flags, "See SequenceFlags."),
                    VOSTREL_FIELD(frequency, "Playback probability weight (sums to 0x7FFF per id)."),
                    VOSTREL_FIELD(padding, "Unused alignment padding."),
                    VOSTREL_FIELD(replay, "Random repetition bounds; both 0 = no repeat."),
                    VOSTREL_FIELD(blend_time_in, "Blend-in duration, milliseconds."),
                    VOSTREL_FIELD(blend_time_out, "Blend-out duration, milliseconds."),
                    VOSTREL_FIELD(bounds, "Bounds while the sequence plays."),
                    VOSTREL_FIELD(variation_next, "Next variation index, -1 if none."),
                    VOSTREL_FIELD(alias_next, "Alias target (flags & 0x40 chains)."))
            .methods(VOSTREL_METHOD(is_alias,
                                    "Whether this sequence is an alias (flag 0x40): it owns NO track data \xe2\x80\x94"
                                    " resolve it by "
                                    "following alias_next. Files still carry stale array records for aliases (dead "
                                    "offsets, junk values), so they are never chased."),
                     VOSTREL_METHOD(owns_anim_file,
                                    "Whether this sequence owns an external .anim file: its data is low-priority "
                                    "(0x10/0x20/0x100 all clear) and it is no alias."));
    }
};

}  // namespace vostrel::formats::m2::root::record::detail
