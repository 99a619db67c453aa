// WDC files shaped to make a read slow or huge: many sections over shared
// strings, tiny records of a wide schema, records narrower than their fields.

#include <gtest/gtest.h>

#include "db/dyn_table.hpp"
#include "db/wdc.hpp"
#include "test_rows.hpp"
#include "tests/support/allocation_meter.hpp"
#include "tests/support/wdc_builder.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace wdc_test;

namespace {

Bytes distance(std::int32_t d) {
    Bytes b;
    put(b, d);
    return b;
}

TEST(WdcHostile, StringsResolveToTheirSectionAmongManyEmptyTables) {
    // Six 4-byte records in the first section; the string tables follow in
    // the order "x\0", empty, empty, "yz\0", empty, "w" (no NUL), then
    // hundreds of empty tables, so the search passes empty tables on both
    // sides of every hit.
    const Column columns[] = {id_col(true), string_col("name")};
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 4;
    plan.header.flags = wdc_flag_id_list;
    plan.storage = {storage_info(0, 32, StorageType::None)};
    struct Case {
        std::uint32_t target;  // in the concatenated string bytes
        std::string text;
    };
    const std::vector<Case> cases = {{0, "x"}, {1, ""}, {2, "yz"}, {3, "z"}, {4, ""}, {5, "w"}, {6, ""}, {600, ""}};
    const std::int32_t total_records = 4 * static_cast<std::int32_t>(cases.size());
    SectionPlan first;
    first.record_count = static_cast<std::uint32_t>(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        append_bytes(first.records, distance(total_records + static_cast<std::int32_t>(cases[i].target) -
                                             4 * static_cast<std::int32_t>(i)));
        first.ids.push_back(static_cast<std::uint32_t>(i + 1));
    }
    first.strings = bytes_of({'x', 0});
    plan.sections = {first, SectionPlan{}, SectionPlan{}, SectionPlan{}, SectionPlan{}, SectionPlan{}};
    plan.sections[3].strings = bytes_of({'y', 'z', 0});
    plan.sections[5].strings = bytes_of({'w'});
    plan.sections.resize(400);

    TestRows rows(columns);
    TableFileState state;
    auto r = read_wdc(schema_of(columns), build_wdc(plan).bytes, rows, state);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(rows.rows[i][1][0].s, cases[i].text) << cases[i].target;
}

TEST(WdcHostile, ManySectionsGrowTheColumnsGeometrically) {
    // Thousands of small dense sections read into a DynTable: each section
    // appends to the columns, which must not be reallocated to the exact new
    // size every time (copying all earlier rows, section after section).
    const std::vector<Column> columns{id_col(true), int_col("v", 32)};
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 4;
    plan.header.flags = wdc_flag_id_list;
    plan.storage = {storage_info(0, 32, StorageType::None)};
    constexpr std::uint32_t sections = 3000, per_section = 4;
    for (std::uint32_t n = 0; n < sections; ++n) {
        SectionPlan s;
        s.record_count = per_section;
        for (std::uint32_t r = 0; r < per_section; ++r) {
            put(s.records, n * 100 + r);
            s.ids.push_back(n * per_section + r + 1);
        }
        plan.sections.push_back(std::move(s));
    }
    const Bytes image = build_wdc(plan).bytes;
    const TableSchema schema{"Sections", "Sections", columns};
    DynTable table(schema, versions::bfa);
    TableFileState state;
    vostrel::testing::AllocationMeter meter;
    auto r = read_wdc(table.file_schema(), image, table.rows, state);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(table.rows.row_count, std::uint64_t{sections} * per_section);
    EXPECT_EQ(table.rows.get_int(table.rows.row_count - 1, 1, 0), (sections - 1) * 100 + per_section - 1);
    // Copying every earlier row at each section would allocate about
    // sections / 2 times the final cells (some 100 MB here).
    EXPECT_LT(meter.allocated(), 64 * image.size());
}

// `count` one-byte records: an inline id and a wide array kept in common data,
// which takes no record bits but a full row of cells.
Bytes tiny_records(std::uint32_t count) {
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 1;
    plan.storage = {storage_info(0, 8, StorageType::None), storage_info(0, 0, StorageType::CommonData)};
    SectionPlan s;
    s.record_count = count;
    s.records.resize(count, std::byte{1});
    plan.sections = {s};
    return build_wdc(plan).bytes;
}

TEST(WdcHostile, DecodedRowsAreBudgetedAgainstTheFileSize) {
    const Column wide[] = {id_col(false, 8), int_col("wide", 32, false, 2000)};
    const Column narrow[] = {id_col(false, 8), int_col("wide", 32, false, 4)};
    struct Case {
        const char* name;
        std::span<const Column> columns;
        std::uint32_t records;
        bool refused;
    };
    const Case cases[] = {
        {"wide rows past the budget", wide, 12000, true},
        {"wide rows inside the budget", wide, 40, false},
        {"narrow rows", narrow, 12000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = tiny_records(c.records);
        TestRows rows(c.columns);
        TableFileState state;
        vostrel::testing::AllocationMeter meter;
        auto r = read_wdc(schema_of(c.columns), image, rows, state);
        if (!c.refused) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(rows.size(), c.records);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::TableTruncated);
        EXPECT_EQ(r.error().message,
                  fmt::format("TestTable: the sections' 12000 rows would decode to more than {} bytes, too much for "
                              "a {}-byte file",
                              256 * image.size() + (64u << 20), image.size()));
        EXPECT_LT(meter.peak(), 1u << 20);
    }
}

TEST(WdcHostile, StringCellsAreBudgetedAgainstTheFileSize) {
    // Every record points at one long text: each cell would hold its own copy.
    const Column columns[] = {id_col(true), string_col("name")};
    constexpr std::uint32_t records = 20000, length = 20000;
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 4;
    plan.header.flags = wdc_flag_id_list;
    plan.storage = {storage_info(0, 32, StorageType::None)};
    SectionPlan s;
    s.record_count = records;
    for (std::uint32_t i = 0; i < records; ++i) {
        append_bytes(s.records, distance(static_cast<std::int32_t>(4 * records - 4 * i)));
        s.ids.push_back(i + 1);
    }
    s.strings = Bytes(length, std::byte{'a'});
    s.strings.push_back(std::byte{0});
    plan.sections = {s};
    const Bytes image = build_wdc(plan).bytes;
    const std::uint64_t limit = 256 * image.size() + (64u << 20);
    // The text taken stays inside the limit; a growing text store may hold
    // twice its size while it moves, next to the cells.
    const std::uint64_t peak_limit = 3 * limit;

    const auto expect_refused = [&](const Result<void>& r) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::TableTruncated);
        EXPECT_NE(r.error().message.find("string cells reference more than"), std::string::npos) << r.error().message;
    };
    {
        SCOPED_TRACE("cell by cell");
        vostrel::testing::AllocationMeter meter;
        TestRows rows(columns);
        TableFileState state;
        expect_refused(read_wdc(schema_of(columns), image, rows, state));
        EXPECT_LT(meter.peak(), peak_limit);
    }
    {
        SCOPED_TRACE("into a DynTable");
        vostrel::testing::AllocationMeter meter;
        DynTable table(TableSchema{"TestTable", "TestTable", columns}, versions::legion);
        TableFileState state;
        expect_refused(read_wdc(table.file_schema(), image, table.rows, state));
        EXPECT_LT(meter.peak(), peak_limit);
    }
}

TEST(WdcHostile, DenseRecordsNarrowerThanAFieldAreRefused) {
    const Column columns[] = {id_col(true), int_col("a", 32)};
    struct Case {
        const char* name;
        FieldStorageInfo field;
        std::uint32_t flags;
        std::optional<std::uint64_t> refused_end_bit;
    };
    const Case cases[] = {
        {"plain field past the record", storage_info(0, 32, StorageType::None), 0, 32},
        {"bit-packed field past the record", storage_info(4, 8, StorageType::Bitpacked), 0, 12},
        {"pallet index past the record", storage_info(6, 4, StorageType::BitpackedIndexed), 0, 10},
        {"field ending at the record's end", storage_info(0, 8, StorageType::None), 0, std::nullopt},
        {"common data takes no record bits", storage_info(0, 32, StorageType::CommonData), 0, std::nullopt},
        {"sparse records have their own sizes", storage_info(0, 32, StorageType::None), wdc_flag_sparse,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilePlan plan;
        plan.magic = wdc3_magic;
        plan.header.record_size = 1;
        plan.header.flags = c.flags ? c.flags : wdc_flag_id_list;
        plan.storage = {c.field};
        SectionPlan s;
        if (c.flags & wdc_flag_sparse) {
            s.records = bytes_of({1, 2, 3, 4});
            s.offset_map = {{0, 4}};
            s.offset_map_ids = {9};
        } else {
            s.record_count = 2;
            s.records = bytes_of({1, 2});
            s.ids = {1, 2};
        }
        plan.sections = {s};
        TestRows rows(columns);
        TableFileState state;
        auto r = read_wdc(schema_of(columns), build_wdc(plan).bytes, rows, state);
        if (!c.refused_end_bit) {
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), make_error(ErrorCode::TableTruncated,
                                        fmt::format("TestTable: records of 1 bytes are narrower than field 0, which "
                                                    "ends at bit {}",
                                                    *c.refused_end_bit)));
    }
}

}  // namespace
