#pragma once
// The animation sequence records: one layout before 3.3.5, one from it on
// (the 6.2.4 one is in sequence_wod.hpp).

#include "formats/m2/record_base.hpp"

namespace vostrel::formats::m2::root::record {
namespace detail {

template <ClientVersion V>
struct M2Sequence;

template <>
struct M2Sequence<versions::vanilla> {
    std::uint16_t id{0};
    std::uint16_t variation_index{0};
    std::uint32_t start_timestamp{0};
    std::uint32_t end_timestamp{0};
    float movespeed{0};
    std::uint32_t flags{0};
    std::int16_t frequency{0};
    std::uint16_t padding{0};
    M2Range replay{};
    std::uint32_t blend_time{0};
    M2Bounds bounds{};
    std::int16_t variation_next{-1};
    std::uint16_t alias_next{0};

    bool is_alias() const noexcept { return (flags & 0x40) != 0; }
    bool owns_anim_file() const noexcept { return (flags & 0x170) == 0; }
    friend bool operator==(const M2Sequence&, const M2Sequence&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Sequence);
        return describe::type<vostrel_self>(
                   {}, "An animation sequence, pre-WotLK layout: global start/end timestamps, one u32 blend time.")
            .fields(VOSTREL_FIELD(id, "Animation id in AnimationData.dbc."),
                    VOSTREL_FIELD(variation_index, "Which variation of the animation this is."),
                    VOSTREL_FIELD(start_timestamp, "Slice start on the global timeline."),
                    VOSTREL_FIELD(end_timestamp, "Slice end on the global timeline."),
                    VOSTREL_FIELD(movespeed, "Character move speed during the sequence."),
                    VOSTREL_FIELD(flags, "See SequenceFlags."),
                    VOSTREL_FIELD(frequency, "Playback probability weight (sums to 0x7FFF per id)."),
                    VOSTREL_FIELD(padding, "Unused alignment padding."),
                    VOSTREL_FIELD(replay, "Random repetition bounds; both 0 = no repeat."),
                    VOSTREL_FIELD(blend_time, "Transition blend duration, milliseconds."),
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

// From 3.3.5 on a sequence has its own timeline: a duration replaces the
// slice of the global one.
template <>
struct M2Sequence<versions::wotlk> {
    std::uint16_t id{0};
    std::uint16_t variation_index{0};
    std::uint32_t duration{0};
    float movespeed{0};
    std::uint32_t flags{0};
    std::int16_t frequency{0};
    std::uint16_t padding{0};
    M2Range replay{};
    std::uint32_t blend_time{0};
    M2Bounds bounds{};
    std::int16_t variation_next{-1};
    std::uint16_t alias_next{0};

    bool is_alias() const noexcept { return (flags & 0x40) != 0; }
    bool owns_anim_file() const noexcept { return (flags & 0x170) == 0; }
    friend bool operator==(const M2Sequence&, const M2Sequence&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Sequence);
        return describe::type<vostrel_self>(
                   {}, "An animation sequence, WotLK through MoP layout: an own duration, one u32 blend time.")
            .fields(VOSTREL_FIELD(id, "Animation id in AnimationData.dbc."),
                    VOSTREL_FIELD(variation_index, "Which variation of the animation this is."),
                    VOSTREL_FIELD(duration, "Sequence length, milliseconds."),
                    VOSTREL_FIELD(movespeed, "Character move speed during the sequence."),
                    VOSTREL_FIELD(flags, "See SequenceFlags."),
                    VOSTREL_FIELD(frequency, "Playback probability weight (sums to 0x7FFF per id)."),
                    VOSTREL_FIELD(padding, "Unused alignment padding."),
                    VOSTREL_FIELD(replay, "Random repetition bounds; both 0 = no repeat."),
                    VOSTREL_FIELD(blend_time, "Transition blend duration, milliseconds."),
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

}  // namespace detail
}  // namespace vostrel::formats::m2::root::record
