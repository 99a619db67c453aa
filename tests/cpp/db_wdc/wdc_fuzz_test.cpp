// Deterministic mutations of WDC files: whatever the bytes, parsing and
// reading never touch memory outside the image, never allocate beyond a
// small multiple of it, and a table that was read writes back into a file that
// reads as the same rows.

#include <gtest/gtest.h>

#include <bit>

#include "db/wdc.hpp"
#include "test_rows.hpp"
#include "tests/support/wdc_builder.hpp"
#include "wdc_seeds.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace wdc_test;

namespace {

// Every seed written by write_wdc uses this schema, which mixes integer widths, an array, a float,
// a string, a key and a relation. The order matters, because fuzz_rows fills cells by column
// index.
const Column fuzz_columns[] = {id_col(false),      int_col("count", 16, true), int_col("flags", 8, false, 3),
                               float_col("scale"), string_col("name"),         int_col("wide", 64, true),
                               relation_col()};

TestRows fuzz_rows() {
    TestRows t(fuzz_columns);
    const char* names[] = {"", "a", "bb", "a", "ccc"};
    for (std::uint32_t n = 0; n < 12; ++n) {
        Row& r = t.add();
        r[0][0].i = 10 + n * 3;
        // The unsigned subtraction wraps for small n and the cast turns it back into a negative: n
        // = 0 gives -3000, n = 3 gives -69, n = 4 gives 908.
        r[1][0].i = static_cast<std::int16_t>(n * 977 - 3000);
        for (int e = 0; e < 3; ++e) r[2][e].i = (n * 31 + e) % 256;
        // Float cells are held as their bit pattern, so n = 1 stores the bits of 0.5f.
        r[3][0].f = std::bit_cast<std::uint32_t>(n * 0.5f);
        r[4][0].s = names[n % 5];
        // Rows 0, 4 and 8 hold -1; the others set only bits from 40 upwards, so a value cut to 32
        // bits would read as zero.
        r[5][0].i = n % 4 == 0 ? -1 : static_cast<std::int64_t>(n) << 40;
        r[6][0].i = n % 3;
    }
    // Two rows that differ only in their key, so the copy table is exercised.
    t.rows.push_back(t.rows[2]);
    // The keys above run from 10 to 43, so 500 cannot collide with one.
    t.rows.back()[0][0].i = 500;
    return t;
}

std::vector<Seed> seeds() {
    std::vector<Seed> out;
    const TestRows rows = fuzz_rows();
    TableFileState pallets;
    // Seven entries, as many as fuzz_columns has columns; keep the two in step.
    pallets.storage_types = {2, 3, 4, 0, 0, 3, 0};
    for (std::uint32_t magic : {wdc1_magic, wdc3_magic, wdc4_magic, wdc5_magic}) {
        const std::string flavour(reinterpret_cast<const char*>(&magic), 4);
        const std::vector<Column> cols(std::begin(fuzz_columns), std::end(fuzz_columns));
        auto plain = write_wdc(magic, {versions::bfa, "Fuzz", fuzz_columns}, rows, {}, EncryptedPolicy::Drop);
        auto packed = write_wdc(magic, {versions::bfa, "Fuzz", fuzz_columns}, rows, pallets, EncryptedPolicy::Drop);
        EXPECT_TRUE(plain && packed);
        out.push_back({flavour + " plain", *plain, cols});
        out.push_back({flavour + " pallets", *packed, cols});
    }
    // Hand-built forms the writer never produces: sparse records, several
    // sections, an encrypted section, relationship maps keyed by id.
    const std::vector<Column> sparse_cols{id_col(true), int_col("a", 32), int_col("b", 16, true), string_col("s"),
                                          float_col("f"), relation_col()};
    for (std::uint32_t magic : {wdc1_magic, wdc3_magic, wdc4_magic}) {
        FilePlan plan;
        plan.magic = magic;
        plan.header.flags = static_cast<std::uint16_t>(wdc_flag_sparse | (magic == wdc4_magic ? wdc_flag_secondary_order : 0));
        plan.header.min_id = 1;
        plan.header.max_id = 4;
        // Four entries for a, b, s and f. The id and the relation have none, since they come from
        // the offset map ids and the relationship block.
        plan.storage = {storage_info(0, 32, StorageType::None), storage_info(32, 16, StorageType::None),
                        storage_info(48, 32, StorageType::None), storage_info(80, 32, StorageType::None)};
        SectionPlan sec;
        for (std::uint32_t n = 0; n < 3; ++n) {
            // Taken before anything is appended, so it marks the start of this record. The strings
            // grow by one byte each time, giving records of 11, 12 and 13 bytes at offsets 0, 11
            // and 23.
            const auto at = static_cast<std::uint32_t>(sec.records.size());
            put_u32(sec.records, n * 1000);
            put_u16(sec.records, static_cast<std::uint16_t>(-static_cast<int>(n)));
            append_bytes(sec.records, text(std::string(n, 'x') + '\0'));
            put(sec.records, 1.0f + n);
            sec.offset_map.push_back({at, static_cast<std::uint16_t>(sec.records.size() - at)});
            // The ids are 1, 2 and 4, leaving a gap at 3 inside the header's id range.
            sec.offset_map_ids.push_back(n == 2 ? 4 : n + 1);
        }
        // Row 9 copies row 1, and row 10 copies row 9, which is itself a copy, so the reader has
        // to follow a chain.
        sec.copies = {{9, 1}, {10, 9}};
        // WDC4 names rows by id and the others by record index. Both forms point at the same rows:
        // index 0 is id 1 and index 2 is id 4. Row 2 gets no relation.
        sec.relationship = relationship_block({{5, magic == wdc4_magic ? 1u : 0u}, {6, magic == wdc4_magic ? 4u : 2u}});
        plan.sections = {sec};
        out.push_back({std::string(reinterpret_cast<const char*>(&magic), 4) + " sparse", build_wdc(plan).bytes,
                       sparse_cols});
    }
    add_sectioned_seeds(out);
    return out;
}

// Applies one to three random edits to a copy of the seed, so each iteration starts again from the
// intact image.
Bytes mutate(const Bytes& seed, Rng& rng) {
    Bytes b = seed;
    const std::uint32_t interesting[] = {0,          1,          0x7F,       0x80,       0xFF,      0xFFFF,
                                         0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x10000,   0};
    const int edits = 1 + static_cast<int>(rng.below(3));
    // A truncation can leave nothing, and the other edits need at least one byte to index, so the
    // loop stops on an empty image.
    for (int n = 0; n < edits && !b.empty(); ++n) {
        switch (rng.below(5)) {
        case 0: {  // flip a bit
            const auto at = rng.below(b.size());
            b[at] ^= std::byte(1u << rng.below(8));
            break;
        }
        case 1: {  // an interesting u32 over a header or table field
            // Half of these edits stay within the first 400 bytes; the rest may land anywhere.
            const std::uint64_t span = std::min<std::uint64_t>(b.size(), rng.below(2) ? 400 : b.size());
            if (span < 4) break;
            const auto at = rng.below(span - 3);
            std::uint32_t v = interesting[rng.below(std::size(interesting))];
            // Half of the zeros drawn become a value near the current file size, from 8 below to 7
            // above, to probe bounds checks on offsets and sizes. For 1000 bytes that is 992 to
            // 1007.
            if (v == 0 && rng.below(2)) v = static_cast<std::uint32_t>(b.size() + rng.below(16) - 8);
            std::memcpy(b.data() + at, &v, 4);
            break;
        }
        case 2:  // truncate
            b.resize(rng.below(b.size() + 1));
            break;
        case 3: {  // a small signed nudge of a u16 or u32 field
            if (b.size() < 4) break;
            // The offset is rounded down to an even one, which still leaves room for four bytes.
            const auto at = rng.below(b.size() - 3) & ~std::uint64_t{1};
            std::uint32_t v;
            std::memcpy(&v, b.data() + at, 4);
            // The change is between -8 and 8 and wraps as unsigned arithmetic.
            v += static_cast<std::uint32_t>(static_cast<int>(rng.below(17)) - 8);
            std::memcpy(b.data() + at, &v, 4);
            break;
        }
        case 4: {  // random bytes
            const auto at = rng.below(b.size());
            const auto n2 = std::min<std::uint64_t>(b.size() - at, 1 + rng.below(8));
            for (std::uint64_t k = 0; k < n2; ++k) b[at + k] = std::byte(rng.next());
            break;
        }
        }
    }
    return b;
}

}  // namespace

TEST(WdcFuzz, MutatedFilesReadSafelyAndRewriteFaithfully) {
    const auto all = seeds();
    // Eight seeds from the writer, three sparse ones, and two from add_sectioned_seeds.
    ASSERT_EQ(all.size(), 13u);
    // The fixed start value makes runs repeatable. One generator serves all seeds, so adding or
    // reordering seeds changes the mutations of those that follow.
    Rng rng{0x9E3779B97F4A7C15ull};
    int read_ok = 0, rewritten = 0;
    for (const Seed& seed : all) {
        SCOPED_TRACE(seed.name);
        const TableFileSchema schema{versions::bfa, "Fuzz", seed.columns};
        {
            // The untouched seed must read first; otherwise a broken seed would pass as a series
            // of rejected mutations.
            TestRows rows(seed.columns);
            TableFileState state;
            auto r = read_wdc(schema, seed.image, rows, state);
            ASSERT_TRUE(r) << r.error().message;
        }
        for (int iteration = 0; iteration < 400; ++iteration) {
            // The layout result is discarded, because a mutated image may be refused; the call
            // only has to return cleanly.
            const Bytes image = mutate(seed.image, rng);
            (void)parse_wdc_layout(image);
            TestRows rows(seed.columns);
            TableFileState state;
            auto r = read_wdc(schema, image, rows, state);
            if (!r) {
                // A refusal is fine, but only with one of these three codes.
                EXPECT_TRUE(r.error().code == ErrorCode::TableTruncated || r.error().code == ErrorCode::TableMagicUnknown ||
                            r.error().code == ErrorCode::SchemaMismatch)
                    << r.error().message;
                continue;
            }
            ++read_ok;
            ASSERT_LE(rows.size(), 2 * image.size()) << "iteration " << iteration;
            // The magic comes from the state that was read, not from the seed, since an edit may
            // have changed it.
            auto out = write_wdc(state.file_magic, schema, rows, state, EncryptedPolicy::Drop);
            ASSERT_TRUE(out) << out.error().message;
            TestRows again(seed.columns);
            TableFileState again_state;
            auto r2 = read_wdc(schema, *out, again, again_state);
            ASSERT_TRUE(r2) << r2.error().message;
            // Both sides are sorted, so a different row order after the rewrite does not count as
            // a difference.
            const std::string diff = first_difference(rows.sorted(), again.sorted());
            ASSERT_TRUE(diff.empty()) << "iteration " << iteration << ": " << diff;
            ++rewritten;
        }
    }
    // The mutations must leave enough files readable for the rewrite check to mean something.
    EXPECT_GT(read_ok, 1000);
    EXPECT_EQ(rewritten, read_ok);
}
