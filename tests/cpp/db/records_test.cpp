// The record sink and source contracts, over the column storage of a DynTable
// and over the adapters for vectors of plain record structures.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "db/column_rows.hpp"
#include "db/dyn_table.hpp"
#include "db/loc_string.hpp"
#include "db/records.hpp"
#include "db_fixtures.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace vostrel::db::testing;

// Pins how a column description becomes per-row storage. Numbers use width times value slots: five
// unsigned 32-bit elements give width 4 and 5 slots, or 20 bytes a row. Text columns have width 0
// and count their elements as string slots, and the localized ones add a flags word.
TEST(ColumnRows, ShapesFollowTheColumns) {
    struct Case {
        Column column;
        ColumnShape shape;
    };
    const Case cases[] = {
        {int_col("a", 8, true, 2), {CellKind::I8, 1, 2, 0, false}},
        {int_col("a", 8, false), {CellKind::U8, 1, 1, 0, false}},
        {int_col("a", 16, true), {CellKind::I16, 2, 1, 0, false}},
        {int_col("a", 16, false), {CellKind::U16, 2, 1, 0, false}},
        {int_col("a", 32, true), {CellKind::I32, 4, 1, 0, false}},
        {int_col("a", 32, false, 5), {CellKind::U32, 4, 5, 0, false}},
        {int_col("a", 64, true), {CellKind::I64, 8, 1, 0, false}},
        {int_col("a", 64, false), {CellKind::U64, 8, 1, 0, false}},
        {float_col("a", 3), {CellKind::F32, 4, 3, 0, false}},
        {string_col("a", 4), {CellKind::Str, 0, 0, 4, false}},
        {locstring_col("a", 8), {CellKind::LocStr, 0, 0, 8, true}},
        {locstring_col("a", 16), {CellKind::LocStr, 0, 0, 16, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(derive_shape(c.column), c.shape) << "kind " << int(c.shape.kind);
        Column noninline = c.column;
        noninline.noninline = true;  // a key kept outside the record still has cells
        EXPECT_EQ(derive_shape(noninline), c.shape);
    }
}

// Writes through the RecordSink interface and reads through RecordSource on the same ColumnRows,
// so each value passes through the storage. The steps build on each other: later checks depend on
// the rows and cells set earlier.
TEST(ColumnRows, SinkAndSourceSemantics) {
    static constexpr std::array cols{id_col("id", 32, true), int_col("u16", 16, false), int_col("i16", 16, true),
                                     float_col("f"),         string_col("s"),           locstring_col("l", 8)};
    detail::ColumnRows rows(cols.data(), cols.size());
    RecordSink& sink = rows;
    const RecordSource& source = rows;
    EXPECT_EQ(sink.find_row(0), 0u);  // empty: size()
    sink.reserve(4);
    for (int i = 0; i < 4; ++i) sink.append_row();
    // Appending alone must size the storage of each column. For four rows the 16-bit columns hold
    // 8 bytes, and the localized column holds 32 texts and 4 flags words.
    for (std::size_t c = 0; c < cols.size(); ++c) {
        const auto& s = rows.shapes[c];
        EXPECT_EQ(rows.cells[c].bytes.size(), 4u * s.value_slots * s.width);
        EXPECT_EQ(rows.cells[c].texts.size(), 4u * s.string_slots);
        EXPECT_EQ(rows.cells[c].flags.size(), s.has_flags ? 4u : 0u);
    }

    // The cell keeps the low 16 bits and the column's signedness decides how they widen: -1 reads
    // back as 65535 from the unsigned column and as -1 from the signed one below.
    sink.set_int(0, 1, 0, -1);
    EXPECT_EQ(source.get_int(0, 1, 0), 65535);
    EXPECT_EQ(source.get_u32(0, 1, 0), 65535u);
    sink.set_int(0, 2, 0, -1);
    EXPECT_EQ(source.get_int(0, 2, 0), -1);
    EXPECT_EQ(source.get_u32(0, 2, 0), 0xFFFFFFFFu);

    sink.set_float(0, 3, 0, 1.0f);
    // get_u32 returns the bit pattern of a float cell, while get_int does not convert it and gives
    // 0.
    EXPECT_EQ(source.get_u32(0, 3, 0), 0x3F800000u);
    EXPECT_EQ(source.get_int(0, 3, 0), 0);
    // Operations of another value class leave the cell alone.
    sink.set_int(0, 3, 0, 7);
    sink.set_string(0, 3, 0, "x");
    sink.set_float(0, 1, 0, 2.0f);
    EXPECT_EQ(source.get_u32(0, 3, 0), 0x3F800000u);
    EXPECT_EQ(source.get_int(0, 1, 0), 65535);
    EXPECT_EQ(source.get_string(0, 1, 0), "");
    // A cell of another class yields a view with a null pointer, not merely a view of length zero.
    EXPECT_EQ(source.get_string(0, 1, 0).data(), nullptr);

    // Any element of a LocString column addresses its flags word through the integer calls.
    sink.set_int(0, 5, 3, 0x1234);
    EXPECT_EQ(source.get_int(0, 5, 8), 0x1234);
    EXPECT_EQ(rows.cells[5].flags[0], 0x1234u);
    // Only get_int reaches the flags word; get_u32 on the same column reads 0.
    EXPECT_EQ(source.get_u32(0, 5, 0), 0u);

    sink.set_string(1, 4, 0, "hello");
    sink.set_string(1, 5, 7, "esMX");
    sink.set_int(1, 0, 0, 900);
    EXPECT_EQ(source.get_string(1, 4, 0), "hello");
    EXPECT_EQ(source.get_string(1, 5, 7), "esMX");
    EXPECT_EQ(source.id_of(1), 900u);

    // copy_row: equal in every cell except the key.
    sink.set_int(1, 1, 0, 77);
    sink.set_int(1, 5, 0, 5);
    // The copy is appended behind the four existing rows, so it becomes row 4 whatever row it was
    // taken from.
    sink.copy_row(1, 901);
    ASSERT_EQ(sink.size(), 5u);
    EXPECT_EQ(source.id_of(4), 901u);
    EXPECT_EQ(source.get_int(4, 1, 0), 77);
    EXPECT_EQ(source.get_string(4, 4, 0), "hello");
    EXPECT_EQ(source.get_string(4, 5, 7), "esMX");
    EXPECT_EQ(source.get_int(4, 5, 0), 5);
    EXPECT_EQ(sink.find_row(901), 4u);
    // A key that is not found gives size(), here 5, which is one past the last row.
    EXPECT_EQ(sink.find_row(12345), 5u);

    sink.clear();
    EXPECT_EQ(sink.size(), 0u);
    // Clearing drops the rows but keeps the column shapes, so the same object can be filled again.
    EXPECT_EQ(rows.shapes.size(), cols.size());
    EXPECT_TRUE(rows.cells[5].flags.empty());
}

// A key is the low 32 bits of the cell after widening by its own signedness. A signed 8-bit -128
// becomes 0xFFFFFF80, an unsigned 0x80 stays 0x80, and 2^32 + 5 in a 64-bit column becomes 5.
TEST(ColumnRows, KeysOfEveryIdKind) {
    struct Case {
        Column id;
        std::int64_t stored;
        std::uint32_t key;
    };
    const Case cases[] = {
        {id_col("id", 8, false), 0x80, 0x80u},
        {id_col("id", 8, true), -128, 0xFFFFFF80u},
        {id_col("id", 16, true), -2, 0xFFFFFFFEu},
        {id_col("id", 16, false), 0xFFFE, 0xFFFEu},
        {id_col("id", 64, false), (std::int64_t{1} << 32) + 5, 5u},
        {id_col("id", 64, true), -1, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        const std::array cols{c.id};
        detail::ColumnRows rows(cols.data(), 1);
        rows.append_row();
        rows.append_row();
        // Row 0 is left as appended, so find_row has to pass over a row that does not match.
        rows.set_int(1, 0, 0, c.stored);
        EXPECT_EQ(rows.id_of(1), c.key);
        EXPECT_EQ(rows.find_row(c.key), 1u);
        rows.copy_row(1, c.key);
        EXPECT_EQ(rows.id_of(2), c.key);
        // A 64-bit key column receives the new key zero-extended.
        const std::int64_t copied = c.id.bits == 64 ? std::int64_t{c.key} : c.stored;
        // Narrow columns get their stored value back, as 0xFFFFFF80 cut to 8 signed bits is -128
        // again. A 64-bit -1 does not: its key 0xFFFFFFFF is stored in the copy as 4294967295.
        EXPECT_EQ(rows.get_int(2, 0, 0), copied) << int(c.id.bits) << (c.id.is_signed ? " signed" : "");
    }
    // A column that is not an integer column gives no key.
    static constexpr std::array text_key{[] {
        Column c = string_col("id");
        c.is_id = true;
        return c;
    }()};
    detail::ColumnRows rows(text_key.data(), 1);
    rows.append_row();
    rows.set_string(0, 0, 0, "5");
    EXPECT_EQ(rows.id_of(0), 0u);
    rows.copy_row(0, 9);
    // With no integer key to overwrite, the copy keeps the source text and the requested key 9 is
    // dropped.
    EXPECT_EQ(rows.get_string(1, 0, 0), "5");
}

namespace {

// A typed record of the kind compiled-in table classes use.
struct Rec {
    std::int8_t small{0};
    std::uint16_t id{0};
    float speed{0};
    std::string name;
    LocString<8> title;
    std::int64_t big[2]{};
};

// The position in this array is the column number used by the sink and source calls. Each entry
// holds the field offset, the flags offset counted from the start of Rec, the size of one element
// and the kind. The size is per element, so big has 8 although the array takes 16 bytes, and
// big[1] lies 8 bytes past the field offset.
constexpr std::array<FieldDescriptor, 6> rec_fields{{
    {offsetof(Rec, small), 0, 1, FieldKind::i8},
    {offsetof(Rec, id), 0, 2, FieldKind::u16},
    {offsetof(Rec, speed), 0, 4, FieldKind::f32},
    {offsetof(Rec, name), 0, sizeof(std::string), FieldKind::string},
    {offsetof(Rec, title), offsetof(Rec, title) + offsetof(LocString<8>, flags), sizeof(std::string),
     FieldKind::locstring},
    {offsetof(Rec, big), 0, 8, FieldKind::i64},
}};

using RecVec = std::vector<Rec>;
// The cast is unchecked, so the pointer handed over with rec_info must be the address of a RecVec.
RecVec& vec(void* p) { return *static_cast<RecVec*>(p); }
const RecVec& vec(const void* p) { return *static_cast<const RecVec*>(p); }

// Ties the descriptors to a vector of Rec through untyped callbacks; the 1 names the id entry of
// rec_fields as the key. Row pointers come straight from the vector, so they stop being valid once
// it reallocates. The last callback pushes back an element of the vector itself, which std::vector
// supports even when it has to grow.
const RecordTypeInfo rec_info{
    rec_fields,
    1,
    [](void* p) { vec(p).clear(); },
    [](void* p, std::uint64_t n) { vec(p).reserve(n); },
    [](void* p) -> std::uint64_t {
        // The new record is value-initialized and its index is returned, which is the old size.
        vec(p).emplace_back();
        return vec(p).size() - 1;
    },
    [](const void* p) -> std::uint64_t { return vec(p).size(); },
    [](void* p, std::uint64_t i) { return reinterpret_cast<std::byte*>(&vec(p)[i]); },
    [](const void* p, std::uint64_t i) { return reinterpret_cast<const std::byte*>(&vec(p)[i]); },
    [](void* p, std::uint64_t i) { vec(p).push_back(vec(p)[i]); },
};

}  // namespace

// The sink and the source share one vector, and the test also looks at the records directly, so an
// error made the same way in writing and reading would still show.
TEST(ErasedRecords, SinkAndSourceOverPlainRecords) {
    RecVec records;
    ErasedRecordSink sink(&records, rec_info);
    ErasedRecordSource source(&records, rec_info);
    EXPECT_EQ(sink.find_row(0), 0u);
    sink.reserve(2);
    EXPECT_EQ(sink.append_row(), 0u);
    EXPECT_EQ(sink.append_row(), 1u);

    sink.set_int(0, 0, 0, -2);
    EXPECT_EQ(records[0].small, -2);
    EXPECT_EQ(source.get_int(0, 0, 0), -2);
    EXPECT_EQ(source.get_u32(0, 0, 0), 0xFFFFFFFEu);
    // Only the low two bytes fit the field: 0x1FFFF is stored as 0xFFFF, and id_of returns the
    // stored value.
    sink.set_int(1, 1, 0, 0x1FFFF);
    EXPECT_EQ(records[1].id, 0xFFFF);
    EXPECT_EQ(source.id_of(1), 0xFFFFu);

    sink.set_float(0, 2, 0, 1.5f);
    sink.set_int(0, 2, 0, 9);  // ignored on a float field
    EXPECT_EQ(records[0].speed, 1.5f);
    EXPECT_EQ(source.get_u32(0, 2, 0), std::bit_cast<std::uint32_t>(1.5f));
    EXPECT_EQ(source.get_int(0, 2, 0), 0);

    sink.set_string(0, 3, 0, "name");
    sink.set_string(0, 4, 3, "deDE");
    // The element number plays no part in reaching the flags: 5 is used to write them and 0 to
    // read them.
    sink.set_int(0, 4, 5, 0xABCD);
    sink.set_float(0, 3, 0, 1.0f);  // ignored on a string field
    EXPECT_EQ(records[0].name, "name");
    EXPECT_EQ(records[0].title.at(Locale::deDE), "deDE");
    EXPECT_EQ(records[0].title.flags, 0xABCDu);
    EXPECT_EQ(source.get_string(0, 4, 3), "deDE");
    EXPECT_EQ(source.get_int(0, 4, 0), 0xABCD);
    EXPECT_EQ(source.get_string(0, 0, 0), "");

    sink.set_int(0, 5, 1, -7);
    EXPECT_EQ(records[0].big[1], -7);
    // get_u32 gives the low 32 bits of the 64-bit -7, which are 0xFFFFFFF9.
    EXPECT_EQ(source.get_u32(0, 5, 1), 0xFFFFFFF9u);

    sink.copy_row(0, 0x12345);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].id, 0x2345);  // the key keeps the field's 2 bytes
    EXPECT_EQ(records[2].name, "name");
    EXPECT_EQ(records[2].title, records[0].title);
    // The search compares stored keys, so the copy is found under the shortened key 0x2345, not
    // under the 0x12345 that was passed.
    EXPECT_EQ(sink.find_row(0x2345), 2u);
    sink.clear();
    EXPECT_EQ(source.size(), 0u);
}

TEST(ErasedRecords, RecordsWithoutKeyCopyExactly) {
    RecordTypeInfo keyless = rec_info;
    // An id_field of -1 means that no field is the key, though Rec still has a member named id
    // that is copied like the others.
    keyless.id_field = -1;
    RecVec records(1);
    records[0].id = 33;
    records[0].name = "x";
    ErasedRecordSink sink(&records, keyless);
    EXPECT_EQ(sink.id_of(0), 0u);
    // Each row of a keyless table reads as key 0, so a search for 0 stops at row 0. A search for
    // 33 ignores records[0].id and returns size().
    EXPECT_EQ(sink.find_row(0), 0u);
    EXPECT_EQ(sink.find_row(33), 1u);
    sink.copy_row(0, 99);
    EXPECT_EQ(records[1].id, 33);
    EXPECT_EQ(records[1].name, "x");
}

// Follows one image from a DynTable through a TableBase that stores its rows in a plain vector,
// then back to bytes. The order of cols must match rec_fields, because the column number alone
// links a column to its field.
TEST(ErasedRecords, TypedTableReadsWritesAndValidatesThroughTheGateway) {
    // The schema of Rec, in field order.
    static constexpr std::array cols{int_col("small", 8, true), id_col("id", 16, false), float_col("speed"),
                                     string_col("name"), locstring_col("title", 8), int_col("big", 64, true, 2)};
    RecVec records;
    TableBase table;
    table.typed_records = {&records, &rec_info};
    table.version = versions::vanilla;
    table.file_name = "Typed";
    table.columns = cols;

    // Written by a DynTable of the same schema, read into plain records.
    DynTable dyn(TableSchema{"Typed", "Typed", cols}, versions::vanilla);
    for (int r = 0; r < 3; ++r) {
        dyn.append_row();
        ASSERT_TRUE(dyn.set_int(r, 0, -r));
        // Reading and writing accept repeated keys; they are only reported by validate at the end.
        ASSERT_TRUE(dyn.set_int(r, 1, 7));  // duplicate keys
        ASSERT_TRUE(dyn.set_float(r, 2, 1.5f * r));
        ASSERT_TRUE(dyn.set_string(r, 3, "n" + std::to_string(r)));
        ASSERT_TRUE(dyn.set_string(r, 4, "frFR", 2));
        ASSERT_TRUE(dyn.set_locstring_flags(r, 4, 0xFF01FE));
        // The values need more than 32 bits and go to element 1, so both the width and the element
        // offset of big are tested.
        ASSERT_TRUE(dyn.set_int(r, 5, -1000000000000LL * r, 1));
    }
    const Bytes image = *dyn.write();
    ASSERT_TRUE(table.read(image));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].small, -2);
    EXPECT_EQ(records[2].name, "n2");
    EXPECT_EQ(records[1].title.at(Locale::frFR), "frFR");
    EXPECT_EQ(records[1].title.flags, 0xFF01FEu);
    EXPECT_EQ(records[2].big[1], -2000000000000LL);
    // Equal bytes show that the typed records lost nothing and that both kinds of storage are
    // written alike.
    EXPECT_EQ(*table.write(), image);

    const auto report = table.validate();
    // Three rows share key 7, but the first user of a key is not an issue itself, so two are
    // reported. The first of them names records[1] and points back to records[0].
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report.issues()[0].path, "records[1]");
    EXPECT_EQ(report.issues()[0].message,
              "duplicate id 7 (already used by records[0]); the client indexes records by id");
}
