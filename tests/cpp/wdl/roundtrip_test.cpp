// Round trips of maps of every layout, and hostile input: every prefix and
// seeded corruptions of a full file end in one of the outcomes a read may
// have, within a small multiple of the input's size in memory.

#include <random>

#include "tests/support/allocation_meter.hpp"
#include "tests/support/damage_sweep.hpp"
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

// What a read of `data` must give: the outcome follows from where the last
// whole chunk ends and from which required chunks lie before it; whatever it
// reads writes, or fails for a table that does not pair with the heightmaps.
template <class W>
void expect_sound_outcome(ByteSpan data, const std::string& what) {
    const auto run = vostrel::testing::whole_chunks(data);
    const std::size_t at = run.end;
    const bool truncated = run.truncated;
    const bool mver = run.holds("MVER"), maof = run.holds("MAOF");
    W map;
    AllocationMeter meter;
    const auto result = map.read(data);
    EXPECT_LE(meter.peak(), 32 * data.size() + 4096) << what;
    if (result) {
        EXPECT_FALSE(truncated) << what;
        EXPECT_TRUE(mver && maof) << what;
        EXPECT_EQ(map.trailing.size(), data.size() - at) << what;
        const auto out = map.write();
        if (!out) {
            EXPECT_EQ(out.error().code, ErrorCode::InvalidEntityState) << what << ": " << out.error().message;
            return;
        }
        W again;
        ASSERT_TRUE(again.read(*out)) << what;
        EXPECT_SAME_BYTES(write_ok(again), *out);
        return;
    }
    const ErrorCode code = result.error().code;
    if (truncated) {
        // A payload of the wrong size for its member may stop the read earlier.
        EXPECT_TRUE(code == ErrorCode::ChunkTruncated || code == ErrorCode::ChunkSizeMismatch)
            << what << ": " << result.error().message;
    } else {
        EXPECT_TRUE(code == ErrorCode::ChunkSizeMismatch || code == ErrorCode::ChunkMissing)
            << what << ": " << result.error().message;
        if (code == ErrorCode::ChunkMissing) {
            EXPECT_FALSE(mver && maof) << what;
        }
    }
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

}  // namespace
}  // namespace wdl_test
