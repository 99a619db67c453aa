// The storage of per-sequence arrays: a read carves them from chunks that
// live while any of their arrays does, wherever the arrays went since.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formats/m2/offset_block.hpp"
#include "formats/m2/track.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using namespace formats::m2::root::record;
using formats::common::C3Vector;

using Track = M2TrackWotlk<C3Vector>;

struct Tracks : M2OffsetBlock<Tracks> {
    std::vector<Track> tracks;
    static constexpr auto description() {
        VOSTREL_SELF(Tracks);
        return describe::type<vostrel_self>("Tracks").fields(VOSTREL_FIELD(tracks));
    }
};
bool operator==(const Tracks& a, const Tracks& b) { return offset::described_equal(a, b); }

// Tracks of `sequences` arrays each, key k of array s of track t holding
// (t, s, k); one array of every track is large enough to take the heap.
Tracks made(std::uint32_t track_count, std::uint32_t sequences, float tag) {
    Tracks m;
    m.tracks.resize(track_count);
    for (std::uint32_t t = 0; t < track_count; ++t) {
        Track& track = m.tracks[t];
        track.timestamps.resize(sequences);
        track.values.resize(sequences);
        for (std::uint32_t s = 0; s < sequences; ++s) {
            const std::uint32_t keys = s == 1 ? 200 : 3;
            for (std::uint32_t k = 0; k < keys; ++k) {
                track.timestamps[s].push_back(k * 10);
                track.values[s].push_back({tag + float(t), float(s), float(k)});
            }
        }
    }
    return m;
}

Tracks read_back(const Tracks& source) {
    const auto image = source.write();
    EXPECT_TRUE(image);
    Tracks back;
    EXPECT_TRUE(back.read(*image));
    EXPECT_EQ(back, source);
    return back;
}

// The cases move arrays between two bodies read apart and drop the bodies
// before the arrays: ASan and LeakSanitizer see any block freed twice, freed
// early or never freed.
TEST(SequenceStorage, ArraysOutliveMoveAndSwapAcrossTheBodiesTheyWereReadInto) {
    const Tracks source_a = made(40, 12, 0), source_b = made(40, 12, 100);
    Tracks a = read_back(source_a);
    Tracks b = read_back(source_b);
    auto& a0 = a.tracks[0].values;
    ASSERT_TRUE(sequence_storage::carved(a0[0].data()));
    ASSERT_FALSE(sequence_storage::carved(a0[1].data()));  // the large array takes the heap

    // Moved out of its body, and moved into another one.
    SequenceArray<C3Vector> kept = std::move(a0[0]);
    b.tracks[1].values[2] = std::move(a.tracks[1].values[2]);
    // Copies, by construction and by assignment, take blocks of their own.
    SequenceArray<C3Vector> copied = a.tracks[2].values[0];
    EXPECT_FALSE(sequence_storage::carved(copied.data()));
    b.tracks[3].values[0] = a.tracks[3].values[0];
    // Swapped across the bodies, the container of arrays and a single array.
    std::swap(a.tracks[4].timestamps, b.tracks[4].timestamps);
    a.tracks[5].values[3].swap(b.tracks[5].values[3]);
    // Grown after the read: the keys move to the heap and the carved block is let go.
    a.tracks[6].values[0].push_back({1, 2, 3});
    EXPECT_FALSE(sequence_storage::carved(a.tracks[6].values[0].data()));
    b.tracks[6].values[0].shrink_to_fit();

    a = Tracks{};
    EXPECT_EQ(kept, source_a.tracks[0].values[0]);
    EXPECT_EQ(copied, source_a.tracks[2].values[0]);
    EXPECT_EQ(b.tracks[1].values[2], source_a.tracks[1].values[2]);
    EXPECT_EQ(b.tracks[3].values[0], source_a.tracks[3].values[0]);
    EXPECT_EQ(b.tracks[4].timestamps, source_a.tracks[4].timestamps);
    EXPECT_EQ(b.tracks[5].values[3], source_a.tracks[5].values[3]);
    EXPECT_EQ(b.tracks[6].values[0], source_b.tracks[6].values[0]);

    // A body read over another one: the arrays of the first read stay whole.
    SequenceArray<std::uint32_t> first = std::move(b.tracks[7].timestamps[0]);
    ASSERT_TRUE(b.read(*source_a.write()));
    EXPECT_EQ(b, source_a);
    EXPECT_EQ(first, source_b.tracks[7].timestamps[0]);
    b = Tracks{};
    EXPECT_EQ(kept, source_a.tracks[0].values[0]);
}

// The last array of a chunk may be let go on any thread, and several
// threads may let go of arrays of one chunk at once.
TEST(SequenceStorage, ArraysOfOneReadAreReleasedOnManyThreads) {
    const Tracks source = made(64, 24, 0);
    for (int round = 0; round < 4; ++round) {
        Tracks read = read_back(source);
        std::vector<Track> parts[4];
        for (std::size_t t = 0; t < read.tracks.size(); ++t) parts[t % 4].push_back(std::move(read.tracks[t]));
        read = Tracks{};
        std::vector<std::thread> threads;
        for (auto& part : parts) threads.emplace_back([&part] { part.clear(); });
        for (auto& thread : threads) thread.join();
    }
}

// A read that fails lets go of what it carved; the tags a read gives
// arrays are not the storage's business, and travel as before.
TEST(SequenceStorage, AFailedReadReleasesItsArraysAndTagsTravelWithCarvedArrays) {
    const Tracks source = made(8, 6, 0);
    const auto image = source.write();
    ASSERT_TRUE(image);
    Tracks back;
    EXPECT_FALSE(back.read(ByteSpan(*image).first(image->size() - 4)));
    EXPECT_EQ(back, Tracks{});

    // A tag assigned onto an array keeps its carved block; both go wherever the array goes.
    Tracks read = read_back(source);
    auto& into = read.tracks[1].values[0];
    const SequenceArray<C3Vector> empty_tagged(HeldSlotAllocator<C3Vector>(77));
    into = empty_tagged;
    into.assign(source.tracks[2].values[0].begin(), source.tracks[2].values[0].end());
    SequenceArray<C3Vector> tagged = std::move(into);
    EXPECT_TRUE(sequence_storage::carved(tagged.data()));
    EXPECT_EQ(tagged.get_allocator().carried, 77u);
    SequenceArray<C3Vector> other;
    other.swap(read.tracks[2].values[1]);
    tagged.swap(other);
    EXPECT_EQ(other.get_allocator().carried, 77u);
    EXPECT_EQ(tagged.get_allocator().carried, 0u);
    read = Tracks{};
    const SequenceArray<C3Vector> copy = other;
    EXPECT_EQ(copy.get_allocator().carried, 77u);
    EXPECT_EQ(other, source.tracks[2].values[0]);
    EXPECT_EQ(tagged, source.tracks[2].values[1]);
}

// The tags of one file of a read share a block, which names that file for as
// long as a header read from it keeps its name alive; another file, or a
// file named nowhere, gets blocks of its own.
TEST(HeldTags, ABlockNamesItsFileWhileAHeaderLives) {
    auto wolf = std::make_shared<const std::string>("'creature\\wolf\\wolf0007-00.anim'");
    HeldTagSource wolf_tags({.fdid = 0, .path_digest = 7, .name = wolf});
    HeldTagSource by_id({.fdid = 4242, .path_digest = 0, .name = std::make_shared<const std::string>("x")});
    const std::uint64_t first = wolf_tags.take(), second = wolf_tags.take(), other = by_id.take();
    EXPECT_EQ(second, first + 1);
    EXPECT_NE(first >> held_block_shift, other >> held_block_shift);
    EXPECT_NE(next_held_tag() >> held_block_shift, first >> held_block_shift);
    EXPECT_FALSE(held_tag_origin(next_held_tag()));
    ASSERT_TRUE(held_tag_origin(second));
    EXPECT_EQ(held_tag_origin(second)->name, wolf);
    EXPECT_EQ(held_tag_origin(second)->path_digest, 7u);
    // Every header of the file gone: its name is no longer known, its FileDataID still is.
    wolf_tags = HeldTagSource({});
    wolf.reset();
    EXPECT_FALSE(held_tag_origin(first));
    by_id = HeldTagSource({});
    ASSERT_TRUE(held_tag_origin(other));
    EXPECT_EQ(held_tag_origin(other)->fdid, 4242u);
}

}  // namespace
}  // namespace vostrel::m2_test
