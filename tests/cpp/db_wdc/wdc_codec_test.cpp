/*
 * Exercises the WDC table codec in its four flavours: the writer, the layout parser and the
 * reader. Writer tests fill a TestRows store, turn it into an image with write, inspect the
 * header, sections and storage entries through parsed, then decode the image with read_back and
 * compare the rows. Reader tests start from the other end: they describe an image with FilePlan
 * and SectionPlan, let build_wdc lay it out and check the decoded cells or the exact error. A
 * TableFileState travels beside the rows and carries what they cannot hold, such as hashes,
 * locale, storage types, the WDC5 extension and skipped encrypted sections, so passing the state
 * of a read to the next write reproduces the file's choices.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "db/wdc.hpp"
#include "test_rows.hpp"
#include "tests/support/wdc_builder.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace wdc_test;

namespace {

constexpr ClientVersion legion = versions::legion;

// Drives both the parameterised suite and the loops inside the plain tests, so a flavour added
// here also needs an answer in each place that branches on the magic.
const std::uint32_t all_flavours[] = {wdc1_magic, wdc3_magic, wdc4_magic, wdc5_magic};

// Takes the four bytes of the magic in memory order as text. The result becomes part of the gtest
// test name, where gtest accepts letters, digits and underscores and wants each name once per
// suite.
std::string flavour_name(std::uint32_t magic) { return std::string(reinterpret_cast<const char*>(&magic), 4); }

// Builds the schema from the columns of the rows themselves, so schema and store cannot disagree.
// With the default empty state there are no earlier storage types to follow, and the writer plans
// each field from its values.
Result<Bytes> write(std::uint32_t magic, const TestRows& rows, const TableFileState& state = {},
                    EncryptedPolicy policy = EncryptedPolicy::Preserve) {
    return write_wdc(magic, schema_of(rows.columns), rows, state, policy);
}

// Reads `image` into a fresh row store over `columns`.
struct ReadBack {
    TestRows rows;
    TableFileState state;
    Result<void> result;
};
// Hands the outcome back instead of asserting it, because some tests expect the read to fail. Rows
// and state start out empty, so whatever they hold afterwards came from the image.
ReadBack read_back(std::span<const Column> columns, ByteSpan image) {
    ReadBack r{TestRows(columns), {}, {}};
    r.result = read_wdc(schema_of(columns), image, r.rows, r.state);
    return r;
}

// Uses EXPECT because gtest's ASSERT macros return from the function without a value and so do not
// compile in one that returns a layout. After a failed parse the caller gets an empty layout,
// which is why tests assert the size of a vector before they index it.
WdcLayout parsed(const Bytes& image) {
    auto l = parse_wdc_layout(image);
    EXPECT_TRUE(l) << l.error().message;
    return l ? *l : WdcLayout{};
}

// Sorts both sides first, because reading can change the row order: rows from the copy table come
// back after the stored records. Tests that care about order call first_difference on the unsorted
// rows instead.
void expect_same_rows(const TestRows& a, const TestRows& b) {
    const std::string diff = first_difference(a.sorted(), b.sorted());
    EXPECT_TRUE(diff.empty()) << diff;
}

Cell i(std::int64_t v) { return {v, 0, {}}; }
// Stores the float as its bit pattern, so comparing cells is exact to the bit and no rounding
// tolerance hides a damaged value.
Cell f(float v) { return {0, std::bit_cast<std::uint32_t>(v), {}}; }
Cell s(std::string v) { return {0, 0, std::move(v)}; }

// A table of every inline kind, a non-inline relation and two rows that differ
// only in their key.
const Column mixed_columns[] = {id_col(false),        int_col("count", 16, true), int_col("flags", 8, false, 3),
                                float_col("scale"),   string_col("name"),         string_col("texts", 2),
                                int_col("big", 64),   relation_col()};

// The values pin the planned widths: id 300 needs 9 bits, count spans the whole signed 16-bit
// range, a flag of 255 needs 8 bits and big has its top bit set, which needs 64. The ids are out
// of order, so the smallest and largest must be searched for and not taken from the ends.
TestRows mixed_rows() {
    TestRows t(mixed_columns);
    auto row = [&](std::uint32_t id, std::int64_t count, std::array<int, 3> flags, float scale, std::string name,
                   std::string t0, std::string t1, std::uint64_t big, std::uint32_t parent) {
        Row& r = t.add();
        // Cells are addressed by column and then by array element; plain columns use element 0.
        r[0][0] = i(id);
        r[1][0] = i(count);
        for (int e = 0; e < 3; ++e) r[2][e] = i(flags[e]);
        r[3][0] = f(scale);
        r[4][0] = s(name);
        r[5][0] = s(t0);
        r[5][1] = s(t1);
        // Integer cells are signed 64-bit, so an unsigned value such as 0x8000000000000001 is kept
        // by its bits and shows up as a negative number.
        r[6][0] = i(static_cast<std::int64_t>(big));
        r[7][0] = i(parent);
    };
    row(300, -5, {1, 2, 3}, 1.5f, "alpha", "", "x", 0x8000000000000001ull, 7);
    row(12, 1000, {255, 0, 9}, -0.25f, "beta", "shared", "shared", 42, 8);
    row(77, -32768, {0, 0, 0}, 0.0f, "", "", "", 0, 0);
    row(13, 1000, {255, 0, 9}, -0.25f, "beta", "shared", "shared", 42, 8);  // a copy of 12
    row(5, 32767, {7, 7, 7}, 3.0e10f, "alpha", "alpha", "gamma", 0xFFFFFFFFFFFFFFFFull, 9);
    row(14, 1000, {255, 0, 9}, -0.25f, "beta", "shared", "shared", 42, 9);  // differs in the relation
    return t;
}

}  // namespace

// ---- round trips through the writer -----------------------------------------

class WdcFlavour : public ::testing::TestWithParam<std::uint32_t> {};
INSTANTIATE_TEST_SUITE_P(All, WdcFlavour, ::testing::ValuesIn(all_flavours),
                         [](const auto& info) { return flavour_name(info.param); });

// Covers header, storage plan, values and a second write in one pass. The state holds hashes and a
// locale but no storage types, so the plan follows from the values alone.
TEST_P(WdcFlavour, MixedTableRoundTripsWithCopiesAndRelations) {
    const std::uint32_t magic = GetParam();
    const TestRows rows = mixed_rows();
    TableFileState state;
    state.table_hash = 0x11111111;
    state.layout_hash = 0x22222222;
    state.locale = 0x33;
    auto image = write(magic, rows, state);
    ASSERT_TRUE(image) << image.error().message;

    const WdcLayout l = parsed(*image);
    EXPECT_EQ(l.magic, magic);
    // Six rows go in and five records come out: row 13 lives on as a copy entry. Row 14 has the
    // same inline values but another relation, so it stays a record of its own.
    EXPECT_EQ(l.header.record_count, 5u) << "row 13 is a copy of row 12";
    EXPECT_EQ(l.header.min_id, 5u);
    EXPECT_EQ(l.header.max_id, 300u);
    // The key is an inline field here, so no id list is written and the id list flag stays clear;
    // id_index 0 names the field that holds the key.
    EXPECT_EQ(l.header.flags, 0u);
    EXPECT_EQ(l.header.id_index, 0u);
    EXPECT_EQ(l.header.lookup_column_count, 1u);
    // Eight columns give seven fields, because the relation goes into the relationship block and
    // not into the record.
    EXPECT_EQ(l.header.field_count, 7u);
    EXPECT_EQ(l.header.total_field_count, 7u);
    EXPECT_EQ(l.header.table_hash, 0x11111111u);
    EXPECT_EQ(l.header.layout_hash, 0x22222222u);
    EXPECT_EQ(l.header.locale, 0x33u);
    ASSERT_EQ(l.sections.size(), 1u);
    EXPECT_EQ(l.sections[0].copy_count(), 1u);
    EXPECT_EQ(l.sections[0].id_list.size(), 0u);
    // A 12-byte head and one 8-byte entry for each of the five stored records, 52 bytes. The
    // copied row gets no entry and takes over the relation of its source when read.
    EXPECT_EQ(l.sections[0].relationship_map.size(), 12u + 8 * 5);
    // id: 9 bits, count: signed 16, flags: 3 x 8, scale/name/texts byte-aligned 32, big: 64.
    struct Expect {
        std::uint16_t offset, size;
        StorageType type;
    };
    // Integers are packed bit against bit, while floats and strings start on a byte. The flags end
    // at bit 25 + 24 = 49, so scale moves up to 56 and 7 bits stay unused.
    const Expect expect[] = {{0, 9, StorageType::Bitpacked},     {9, 16, StorageType::BitpackedSigned},
                             {25, 24, StorageType::Bitpacked},   {56, 32, StorageType::None},
                             {88, 32, StorageType::None},        {120, 64, StorageType::None},
                             {184, 64, StorageType::Bitpacked}};
    ASSERT_EQ(l.storage.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(l.storage[k].field_offset_bits, expect[k].offset);
        EXPECT_EQ(l.storage[k].field_size_bits, expect[k].size);
        // The parsed layout names a signed field BitpackedSigned in all four flavours, although a
        // WDC1 file stores it as Bitpacked with a third argument of 1, as the pinned bytes in the
        // next test show.
        EXPECT_EQ(l.storage[k].storage_type, std::uint32_t(expect[k].type));
    }
    // The last field ends at bit 184 + 64 = 248, which is exactly 31 bytes; the record is not
    // padded to a multiple of four.
    EXPECT_EQ(l.header.record_size, 31u);
    EXPECT_EQ(l.header.bitpacked_data_offset, 0u);
    if (magic == wdc5_magic) {
        EXPECT_EQ(l.version, 5u);
        // The state had no extension to keep, so the writer filled the 128 bytes after the version
        // with zeros.
        EXPECT_EQ(l.wdc5_extra, (std::array<std::byte, 128>{}));
    }

    auto back = read_back(mixed_columns, *image);
    ASSERT_TRUE(back.result) << back.result.error().message;
    expect_same_rows(rows, back.rows);
    EXPECT_EQ(back.state.file_magic, magic);
    EXPECT_EQ(back.state.table_hash, 0x11111111u);
    // One number per inline field, none for the relation: 0 is None, 1 is Bitpacked and 5 is
    // BitpackedSigned. A later write takes these as the storage types to aim for.
    EXPECT_EQ(back.state.storage_types, (std::vector<std::uint8_t>{1, 5, 1, 0, 0, 0, 1}));
    // The 4-byte version and the 128 bytes behind it are kept together, without the magic.
    EXPECT_EQ(back.state.wdc5_header.size(), magic == wdc5_magic ? 132u : 0u);

    // Writing what was read gives the same bytes again.
    auto again = write(magic, back.rows, back.state);
    ASSERT_TRUE(again);
    // Holds only if the row that came out of the copy table is folded into it again and the state
    // brings back the same hashes, locale and storage types.
    EXPECT_EQ(*again, *image);
}

// A small table whose every byte is worked out by hand.
TEST_P(WdcFlavour, SmallTableBytesArePinned) {
    const std::uint32_t magic = GetParam();
    // The key is not inline, so the ids 5 and 9 go to an id list and the record starts with column
    // a. The relation leaves the record too, which makes four fields.
    const Column columns[] = {id_col(true), int_col("a", 8), int_col("b", 32, true), float_col("c"),
                              string_col("d"), relation_col()};
    TestRows rows(columns);
    Row& r0 = rows.add();
    r0[0][0] = i(5), r0[1][0] = i(3), r0[2][0] = i(-2), r0[3][0] = f(1.5f), r0[4][0] = s("x"), r0[5][0] = i(77);
    Row& r1 = rows.add();
    r1[0][0] = i(9), r1[1][0] = i(200), r1[2][0] = i(7), r1[3][0] = f(0.0f), r1[4][0] = s(""), r1[5][0] = i(78);
    TableFileState state;
    state.table_hash = 0xAABBCCDD;
    state.layout_hash = 0x01020304;
    state.locale = 2;
    auto image = write(magic, rows, state);
    ASSERT_TRUE(image) << image.error().message;

    // Fields: a 8 bits at 0 (type 1), b 4 bits at 8 (type 5, [-2, 7] fits [-8, 8)),
    // c at 16 and d at 48 (type 0, 32 bits); 80 bits make a 10-byte record.
    const bool wdc1 = magic == wdc1_magic;
    // WDC1 has an 84-byte header and four 4-byte field structures, so records start at 100. The
    // others have a 72-byte header, one 40-byte section header and 4 + 24 bytes per field, which
    // gives 224, or 356 with the 132 extra bytes of WDC5.
    const std::uint32_t records_start = wdc1 ? 84 + 16 : 72 + 40 + 28 * 4 + (magic == wdc5_magic ? 132 : 0);
    const std::uint32_t strings_start = records_start + 20;
    Bytes expect;
    put_u32(expect, magic);
    if (magic == wdc5_magic) {
        put_u32(expect, 5);
        // Growing the buffer appends zero bytes, the extension written when the state has none.
        expect.resize(expect.size() + 128);
    }
    if (wdc1) {
        // Two records, four fields, 10 bytes per record, 3 bytes of strings, both hashes, ids from
        // 5 to 9 and locale 2. The closing 0 stands for the absent copy table.
        for (std::uint32_t v : {2u, 4u, 10u, 3u, 0xAABBCCDDu, 0x01020304u, 5u, 9u, 2u, 0u}) put_u32(expect, v);
        put_u16(expect, 4);  // flags: ids in the id list
        put_u16(expect, 0);
        // Among these sizes, 8 is the id list (two 4-byte ids), 96 the storage entries (four of 24
        // bytes) and 28 the relationship block (12 + 2 * 8).
        for (std::uint32_t v : {4u, 0u, 1u, 0u, 8u, 96u, 0u, 0u, 28u}) put_u32(expect, v);
    } else {
        for (std::uint32_t v : {2u, 4u, 10u, 3u, 0xAABBCCDDu, 0x01020304u, 5u, 9u, 2u}) put_u32(expect, v);
        put_u16(expect, 4);
        put_u16(expect, 0);
        // The later header has no id list or relationship size. It ends with the number of
        // sections, and those sizes sit in the section header that follows.
        for (std::uint32_t v : {4u, 0u, 1u, 96u, 0u, 0u, 1u}) put_u32(expect, v);
        put(expect, WdcSectionHeader{0, records_start, 2, 3, 0, 8, 28, 0, 0});
    }
    // The first number is 32 minus the width of one value and the second is its byte position: a
    // has 32 - 8 = 24 at byte 0, b has 32 - 4 = 28 at byte 1, and the 32-bit fields have 0 at
    // bytes 2 and 6.
    for (auto fs : {FieldStructure{24, 0}, FieldStructure{28, 1}, FieldStructure{0, 2}, FieldStructure{0, 6}})
        put(expect, fs);
    Bytes storage;
    put(storage, storage_info(0, 8, StorageType::Bitpacked, 0, {0, 8, 0}));
    // The one storage entry that differs by flavour: WDC1 flags the sign in the third argument,
    // the others have a storage type of their own for it.
    put(storage, wdc1 ? storage_info(8, 4, StorageType::Bitpacked, 0, {8, 4, 1})
                      : storage_info(8, 4, StorageType::BitpackedSigned, 0, {8, 4, 0}));
    put(storage, storage_info(16, 32, StorageType::None));
    put(storage, storage_info(48, 32, StorageType::None));
    // The place of the storage entries differs as well: before the records here, but behind the id
    // list in WDC1, where they are appended further down.
    if (!wdc1) append_bytes(expect, storage);
    // Record 0: a=3, b=-2 (0b1110), c=1.5f, d="x" (offset 1); record 1: a=200,
    // b=7, c=0, d="" (offset 0). Later flavours store the distance from the
    // element to its string instead.
    const std::uint32_t d0 = wdc1 ? 1 : strings_start + 1 - (records_start + 6);
    const std::uint32_t d1 = wdc1 ? 0 : strings_start - (records_start + 10 + 6);
    // The -2 takes the low four bits of the second byte; the high four stay zero and pad the
    // record up to the float at bit 16.
    append_bytes(expect, bytes_of({3, 0x0E}));
    put(expect, 1.5f);
    put_u32(expect, d0);
    append_bytes(expect, bytes_of({200, 7}));
    put(expect, 0.0f);
    put_u32(expect, d1);
    // The string table begins with a zero byte, so offset 0 is the empty string that record 1
    // refers to.
    append_bytes(expect, bytes_of({0, 'x', 0}));
    put_u32(expect, 5);
    put_u32(expect, 9);
    if (wdc1) append_bytes(expect, storage);
    // Each pair is a foreign id and the index of the record it belongs to.
    append_bytes(expect, relationship_block({{77, 0}, {78, 1}}));
    // The relationship head carries the smallest and largest foreign id.
    const std::size_t head = expect.size() - 28;
    // The head consists of the entry count, the smallest id and the largest id, four bytes each,
    // so the two ids sit at 4 and 8.
    patch_u32(expect, head + 4, 77);
    patch_u32(expect, head + 8, 78);
    // Must come before the byte loop, which would otherwise index past a shorter image. The loop
    // stops at the first difference and reports its offset.
    ASSERT_EQ(image->size(), expect.size());
    for (std::size_t b = 0; b < expect.size(); ++b) ASSERT_EQ((*image)[b], expect[b]) << "first difference at " << b;

    auto back = read_back(columns, *image);
    ASSERT_TRUE(back.result) << back.result.error().message;
    expect_same_rows(rows, back.rows);
}

TEST_P(WdcFlavour, EmptyTable) {
    const std::uint32_t magic = GetParam();
    const Column columns[] = {id_col(false), int_col("u", 32), int_col("v", 16, true), relation_col()};
    TestRows rows(columns);
    TableFileState state;
    // One entry per inline field in column order: id Bitpacked, u BitpackedIndexed, v CommonData.
    // The relation has no entry.
    state.storage_types = {1, 3, 2};  // pallet and common data with no rows at all
    auto image = write(magic, rows, state);
    ASSERT_TRUE(image) << image.error().message;
    const WdcLayout l = parsed(*image);
    EXPECT_EQ(l.header.record_count, 0u);
    EXPECT_EQ(l.header.min_id, 0u);
    EXPECT_EQ(l.header.max_id, 0u);
    // Even without rows the table holds the single zero byte of the empty string.
    EXPECT_EQ(l.header.string_table_size, 1u);
    ASSERT_EQ(l.storage.size(), 3u);
    // A packed field never shrinks to zero bits here: with no values at all it still gets one, and
    // so does the pallet index below. The record layout therefore stays valid.
    EXPECT_EQ(l.storage[0].field_size_bits, 1u);
    EXPECT_EQ(l.storage[1].storage_type, std::uint32_t(StorageType::BitpackedIndexed));
    EXPECT_EQ(l.storage[1].field_size_bits, 1u);
    EXPECT_EQ(l.storage[1].additional_data_size, 0u);
    EXPECT_EQ(l.storage[2].storage_type, std::uint32_t(StorageType::CommonData));
    EXPECT_EQ(l.storage[2].storage_args[0], 0u);
    const Bytes rel(l.sections[0].relationship_map.begin(), l.sections[0].relationship_map.end());
    // The block is written although no record needs it: a head with no entries.
    EXPECT_EQ(rel, relationship_block({}));
    auto back = read_back(columns, *image);
    ASSERT_TRUE(back.result);
    EXPECT_EQ(back.rows.size(), 0u);
}

// Pallets and common data of a file read are kept on write; nothing else
// introduces them.
TEST_P(WdcFlavour, PalletAndCommonDataSurviveARoundTrip) {
    // Starts from a hand-built file, since a write without earlier storage types does not choose
    // pallets or common data. The state of the first read is what makes the writer use them again.
    const std::uint32_t magic = GetParam();
    const Column columns[] = {id_col(false), int_col("kind", 32), int_col("color", 32, false, 2),
                              int_col("level", 32, true), float_col("ratio")};  // the key is field 0
    FilePlan plan;
    plan.magic = magic;
    plan.header.record_size = 2;
    // Eleven bits in a 2-byte record: id at 0, the kind index at 8 and the color index at 10. The
    // two common data fields take no bits; their first argument is the default for ids without an
    // entry.
    plan.storage = {storage_info(0, 8, StorageType::Bitpacked, 0, {0, 8, 0}),
                    storage_info(8, 2, StorageType::BitpackedIndexed, 12, {8, 2, 0}),
                    storage_info(10, 1, StorageType::BitpackedIndexedArray, 16, {10, 1, 2}),
                    storage_info(11, 0, StorageType::CommonData, 16, {7, 0, 0}),
                    storage_info(11, 0, StorageType::CommonData, 8, {std::bit_cast<std::uint32_t>(1.0f), 0, 0})};
    // Fields share one pallet, divided by their additional data size. The first 12 bytes are three
    // kinds; the next 16 are two color entries of two elements each, (1, 2) and (3, 4).
    for (std::uint32_t v : {100u, 200u, 0xFFFFFFFFu, 1u, 2u, 3u, 4u}) put_u32(plan.pallet, v);
    // Pairs of id and value, divided in the same way: level has 2 -> 50 and 4 -> 60 in 16 bytes,
    // ratio has 3 -> 2.5 in 8. Level therefore falls back to 7 for ids 1 and 3.
    for (std::uint32_t v : {2u, 50u, 4u, 60u, 3u, std::bit_cast<std::uint32_t>(2.5f)}) put_u32(plan.common, v);
    SectionPlan sec;
    sec.record_count = 4;
    // id (8 bits), kind index (2 bits), color index (1 bit).
    for (auto [id, kind, color] : {std::tuple{1, 0, 0}, {2, 1, 1}, {3, 2, 1}, {4, 1, 0}}) {
        // Row 3 gives 3 | 2 << 8 | 1 << 10 = 0x0603. Written low byte first, this puts the id in
        // the first byte of the record.
        const int bits = id | kind << 8 | color << 10;
        put_u16(sec.records, static_cast<std::uint16_t>(bits));
    }
    plan.sections.push_back(sec);
    const Bytes image = build_wdc(plan).bytes;

    auto first = read_back(columns, image);
    ASSERT_TRUE(first.result) << first.result.error().message;
    TestRows expect(columns);
    for (auto [id, kind, c0, c1, level, ratio] :
         {std::tuple{1, 100ll, 1, 2, 7, 1.0f}, {2, 200ll, 3, 4, 50, 1.0f}, {3, -1ll, 3, 4, 7, 2.5f},
          {4, 200ll, 1, 2, 60, 1.0f}}) {
        // Kind is an unsigned column, so the pallet value 0xFFFFFFFF must come back as 4294967295.
        // The mask turns the -1 of the list into that number.
        Row& r = expect.add();
        r[0][0] = i(id), r[1][0] = i(kind & 0xFFFFFFFF), r[2][0] = i(c0), r[2][1] = i(c1), r[3][0] = i(level),
        r[4][0] = f(ratio);
    }
    expect_same_rows(expect, first.rows);
    EXPECT_EQ(first.state.storage_types, (std::vector<std::uint8_t>{1, 3, 4, 2, 2}));

    auto written = write(magic, first.rows, first.state);
    ASSERT_TRUE(written) << written.error().message;
    const WdcLayout l = parsed(*written);
    ASSERT_EQ(l.storage.size(), 5u);
    // Storage types are kept but positions are planned afresh: the largest id is 4, so the key
    // shrinks from 8 bits to 3 and kind moves to bit 3. With two bits each for kind and color, the
    // common data fields land at 3 + 2 + 2 = 7.
    EXPECT_EQ(l.storage[1], storage_info(3, 2, StorageType::BitpackedIndexed, 12, {3, 2, 0}));
    EXPECT_EQ(l.storage[2], storage_info(5, 2, StorageType::BitpackedIndexedArray, 16, {5, 2, 2}));
    EXPECT_EQ(l.storage[3], storage_info(7, 0, StorageType::CommonData, 16, {7, 0, 0}));
    EXPECT_EQ(l.storage[4],
              storage_info(7, 0, StorageType::CommonData, 8, {std::bit_cast<std::uint32_t>(1.0f), 0, 0}));
    // The kinds appear as 100, 200, -1, 200, so collecting them in row order gives the source
    // pallet again, with the repeated 200 stored once.
    EXPECT_EQ(Bytes(l.pallet_data.begin(), l.pallet_data.end()), plan.pallet) << "values in first-seen order";
    EXPECT_EQ(Bytes(l.common_data.begin(), l.common_data.end()), plan.common);
    auto second = read_back(columns, *written);
    ASSERT_TRUE(second.result);
    expect_same_rows(first.rows, second.rows);

    // Keys that repeat cannot address common data: those fields fall back to
    // plain storage, and the values still survive.
    TestRows dup = first.rows;
    // Two rows now have key 3, with levels 7 and 60. A lookup by id could return just one of them.
    dup.rows[3][0][0] = i(3);
    auto plain = write(magic, dup, first.state);
    ASSERT_TRUE(plain);
    const WdcLayout pl = parsed(*plain);
    EXPECT_EQ(pl.storage[3].storage_type, std::uint32_t(StorageType::BitpackedSigned));
    EXPECT_EQ(pl.storage[4].storage_type, std::uint32_t(StorageType::None));
    // A pallet index lives in the record itself and does not depend on the key, so kind stays
    // indexed.
    EXPECT_EQ(pl.storage[1].storage_type, std::uint32_t(StorageType::BitpackedIndexed));
    auto third = read_back(columns, *plain);
    ASSERT_TRUE(third.result);
    // Compares in stored order, so it also shows that the rows with the repeated key did not
    // change places.
    EXPECT_EQ(first_difference(dup.rows, third.rows.rows), "");
}

// ---- writer planning ---------------------------------------------------------

TEST(WdcWriter, CopyTableOnlyForWideRecordsWithUniqueKeys) {
    // 3 + 32 + 32 bits: a 9-byte record.
    const Column keyed[] = {id_col(true), int_col("v", 32), float_col("w"), float_col("w"), relation_col()};
    // With the key in the id list, the record holds just v. The value 5 takes three bits, which
    // makes a one-byte record.
    const Column narrow[] = {id_col(true), int_col("v", 32)};
    // Has the same 9-byte record as the keyed columns, so the absent key is the one reason why
    // equal rows are not folded.
    const Column unkeyed[] = {int_col("v", 32), float_col("w"), float_col("w")};
    struct Case {
        const char* name;
        std::span<const Column> columns;
        std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> rows;  // id, v, relation
        std::uint32_t records, copies;
    };
    // Each case changes one condition for folding. In the last one row 2 would qualify as a copy
    // of row 1, yet all three rows stay records: a single repeated key turns the copy table off
    // for the whole table.
    const Case cases[] = {
        {"key only differs", keyed, {{1, 5, 0}, {2, 5, 0}, {3, 6, 0}}, 2, 1},
        {"relation differs", keyed, {{1, 5, 1}, {2, 5, 2}}, 2, 0},
        {"record under 8 bytes", narrow, {{1, 5, 0}, {2, 5, 0}}, 2, 0},
        {"no key column", unkeyed, {{0, 5, 0}, {0, 5, 0}}, 2, 0},
        {"repeated keys", keyed, {{1, 5, 0}, {1, 5, 0}, {2, 5, 0}}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRows rows(c.columns);
        for (auto [id, v, rel] : c.rows) {
            Row& r = rows.add();
            // Columns are recognised by role or name because the three column sets differ; values
            // for a column that is absent, such as the relation of narrow, are dropped.
            for (std::size_t j = 0; j < c.columns.size(); ++j) {
                if (c.columns[j].is_id) r[j][0] = i(id);
                if (c.columns[j].is_relation) r[j][0] = i(rel);
                if (c.columns[j].name_view() == "v") r[j][0] = i(v);
                if (c.columns[j].name_view() == "w") r[j][0] = f(0.5f);
            }
        }
        for (std::uint32_t magic : all_flavours) {
            auto image = write(magic, rows);
            ASSERT_TRUE(image) << image.error().message;
            const WdcLayout l = parsed(*image);
            EXPECT_EQ(l.header.record_count, c.records);
            EXPECT_EQ(l.sections[0].copy_count(), c.copies);
            auto back = read_back(c.columns, *image);
            ASSERT_TRUE(back.result);
            // Folded or not, the reader must return the same set of rows.
            expect_same_rows(rows, back.rows);
        }
    }
}

TEST(WdcWriter, IntegerWidthsComeFromTheValues) {
    struct Case {
        Column column;
        std::vector<std::int64_t> values;
        std::uint16_t bits;
        StorageType type;
    };
    // An unsigned width comes from the largest value, a signed one from the smallest range that
    // holds them all: -1 alone fits one bit, 0 and 1 need two, and -129 misses the 8-bit range by
    // one and needs nine. Array elements share the width of the largest, so 255 makes 4 * 8 = 32
    // bits.
    const Case cases[] = {
        {int_col("u64", 64), {1, static_cast<std::int64_t>(0x8000000000000000ull)}, 64, StorageType::Bitpacked},
        {int_col("s", 32, true), {-1}, 1, StorageType::BitpackedSigned},
        {int_col("s", 32, true), {0, 1}, 2, StorageType::BitpackedSigned},
        {int_col("u", 32), {0, 1}, 1, StorageType::Bitpacked},
        {int_col("u", 32), {0}, 1, StorageType::Bitpacked},
        {int_col("s", 64, true), {std::numeric_limits<std::int64_t>::min(), 0}, 64, StorageType::BitpackedSigned},
        {int_col("s", 16, true), {-129, 127}, 9, StorageType::BitpackedSigned},
        {int_col("arr", 8, false, 4), {3, 0, 0, 0, 1, 2, 255, 0}, 32, StorageType::Bitpacked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column.name_view());
        const Column columns[] = {c.column};
        TestRows rows(columns);
        // Values are listed flat and cut into rows of array_len, so the eight numbers of the array
        // case make two rows. Their count must be a multiple of array_len.
        for (std::size_t v = 0; v < c.values.size(); v += c.column.array_len) {
            Row& r = rows.add();
            for (std::size_t e = 0; e < c.column.array_len; ++e) r[0][e] = i(c.values[v + e]);
        }
        for (std::uint32_t magic : all_flavours) {
            auto image = write(magic, rows);
            ASSERT_TRUE(image);
            const WdcLayout l = parsed(*image);
            EXPECT_EQ(l.storage[0].field_size_bits, c.bits);
            EXPECT_EQ(l.storage[0].storage_type, std::uint32_t(c.type));
            auto back = read_back(columns, *image);
            ASSERT_TRUE(back.result);
            EXPECT_EQ(first_difference(rows.rows, back.rows.rows), "");
        }
    }
}

TEST(WdcWriter, RefusesRecordsPastSixteenBitFieldOffsets) {
    // 2049 floats end at bit 65568: the last offset no longer fits 16 bits.
    std::vector<Column> wide(2049, float_col("f"));
    TestRows rows(wide);
    rows.add();
    for (std::uint32_t magic : all_flavours) {
        auto r = write(magic, rows);
        ASSERT_FALSE(r);
        // Wide tables are turned down and the offset is not wrapped: 2048 * 32 = 65536 would
        // become 0 in 16 bits and make the last field overlap the first.
        EXPECT_EQ(r.error().code, ErrorCode::NotSupported);
        EXPECT_EQ(r.error().message,
                  "TestTable: field 2048 (f) would start at bit 65536, past the 16-bit field offsets of a WDC record");
    }
    // One field whose elements together need more than 16 bits of size.
    const Column big[] = {int_col("arr", 64, false, 1025)};
    TestRows big_rows(big);
    // Elements share one width, so setting a single one to all ones makes the whole array 64 bits
    // per element.
    big_rows.add()[0][3] = i(-1);
    auto r = write(wdc3_magic, big_rows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "TestTable: field 0 (arr) needs 65600 bits, more than the 16-bit field sizes of a WDC record hold");
    // Just inside: 2048 floats.
    wide.resize(2048);
    TestRows ok(wide);
    ok.add();
    EXPECT_TRUE(write(wdc3_magic, ok));
}

TEST(WdcWriter, RefusesPreCataClientsAndUnpreservableEncryptedTables) {
    const Column columns[] = {id_col(false)};
    TestRows rows(columns);
    for (ClientVersion v : {versions::vanilla, versions::wotlk}) {
        // Drop with an empty state rules out the encrypted section refusal, so the client version
        // alone decides.
        auto r = write_wdc(wdc3_magic, schema_of(columns, v), rows, {}, EncryptedPolicy::Drop);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::NotSupported);
        EXPECT_EQ(r.error().message, "TestTable: a pre-Cata client does not use the WDC formats");
    }
    TableFileState state;
    // Declares a skipped section without an original_image. Preserve has nothing to return in that
    // case, while Drop writes the readable rows without it.
    state.encrypted_sections.push_back({0x99, 1, {4}});
    auto r = write(wdc4_magic, rows, state, EncryptedPolicy::Preserve);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
    EXPECT_EQ(r.error().message,
              "TestTable: a WDC table with encrypted sections can only be written by preserving its original image, "
              "which is not available here");
    EXPECT_TRUE(write(wdc4_magic, rows, state, EncryptedPolicy::Drop));
}

TEST(WdcWriter, Wdc5KeepsItsHeaderExtension) {
    const Column columns[] = {id_col(false)};
    TestRows rows(columns);
    rows.add()[0][0] = i(3);
    TableFileState state;
    // The filler also covers the version word, so this shows that the 132 bytes are copied as they
    // are, straight after the magic.
    state.wdc5_header.assign(132, std::byte{0x5A});
    auto kept = write(wdc5_magic, rows, state);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(std::equal(state.wdc5_header.begin(), state.wdc5_header.end(), kept->begin() + 4));
    // The length decides between the two: exactly 132 bytes are copied, and one byte fewer makes
    // the writer fall back to version 5 and zeros.
    state.wdc5_header.resize(131);  // not a whole extension: a fresh one is written
    auto fresh = write(wdc5_magic, rows, state);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(parsed(*fresh).version, 5u);
    EXPECT_EQ(parsed(*fresh).wdc5_extra, (std::array<std::byte, 128>{}));
}

// ---- reading hand-built files -------------------------------------------------

TEST(WdcReader, RefusesOldClientsAndFieldCountMismatch) {
    const Column columns[] = {id_col(true), int_col("a", 32)};
    TestRows rows(columns);
    rows.add();
    TableFileState state;
    // Not even a WDC magic, yet the error names the client: the version is checked before the
    // image is looked at.
    const Bytes garbage = text("not a file at all");
    for (ClientVersion v : {versions::wotlk, ClientVersion{3, 0, 2, 1}}) {
        auto r = read_wdc(schema_of(columns, v), garbage, rows, state);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::TableMagicUnknown);
        EXPECT_EQ(r.error().message, fmt::format("TestTable: a {}.{} client does not use the WDC formats", v.major, v.minor));
    }
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.layout_hash = 0xBEEF;
    // Two stored fields against one inline column, since the non-inline key does not count as a
    // field.
    plan.storage = {storage_info(0, 8, StorageType::None), storage_info(8, 8, StorageType::None)};
    const Bytes image = build_wdc(plan).bytes;
    auto r = read_wdc(schema_of(columns), image, rows, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::SchemaMismatch);
    EXPECT_EQ(r.error().message,
              "TestTable: the file stores 2 inline fields but the generated schema has 1 (layout_hash 0x0000beef)");
    EXPECT_EQ(rows.size(), 1u) << "a refused read leaves the rows alone";
}

// String distances are resolved as if the records of all sections came first and all string tables
// after them, wherever the parts lie in the file. A section can therefore point into the table of
// another one.
TEST(WdcReader, SectionedStringsResolveAcrossSections) {
    const Column columns[] = {id_col(true), string_col("name")};
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 4;
    plan.header.flags = wdc_flag_id_list;
    plan.storage = {storage_info(0, 32, StorageType::None)};
    // Records: section 0 holds 2, section 1 holds 1 (12 record bytes in all);
    // string tables "\0a\0" (3 bytes) and "bc\0" (3 bytes).
    auto distance = [](std::int32_t d) {
        Bytes b;
        put(b, d);
        return b;
    };
    SectionPlan s0;
    s0.record_count = 2;
    // Element 0 minus 4 lies before the first table. Such a distance reads as an empty string, not
    // as an error.
    s0.records = distance(-4);                       // back into the records: empty
    append_bytes(s0.records, distance(12 + 3 - 4));  // record 1 at 4; section 1's table starts at 12 + 3
    s0.strings = bytes_of({0, 'a', 0});
    s0.ids = {1, 2};
    SectionPlan s1;
    s1.record_count = 1;
    // Position 8 plus 5 is 13, one past the zero byte that opens the first table at 12.
    s1.records = distance(12 - 8 + 1);  // record at 8: the 'a' of section 0's table
    s1.strings = text(std::string("bc\0", 3));
    s1.ids = {3};
    plan.sections = {s0, s1};
    auto back = read_back(columns, build_wdc(plan).bytes);
    ASSERT_TRUE(back.result) << back.result.error().message;
    ASSERT_EQ(back.rows.size(), 3u);
    EXPECT_EQ(back.rows.rows[0][1][0].s, "");
    EXPECT_EQ(back.rows.rows[1][1][0].s, "bc");
    EXPECT_EQ(back.rows.rows[2][1][0].s, "a");
    EXPECT_EQ(back.rows.rows[2][0][0].i, 3);

    // Past every table, and the WDC1 form: an offset at the table's end is empty.
    plan.sections[1].records = distance(100);
    back = read_back(columns, build_wdc(plan).bytes);
    EXPECT_EQ(back.rows.rows[2][1][0].s, "");
    FilePlan w1;
    w1.magic = wdc1_magic;
    w1.header.record_size = 4;
    w1.header.flags = wdc_flag_id_list;
    w1.storage = plan.storage;
    SectionPlan one;
    one.record_count = 3;
    // WDC1 stores plain offsets into its single table: 1 gives "ab", 2 starts in the middle of
    // that string and gives "b", and 4 equals the table size.
    for (std::uint32_t off : {1u, 4u, 2u}) put_u32(one.records, off);
    one.strings = text(std::string("\0ab\0", 4));
    one.ids = {1, 2, 3};
    w1.sections = {one};
    back = read_back(columns, build_wdc(w1).bytes);
    ASSERT_TRUE(back.result);
    EXPECT_EQ(back.rows.rows[0][1][0].s, "ab");
    EXPECT_EQ(back.rows.rows[1][1][0].s, "");
    EXPECT_EQ(back.rows.rows[2][1][0].s, "b");
}

TEST(WdcReader, SignExtensionFollowsStorageTypeOrColumn) {
    struct Case {
        StorageType type;
        bool column_signed;
        std::int64_t expect;
    };
    // The three bits 101 read as 5 unsigned and as -3 signed. Either a signed storage type or a
    // signed column is enough to extend the sign; the value stays 5 when neither is.
    for (const Case& c : {Case{StorageType::BitpackedSigned, false, -3}, Case{StorageType::Bitpacked, false, 5},
                          Case{StorageType::Bitpacked, true, -3}, Case{StorageType::None, true, -3}}) {
        // 64 bits, so the storage keeps what the reader hands it.
        const Column columns[] = {id_col(true), int_col("v", 64, c.column_signed)};
        for (std::uint32_t magic : all_flavours) {
            FilePlan plan;
            plan.magic = magic;
            plan.header.record_size = 1;
            plan.header.flags = wdc_flag_id_list;
            plan.storage = {storage_info(0, 3, c.type)};
            SectionPlan sec;
            sec.record_count = 1;
            sec.records = bytes_of({0b101});
            sec.ids = {1};
            plan.sections = {sec};
            auto back = read_back(columns, build_wdc(plan).bytes);
            ASSERT_TRUE(back.result) << back.result.error().message;
            EXPECT_EQ(back.rows.rows[0][1][0].i, c.expect) << flavour_name(magic) << " type " << int(c.type);
        }
    }
    // A pallet value of a signed column is 32 bits wide.
    const Column columns[] = {id_col(true), int_col("v", 64, true)};
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 1;
    plan.header.flags = wdc_flag_id_list;
    // A one-bit index into a 4-byte pallet, which holds a single value.
    plan.storage = {storage_info(0, 1, StorageType::BitpackedIndexed, 4)};
    put_u32(plan.pallet, 0xFFFFFFFF);
    SectionPlan sec;
    sec.record_count = 1;
    sec.records = bytes_of({0});
    sec.ids = {1};
    plan.sections = {sec};
    auto back = read_back(columns, build_wdc(plan).bytes);
    ASSERT_TRUE(back.result);
    // The sign is extended from bit 31 of the pallet value, so 0xFFFFFFFF becomes -1 in a 64-bit
    // column. An unsigned column gives 4294967295 for the same bytes.
    EXPECT_EQ(back.rows.rows[0][1][0].i, -1);
}

TEST(WdcReader, IdsFromTheListOrTheInlineField) {
    // Non-inline key from the id list; a record past the list's end gets 0.
    const Column listed[] = {int_col("v", 8), id_col(true)};
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 1;
    plan.header.flags = wdc_flag_id_list;
    plan.storage = {storage_info(0, 8, StorageType::None)};
    SectionPlan sec;
    sec.record_count = 3;
    sec.records = bytes_of({10, 20, 30});
    // Two ids for three records: a list that is too short costs the last record its key, but the
    // record itself is still read.
    sec.ids = {7, 8};
    plan.sections = {sec};
    auto back = read_back(listed, build_wdc(plan).bytes);
    ASSERT_TRUE(back.result);
    ASSERT_EQ(back.rows.size(), 3u);
    EXPECT_EQ(back.rows.id_of(0), 7u);
    EXPECT_EQ(back.rows.id_of(1), 8u);
    EXPECT_EQ(back.rows.id_of(2), 0u);
    EXPECT_EQ(back.rows.rows[2][0][0].i, 30);

    // Inline key at id_index 1; common data is looked up by it.
    const Column inline_key[] = {int_col("v", 32), id_col(false), int_col("c", 32)};
    FilePlan in;
    in.magic = wdc3_magic;
    in.header.record_size = 2;
    // Names the field that holds the key when there is no id list. Without the right index the
    // common data lookup would use column v as the id.
    in.header.id_index = 1;
    in.storage = {storage_info(0, 8, StorageType::None), storage_info(8, 8, StorageType::None),
                  storage_info(16, 0, StorageType::CommonData, 8, {99, 0, 0})};
    for (std::uint32_t v : {42u, 1234u}) put_u32(in.common, v);
    SectionPlan s2;
    s2.record_count = 2;
    s2.records = bytes_of({1, 42, 2, 43});
    in.sections = {s2};
    back = read_back(inline_key, build_wdc(in).bytes);
    ASSERT_TRUE(back.result);
    // Id 42 has an entry in the common data and gets 1234. Id 43 has none and gets the default 99.
    EXPECT_EQ(back.rows.rows[0][2][0].i, 1234);
    EXPECT_EQ(back.rows.rows[1][2][0].i, 99);
    EXPECT_EQ(back.rows.id_of(1), 43u);
}

TEST(WdcReader, CopiesAndRelationshipsStayInsideTheTable) {
    const Column columns[] = {id_col(true), int_col("v", 8), relation_col()};
    for (std::uint32_t magic : all_flavours) {
        for (bool by_id : {false, true}) {
            if (by_id && (magic == wdc1_magic || magic == wdc3_magic)) continue;
            SCOPED_TRACE(flavour_name(magic) + (by_id ? " by id" : " by index"));
            FilePlan plan;
            plan.magic = magic;
            plan.header.record_size = 1;
            // The secondary order flag changes what a relationship entry refers to: the record's
            // id when set, its index when clear. The loop tries the flag with WDC4 and WDC5 alone.
            plan.header.flags = static_cast<std::uint16_t>(wdc_flag_id_list | (by_id ? wdc_flag_secondary_order : 0));
            plan.storage = {storage_info(0, 8, StorageType::None)};
            SectionPlan sec;
            sec.record_count = 3;
            sec.records = bytes_of({10, 20, 30});
            sec.ids = {100, 200, 300};
            // Unknown source skipped; 400 copies 100, then 500 copies the copy.
            sec.copies = {{999, 12345}, {400, 100}, {500, 400}};
            // References: by index 0 and 2 (3 is past the rows) or by id.
            const std::uint32_t a = by_id ? 100 : 0, b = by_id ? 300 : 2, past = by_id ? 301 : 3;
            sec.relationship = relationship_block({{7, a}, {9, b}, {8, past}});
            plan.sections = {sec};
            const Built built = build_wdc(plan);
            Bytes image = built.bytes;
            auto back = read_back(columns, image);
            ASSERT_TRUE(back.result) << back.result.error().message;
            // Three records and two copies; id 999 does not appear because its source 12345 does
            // not exist.
            ASSERT_EQ(back.rows.size(), 5u);
            EXPECT_EQ(back.rows.id_of(3), 400u);
            EXPECT_EQ(back.rows.id_of(4), 500u);
            EXPECT_EQ(back.rows.rows[4][1][0].i, 10);
            EXPECT_EQ(back.rows.rows[4][2][0].i, 7) << "the copy carries the relation of its source";
            // No relationship entry names record 200, so its relation is 0.
            EXPECT_EQ(back.rows.rows[1][2][0].i, 0);
            EXPECT_EQ(back.rows.rows[2][2][0].i, 9);

            // A head that claims more entries than the block holds: only the
            // entries inside the block are applied.
            const Block* rel = built.find(magic == wdc1_magic ? "relationship" : "section0.relationship");
            ASSERT_NE(rel, nullptr);
            // The first word of the block is its entry count. The reader must limit it by the size
            // of the block, or it would read far past the image.
            patch_u32(image, rel->begin, 1000000);
            back = read_back(columns, image);
            ASSERT_TRUE(back.result);
            EXPECT_EQ(back.rows.rows[2][2][0].i, 9);
        }
    }
}

// Sparse records have no fixed size: the offset map gives the place and length of each, fields
// follow one another on byte boundaries and strings stand inline with their zero byte.
TEST(WdcReader, SparseRecordsDecodeByteAlignedWithinTheirBounds) {
    const Column columns[] = {id_col(true), int_col("a", 32), int_col("b", 16, true), string_col("s"), float_col("f")};
    for (std::uint32_t magic : all_flavours) {
        SCOPED_TRACE(flavour_name(magic));
        FilePlan plan;
        plan.magic = magic;
        plan.header.flags = wdc_flag_sparse;
        // The range matters for WDC1, whose offset map has one entry for each id from min to max.
        // Here that makes three entries, with an empty one for id 6.
        plan.header.min_id = 5;
        plan.header.max_id = 7;
        plan.storage = {storage_info(0, 32, StorageType::None), storage_info(32, 16, StorageType::None),
                        storage_info(48, 32, StorageType::None), storage_info(80, 32, StorageType::None)};
        SectionPlan sec;
        // Record 5: a full record. Record 7: three bytes, so `a` and `b` do not
        // fit and the cursor runs past the end before `s`; the bytes that
        // follow it in the file must not leak into `s`.
        put_u32(sec.records, 0xDEADBEEF);
        put_u16(sec.records, 0xFFFE);
        append_bytes(sec.records, text(std::string("hi\0", 3)));
        put(sec.records, 2.5f);
        // 4 + 2 + 3 + 4 = 13 bytes, which is also where the short record begins.
        const std::uint16_t full = static_cast<std::uint16_t>(sec.records.size());
        append_bytes(sec.records, bytes_of({1, 2, 3}));
        append_bytes(sec.records, text(std::string("LEAK\0", 5)));
        sec.offset_map = {{0, full}, {full, 3}};
        // Keys come from this list, as the plan sets no id list and the record does not contain
        // the key.
        sec.offset_map_ids = {5, 7};
        plan.sections = {sec};
        const Built built = build_wdc(plan);
        auto back = read_back(columns, built.bytes);
        ASSERT_TRUE(back.result) << back.result.error().message;
        ASSERT_EQ(back.rows.size(), 2u);
        const Row& r0 = back.rows.rows[0];
        EXPECT_EQ(r0[0][0].i, 5);
        EXPECT_EQ(r0[1][0].i, 0xDEADBEEF);
        // The stored 0xFFFE read as a signed 16-bit value.
        EXPECT_EQ(r0[2][0].i, -2);
        EXPECT_EQ(r0[3][0].s, "hi");
        EXPECT_EQ(r0[4][0].f, std::bit_cast<std::uint32_t>(2.5f));
        const Row& r1 = back.rows.rows[1];
        EXPECT_EQ(r1[0][0].i, 7);
        // Fields that do not fit keep zero, and the short record still counts as a row.
        EXPECT_EQ(r1[1][0].i, 0);
        EXPECT_EQ(r1[2][0].i, 0);
        EXPECT_EQ(r1[3][0].s, "");
        EXPECT_EQ(r1[4][0].f, 0u);

        // Written back dense, the values survive.
        auto dense = write(magic, back.rows, back.state);
        ASSERT_TRUE(dense);
        // The writer produces fixed-size records even when the state was read from a sparse file.
        EXPECT_EQ(parsed(*dense).header.flags & wdc_flag_sparse, 0);
        auto again = read_back(columns, *dense);
        ASSERT_TRUE(again.result);
        expect_same_rows(back.rows, again.rows);

        // An entry that runs past the image.
        Bytes cut = built.bytes;
        // The entry of id 7 is 3 bytes long, so starting it 2 bytes before the end overruns the
        // image by one.
        const std::uint32_t offset = static_cast<std::uint32_t>(cut.size() - 2);
        if (magic == wdc1_magic) {
            // The dense map entry of id 7 (the third of three).
            patch_u32(cut, built.find("offset_map")->begin + 12, offset);
        } else {
            // A map entry is a 4-byte offset and a 2-byte size. Without a slot for id 6 the entry
            // of id 7 is the second, at byte 6; in WDC1 it is the third, at byte 12.
            patch_u32(cut, built.find("section0.offset_map")->begin + 6, offset);
        }
        auto bad = read_back(columns, cut);
        ASSERT_FALSE(bad.result);
        EXPECT_EQ(bad.result.error().code, ErrorCode::TableTruncated);
        // The number in the message counts records, not map slots: id 7 is record 1 in WDC1 too,
        // although its slot is the third.
        EXPECT_EQ(bad.result.error().message,
                  fmt::format("TestTable: sparse record 1 at {:#x} overruns the file", offset));
    }
}

TEST(WdcReader, OverlappingSectionsCannotMultiplyRows) {
    // 400 section headers that all name the same 256 one-byte records: each
    // is in bounds, together they claim 102400 rows from 16 KiB.
    const Column columns[] = {id_col(false)};
    const std::uint32_t sections = 400, records = 256;
    // 72 + 40 * 400 + 4 + 24 = 16100: header, section headers, one field structure and one storage
    // entry. With the 256 record bytes the image has 16356 bytes.
    const std::uint32_t records_at = 72 + 40 * sections + 4 + 24;
    Bytes image;
    put_u32(image, wdc3_magic);
    WdcHeader h{};
    h.record_count = records;
    h.field_count = 1;
    h.record_size = 1;
    h.field_storage_info_size = 24;
    h.section_count = sections;
    put(image, h);
    // The same offset and count for each section, so 400 * 256 = 102400 rows are claimed.
    for (std::uint32_t n = 0; n < sections; ++n) put(image, WdcSectionHeader{0, records_at, records, 0, 0, 0, 0, 0, 0});
    put(image, FieldStructure{24, 0});
    put(image, storage_info(0, 8, StorageType::None));
    image.resize(image.size() + records, std::byte{1});
    // The layout alone is accepted, as each section lies inside the image. The limit on the total
    // number of rows belongs to read_wdc.
    ASSERT_TRUE(parse_wdc_layout(image));
    TestRows rows(columns);
    TableFileState state;
    auto r = read_wdc(schema_of(columns), image, rows, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::TableTruncated);
    EXPECT_EQ(r.error().message,
              fmt::format("TestTable: the sections claim 102400 rows, more than {} bytes can hold", image.size()));
}

// ---- encrypted sections ------------------------------------------------------

TEST(WdcEncrypted, SkippedSectionsArePreservedOrDropped) {
    const Column columns[] = {id_col(true), int_col("v", 8)};
    // WDC1 is left out because it has no section headers and so no place for a key hash.
    for (std::uint32_t magic : {wdc3_magic, wdc4_magic, wdc5_magic}) {
        SCOPED_TRACE(flavour_name(magic));
        FilePlan plan;
        plan.magic = magic;
        plan.header.record_size = 1;
        plan.header.flags = wdc_flag_id_list;
        plan.storage = {storage_info(0, 8, StorageType::None)};
        SectionPlan plain;
        plain.record_count = 2;
        plain.records = bytes_of({10, 20});
        plain.ids = {1, 2};
        SectionPlan hidden;
        // A key hash alone does not hide a section. It is skipped when its record bytes are also
        // all zero, which is taken to mean that it was not decrypted.
        hidden.tact_key_hash = 0xFEEDFACECAFEBEEF;
        hidden.record_count = 2;
        hidden.records = bytes_of({0, 0});
        hidden.ids = {30, 31};
        hidden.copies = {{32, 1}};  // nothing of a skipped section is applied
        hidden.status = std::vector<std::uint32_t>{40, 41, 42};
        plan.sections = {plain, hidden};
        const Bytes image = build_wdc(plan).bytes;

        auto back = read_back(columns, image);
        ASSERT_TRUE(back.result) << back.result.error().message;
        ASSERT_EQ(back.rows.size(), 2u);
        ASSERT_EQ(back.state.encrypted_sections.size(), 1u);
        const EncryptedSection& es = back.state.encrypted_sections[0];
        EXPECT_EQ(es.key_hash, 0xFEEDFACECAFEBEEFu);
        EXPECT_EQ(es.record_count, 2u);
        // The ids of a skipped section come from its status list where there is one. In the WDC3
        // case they come from the plain id list instead.
        EXPECT_EQ(es.ids, (magic == wdc3_magic ? std::vector<std::uint32_t>{30, 31}
                                               : std::vector<std::uint32_t>{40, 41, 42}));
        // The whole image is kept once a section had to be skipped, because Preserve returns
        // exactly these bytes.
        EXPECT_EQ(back.state.original_image, image);

        back.rows.rows[0][1][0] = i(99);  // edits do not reach a preserved image
        auto kept = write(magic, back.rows, back.state, EncryptedPolicy::Preserve);
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, image);
        auto dropped = write(magic, back.rows, back.state, EncryptedPolicy::Drop);
        ASSERT_TRUE(dropped);
        const WdcLayout l = parsed(*dropped);
        ASSERT_EQ(l.sections.size(), 1u);
        EXPECT_EQ(l.sections[0].header.tact_key_hash, 0u);
        auto plain_back = read_back(columns, *dropped);
        ASSERT_TRUE(plain_back.result);
        EXPECT_TRUE(plain_back.state.encrypted_sections.empty());
        // Drop encodes the rows afresh, so the edited 99 is in the file and the hidden ids are
        // gone.
        EXPECT_EQ(first_difference(plain_back.rows.rows, back.rows.rows), "");

        // One non-zero byte: the section was decrypted after all.
        plan.sections[1].records = bytes_of({0, 5});
        auto open = read_back(columns, build_wdc(plan).bytes);
        ASSERT_TRUE(open.result);
        // Two rows from each section and one copy. Id 32 copies id 1, so a copy may take its
        // source from another section.
        EXPECT_EQ(open.rows.size(), 5u);
        EXPECT_TRUE(open.state.encrypted_sections.empty());
        EXPECT_TRUE(open.state.original_image.empty());
    }
}

// Reads twice into the same store and state, since read_back would hide leftovers by starting from
// fresh ones.
TEST(WdcReader, ReadingReplacesRowsAndState) {
    const Column columns[] = {id_col(false), int_col("v", 32)};
    TestRows rows(columns);
    rows.add()[0][0] = i(1);
    auto wdc5 = write(wdc5_magic, rows);
    ASSERT_TRUE(wdc5);
    TestRows target(columns);
    TableFileState state;
    ASSERT_TRUE(read_wdc(schema_of(columns), *wdc5, target, state));
    EXPECT_EQ(state.wdc5_header.size(), 132u);
    // Plants leftovers that a WDC3 file without encrypted sections cannot bring along, so they can
    // be gone afterwards only if the reader resets the state.
    state.encrypted_sections.push_back({1, 1, {}});
    state.string_offsets = {1, 2, 3};
    target.add();
    auto wdc3 = write(wdc3_magic, rows);
    ASSERT_TRUE(read_wdc(schema_of(columns), *wdc3, target, state));
    // Appending would give three rows: one from the first read, the blank one added above and the
    // one just read.
    EXPECT_EQ(target.size(), 1u);
    EXPECT_EQ(state.file_magic, wdc3_magic);
    EXPECT_TRUE(state.wdc5_header.empty());
    EXPECT_TRUE(state.encrypted_sections.empty());
    EXPECT_TRUE(state.string_offsets.empty());
}
