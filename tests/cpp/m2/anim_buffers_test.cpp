// Per-sequence track data routed to .anim buffers on write and found again
// through the .anim cache on read.
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/records.hpp"
#include "formats/m2/track.hpp"
#include "image_builder.hpp"

namespace vostrel::m2_test {
namespace {

using namespace formats::m2;
using Sequence = root::record::detail::M2Sequence<versions::wod>;
using Track = root::record::M2TrackWotlk<vostrel::formats::common::C3Vector>;

// A small image of per-sequence tracks, as a body or an SKB1 payload holds them.
struct TrackImage : M2OffsetBlock<TrackImage> {
    std::vector<Track> tracks;
    friend bool operator==(const TrackImage& a, const TrackImage& b) { return a.tracks == b.tracks; }
    static constexpr auto description() {
        VOSTREL_SELF(TrackImage);
        return describe::type<vostrel_self>({}, "Tracks.").fields(VOSTREL_FIELD(tracks, "The tracks."));
    }
};

Sequence seq(std::uint16_t id, std::uint16_t variation, std::uint32_t flags) {
    Sequence s;
    s.id = id;
    s.variation_index = variation;
    s.flags = flags;
    return s;
}

Track track_over(std::size_t sequences, float seed) {
    Track t;
    for (std::size_t i = 0; i < sequences; ++i) {
        t.timestamps.push_back({std::uint32_t(i * 10), std::uint32_t(i * 10 + 5)});
        t.values.push_back({{seed, float(i), 1}, {seed, float(i), 2}});
    }
    return t;
}

TEST(SequenceKeys, OrderAndNames) {
    const std::pair<SequenceKey, SequenceKey> less[] = {
        {{1, 5}, {2, 0}}, {{3, 1}, {3, 2}}, {{1, 0}, {0xFFFF, 0}}, {{0, 0xFFFF}, {1, 0}}};
    for (const auto& [a, b] : less) {
        EXPECT_LT(a, b);
        EXPECT_FALSE(b < a);
    }
    EXPECT_EQ(anim_file_name("creature\\wolf\\wolf", {60, 1}), "creature\\wolf\\wolf0060-01.anim");
    AnimBuffers a, b;
    a.buffers[{3, 0}];
    a.buffers[{1, 0}] = Bytes(4);
    b.buffers[{1, 0}];
    b.buffers[{2, 7}];
    const AnimBuffers* both[] = {&a, &b};
    EXPECT_EQ(AnimBuffers::keys(both), (std::set<SequenceKey>{{1, 0}, {2, 7}, {3, 0}}));
    EXPECT_TRUE(AnimBuffers::keys({}).empty());
}

// Sequences 0 and 5 share a key and are external; 1 to 4 carry each flag that
// keeps data in the image (alias, in-model, low priority, stored in model);
// the track covers one index past the list.
TEST(AnimRouting, WriteReadWriteIsAFixedPoint) {
    const std::vector<Sequence> sequences = {seq(4, 0, 0),    seq(5, 0, 0x40),  seq(6, 0, 0x20),
                                             seq(7, 0, 0x10), seq(8, 0, 0x100), seq(4, 0, 0)};
    TrackImage image;
    image.tracks = {track_over(7, 1), track_over(7, 2)};
    Track global = track_over(2, 3);
    global.global_sequence = 0;  // a global track never leaves the image
    image.tracks.push_back(global);

    AnimBuffers anim;
    auto bytes = image.to_bytes(anim.sink(sequences));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(anim.buffers.size(), 1u);
    // Per track the timestamps of sequences 0 and 5, then their values, each
    // array 16-byte aligned: 8-byte blocks at 0 and 16, 24-byte ones at 32 and
    // 64; the second track from 96; the last values end at 160 + 24.
    const Bytes& shared = anim.buffers.at({4, 0});
    EXPECT_EQ(shared.size(), 184u);
    EXPECT_EQ(load<std::uint32_t>(shared, 16), 50u);  // sequence 5's first timestamp
    EXPECT_EQ(load<float>(shared, 64 + 4), 5.0f);     // sequence 5's first value

    // Reading: the cache hands each external sequence its file; the alias reads empty.
    int loads = 0;
    AnimCache cache([&](SequenceKey key) -> Result<Bytes> {
        ++loads;
        auto it = anim.buffers.find(key);
        if (it == anim.buffers.end()) return fail(ErrorCode::FileNotFound, "no file");
        return it->second;
    });
    TrackImage back;
    ASSERT_TRUE(back.read(*bytes, cache.sequence_base(sequences, *bytes, anim_tag_afm2)));
    EXPECT_EQ(loads, 1);
    TrackImage expected = image;
    for (std::size_t t = 0; t < 2; ++t) {
        expected.tracks[t].timestamps[1].clear();
        expected.tracks[t].values[1].clear();
    }
    EXPECT_EQ(back, expected);

    AnimBuffers again;
    auto rewritten = back.to_bytes(again.sink(sequences));
    ASSERT_TRUE(rewritten);
    TrackImage third;
    AnimCache cache2([&](SequenceKey key) -> Result<Bytes> { return again.buffers.at(key); });
    ASSERT_TRUE(third.read(*rewritten, cache2.sequence_base(sequences, *rewritten, anim_tag_afm2)));
    EXPECT_EQ(third, back);
    AnimBuffers fourth;
    auto last = third.to_bytes(fourth.sink(sequences));
    ASSERT_TRUE(last);
    EXPECT_TRUE(same_bytes(*last, *rewritten));
    EXPECT_EQ(fourth, again);

    // Without a sink every array stays in the image and reads back whole.
    auto inline_bytes = image.write();
    ASSERT_TRUE(inline_bytes);
    TrackImage inline_back;
    ASSERT_TRUE(inline_back.read(*inline_bytes));
    EXPECT_EQ(inline_back, image);
}

// An external sequence whose arrays are all empty still gets its (empty) file.
TEST(AnimRouting, EmptyExternalSequenceStillHasAnEntry) {
    const std::vector<Sequence> sequences = {seq(9, 2, 0)};
    TrackImage image;
    image.tracks.resize(1);
    image.tracks[0].timestamps.resize(1);
    image.tracks[0].values.resize(1);
    AnimBuffers anim;
    ASSERT_TRUE(image.to_bytes(anim.sink(sequences)));
    ASSERT_EQ(anim.buffers.size(), 1u);
    EXPECT_TRUE(anim.buffers.at({9, 2}).empty());
}

// One writer context serves writes on either side of an edit of the list:
// each sequence goes to the buffer of the key it holds at that write.
TEST(AnimRouting, ContextFollowsEditedSequenceKeys) {
    std::vector<Sequence> sequences = {seq(4, 0, 0), seq(5, 0, 0x20), seq(6, 0, 0)};
    TrackImage image;
    image.tracks = {track_over(3, 1)};
    AnimBuffers anim;
    const OffsetWriteContext context = anim.sink(sequences);
    ASSERT_TRUE(image.to_bytes(context));
    EXPECT_EQ(anim.buffers.size(), 2u);

    sequences[0].id = 40;      // another key at the same index
    sequences[1].flags = 0;    // from the model into a file of its own
    sequences[2].flags = 0x20; // and back into the model
    for (auto& [key, bytes] : anim.buffers) bytes.clear();
    auto bytes = image.to_bytes(context);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(anim.buffers.at({4, 0}).empty());
    EXPECT_TRUE(anim.buffers.at({6, 0}).empty());
    ASSERT_TRUE(anim.buffers.contains({40, 0}) && anim.buffers.contains({5, 0}));
    EXPECT_EQ(load<std::uint32_t>(anim.buffers.at({5, 0}), 0), 10u);  // sequence 1's first timestamp

    AnimCache cache([&](SequenceKey key) -> Result<Bytes> { return anim.buffers.at(key); });
    TrackImage back;
    ASSERT_TRUE(back.read(*bytes, cache.sequence_base(sequences, *bytes, anim_tag_afm2)));
    EXPECT_EQ(back, image);
}

TEST(AnimFiles, ChunksAndTheirLookup) {
    AnimBuffers body, bones;
    bones.buffers[{1, 0}] = {std::byte{7}, std::byte{8}, std::byte{9}};
    Bytes file;
    ASSERT_TRUE(body.append_chunk(file, {1, 0}));
    ASSERT_TRUE(AnimBuffers{}.append_chunk(file, anim_tag_afsa, {1, 0}));
    ASSERT_TRUE(bones.append_chunk(file, anim_tag_afsb, {1, 0}));
    ImageBuilder expected(0);
    expected.append_text("AFM2");
    expected.append_values(std::vector<std::uint32_t>{0});
    expected.append_text("AFSA");
    expected.append_values(std::vector<std::uint32_t>{0});
    expected.append_text("AFSB");
    expected.append_values(std::vector<std::uint32_t>{3});
    expected.append(bones.buffers.at({1, 0}).data(), 3);
    EXPECT_TRUE(same_bytes(file, expected.bytes));

    struct Case {
        const char* what;
        Bytes file;
        std::uint32_t tag;
        std::size_t offset;  // of the expected payload; size 0 with offset 0: empty
        std::size_t size;
    };
    Bytes truncated = file;
    truncated.pop_back();
    const Bytes raw = {std::byte{1}, std::byte{2}, std::byte{3}};
    Bytes afm2_only(file.begin(), file.begin() + 8);
    // Only a leading AFM2 chunk makes a file chunked: without it the file is
    // raw body data, whatever chunks follow.
    const Bytes afsa_first(file.begin() + 8, file.end());
    const Case cases[] = {
        {"AFSB found", file, anim_tag_afsb, 24, 3},
        {"AFSA present and empty", file, anim_tag_afsa, 0, 0},
        {"truncated last chunk counts as absent", truncated, anim_tag_afsb, 0, 0},
        {"raw file is AFM2 data", raw, anim_tag_afm2, 0, 3},
        {"raw file has no AFSA", raw, anim_tag_afsa, 0, 0},
        {"missing tag", afm2_only, anim_tag_afsb, 0, 0},
        {"a file starting with AFSA is raw: all of it is AFM2 data", afsa_first, anim_tag_afm2, 0, afsa_first.size()},
        {"a file starting with AFSA is raw: no AFSA", afsa_first, anim_tag_afsa, 0, 0},
        {"a file starting with AFSA is raw: no AFSB", afsa_first, anim_tag_afsb, 0, 0},
    };
    for (const Case& c : cases) {
        const ByteSpan got = AnimCache::chunk_of(c.file, c.tag);
        ASSERT_EQ(got.size(), c.size) << c.what;
        if (c.size) {
            EXPECT_EQ(got.data(), c.file.data() + c.offset) << c.what;
        }
        // The reader's cache, which indexes each file once, answers the same.
        AnimCache cache([&](SequenceKey) -> Result<Bytes> { return c.file; });
        const ByteSpan cached = cache.get({1, 0}, c.tag);
        EXPECT_TRUE(same_bytes(Bytes(cached.begin(), cached.end()),
                               Bytes(c.file.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                     c.file.begin() + static_cast<std::ptrdiff_t>(c.offset + c.size))))
            << c.what;
    }

    // The size field holds 32 bits: a larger buffer is refused, not wrapped.
    EXPECT_TRUE(AnimBuffers::check_chunk_size(0xFFFF'FFFFull, {1, 0}));
    EXPECT_TRUE(fails_with(AnimBuffers::check_chunk_size(0x1'0000'0000ull, {60, 1}), ErrorCode::InvalidEntityState,
                           "anim 0060-01: 4294967296 bytes of animation data do not fit a 32-bit chunk size"));
}

// A cache told that the model's files are chunked answers a chunked file as
// any cache does, and gives nothing of a file that does not begin with an
// AFM2 chunk: read whole as AFM2 data, its chunks' frames would be keys.
TEST(AnimFiles, ACacheExpectingChunkedFilesGivesNothingOfAnotherFile) {
    AnimBuffers body;
    body.buffers[{1, 0}] = {std::byte{7}, std::byte{8}, std::byte{9}, std::byte{10}};
    Bytes chunked;
    ASSERT_TRUE(body.append_chunk(chunked, {1, 0}));
    ASSERT_TRUE(AnimBuffers{}.append_chunk(chunked, anim_tag_afsb, {1, 0}));
    Bytes led = {std::byte{'X'}, std::byte{'X'}, std::byte{'X'}, std::byte{'X'}};
    led.resize(8);
    append_bytes(led, chunked);
    const Bytes raw = body.buffers.at({1, 0});
    struct Case {
        const char* what;
        const Bytes& file;
        std::size_t afm2_size;  // of the AFM2 data the cache gives; 0 for none
    };
    const Case cases[] = {
        {"a chunked file", chunked, 4},
        {"a chunk before the AFM2 chunk", led, 0},
        {"raw data", raw, 0},
    };
    for (const Case& c : cases) {
        AnimCache cache([&](SequenceKey) -> Result<Bytes> { return c.file; });
        cache.expect_chunked();
        EXPECT_EQ(cache.get({1, 0}, anim_tag_afm2).size(), c.afm2_size) << c.what;
        EXPECT_TRUE(cache.get({1, 0}, anim_tag_afsb).empty()) << c.what;
        EXPECT_TRUE(cache.get({1, 0}, 0x58585858).empty()) << c.what;  // "XXXX"
    }
}

// The loader runs once per key; a failed load is remembered as absent.
TEST(AnimFiles, CacheLoadsEachKeyOnce) {
    int calls = 0;
    AnimCache cache([&](SequenceKey key) -> Result<Bytes> {
        ++calls;
        if (key.anim_id == 2) return fail(ErrorCode::FileNotFound, "missing");
        return Bytes(12);
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cache.get({1, 0}, anim_tag_afm2).size(), 12u);
        EXPECT_TRUE(cache.get({2, 0}, anim_tag_afm2).empty());
    }
    EXPECT_EQ(calls, 2);
}

// One sequence-base function answers from the sequences as they are at each
// call: a read that refills the vector, or changes a key or the flags of an
// index it has already answered, gets the new answer.
TEST(AnimFiles, SequenceBaseFollowsTheSequences) {
    AnimCache cache([](SequenceKey key) -> Result<Bytes> { return Bytes(4u * key.anim_id + key.sub_anim_id); });
    const Bytes model(16);
    std::vector<Sequence> sequences;
    const SequenceBase base = cache.sequence_base(sequences, model, anim_tag_afm2);
    EXPECT_EQ(base(0).data(), model.data());
    struct Step {
        std::uint16_t id, variation;
        std::uint32_t flags;
        std::size_t size;  // of the answer; model-sized answers are the model
    };
    const Step steps[] = {{1, 0, 0, 4},     {2, 0, 0, 8},     {2, 1, 0x80, 9}, {2, 1, 0x40, 0},
                          {2, 1, 0x20, 16}, {2, 1, 0x100, 16}, {1, 0, 0, 4},    {2, 1, 0x40 | 0x10, 0}};
    sequences.push_back(seq(9, 0, 0x10));
    for (const Step& step : steps) {
        sequences.resize(1);
        sequences[0] = seq(step.id, step.variation, step.flags);
        sequences.push_back(seq(3, 2, 0));  // an index the function has not seen before
        const ByteSpan got = base(0);
        EXPECT_EQ(got.size(), step.size) << step.id << "-" << step.variation << " " << step.flags;
        if (step.size == 16) {
            EXPECT_EQ(got.data(), model.data());
        }
        if (step.size != 16 && step.size != 0) {
            EXPECT_EQ(got.data(), cache.get({step.id, step.variation}, anim_tag_afm2).data());
        }
        EXPECT_EQ(base(1).size(), 14u);
        EXPECT_EQ(base(2).data(), model.data());
    }
}

// Many sequences naming one .anim file of many chunks: the file is walked
// once, not once per sequence (which made such a model quadratic to read).
TEST(AnimFiles, EachFileIsWalkedOnceWhateverTheSequencesAskingForIt) {
    constexpr std::uint32_t filler_chunks = 20000, sequence_count = 2000;
    Bytes file;
    const auto chunk = [&](std::uint32_t tag, std::uint32_t size, std::uint8_t fill) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::byte>(tag >> (8 * i)));
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::byte>(size >> (8 * i)));
        file.insert(file.end(), size, static_cast<std::byte>(fill));
    };
    chunk(anim_tag_afm2, 0, 0);
    for (std::uint32_t i = 0; i < filler_chunks; ++i) chunk(0x58585858, 0, 0);  // "XXXX"
    chunk(anim_tag_afsb, 6, 0xA5);
    chunk(anim_tag_afsb, 2, 0x5A);  // a second AFSB: the first one counts
    int loads = 0;
    AnimCache cache([&](SequenceKey) -> Result<Bytes> {
        ++loads;
        return file;
    });
    std::vector<Sequence> sequences(sequence_count, seq(7, 0, 0));
    const Bytes model(16);
    const SequenceBase base = cache.sequence_base(sequences, model, anim_tag_afsb);
    for (std::uint32_t i = 0; i < sequence_count; ++i) {
        const ByteSpan got = base(i);
        ASSERT_EQ(got.size(), 6u) << i;
        ASSERT_EQ(got[0], std::byte{0xA5}) << i;
    }
    EXPECT_EQ(cache.get({7, 0}, anim_tag_afm2).size(), 0u);
    EXPECT_TRUE(cache.get({7, 0}, anim_tag_afsa).empty());
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(cache.chunks_walked(), filler_chunks + 3);  // every header once, no more
}

}  // namespace
}  // namespace vostrel::m2_test
