// Hostile input for every file of a map description: every prefix and
// seeded corruptions of a full file end in one of the outcomes a read may
// have, and a file of many small chunks costs a small multiple of its size.

#include "fixtures.hpp"
#include "tests/support/allocation_meter.hpp"
#include "tests/support/damage_sweep.hpp"
#include "tests/support/sound_read.hpp"

namespace wdt_test {
namespace {

template <class P>
class Hostile : public ::testing::Test {};
TYPED_TEST_SUITE(Hostile, AllParts);

// A part read from a whole file writes it back byte for byte.
template <class P>
constexpr auto expect_sound_outcome = &vostrel::testing::expect_sound_outcome<P, {.writes_as_read = true}>;

// A full file: every member filled, an unknown chunk and a repeat among them,
// and bytes after the last chunk.
template <class P>
Bytes full_file() {
    const Bytes image = write_ok(filled<P>(2));
    const auto chunks = chunks_of(image);
    FileBuilder file;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        file.chunk(chunks[i].name, chunks[i].payload);
        if (i == 1) file.chunk("UNKN", "unknown"sv).chunk(chunks[0].name, chunks[0].payload);
    }
    file.raw(as_span("\x07\x07\x07"sv));
    return file.bytes;
}

TYPED_TEST(Hostile, EveryPrefixFailsCleanlyOrReadsWhatItHolds) {
    const Bytes file = full_file<TypeParam>();
    vostrel::testing::for_each_prefix(file, expect_sound_outcome<TypeParam>);
}

TYPED_TEST(Hostile, SeededCorruptionsFailCleanly) {
    const Bytes file = full_file<TypeParam>();
    vostrel::testing::for_each_chunk_damage(file, 0x5EED, 1500, expect_sound_outcome<TypeParam>);
}

// The cheapest chunks to claim memory with: empty ones, each one a journal
// entry and a kept chunk or a new group. What a read holds at its peak stays
// a small multiple of the file.
TYPED_TEST(Hostile, ManySmallChunksCostASmallMultipleOfTheFile) {
    for (std::string_view name : {"UNKN"sv, "PVPD"sv, "PVMI"sv, "MVER"sv}) {
        FileBuilder file;
        file.mver(18);
        for (int i = 0; i < 20000; ++i) file.empty(name);
        const std::size_t size = file.bytes.size();
        vostrel::testing::AllocationMeter meter;
        TypeParam part;
        (void)part.read(file.bytes);
        EXPECT_LT(meter.peak(), 16 * size) << name << ": peak " << meter.peak() << " for " << size << " bytes";
    }
}

}  // namespace
}  // namespace wdt_test
