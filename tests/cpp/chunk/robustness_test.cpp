// Damaged input: every prefix of each sample file and deterministic random
// corruptions must give an error value or a valid entity, never a crash, an
// exception or an out-of-bounds access (these run under the sanitizers in CI).

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sample_files.hpp"
#include "test_entities.hpp"
#include "tests/support/damage_sweep.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace chunk_test;

namespace {

const std::set<ErrorCode> chunk_failures{ErrorCode::ChunkTruncated, ErrorCode::ChunkSizeMismatch,
                                          ErrorCode::ChunkMissing, ErrorCode::InvalidEntityState,
                                          ErrorCode::OffsetOutOfBounds};

// What a rewrite of a damaged file that reads keeps: nothing promised, the
// very bytes, or (for an entity that stamps offset tables from the written
// layout) bytes that a second read and write reproduce.
enum class Faithful { no, bytes, stable };

// Reads `file`; on success the entity must write, and the rewrite must keep
// what `faithful` promises.
template <class E>
void read_damaged(ByteSpan file, Faithful faithful) {
    E e;
    auto r = e.read(file);
    if (!r) {
        EXPECT_TRUE(chunk_failures.contains(r.error().code)) << r.error().message;
        EXPECT_EQ(r.error().native_error, 0u);
        return;
    }
    auto out = e.write();
    if (!out) {
        EXPECT_TRUE(chunk_failures.contains(out.error().code)) << out.error().message;
        return;
    }
    if (faithful == Faithful::bytes) {
        EXPECT_TRUE(std::ranges::equal(*out, file));
    }
    E again;
    EXPECT_TRUE(again.read(*out));
    if (faithful == Faithful::stable) {
        const auto second = again.write();
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, *out);
    }
}

// The positions worth a size sweep: every byte of the file's start (which holds
// the prelude and, for the group, the nested body's first headers) and the code
// and size field of every top-level chunk header.
std::set<std::size_t> sweep_positions(const Bytes& file, std::size_t first_chunk) {
    std::set<std::size_t> at;
    for (std::size_t p = 0; p < 160 && p + 4 <= file.size(); ++p) at.insert(p);
    ByteReader reader(file);
    if (!reader.seek(first_chunk)) return at;
    while (reader.remaining() >= 8) {
        at.insert(reader.offset());
        at.insert(reader.offset() + 4);
        (void)reader.skip(4);
        const auto size = *reader.read<std::uint32_t>();
        if (!reader.skip(size)) break;
    }
    return at;
}

template <class E>
void hammer(const Bytes& file, Faithful faithful, std::size_t first_chunk = 0) {
    vostrel::testing::for_each_prefix(file, [&](ByteSpan prefix, const std::string&) { read_damaged<E>(prefix, faithful); });

    // Sizes and codes set to values at the edges of the buffer.
    for (const std::size_t at : sweep_positions(file, first_chunk)) {
        const std::uint32_t remaining = static_cast<std::uint32_t>(file.size() - at - 4);
        for (const std::uint32_t v : {0u, 1u, remaining - 1, remaining, remaining + 1, 0x7FFFFFFFu, 0xFFFFFFF8u,
                                      0xFFFFFFFFu}) {
            Bytes copy = file;
            patch_u32(copy, at, v);
            read_damaged<E>(copy, faithful);
        }
    }

    std::mt19937 rng(20261216);
    for (int round = 0; round < 400; ++round) {
        Bytes copy = file;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits && !copy.empty(); ++k) {
            const std::size_t at = rng() % copy.size();
            switch (rng() % 3) {
                case 0: copy[at] = static_cast<std::byte>(rng()); break;
                case 1: copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default:
                    if (at + 4 <= copy.size()) patch_u32(copy, at, static_cast<std::uint32_t>(rng()) >> (rng() % 32));
            }
        }
        read_damaged<E>(copy, faithful);
    }
}

}  // namespace

TEST(Robustness, RootFile) { hammer<RootLike>(root_file().bytes, Faithful::no); }
TEST(Robustness, GroupBody) { hammer<GroupBodyLike>(body_file(5, 3).bytes, Faithful::bytes, sizeof(GroupHeader)); }
TEST(Robustness, GroupWithNestedBody) { hammer<GroupLike>(group_file(body_file(2, 1).bytes).bytes, Faithful::bytes); }
TEST(Robustness, BoneFile) { hammer<BoneLike>(bone_file().bytes, Faithful::bytes, 4); }
TEST(Robustness, RepeatedChunks) {
    Bytes file = wdl_file().bytes;
    file.push_back(std::byte{3});
    hammer<WdlLike>(file, Faithful::stable);
}
