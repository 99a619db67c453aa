// Both track layouts, and the routing of per-sequence arrays to and from
// external (.anim) data through test callbacks that apply the sequence rules.
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/offset_block.hpp"
#include "formats/m2/records.hpp"
#include "formats/m2/track.hpp"
#include "image_builder.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using namespace formats::m2::root::record;
using formats::common::C3Vector;

// ---- the single-timeline layout ----

struct OldTracks : M2OffsetBlock<OldTracks> {
    std::vector<M2TrackVanilla<std::uint8_t>> bytes;
    M2TrackVanilla<M2CompQuat> rotation{};
    static constexpr auto description() {
        VOSTREL_SELF(OldTracks);
        return describe::type<vostrel_self>("OldTracks").fields(VOSTREL_FIELD(bytes), VOSTREL_FIELD(rotation));
    }
};
bool operator==(const OldTracks& a, const OldTracks& b) { return offset::described_equal(a, b); }
static_assert(offset::disk_size_v<M2TrackVanilla<float>> == 28);
static_assert(offset::disk_size_v<root::record::detail::M2TrackBase<versions::vanilla>> == 20);

TEST(OldTrack, EmptyTrackTakesItsFixedBytesOnly) {
    OldTracks t;
    t.rotation.interpolation_type = 3;
    auto image = t.write();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 36u);  // 8-byte slot of the empty array, then the 28-byte track
    EXPECT_EQ(load<std::uint16_t>(*image, 8), 3);
    EXPECT_EQ(load<std::uint16_t>(*image, 10), 0xFFFF);
    for (std::size_t i = 12; i < 36; ++i) EXPECT_EQ((*image)[i], std::byte{0}) << i;
    OldTracks back;
    back.rotation.global_sequence = 2;
    ASSERT_TRUE(back.read(*image));
    EXPECT_EQ(back, t);
}

TEST(OldTrack, PayloadsFollowInRangesTimestampsValuesOrder) {
    OldTracks t;
    M2TrackVanilla<std::uint8_t> track;
    track.interpolation_ranges = {{0, 4}};
    track.timestamps = {0, 10, 20};  // fewer timestamps than values: stored as they are
    track.values = {1, 2, 3, 4, 5};
    t.bytes = {track};
    t.rotation.values = {M2CompQuat{32767, 32767, 32767, -1}};
    auto image = t.write();
    ASSERT_TRUE(image);
    const Bytes& b = *image;
    EXPECT_EQ(slot_at(b, 0), std::make_pair(1u, 48u));         // the track block after the 36-byte header
    EXPECT_EQ(slot_at(b, 48 + 4), std::make_pair(1u, 80u));    // ranges
    EXPECT_EQ(slot_at(b, 48 + 12), std::make_pair(3u, 96u));   // timestamps
    EXPECT_EQ(slot_at(b, 48 + 20), std::make_pair(5u, 112u));  // five one-byte values
    EXPECT_EQ(slot_at(b, 28), std::make_pair(1u, 128u));       // the next block starts at a multiple of 16
    for (std::size_t i = 117; i < 128; ++i) EXPECT_EQ(b[i], std::byte{0}) << i;
    EXPECT_EQ(b.size(), 136u);
    OldTracks back;
    ASSERT_TRUE(back.read(b));
    EXPECT_EQ(back, t);

    // The values block ends at the last byte; one byte less fails on `values`.
    Bytes cut(b.begin(), b.end() - 1);
    auto r = back.read(cut);
    EXPECT_TRUE(fails_with(r, ErrorCode::OffsetOutOfBounds,
                           "offset member 'values': array [1 x 8 at 0x80] overruns the 135-byte buffer"));
}

// ---- the per-sequence layout ----

using Track = M2TrackWotlk<C3Vector>;
using Event = root::record::detail::M2TrackBase<versions::wotlk>;
static_assert(offset::disk_size_v<Track> == 20);
static_assert(offset::disk_size_v<Event> == 12);

struct NewTracks : M2OffsetBlock<NewTracks> {
    std::vector<Track> tracks;
    Event event{};
    static constexpr auto description() {
        VOSTREL_SELF(NewTracks);
        return describe::type<vostrel_self>("NewTracks").fields(VOSTREL_FIELD(tracks), VOSTREL_FIELD(event));
    }
};
bool operator==(const NewTracks& a, const NewTracks& b) { return offset::described_equal(a, b); }

struct SequenceRow {
    std::uint16_t id;
    std::uint16_t variation;
    std::uint32_t flags;
};

// The model's sequences: 0 and 3 external, 1 an alias, 2 kept in the model
// (0x20), 4 shares the key of sequence 0.
const std::vector<SequenceRow> sequences{{1, 0, 0}, {2, 0, 0x40}, {3, 0, 0x20}, {4, 1, 0}, {1, 0, 0x80}};

using Key = std::pair<std::uint16_t, std::uint16_t>;

struct AnimSide {
    std::map<Key, Bytes> files;
    std::vector<std::uint64_t> asked;

    OffsetWriteContext sink() {
        OffsetWriteContext ctx;
        ctx.sink = [this](std::uint64_t i) -> Bytes* {
            asked.push_back(i);
            if (i >= sequences.size() || (sequences[i].flags & 0x170)) return nullptr;
            return &files[{sequences[i].id, sequences[i].variation}];
        };
        return ctx;
    }

    SequenceBase base(ByteSpan body) {
        return [this, body](std::uint64_t i) -> ByteSpan {
            asked.push_back(i);
            if (i >= sequences.size()) return body;
            switch (read_route(sequences[i].flags)) {
            case SequenceRoute::none: return {};
            case SequenceRoute::body: return body;
            case SequenceRoute::external: {
                auto it = files.find({sequences[i].id, sequences[i].variation});
                return it == files.end() ? ByteSpan{} : ByteSpan{it->second};
            }
            }
            return {};
        };
    }
};

Track per_sequence_track() {
    Track t;
    t.interpolation_type = 1;
    // One array per sequence, the alias's empty (it owns no data), and one
    // entry more than the model has sequences.
    t.timestamps = {{0, 100}, {}, {5}, {7, 8, 9}, {11}, {12}};
    t.values = {{{1, 2, 3}, {4, 5, 6}}, {}, {{7, 7, 7}}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{9, 9, 9}}, {{0, 0, 1}}};
    return t;
}

TEST(NewTrack, ExternalSequencesRoundTripThroughTheCallbacks) {
    NewTracks n;
    n.tracks = {per_sequence_track()};
    n.event.timestamps = {{1}, {}, {2}, {3}, {4}};
    AnimSide side;
    auto body = n.to_bytes(side.sink());
    ASSERT_TRUE(body);
    ASSERT_EQ(side.files.size(), 2u);  // keys {1,0} (sequences 0 and 4) and {4,1}

    // Sequence 0's arrays start the shared buffer at 0, 16-aligned after it
    // come sequence 4's: timestamps of the track, its values, the event's.
    const Bytes& shared = side.files[{1, 0}];
    const Bytes& own = side.files[{4, 1}];
    EXPECT_EQ(load<std::uint32_t>(shared, 0), 0u);
    EXPECT_EQ(load<std::uint32_t>(shared, 4), 100u);
    EXPECT_EQ(load<std::uint32_t>(shared, 16), 11u);
    EXPECT_EQ(load<std::uint32_t>(own, 0), 7u);

    NewTracks back;
    ASSERT_TRUE(back.read(*body, side.base(*body)));
    EXPECT_EQ(back, n);

    // Writing the re-read entity again gives the same body and the same external buffers.
    AnimSide again;
    auto body2 = back.to_bytes(again.sink());
    ASSERT_TRUE(body2);
    EXPECT_TRUE(same_bytes(*body, *body2));
    EXPECT_EQ(again.files, side.files);
}

// Cut bodies and cut external buffers fail as offset errors, never past their bytes.
TEST(NewTrack, EveryPrefixOfBodyAndExternalDataFailsCleanly) {
    NewTracks n;
    n.tracks = {per_sequence_track(), per_sequence_track()};
    n.event.timestamps = {{1}, {}, {2}, {3}, {4}};
    AnimSide side;
    auto body = n.to_bytes(side.sink());
    ASSERT_TRUE(body);
    for (std::size_t cut = 0; cut < body->size(); ++cut) {
        const Bytes prefix(body->begin(), body->begin() + cut);
        NewTracks back;
        auto r = back.read(prefix, side.base(prefix));
        ASSERT_FALSE(r) << cut;
        ASSERT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
        ASSERT_EQ(back, NewTracks{});
    }
    const Bytes whole = side.files[{4, 1}];
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        AnimSide shortened = side;
        shortened.files[{4, 1}].resize(cut);
        NewTracks back;
        auto r = back.read(*body, shortened.base(*body));
        if (cut == 0) {
            EXPECT_TRUE(r);  // an empty span stands for absent data
        } else {
            ASSERT_FALSE(r) << cut;
            ASSERT_EQ(r.error().code, ErrorCode::OffsetOutOfBounds);
        }
    }
}

TEST(NewTrack, EveryIndexIsAskedAlsoForEmptyArrays) {
    NewTracks n;
    Track t;
    t.timestamps = {{}, {}, {}};
    t.values = {{}, {}, {}};
    n.tracks = {t};
    AnimSide side;
    auto body = n.to_bytes(side.sink());
    ASSERT_TRUE(body);
    // A write and a read ask once per sequence: the answer stands for all its tracks.
    EXPECT_EQ(side.asked, (std::vector<std::uint64_t>{0, 1, 2}));
    side.asked.clear();
    NewTracks back;
    ASSERT_TRUE(back.read(*body, side.base(*body)));
    EXPECT_EQ(side.asked, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(NewTrack, GlobalSequenceTracksStayInTheBody) {
    for (std::uint16_t global : {std::uint16_t{0}, std::uint16_t{0xFFFE}}) {
        NewTracks n;
        Track t = per_sequence_track();
        t.global_sequence = global;
        n.tracks = {t};
        AnimSide side;
        auto body = n.to_bytes(side.sink());
        ASSERT_TRUE(body);
        EXPECT_TRUE(side.asked.empty());
        EXPECT_TRUE(side.files.empty());
        NewTracks back;
        ASSERT_TRUE(back.read(*body, side.base(*body)));
        EXPECT_TRUE(side.asked.empty());
        EXPECT_EQ(back, n);
    }
}

TEST(NewTrack, EmptyContextKeepsEverythingInTheBody) {
    NewTracks n;
    n.tracks = {per_sequence_track()};
    auto inline_body = n.write();
    ASSERT_TRUE(inline_body);
    NewTracks back;
    ASSERT_TRUE(back.read(*inline_body));
    EXPECT_EQ(back, n);
}

// An alias whose inner slot holds a dead offset: never followed through the
// callbacks, followed (and failing) when read inline.
TEST(NewTrack, AliasSlotsAreNotFollowedThroughTheCallbacks) {
    ImageBuilder img(20);
    img.slot(0, 1, 32);                     // one track at 32, driven by the sequences
    img.bytes.resize(32 + 20);
    img.put<std::uint16_t>(32 + 2, 0xFFFF);
    img.slot(32 + 4, 2, 64);                // timestamps: two inner slots at 64
    img.bytes.resize(64 + 16);
    img.slot(64, 0, 0);
    img.slot(72, 3, 0xFFFF0000);            // sequence 1 (the alias): 3 timestamps nowhere
    AnimSide side;
    NewTracks n;
    ASSERT_TRUE(n.read(img.bytes, side.base(img.bytes)));
    ASSERT_EQ(n.tracks.at(0).timestamps.size(), 2u);
    EXPECT_TRUE(n.tracks[0].timestamps[1].empty());

    EXPECT_TRUE(fails_with(n.read(img.bytes), ErrorCode::OffsetOutOfBounds,
                           "offset member 'timestamps': array [3 x 4 at 0xffff0000] overruns the 80-byte buffer"));
}

TEST(NewTrack, MissingExternalDataReadsEmptyAndShortDataFails) {
    NewTracks n;
    n.tracks = {per_sequence_track()};
    AnimSide side;
    auto body = n.to_bytes(side.sink());
    ASSERT_TRUE(body);

    AnimSide missing;  // no .anim files at all
    NewTracks back;
    ASSERT_TRUE(back.read(*body, missing.base(*body)));
    EXPECT_TRUE(back.tracks[0].timestamps[0].empty());
    EXPECT_TRUE(back.tracks[0].values[3].empty());
    EXPECT_EQ(back.tracks[0].values[2], n.tracks[0].values[2]);  // kept in the model

    AnimSide shortened = side;
    shortened.files[{1, 0}].resize(8);
    EXPECT_TRUE(fails_with(back.read(*body, shortened.base(*body)), ErrorCode::OffsetOutOfBounds,
                           "offset member 'timestamps': array [1 x 4 at 0x10] overruns the 8-byte buffer"));
}

TEST(NewTrack, FixedPartAndOuterBlockFailures) {
    struct Case {
        std::size_t size;
        std::function<void(ImageBuilder&)> build;
        std::string message;
    };
    const Case cases[] = {
        {22, [](ImageBuilder& b) { b.slot(0, 1, 20); },
         "offset member 'tracks': array [1 x 20 at 0x14] overruns the 22-byte buffer"},
        {48, [](ImageBuilder& b) { b.slot(0, 1, 20); b.slot(20 + 12, 3, 40); },
         "offset member 'values': array [3 x 8 at 0x28] overruns the 48-byte buffer"},
        {9, [](ImageBuilder&) {}, "offset member 'interpolation_type': 2-byte value at image offset 0x8 overruns the image"},
        {14, [](ImageBuilder&) {}, "offset member 'timestamps': M2Array slot overruns the image"},
    };
    for (const Case& c : cases) {
        ImageBuilder img(20);
        c.build(img);
        img.bytes.resize(c.size);
        NewTracks n;
        EXPECT_TRUE(fails_with(n.read(img.bytes), ErrorCode::OffsetOutOfBounds, c.message)) << c.message;
    }
}

TEST(SequenceRules, PredicatesAndReadRoute) {
    struct Case {
        std::uint32_t flags;
        bool alias;
        bool owns;
        SequenceRoute route;
    };
    const Case cases[] = {
        {0x0, false, true, SequenceRoute::external},  {0x80, false, true, SequenceRoute::external},
        {0x10, false, false, SequenceRoute::body},    {0x20, false, false, SequenceRoute::body},
        {0x100, false, false, SequenceRoute::body},   {0x40, true, false, SequenceRoute::none},
        {0x60, true, false, SequenceRoute::none},
    };
    for (const Case& c : cases) {
        M2Sequence<versions::vanilla> s;
        s.flags = c.flags;
        EXPECT_EQ(s.is_alias(), c.alias) << c.flags;
        EXPECT_EQ(s.owns_anim_file(), c.owns) << c.flags;
        EXPECT_EQ(read_route(c.flags), c.route) << c.flags;
    }
}

}  // namespace
}  // namespace vostrel::m2_test
