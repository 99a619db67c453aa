/*
 * Exercises the table whose columns are known only at run time, using hand-made schemas. Each cell
 * access goes through a row and column check, a type check and an element check, and ends in the
 * table's own column storage. Readers and writers of files reach the same storage through the
 * record sink and source pointers, which must point into the table itself even after a copy or
 * move. String cells refer to texts in one shared store, and the last two tests cover how that
 * store reclaims space and what happens at its limit.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "db/dyn_table.hpp"
#include "db_fixtures.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace vostrel::db::testing;

namespace {

}  // namespace

TEST(DynTable, NewTableIsEmptyBoundAndFullyDecoded) {
    DynTable t = mixed_table();
    EXPECT_EQ(t.row_count(), 0u);
    EXPECT_EQ(t.column_count(), mixed_columns.size());
    EXPECT_EQ(t.name(), "Mixed");
    EXPECT_EQ(t.version(), versions::wotlk);
    EXPECT_EQ(t.file_name, "Mixed");
    // Both pointers must lead to this table's own rows. File readers fill a table through the
    // sink, and writers take the cells from the source.
    EXPECT_EQ(t.record_sink, static_cast<RecordSink*>(&t.rows));
    EXPECT_EQ(t.record_source, static_cast<RecordSource*>(&t.rows));
    EXPECT_EQ(t.columns.data(), mixed_columns.data());
    EXPECT_TRUE(t.fully_decoded());
    // A magic of zero marks a table that has not taken on the state of any file.
    EXPECT_EQ(t.file_state.file_magic, 0u);
    // The id column is kept as an index; in this schema it is the first column.
    EXPECT_EQ(t.rows.id_column, 0);
}

TEST(DynTable, FreshRowsReadZeroAndEmpty) {
    DynTable t = mixed_table();
    // append_row returns the index of the new row, so its result can be passed straight to a
    // setter.
    EXPECT_EQ(t.append_row(), 0u);
    EXPECT_EQ(t.append_row(), 1u);
    for (std::uint64_t r = 0; r < 2; ++r) {
        EXPECT_EQ(*t.get_int(r, Id), 0);
        EXPECT_EQ(*t.get_string(r, Name), "");
        // Each slot and array element is read, since a new row has to be filled across the full
        // width of a column and not only in its first element.
        for (std::uint64_t e = 0; e < 16; ++e) EXPECT_EQ(*t.get_string(r, Title, e), "");
        EXPECT_EQ(*t.locstring_flags(r, Title), 0u);
        for (std::uint64_t e = 0; e < 3; ++e) EXPECT_EQ(*t.get_int(r, Flags, e), 0);
        EXPECT_EQ(*t.get_float(r, Pos, 2), 0.0f);
    }
}

// Setting keeps the low bytes and does not report the loss. Reading widens by the column's sign:
// 300 is 0x12C, keeps 0x2C and reads 44, while 0x18000 in a signed 16-bit cell keeps 0x8000 and
// reads -32768.
TEST(DynTable, IntegersTruncateToWidthAndWidenBySignedness) {
    struct Case {
        std::uint64_t column;
        std::int64_t stored;
        std::int64_t read;
    };
    const Case cases[] = {
        {Flags, -1, 255},             // u8
        {Flags, 300, 44},             // u8 keeps the low byte
        {Level, -2, -2},              // i16
        {Level, 0x18000, -32768},     // i16 low 2 bytes 0x8000
        {Id, 0x1'0000'0005, 5},       // i32
        {Id, 0xFFFF'FFFF, -1},        // i32 sign-extends
        {Big, -1, -1},                // u64 above 2^63 - 1 reads negative
        {Big, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
    };
    DynTable t = mixed_table();
    t.append_row();
    for (const auto& c : cases) {
        // All cases write to row 0, and those for the same column overwrite each other, so each
        // value is read back before the next is set.
        ASSERT_TRUE(t.set_int(0, c.column, c.stored));
        EXPECT_EQ(*t.get_int(0, c.column), c.read) << "column " << c.column << " value " << c.stored;
    }

    // Static because the table views the column array, which therefore has to outlive it. In a
    // signed byte 200 reads as 200 - 256 = -56.
    static constexpr std::array signed8{int_col("v", 8, true)};
    DynTable s(TableSchema{"S", "S", signed8}, versions::wotlk);
    s.append_row();
    ASSERT_TRUE(s.set_int(0, 0, 300));
    EXPECT_EQ(*s.get_int(0, 0), 44);
    ASSERT_TRUE(s.set_int(0, 0, 200));
    EXPECT_EQ(*s.get_int(0, 0), -56);
}

// Pins the order of the checks: cell position first, then column type, then element. Each message
// names the first check that failed, so a wrong type is reported even if the element would be out
// of range too.
TEST(DynTable, CellAccessErrors) {
    DynTable t = mixed_table();
    expect_error(t.get_int(0, 0), ErrorCode::OffsetOutOfBounds, "Mixed: cell (0, 0) out of range (0 rows, 8 columns)");
    t.append_row();
    // One message covers a row and a column that are both out of range.
    expect_error(t.get_int(1, 99), ErrorCode::OffsetOutOfBounds, "Mixed: cell (1, 99) out of range (1 rows, 8 columns)");
    // Column 8 is the first invalid one, as the eight columns run from 0 to 7.
    expect_error(t.get_int(0, 8), ErrorCode::OffsetOutOfBounds, "Mixed: cell (0, 8) out of range (1 rows, 8 columns)");
    expect_error(t.get_int(0, Speed), ErrorCode::SchemaMismatch, "Mixed.speed: the column holds Float, not Int");
    // String access tries String first and LocString last, so the message names LocString even
    // though either kind would have done.
    expect_error(t.get_string(0, Id), ErrorCode::SchemaMismatch, "Mixed.id: the column holds Int, not LocString");
    // A scalar String column fails the second (LocString) check, not the element check.
    expect_error(t.get_string(0, Name, 1), ErrorCode::SchemaMismatch,
                 "Mixed.name: the column holds String, not LocString");
    expect_error(t.get_float(0, Pos, 3), ErrorCode::OffsetOutOfBounds, "Mixed.pos: element 3 out of range (3 slots)");
    expect_error(t.set_float(0, Pos, 1.0f, 3), ErrorCode::OffsetOutOfBounds,
                 "Mixed.pos: element 3 out of range (3 slots)");
    expect_error(t.get_string(0, Title, 16), ErrorCode::OffsetOutOfBounds,
                 "Mixed.title: element 16 out of range (16 slots)");
    // Integer access to a LocString column is refused for reads and writes alike, so its flags
    // word cannot be changed by way of set_int.
    expect_error(t.get_int(0, Title), ErrorCode::SchemaMismatch, "Mixed.title: the column holds LocString, not Int");
    expect_error(t.set_int(0, Title, 5), ErrorCode::SchemaMismatch, "Mixed.title: the column holds LocString, not Int");
    expect_error(t.locstring_flags(0, Name), ErrorCode::SchemaMismatch,
                 "Mixed.name: the column holds String, not LocString");
    expect_error(t.set_string(0, Speed, "x"), ErrorCode::SchemaMismatch,
                 "Mixed.speed: the column holds Float, not LocString");
    // Nothing changed through the failed calls.
    EXPECT_EQ(*t.locstring_flags(0, Title), 0u);
    EXPECT_EQ(*t.get_float(0, Pos, 2), 0.0f);
}

TEST(DynTable, StringsAndLocStringSlots) {
    DynTable t = mixed_table();
    t.append_row();
    ASSERT_TRUE(t.set_string(0, Name, "a b"));
    EXPECT_EQ(*t.get_string(0, Name), "a b");
    // A NUL would end the string in the file: the cell keeps its text.
    EXPECT_EQ(t.set_string(0, Name, std::string_view("a\0b", 3)).error().code, ErrorCode::InvalidEntityState);
    // A refused write leaves the cell as it was. The explicit length of 3 above is needed because
    // a plain literal would end at the NUL.
    EXPECT_EQ(*t.get_string(0, Name), "a b");
    // A different text in each slot shows that the slots do not overlap.
    for (std::uint64_t e = 0; e < 16; ++e) ASSERT_TRUE(t.set_string(0, Title, "slot" + std::to_string(e), e));
    ASSERT_TRUE(t.set_locstring_flags(0, Title, 0xFF01FEu));
    EXPECT_EQ(*t.get_string(0, Title, 5), "slot5");  // zhTW
    EXPECT_EQ(*t.get_string(0, Title, 15), "slot15");
    EXPECT_EQ(*t.locstring_flags(0, Title), 0xFF01FEu);
    // The row storage gives the flags word as element 16, one past the last slot, so a writer can
    // emit slots and flags in record order. The checked getters above do not offer this.
    EXPECT_EQ(t.rows.get_int(0, Title, 16), 0xFF01FE);  // the source hands the flags word to writers
}

// With duplicate ids the first row wins. Lookups have to follow the rows as they move: the ids 5,
// 7, 5 find 5 at row 0, and once that row is erased they are 7, 5 and find it at row 1.
TEST(DynTable, FindByIdEraseAndKeys) {
    DynTable t = mixed_table();
    expect_error(t.find_by_id(0), ErrorCode::TableUnknown, "Mixed: no row with id 0");
    for (std::int64_t id : {5, 7, 5}) ASSERT_TRUE(t.set_int(t.append_row(), Id, id));
    EXPECT_EQ(*t.find_by_id(5), 0u);
    EXPECT_EQ(*t.find_by_id(7), 1u);
    ASSERT_TRUE(t.erase_row(0));
    EXPECT_EQ(*t.find_by_id(5), 1u);
    expect_error(t.erase_row(3), ErrorCode::OffsetOutOfBounds, "Mixed: row 3 out of range (2 rows)");
    expect_error(t.find_by_id(9), ErrorCode::TableUnknown, "Mixed: no row with id 9");

    // Without an id column every key is 0.
    static constexpr std::array keyless{int_col("a", 32, false)};
    DynTable k(TableSchema{"K", "K", keyless}, versions::vanilla);
    // With no rows even key 0 is not found. Once rows exist, key 0 gives the first of them, and
    // the 42 set below is ordinary data and not a key.
    expect_error(k.find_by_id(0), ErrorCode::TableUnknown, "K: no row with id 0");
    k.append_row();
    k.append_row();
    ASSERT_TRUE(k.set_int(1, 0, 42));
    EXPECT_EQ(*k.find_by_id(0), 0u);
    EXPECT_FALSE(k.find_by_id(42));
}

// Rows differ in every column set here, so a column left behind by the erase would show the values
// of row 1 instead of row 2.
TEST(DynTable, EraseMovesEveryKindOfCellDown) {
    DynTable t = mixed_table();
    for (int r = 0; r < 3; ++r) {
        t.append_row();
        ASSERT_TRUE(t.set_int(r, Id, 10 + r));
        ASSERT_TRUE(t.set_string(r, Name, "n" + std::to_string(r)));
        ASSERT_TRUE(t.set_string(r, Title, "t" + std::to_string(r), 15));
        ASSERT_TRUE(t.set_locstring_flags(r, Title, 100u + r));
        ASSERT_TRUE(t.set_int(r, Flags, r, 2));
        ASSERT_TRUE(t.set_float(r, Pos, 0.5f * r, 1));
    }
    ASSERT_TRUE(t.erase_row(1));
    ASSERT_EQ(t.row_count(), 2u);
    EXPECT_EQ(*t.get_int(1, Id), 12);
    EXPECT_EQ(*t.get_string(1, Name), "n2");
    EXPECT_EQ(*t.get_string(1, Title, 15), "t2");
    EXPECT_EQ(*t.locstring_flags(1, Title), 102u);
    EXPECT_EQ(*t.get_int(1, Flags, 2), 2);
    EXPECT_EQ(*t.get_float(1, Pos, 1), 1.0f);
    // Storage shrinks with the rows: two rows of 16 slots leave 32 text references, and two rows
    // of three 4-byte floats leave 24 bytes.
    EXPECT_EQ(t.rows.cells[Title].texts.size(), 32u);
    EXPECT_EQ(t.rows.cells[Pos].bytes.size(), 24u);
}

TEST(DynTable, ColumnLookupAndInfo) {
    DynTable t = mixed_table();
    EXPECT_EQ(*t.column_index("id"), 0u);
    EXPECT_EQ(*t.column_index("pos"), 7u);
    // Column names are matched with their case, so "ID" does not find "id".
    expect_error(t.column_index("ID"), ErrorCode::TableUnknown, "Mixed: no column named 'ID'");
    EXPECT_EQ(t.column_info(3)->name_view(), "flags");
    EXPECT_EQ(t.column_info(3)->array_len, 3);
    expect_error(t.column_info(8), ErrorCode::OffsetOutOfBounds, "Mixed: column 8 out of range (8 columns)");
}

// A numeric view gives direct access to a column's bytes. Elements lie row after row without gaps,
// so 10 rows of three 2-byte values take 60 bytes.
TEST(DynTable, NumericViewAliasesTheColumn) {
    static constexpr std::array cols{id_col(), int_col("v", 16, false, 3), string_col("s"), float_col("f")};
    DynTable t(TableSchema{"V", "V", cols}, versions::wotlk);
    for (int r = 0; r < 10; ++r) t.append_row();
    auto view = t.numeric_view(1);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->width, 2);
    EXPECT_EQ(view->array_len, 3);
    EXPECT_EQ(view->byte_size, 60u);
    EXPECT_FALSE(view->is_signed);
    EXPECT_FALSE(view->is_float);
    const std::uint16_t v = 0xBEEF;
    // Row r, element e starts at width * (r * array_len + e), here 2 * (4 * 3 + 2) = byte 28.
    // Copying the bytes avoids treating the buffer as an array of 16-bit integers.
    std::memcpy(view->data + 2 * (4 * 3 + 2), &v, 2);  // row 4, element 2
    EXPECT_EQ(*t.get_int(4, 1, 2), 0xBEEF);
    EXPECT_TRUE(t.numeric_view(3)->is_float);
    EXPECT_TRUE(t.numeric_view(0)->is_signed);
    // String cells are references into the text store and not values, so they have no view.
    expect_error(t.numeric_view(2), ErrorCode::SchemaMismatch, "V.s: only numeric columns have a zero-copy view");
    expect_error(t.numeric_view(4), ErrorCode::OffsetOutOfBounds, "V: column 4 out of range (4 columns)");
}

// A member-by-member copy would leave the new table's sink and source pointing at the old table's
// rows. Copy and move, by construction and by assignment, must each point them at the new table.
TEST(DynTable, CopiesAreIndependentAndRebindTheirRows) {
    DynTable a = mixed_table();
    a.append_row();
    ASSERT_TRUE(a.set_string(0, Name, "original"));
    a.file_state.file_magic = wdbc_magic;

    DynTable b = a;
    ASSERT_TRUE(b.set_string(0, Name, "copy"));
    EXPECT_EQ(*a.get_string(0, Name), "original");
    EXPECT_EQ(b.record_source, static_cast<RecordSource*>(&b.rows));
    // Read through the pointer and not the getter, to show that a file writer given the copy would
    // see the copy's text.
    EXPECT_EQ(b.record_source->get_string(0, Name, 0), "copy");
    EXPECT_EQ(b.file_state.file_magic, wdbc_magic);

    DynTable c;
    c = b;
    // Rebinding or clearing the target before the source has been read would lose the rows here.
    c = c;  // self-assignment changes nothing
    EXPECT_EQ(*c.get_string(0, Name), "copy");
    EXPECT_EQ(c.record_sink, static_cast<RecordSink*>(&c.rows));

    // A move must rebind as well: the rows now live inside d, and a pointer carried over from c
    // would lead to the moved-from table.
    DynTable d(std::move(c));
    EXPECT_EQ(d.record_sink, static_cast<RecordSink*>(&d.rows));
    EXPECT_EQ(d.name(), "Mixed");
    EXPECT_EQ(d.columns.size(), mixed_columns.size());
    DynTable e;
    e = std::move(d);
    EXPECT_EQ(e.record_source, static_cast<RecordSource*>(&e.rows));
    EXPECT_EQ(*e.get_string(0, Name), "copy");
}

// Only the rows go. The columns and what is known about the file remain, and row numbers start at
// 0 again.
TEST(DynTable, ClearRowsKeepsSchemaAndFileState) {
    DynTable t = mixed_table();
    t.append_row();
    t.file_state.file_magic = wdbc_magic;
    t.clear_rows();
    EXPECT_EQ(t.row_count(), 0u);
    EXPECT_EQ(t.column_count(), 8u);
    EXPECT_EQ(t.file_state.file_magic, wdbc_magic);
    EXPECT_EQ(t.append_row(), 0u);
}

TEST(DynTable, StringCellsShareOneStoreThatStaysBounded) {
    DynTable t = mixed_table();
    // 64 texts of a little over 4096 bytes make about 256 KiB of live text, which puts the bound
    // checked below at roughly 3.5 MiB.
    constexpr std::uint64_t rows = 64;
    constexpr std::size_t text_size = 4096;
    // The letter changes with row and round, and the number at the end is unique to the pair, so a
    // stale or swapped text is noticed. Row 2 in round 3 gives a run of 'f' followed by 2003.
    auto text = [](std::uint64_t row, int round) {
        return std::string(text_size, static_cast<char>('a' + (row + round) % 26)) + std::to_string(row * 1000 + round);
    };
    for (std::uint64_t r = 0; r < rows; ++r) t.append_row();
    std::uint64_t live = 0;
    for (int round = 0; round < 40; ++round) {
        // Counts this round's texts only, since each write makes the row's earlier text garbage.
        live = 0;
        for (std::uint64_t r = 0; r < rows; ++r) {
            const std::string s = text(r, round);
            ASSERT_TRUE(t.set_string(r, Name, s));
            live += s.size();
        }
        // Read back after all writes of the round, because reclaiming space moves texts and the
        // references in every row have to be moved along with them.
        for (std::uint64_t r = 0; r < rows; ++r) ASSERT_EQ(*t.get_string(r, Name), text(r, round)) << round;
        // 40 rounds write ten times the bound; overwritten texts are reclaimed.
        EXPECT_LE(t.rows.text_store.size(), 2 * live + (3u << 20)) << round;
    }

    // A text taken from the store itself is copied before the store grows.
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t to = static_cast<std::uint64_t>(i) % rows;
        // The argument is a view straight into the store that the call may grow or compact, so the
        // setter must not read it after the old storage is gone.
        ASSERT_TRUE(t.set_string(to, Name, *t.get_string((to + 1) % rows, Name)));
        ASSERT_TRUE(t.set_string(to, Title, *t.get_string(to, Name), 3));
    }
    // Held as a string of its own: a view would be left dangling by the writes that follow.
    const std::string last = std::string(*t.get_string(0, Name));

    // Copied rows share their texts, also after compaction; erased rows drop theirs.
    for (std::uint64_t r = 0; r < rows; ++r) {
        // Gives every row the same text and empties the slots filled by the loop above, so that
        // the live size can be worked out exactly below.
        ASSERT_TRUE(t.set_string(r, Name, last));
        ASSERT_TRUE(t.set_string(r, Title, "", 3));
    }
    ASSERT_TRUE(t.set_string(0, Title, "only", 3));
    // Appends a copy of row 0 as row 64 and gives it the id 9999. Erasing row 5 then moves it down
    // to row 63, where the last checks look for it.
    t.rows.copy_row(0, 9999);
    ASSERT_TRUE(t.erase_row(5));
    // Compaction is called directly because the exact size is checked next, and dropped texts may
    // otherwise stay in the store until space is needed.
    t.rows.compact_texts();
    // 64 texts set one by one, one of them erased, one shared by the copy.
    EXPECT_EQ(t.rows.text_store.size(), (rows - 1) * last.size() + 4);
    ASSERT_EQ(t.row_count(), rows);
    for (std::uint64_t r = 0; r < rows; ++r) EXPECT_EQ(*t.get_string(r, Name), last) << r;
    // The copy shares both texts of row 0, and its references must still be right after the row
    // was moved and the store compacted.
    EXPECT_EQ(*t.get_string(rows - 1, Title, 3), "only");
    EXPECT_EQ(*t.get_int(rows - 1, Id), 9999);
    EXPECT_EQ(*t.get_string(1, Title, 0), "");
}

TEST(DynTable, StringCellsStayWithinTheStoreLimit) {
    // A store of 120 bytes stands for the 4 GiB a text reference can address.
    DynTable t = mixed_table();
    // Swapped in before any text is set, so no cell refers to the store it replaces.
    t.rows.text_store = TextStore(120);
    for (int r = 0; r < 4; ++r) t.append_row();
    // Twenty letters and one digit make 21 bytes, so the four rows hold 84 live bytes. That leaves
    // 36 of the 120, room for one more text, and overwriting forces the store to reclaim space
    // again and again.
    auto text = [](int row, int round) { return std::string(20, static_cast<char>('a' + row)) + std::to_string(round); };
    // Overwritten texts are reclaimed when the store runs out, however few
    // bytes were dropped, and a text taken from the store survives that.
    for (int round = 0; round < 30; ++round) {
        for (int r = 0; r < 4; ++r) ASSERT_TRUE(t.set_string(static_cast<std::uint64_t>(r), Name, text(r, round % 10)));
        // Row 3 takes its text from row round % 3 while the store is nearly full. In round 4 that
        // is row 1, so row 3 must end up with twenty 'b' and a 4 even if the store was compacted
        // during the call.
        ASSERT_TRUE(t.set_string(3, Name, *t.get_string(round % 3, Name)));
        ASSERT_LE(t.rows.text_store.size(), 120u);
        for (int r = 0; r < 3; ++r) ASSERT_EQ(*t.get_string(static_cast<std::uint64_t>(r), Name), text(r, round % 10));
        ASSERT_EQ(*t.get_string(3, Name), text(round % 3, round % 10));
    }
    // Live text past the limit is refused, and the cell keeps its text.
    ASSERT_TRUE(t.set_string(3, Title, std::string(20, 'x'), 2));
    // 84 bytes of names and the 20 just set make 104, and 20 more would need 124 even after
    // reclaiming. Running out of store is thrown as an exception, unlike the cell errors, which
    // come back as results.
    EXPECT_THROW((void)t.set_string(2, Title, std::string(20, 'y'), 5), std::length_error);
    EXPECT_EQ(*t.get_string(2, Title, 5), "");
    EXPECT_EQ(*t.get_string(3, Title, 2), std::string(20, 'x'));
    // The loop's last round is 29, so the surviving texts end in 29 % 10 = 9.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(*t.get_string(static_cast<std::uint64_t>(r), Name), text(r, 9));
    // A copied row shares its texts and costs the store nothing.
    t.rows.copy_row(3, 77);
    // Only 16 bytes are free, while row 3 refers to 41 bytes of text. The copy can succeed only
    // because it takes over the references instead of storing the texts again.
    EXPECT_EQ(*t.get_string(4, Title, 2), std::string(20, 'x'));
}
