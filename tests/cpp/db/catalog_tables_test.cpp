// Tables opened from the built-in schema catalog.
#include <gtest/gtest.h>

#include "db/dyn_table.hpp"
#include "db/schema_catalog.hpp"
#include "db/table_file.hpp"

using namespace vostrel;
using namespace vostrel::db;

// Opening a table finds the layout for the name and version and gives an empty table bound to it.
// No file is read at this point.
TEST(CatalogTables, OpenBindsTheEraLayoutAndKeepsTheExactVersion) {
    const ClientVersion v{3, 3, 5, 12340};
    auto map = DynTable::open("Map", v);
    ASSERT_TRUE(map) << map.error().message;
    EXPECT_EQ(map->row_count(), 0u);
    EXPECT_EQ(map->name(), "Map");
    EXPECT_EQ(map->version(), v);
    const auto schema = find_table_schema(schema_catalog(), "Map", v);
    ASSERT_TRUE(schema);
    EXPECT_EQ(map->column_count(), schema->columns.size());
    // The same data pointer, not just equal columns: the table views the catalog's column array
    // and holds no copy, so the catalog must outlive the tables opened from it.
    EXPECT_EQ(map->columns.data(), schema->columns.data());
    EXPECT_EQ(*map->column_index("id"), 0u);
    EXPECT_EQ(map->column_info(0)->name_view(), "id");

    // The era is chosen by the major number; the table keeps the version it was given.
    const ClientVersion other{3, 0, 2, 9056};
    // 3.0.2.9056 is not the version of the release constant, yet the table must report it
    // unchanged instead of the era's own version.
    EXPECT_EQ(DynTable::open("Map", other)->version(), other);

    auto missing = DynTable::open("NoSuchTable", v);
    ASSERT_FALSE(missing);
    // The failed open passes on the lookup's error as it is, so the whole error is compared and
    // not just its code.
    const auto expected = find_table_schema(schema_catalog(), "NoSuchTable", v);
    EXPECT_EQ(missing.error(), expected.error());

    // The one table whose file is named otherwise (4.3.4's Item-sparse), in
    // whichever era the catalog serves it.
    Result<DynTable> sparse = fail(ErrorCode::TableUnknown, "unserved");
    // Tries the eras in table order and stops opening once one succeeds. The result starts out as
    // a failure because that is the state the loop condition tests for.
    for (const ClientVersion era : version_table)
        if (!sparse) sparse = DynTable::open("ItemSparseLegacy", era);
    ASSERT_TRUE(sparse) << sparse.error().message;
    EXPECT_EQ(sparse->name(), "ItemSparseLegacy");
    EXPECT_EQ(sparse->file_name, "Item-sparse");
    // The table has no rows, so cell (0, 0) is out of range. The message must start with the table
    // name and not with the file name; the name and its colon make up the 17 characters compared.
    auto bad = sparse->get_int(0, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.substr(0, 17), "ItemSparseLegacy:");
}

TEST(CatalogTables, WotlkLocStringsHaveSixteenSlotsAndAFlagsWord) {
    auto t = DynTable::open("Achievement", versions::wotlk);
    ASSERT_TRUE(t) << t.error().message;
    const auto title = t->column_index("title");
    ASSERT_TRUE(title);
    t->append_row();
    // The text goes in under the locale code's slot, 5, while the reads below address slots by
    // number.
    EXPECT_TRUE(t->set_string(0, *title, "zhTW", 5));
    EXPECT_TRUE(t->get_string(0, *title, 15));
    // Slots run from 0 to 15. Number 16 is where the flags word sits in the record, and the string
    // getter must not reach it.
    EXPECT_EQ(t->get_string(0, *title, 16).error().code, ErrorCode::OffsetOutOfBounds);
    EXPECT_TRUE(t->set_locstring_flags(0, *title, 0xFF01FE));
    // The flags word has its own accessors; the integer getter refuses the column instead of
    // returning it.
    EXPECT_EQ(t->get_int(0, *title).error().code, ErrorCode::SchemaMismatch);
}

// Every table of every WDBC and WDB2 era writes and re-reads equal, with a
// value in every cell.
TEST(CatalogTables, EveryLayoutOfTheDbcErasRoundTrips) {
    // Walks every catalog entry in each of the six eras and opens it afresh, so a failure in one
    // layout does not depend on the tables before it.
    const auto& catalog = schema_catalog();
    int tables = 0;
    for (const ClientVersion v : {versions::vanilla, versions::tbc, versions::wotlk, versions::cata, versions::mop,
                                  versions::wod}) {
        for (const auto& entry : catalog.tables) {
            auto opened = DynTable::open(entry.name, v);
            // Not every table exists in every era, so a failed open is skipped here. The count at
            // the end keeps this from hiding a catalog that opens nothing.
            if (!opened) continue;
            DynTable& t = *opened;
            ++tables;
            // Three rows with r % 2 in the texts give rows 0 and 2 the same string, so the string
            // block is tried with repeated as well as distinct texts.
            for (std::uint64_t r = 0; r < 3; ++r) {
                t.append_row();
                for (std::uint64_t c = 0; c < t.column_count(); ++c) {
                    const Column col = *t.column_info(c);
                    switch (col.type) {
                    case ColumnType::Int:
                        // Values differ by row, column and element: row 2, column 3, element 1
                        // holds 2000 + 30 + 1 - 7 = 2024. The -7 makes the first cells negative.
                        // Narrow columns cut the value when it is set, and the later comparison is
                        // between stored cells, so that loss does not matter.
                        for (std::uint64_t e = 0; e < col.array_len; ++e)
                            ASSERT_TRUE(t.set_int(r, c, static_cast<std::int64_t>(r * 1000 + c * 10 + e) - 7, e));
                        break;
                    case ColumnType::Float:
                        // Multiples of one half are exact in a float, so the cells can be compared
                        // without a tolerance.
                        for (std::uint64_t e = 0; e < col.array_len; ++e) ASSERT_TRUE(t.set_float(r, c, 0.5f * c, e));
                        break;
                    case ColumnType::String:
                        for (std::uint64_t e = 0; e < col.array_len; ++e)
                            ASSERT_TRUE(t.set_string(r, c, fmt::format("{}-{}", col.name_view(), r % 2), e));
                        break;
                    case ColumnType::LocString:
                        // The slot follows the row, so rows 0, 1 and 2 fill slots 0, 1 and 2 and
                        // leave the others empty. A writer that mixed up the slots would be
                        // caught.
                        ASSERT_TRUE(t.set_string(r, c, "loc", r));
                        ASSERT_TRUE(t.set_locstring_flags(r, c, 0xFF01FE));
                        break;
                    }
                }
            }
            auto bytes = t.write();
            ASSERT_TRUE(bytes) << entry.name << ": " << bytes.error().message;
            // Reading goes into a second table opened by the same name and version, so nothing
            // left over in the first can make the cells look equal.
            auto back = DynTable::open(entry.name, v);
            ASSERT_TRUE(back->read(*bytes)) << entry.name;
            ASSERT_TRUE(detail::same_cells(back->rows, t.rows)) << entry.name << " " << v.major;
            // Writing the re-read table must give the same bytes. This also covers header and
            // string block, which the cell comparison does not see.
            EXPECT_EQ(*back->write(), *bytes) << entry.name;
        }
    }
    // Failed opens are skipped above, so without a lower bound an empty or broken catalog would
    // pass.
    EXPECT_GT(tables, 1000);
}
