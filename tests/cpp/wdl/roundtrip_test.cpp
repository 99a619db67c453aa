// Round trips of maps of every layout, and hostile input: every prefix and
// seeded corruptions of a full file end in one of the outcomes a read may
// have, within a small multiple of the input's size in memory.

#include <random>

#include "tests/support/allocation_meter.hpp"
#include "tests/support/damage_sweep.hpp"
#include "tests/support/sound_read.hpp"
#include "wdl_fixtures.hpp"

namespace wdl_test {
namespace {

using vostrel::testing::AllocationMeter;

template <class W>
class RoundTrip : public ::testing::Test {};
TYPED_TEST_SUITE(RoundTrip, AllLayouts);

TYPED_TEST(RoundTrip, BuiltMapReadsBackEqualAndWritesTheSameBytes) {
    const TypeParam built = filled_map<TypeParam>();
    const Bytes image = write_ok(built);
    expect_reads_as(image, built);
    const TypeParam back = read_ok<TypeParam>(image);
    EXPECT_TRUE(back.preserved.empty());
    EXPECT_SAME_BYTES(write_ok(back), image);
}

// The chunks of a full map shuffled, with an unknown chunk, a repeated one
// and trailing bytes among them: the file comes back as it was.
TYPED_TEST(RoundTrip, ShuffledFileWithExtrasComesBackByteForByte) {
    auto chunks = chunks_of(write_ok(filled_map<TypeParam>()));
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(chunks.begin(), chunks.end(), rng);
        // A heightmap at offset 0 could not be pointed at (0 is no tile).
        if (chunks[0].name == "MARE") std::swap(chunks[0], chunks[1]);
        FileBuilder file;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            file.chunk(chunks[i].name, chunks[i].payload);
            if (i == 2) file.chunk("UNKN", "unknown"sv).chunk("MWMO", "repeat of a member"sv);
        }
        file.raw(Bytes(static_cast<std::size_t>(round + 1), std::byte{0xEE})).stamp();
        const TypeParam map = read_ok<TypeParam>(file.bytes);
        EXPECT_EQ(map.preserved.size(), 2u);
        EXPECT_SAME_BYTES(write_ok(map), file.bytes);
    }
}

// What a read of `data` must give (tests/support/sound_read.hpp), at a small
// multiple of its size; what it reads may fail to write for a table that does
// not pair with the heightmaps.
template <class W>
void expect_sound_outcome(ByteSpan data, const std::string& what) {
    W map;
    AllocationMeter meter;
    const auto result = map.read(data);
    EXPECT_LE(meter.peak(), 32 * data.size() + 4096) << what;
    vostrel::testing::expect_sound_read(map, result, data, what, {.write_may_refuse = true});
}

TYPED_TEST(RoundTrip, EveryPrefixFailsCleanlyOrReadsWhatItHolds) {
    const Bytes image = write_ok(filled_map<TypeParam>(2));
    vostrel::testing::for_each_prefix(image, expect_sound_outcome<TypeParam>);
}

TYPED_TEST(RoundTrip, SeededCorruptionsFailCleanly) {
    const Bytes image = write_ok(filled_map<TypeParam>(2));
    vostrel::testing::for_each_chunk_damage(image, 0x5EED, 1500, expect_sound_outcome<TypeParam>);
}

// The costliest input per byte: nothing but empty chunks, each a journal
// entry and an element or a preserved chunk of its own.
TEST(HostileInput, EmptyChunksCostASmallMultipleOfTheirBytes) {
    for (const std::string_view name : {"MAOC", "ABCD", "MVER"}) {
        FileBuilder file;
        file.mver().maof({});
        for (int i = 0; i < 20000; ++i) file.chunk(name, ""sv);
        Tbc map;
        AllocationMeter meter;
        const auto r = map.read(file.bytes);
        EXPECT_LE(meter.peak(), 32 * file.size()) << name;
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(map.journal.size(), 20002u) << name;
    }
}

// Chunks of a list of large records make room for their elements before the
// walk takes them; empty ones, each of which fails its record's read, make
// none: the read fails at the first at the cost of a few bytes.
TEST(HostileInput, EmptyChunksOfLargeRecordsReserveNothing) {
    FileBuilder file;
    file.mver().maof({});
    for (int i = 0; i < 20000; ++i) file.chunk("MARE", ""sv);
    Tbc map;
    AllocationMeter meter;
    EXPECT_FALSE(map.read(file.bytes));
    EXPECT_LE(meter.peak(), 2 * file.size());
}

}  // namespace
}  // namespace wdl_test
