/*
 * Models one animation sequence as a single struct template whose era-dependent members are
 * switched on or off by two compile-time flags. The record holds no tracks or slots, so it is
 * copied as one block, and the declaration order, widths and padding of its members are the file
 * layout itself. The flags word then tells a reader where the track data lie: in another sequence,
 * in a separate file or elsewhere. M2Root uses the alias test to refuse writing keys that a read
 * would never take.
 */
#pragma once
// The animation sequence record: the byte image of its file record in every
// layout. From 3.3.5 on a sequence has its own timeline (a duration replaces
// the slice of the global one); from 6.2.4 on its blend time is an in/out
// pair. A member a layout lacks is `absent` and takes no byte.

#include <cstdint>
#include <string_view>

#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/record_base.hpp"

namespace vostrel::formats::m2::root::record {
namespace detail {

// Only entries of sequence_layouts can instantiate this; M2Root gets the right one for its own
// version through era_of.
template <ClientVersion V>
    requires(is_layout(sequence_layouts, V))
struct M2Sequence {
    // The two timestamps take 8 bytes and the duration 4, so with an own timeline movespeed lies
    // at offset 8 instead of 12, and what follows moves with it.
    static constexpr bool own_timeline = V >= m2_per_sequence_timelines;
    static constexpr bool split_blend_times = V >= blend_times_from;

    std::uint16_t id{0};
    std::uint16_t variation_index{0};
    [[no_unique_address]] era_member<!own_timeline, std::uint32_t> start_timestamp{};
    [[no_unique_address]] era_member<!own_timeline, std::uint32_t> end_timestamp{};
    [[no_unique_address]] era_member<own_timeline, std::uint32_t> duration{};
    float movespeed{0};
    std::uint32_t flags{0};
    // The stated sum of 0x7FFF, or 32767, is the largest value this signed type holds, so add
    // weights up in a wider type.
    std::int16_t frequency{0};
    // Declared rather than left to the compiler, so its two bytes have a defined value and take
    // part in comparison.
    std::uint16_t padding{0};
    M2Range replay{};
    [[no_unique_address]] era_member<!split_blend_times, std::uint32_t> blend_time{};
    // This and blend_time_out fill the same four bytes as the single blend_time, so bounds and the
    // members after it do not move. Each half holds at most 65535 milliseconds.
    [[no_unique_address]] era_member<split_blend_times, std::uint16_t> blend_time_in{};
    [[no_unique_address]] era_member<split_blend_times, std::uint16_t> blend_time_out{};
    M2Bounds bounds{};
    std::int16_t variation_next{-1};
    // The default 0 is a valid index, not a mark for none, so call is_alias() before following it;
    // variation_next uses -1 for that purpose.
    std::uint16_t alias_next{0};

    // Tests the one bit and ignores the rest: flags 0x60 & 0x40 gives 0x40, an alias, while 0x20 &
    // 0x40 gives 0.
    bool is_alias() const noexcept { return (flags & std::to_underlying(SequenceFlags::Alias)) != 0; }
    // None of LoadedLowPriority, DataInM2, Alias, StoredInModel: the data lie in the sequence's .anim file.
    bool owns_anim_file() const noexcept { return read_route(flags) == SequenceRoute::external; }
    // Floats are compared by value, so a record with a NaN movespeed is not equal even to its own
    // copy.
    friend bool operator==(const M2Sequence&, const M2Sequence&) = default;

    static constexpr std::string_view summary =
        split_blend_times ? "An animation sequence, WoD+ layout: an own duration, split blend-in/out times."
        : own_timeline    ? "An animation sequence, WotLK through MoP layout: an own duration, one u32 blend time."
                          : "An animation sequence, pre-WotLK layout: global start/end timestamps, one u32 blend time.";
    // One list serves every layout, since the members keep their relative order and an absent one
    // adds no bytes. Keep it in step with the declarations above.
    static constexpr auto description() {
        VOSTREL_SELF(M2Sequence);
        return describe::type<vostrel_self>({}, summary)
            .fields(VOSTREL_FIELD(id, "Animation id in AnimationData.dbc."),
                    VOSTREL_FIELD(variation_index, "Which variation of the animation this is."),
                    VOSTREL_FIELD(start_timestamp, "Slice start on the global timeline."),
                    VOSTREL_FIELD(end_timestamp, "Slice end on the global timeline."),
                    VOSTREL_FIELD(duration, "Sequence length, milliseconds."),
                    VOSTREL_FIELD(movespeed, "Character move speed during the sequence."),
                    VOSTREL_FIELD(flags, "See SequenceFlags."),
                    VOSTREL_FIELD(frequency, "Playback probability weight (sums to 0x7FFF per id)."),
                    VOSTREL_FIELD(padding, "Unused alignment padding."),
                    VOSTREL_FIELD(replay, "Random repetition bounds; both 0 = no repeat."),
                    VOSTREL_FIELD(blend_time, "Transition blend duration, milliseconds."),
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

}  // namespace detail
}  // namespace vostrel::formats::m2::root::record
