// WDC files through the table gateway: DynTables of the built-in catalog's
// schemas in every WDC-era client, written in their era's flavour and read
// back cell for cell.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/dyn_table.hpp"
#include "db/schema_catalog.hpp"
#include "db/table_file.hpp"
#include "db/wdc.hpp"
#include "test_rows.hpp"
#include "tests/support/wdc_builder.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace wdc_test;

namespace {

// Pairs a client release with the magic its tables must be written under; two releases may share
// one, as bfa and shadowlands do with WDC3.
struct Era {
    ClientVersion version;
    std::uint32_t magic;
};
const Era wdc_eras[] = {{versions::legion, wdc1_magic},
                        {versions::bfa, wdc3_magic},
                        {versions::shadowlands, wdc3_magic},
                        {versions::dragonflight, wdc5_magic},
                        {versions::tww, wdc5_magic}};

// An image shorter than four bytes yields 0 instead of a read past its end, so the caller's
// comparison fails with a plain mismatch.
std::uint32_t magic_of(const Bytes& b) {
    std::uint32_t m = 0;
    if (b.size() >= 4) std::memcpy(&m, b.data(), 4);
    return m;
}

// Distinct values in every cell of every row, keys unique.
void fill(DynTable& t, std::uint64_t rows) {
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t row = t.append_row();
        for (std::uint64_t j = 0; j < t.column_count(); ++j) {
            const Column c = *t.column_info(j);
            for (std::uint64_t e = 0; e < c.array_len; ++e) {
                // Counting rows from r + 1 keeps the first cell's seed off zero: row 0, column 0,
                // element 0 gives 2654435761, and the next column adds 40503.
                const std::uint64_t seed = (r + 1) * 2654435761u + j * 40503u + e * 977u;
                switch (c.type) {
                case ColumnType::Int: {
                    // The odd multiplier, modulo 2^64, maps distinct seeds to distinct values and
                    // spreads them over the high bits and both signs.
                    std::int64_t v = static_cast<std::int64_t>(seed * 0x9E3779B97F4A7C15ull);
                    // Keys ignore the seed: four rows get 1000, 1005, 1010 and 1015, unique but
                    // with gaps between them.
                    if (c.is_id) v = static_cast<std::int64_t>(1000 + 5 * r);
                    ASSERT_TRUE(t.set_int(row, j, v, e));
                    break;
                }
                case ColumnType::Float: ASSERT_TRUE(t.set_float(row, j, static_cast<float>(r) * 1.5f - j, e)); break;
                case ColumnType::String:
                    // One cell in four is empty. Over four rows each string element is therefore
                    // empty exactly once: column 1, element 0 is empty in row 3 and holds "r0c1e0"
                    // in row 0.
                    ASSERT_TRUE(t.set_string(row, j, (r + j + e) % 4 ? fmt::format("r{}c{}e{}", r, j, e) : "", e));
                    break;
                // Localized strings stay as append_row left them, though first_cell_difference
                // still compares them.
                case ColumnType::LocString: break;
                }
            }
        }
    }
}

// The first cell where two tables differ, as text; empty when equal.
std::string first_cell_difference(const DynTable& a, const DynTable& b) {
    if (a.row_count() != b.row_count()) return fmt::format("row counts {} vs {}", a.row_count(), b.row_count());
    for (std::uint64_t r = 0; r < a.row_count(); ++r)
        for (std::uint64_t j = 0; j < a.column_count(); ++j) {
            const Column c = *a.column_info(j);
            // A localized string has one element per locale, so its loop runs to locale_count, not
            // to the array length.
            const std::uint64_t n = c.type == ColumnType::LocString ? c.locale_count : c.array_len;
            for (std::uint64_t e = 0; e < n; ++e) {
                bool same = true;
                switch (c.type) {
                case ColumnType::Int: same = *a.get_int(r, j, e) == *b.get_int(r, j, e); break;
                case ColumnType::Float:
                    // Comparing bits makes a NaN equal to itself and tells -0.0 from 0.0, which ==
                    // would not.
                    same = std::bit_cast<std::uint32_t>(*a.get_float(r, j, e)) ==
                           std::bit_cast<std::uint32_t>(*b.get_float(r, j, e));
                    break;
                case ColumnType::String:
                case ColumnType::LocString: same = *a.get_string(r, j, e) == *b.get_string(r, j, e); break;
                }
                if (!same) return fmt::format("row {} column {} ({}) element {}", r, j, c.name_view(), e);
            }
        }
    return {};
}

}  // namespace

TEST(WdcTables, CatalogSchemasRoundTripInTheirErasFlavour) {
    const SchemaCatalog& catalog = schema_catalog();
    int tables = 0;
    // The step of 2 takes every second catalog table, starting with the first.
    for (std::size_t n = 0; n < catalog.tables.size(); n += 2) {
        const std::string_view name = catalog.tables[n].name;
        for (const Era& era : wdc_eras) {
            auto opened = DynTable::open(name, era.version);
            // A table that does not open for a release is skipped, not failed; the count at the
            // end guards against too many skips.
            if (!opened) continue;
            SCOPED_TRACE(fmt::format("{} {}.{}.{}", name, era.version.major, era.version.minor, era.version.patch));
            DynTable& t = *opened;
            fill(t, 4);
            auto bytes = t.write();
            ASSERT_TRUE(bytes) << bytes.error().message;
            EXPECT_EQ(magic_of(*bytes), era.magic);

            DynTable back = *DynTable::open(name, era.version);
            auto r = back.read(*bytes);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(back.file_state.file_magic, era.magic);
            EXPECT_TRUE(back.fully_decoded());
            const std::string diff = first_cell_difference(t, back);
            // Compares with what t holds after the setters, not with the numbers fill computed, so
            // any narrowing in a setter does not count as a difference.
            ASSERT_TRUE(diff.empty()) << diff;
            auto again = back.write();
            ASSERT_TRUE(again);
            // Byte equality is stricter than the cell check: it also catches a changed layout that
            // would still read back the same values.
            EXPECT_EQ(*again, *bytes) << "a table read keeps its flavour and packing";
            ++tables;
        }
    }
    // Counts table and release pairs that got through the whole round trip, so the test cannot
    // pass by skipping nearly all of them.
    EXPECT_GT(tables, 1200);
}

TEST(WdcTables, EncryptedSectionsThroughTheGateway) {
    static const Column columns[] = {id_col(true), int_col("v", 32), string_col("s")};
    const TableSchema schema{"Secret", "Secret", columns};
    FilePlan plan;
    plan.magic = wdc5_magic;
    plan.header.record_size = 5;
    plan.header.flags = wdc_flag_id_list;
    // The two fields fill the record: 8 bits for v and 32 for the string make 40 bits, the 5 bytes
    // of record_size. The key has no field here, as it comes from the section's id list.
    plan.storage = {storage_info(0, 8, StorageType::Bitpacked, 0, {0, 8, 0}), storage_info(8, 32, StorageType::None)};
    SectionPlan plain;
    plain.record_count = 1;
    // The string field at byte 1 points 10 bytes on: past both sections'
    // records (10 bytes) to the second byte of section 0's strings.
    plain.records = bytes_of({42, 0, 0, 0, 0});
    patch_u32(plain.records, 1, 10);
    plain.strings = text(std::string("\0hello\0", 7));
    plain.ids = {1};
    SectionPlan hidden;
    // The key hash marks this section as encrypted, and its record bytes are all zero. The read
    // must still succeed, reporting the section instead of turning it into a row.
    hidden.tact_key_hash = 0xABCDEF;
    hidden.record_count = 1;
    hidden.records.assign(5, std::byte{});
    hidden.ids = {2};
    hidden.status = std::vector<std::uint32_t>{2};
    plan.sections = {plain, hidden};
    const Bytes image = build_wdc(plan).bytes;

    DynTable t(schema, versions::tww);
    ASSERT_TRUE(t.read(image));
    EXPECT_FALSE(t.fully_decoded());
    ASSERT_EQ(t.encrypted_sections().size(), 1u);
    EXPECT_EQ(t.encrypted_sections()[0], (EncryptedSection{0xABCDEF, 1, {2}}));
    // Only the plain section's record becomes a row, though the file holds two records.
    ASSERT_EQ(t.row_count(), 1u);
    EXPECT_EQ(*t.get_int(0, 1), 42);
    EXPECT_EQ(*t.get_string(0, 2), "hello");
    ASSERT_TRUE(t.set_int(0, 1, 43));
    EXPECT_EQ(*t.write(), image);
    EXPECT_EQ(*t.write(EncryptedPolicy::Preserve), image);
    auto dropped = t.write(EncryptedPolicy::Drop);
    ASSERT_TRUE(dropped);
    DynTable back(schema, versions::tww);
    ASSERT_TRUE(back.read(*dropped));
    // With the encrypted section dropped nothing undecoded is left, so the same schema now reads
    // the file in full.
    EXPECT_TRUE(back.fully_decoded());
    EXPECT_EQ(first_cell_difference(t, back), "");
    EXPECT_EQ(*back.get_int(0, 1), 43);
}
