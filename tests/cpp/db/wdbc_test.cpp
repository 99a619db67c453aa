// WDBC and WDB2 files through the record codec: decoding, string offsets kept
// on rewrite, header checks, the raw WDB2 blocks and the real sample file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/dyn_table.hpp"
#include "db/table_file.hpp"
#include "db/wdbc.hpp"
#include "db_fixtures.hpp"
#include "forwarding_rows.hpp"
#include "tests/support/samples.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace vostrel::db::testing;

namespace {

// Offsets into this block: "Alpha" 1, "Bravo" 7, "ha" (tail of Alpha) 4.
constexpr std::string_view block = std::string_view("\0Alpha\0Bravo\0", 13);

// The name is an offset into the string block, not a text; the same goes for the title slots the
// tests fill in afterwards.
MixedRow row(std::int32_t id, std::uint32_t name) {
    MixedRow r;
    r.id = id;
    r.name = name;
    return r;
}

// The field count is a free parameter because a test below passes one that does not match the
// schema. The records go in one after another, 105 bytes apiece, with no padding.
Bytes mixed_wdbc(const std::vector<MixedRow>& rows, std::string_view strings = block,
                 std::uint32_t field_count = 28) {
    Bytes records;
    for (const auto& r : rows) records = concat({records, mixed_record(r)});
    return wdbc_image(static_cast<std::uint32_t>(rows.size()), field_count, mixed_stride, records, strings);
}

// A table read through both codec paths, which must agree.
struct BothPaths {
    DynTable bulk;
    DynTable cellwise;
};

// The first table reads through its own read(). The second calls the format reader directly and
// hands it the row store wrapped in ForwardingRows. Cells and file state must then be equal, so a
// test that goes on with the bulk table has covered the other path as well.
BothPaths read_both(const TableSchema& schema, const Bytes& image, ClientVersion v = versions::wotlk) {
    BothPaths t{DynTable(schema, v), DynTable(schema, v)};
    EXPECT_TRUE(t.bulk.read(image));
    ForwardingRows fwd(t.cellwise.rows);
    // The fourth byte tells "WDB2" from "WDBC". These are the two formats handled here: an image
    // with another magic would go to the WDBC reader.
    const auto magic = image.size() >= 4 && image[3] == std::byte{'2'} ? wdb2_magic : wdbc_magic;
    auto r = magic == wdbc_magic ? read_wdbc(t.cellwise.file_schema(), image, fwd, t.cellwise.file_state)
                                 : read_wdb2(t.cellwise.file_schema(), image, fwd, t.cellwise.file_state);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    EXPECT_TRUE(detail::same_cells(t.bulk.rows, t.cellwise.rows));
    EXPECT_EQ(t.bulk.file_state, t.cellwise.file_state);
    return t;
}

// As on reading, a magic other than WDB2 leads to the WDBC writer, so the helper suits tables of
// these two formats only.
Bytes write_cellwise(DynTable& t, std::uint32_t magic) {
    ForwardingRows fwd(t.rows);
    auto out = magic == wdb2_magic ? write_wdb2(t.file_schema(), fwd, t.file_state)
                                   : write_wdbc(t.file_schema(), fwd, t.file_state);
    EXPECT_TRUE(out);
    return *out;
}

// Writes through both paths, which must agree, and returns the bytes.
Bytes write_both(DynTable& t) {
    auto bulk = t.write();
    EXPECT_TRUE(bulk) << (bulk ? "" : bulk.error().message);
    // The second writer gets the magic the first one put into its output, so both produce the same
    // format without the caller naming it.
    std::uint32_t magic;
    std::memcpy(&magic, bulk->data(), 4);
    const Bytes cellwise = write_cellwise(t, magic);
    EXPECT_EQ(*bulk, cellwise) << hex_diff(*bulk, cellwise);
    return *bulk;
}

// The caller must keep offset + 4 within the buffer. Copying avoids an unaligned load: with a
// stride of 105, record 1 of a WDBC file starts at 20 + 105 = 125 and its name at 129. The bytes
// are taken in the machine's order, so the expected values hold on a little-endian one.
std::uint32_t u32_at(const Bytes& b, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

}  // namespace

TEST(RecordCodec, DecodesEveryKindOfCell) {
    MixedRow r = row(-5, 4);  // "ha", the tail of "Alpha"
    r.title[0] = 1;
    r.title[3] = 7;
    r.title[5] = 6;  // the NUL between the strings
    r.title_flags = 0xFF01FE;
    r.flags = {1, 0x80, 0xFF};
    r.level = -2;
    // The bit pattern of -2 in 64 bits, which get_int returns as a signed value further down.
    r.big = 0xFFFF'FFFF'FFFF'FFFEull;
    r.speed = 2.5f;
    r.pos = {1.0f, -1.0f, 0.25f};
    auto t = read_both(mixed_schema, mixed_wdbc({r}));
    DynTable& table = t.bulk;
    ASSERT_EQ(table.row_count(), 1u);
    EXPECT_EQ(*table.get_int(0, Id), -5);
    EXPECT_EQ(*table.get_string(0, Name), "ha");
    EXPECT_EQ(*table.get_string(0, Title, 0), "Alpha");
    EXPECT_EQ(*table.get_string(0, Title, 3), "Bravo");
    EXPECT_EQ(*table.get_string(0, Title, 5), "");
    EXPECT_EQ(*table.locstring_flags(0, Title), 0xFF01FEu);
    EXPECT_EQ(*table.get_int(0, Flags, 1), 0x80);
    EXPECT_EQ(*table.get_int(0, Level), -2);
    EXPECT_EQ(*table.get_int(0, Big), -2);  // 64 bits are never extended, they already fill the value
    EXPECT_EQ(*table.get_float(0, Speed), 2.5f);
    EXPECT_EQ(*table.get_float(0, Pos, 1), -1.0f);
    // One offset for the name plus sixteen for the title slots. They lie in column order, so index
    // 0 is the name and title[3] is at 1 + 3 = 4.
    EXPECT_EQ(table.file_state.string_offsets.size(), 17u);
    EXPECT_EQ(table.file_state.string_offsets[0], 4u);
    EXPECT_EQ(table.file_state.string_offsets[4], 7u);
    EXPECT_EQ(table.file_state.file_magic, wdbc_magic);
    EXPECT_EQ(table.file_state.file_field_count, 28u);
    EXPECT_EQ(table.file_state.file_record_size, mixed_stride);
    // The block holds two entries, "Alpha" and "Bravo". The "ha" a cell points at is a tail of the
    // first and does not count as one of its own.
    EXPECT_EQ(table.strings().entries().size(), 2u);
}

TEST(RecordCodec, SignExtensionFollowsTheColumn) {
    struct Case {
        Column column;
        std::int64_t value;
    };
    const Case cases[] = {
        {int_col("v", 16, true), -2},          {int_col("v", 16, false), 65534},
        {int_col("v", 8, true), -2},           {int_col("v", 8, false), 0xFE},
        {int_col("v", 32, true), -2},          {int_col("v", 32, false), 0xFFFFFFFE},
        {int_col("v", 64, true), -2},          {int_col("v", 64, false), -2},
        // A width the catalog never produces takes the per-cell path and 32-bit storage.
        {int_col("v", 24, true), -2},          {int_col("v", 24, false), 0xFFFFFE},
    };
    for (const auto& c : cases) {
        const std::array cols{c.column};
        const std::uint32_t w = c.column.bits / 8;
        // The record is FE followed by FF bytes, which is -2 in little-endian order at every
        // width. An unsigned column gives the same bits without extension: 65534 for 16 bits,
        // 0xFFFFFE for 24. At 64 bits both read as -2, since get_int returns a signed 64-bit
        // value.
        Bytes record(w, std::byte{0xFF});
        record[0] = std::byte{0xFE};
        const Bytes image = wdbc_image(1, 1, w, record, std::string_view("\0", 1));
        auto t = read_both(TableSchema{"S", "S", cols}, image);
        EXPECT_EQ(*t.bulk.get_int(0, 0), c.value) << int(c.column.bits) << c.column.is_signed;
        // Writing cuts the extended value back to the column's width, so the original bytes return
        // for signed and unsigned columns alike.
        EXPECT_EQ(write_both(t.bulk), image) << int(c.column.bits);
    }
}

TEST(RecordCodec, UneditedTableRewritesByteForByte) {
    MixedRow a = row(1, 4);  // a tail offset
    a.title[0] = 1;
    a.title[1] = 12;  // the terminating NUL of "Bravo"
    a.title[2] = 7;
    a.title_flags = 0xABCDEF;
    MixedRow b = row(2, 1);
    b.title[15] = 9;  // "avo"
    b.level = -300;
    const Bytes image = mixed_wdbc({a, b});
    auto t = read_both(mixed_schema, image);
    // The texts alone could not bring these bytes back: title[1] is empty at offset 12, title[3]
    // is empty at offset 0, and "ha" sits inside another string. The offsets remembered from the
    // read make the difference.
    const Bytes out = write_both(t.bulk);
    EXPECT_EQ(out, image) << hex_diff(out, image);
    EXPECT_EQ(write_both(t.bulk), out);  // writing changes nothing
}

TEST(RecordCodec, StringInterningOnEdit) {
    // The block ends at 13, so new texts start there. Row 0 names "Alpha" at 1 and row 1 names
    // "Bravo" at 7.
    const Bytes image = mixed_wdbc({row(1, 1), row(2, 7)});
    auto t = read_both(mixed_schema, image);
    DynTable& table = t.bulk;
    ASSERT_TRUE(table.set_string(0, Name, "Bravo"));   // reuses the existing entry
    ASSERT_TRUE(table.set_string(1, Name, ""));        // an empty text gets one fresh NUL
    ASSERT_TRUE(table.set_string(0, Title, "", 2));    // already empty and on offset 0: keeps it
    const auto r = table.append_row();
    ASSERT_TRUE(table.set_string(r, Name, "Charlie"));
    ASSERT_TRUE(table.set_string(r, Title, "Charlie", 4));  // shares the new entry
    ASSERT_TRUE(table.set_string(r, Title, "", 0));         // shares the fresh empty entry
    const Bytes out = write_both(table);
    // A WDBC header is 20 bytes long. Within a record the name is at byte 4 and title slot n at 8
    // + 4 * n, which gives the sums below; title[4] of row 2, for instance, is at 8 + 16.
    const std::size_t records = 20;
    EXPECT_EQ(u32_at(out, records + 0 * mixed_stride + 4), 7u);
    // The emptied name goes to the NUL appended at 13, while the untouched empty slot checked next
    // stays at 0. "Charlie" then starts at 14.
    EXPECT_EQ(u32_at(out, records + 1 * mixed_stride + 4), 13u);
    EXPECT_EQ(u32_at(out, records + 0 * mixed_stride + 8 + 8), 0u);
    EXPECT_EQ(u32_at(out, records + 2 * mixed_stride + 4), 14u);
    EXPECT_EQ(u32_at(out, records + 2 * mixed_stride + 8 + 16), 14u);
    EXPECT_EQ(u32_at(out, records + 2 * mixed_stride + 8), 13u);
    // The old block stays whole, so "Alpha" keeps its bytes although no cell names it any more.
    // Dropping it would move the offsets of the strings behind it.
    EXPECT_EQ(u32_at(out, 16), 22u);  // 13 + "\0" + "Charlie\0"
    const std::string_view tail(reinterpret_cast<const char*>(out.data()) + out.size() - 9, 9);
    EXPECT_EQ(tail, std::string_view("\0Charlie\0", 9));

    DynTable back = mixed_table();
    ASSERT_TRUE(back.read(out));
    EXPECT_EQ(*back.get_string(0, Name), "Bravo");
    EXPECT_EQ(*back.get_string(1, Name), "");
    EXPECT_EQ(*back.get_string(2, Title, 4), "Charlie");
}

TEST(RecordCodec, FreshTableStartsItsBlockWithTheEmptyString) {
    DynTable t = mixed_table();
    t.append_row();
    t.append_row();
    ASSERT_TRUE(t.set_string(0, Name, "same"));
    ASSERT_TRUE(t.set_string(1, Name, "same"));
    const Bytes out = write_both(t);
    // The six bytes are the leading NUL plus "same" with its terminator. Both rows share that one
    // entry at offset 1.
    EXPECT_EQ(out.size(), 20 + 2 * mixed_stride + 6);
    EXPECT_EQ(u32_at(out, 8), 28u);  // 1 + 1 + (16 + 1) + 3 + 1 + 1 + 1 + 3
    EXPECT_EQ(u32_at(out, 12), mixed_stride);
    EXPECT_EQ(u32_at(out, 20 + 4), 1u);
    EXPECT_EQ(u32_at(out, 20 + mixed_stride + 4), 1u);
    EXPECT_EQ(u32_at(out, 20 + 8), 0u);  // empty slots map to offset 0
}

TEST(RecordCodec, TextsAppendedAfterAnUnterminatedLastStringStaySeparate) {
    // The last string ends with the block and has no NUL. A text put straight behind it would turn
    // "Alpha" into "AlphaZulu".
    const Bytes image = mixed_wdbc({row(1, 1)}, std::string_view("\0Alpha", 6));
    DynTable t = mixed_table();
    ASSERT_TRUE(t.read(image));
    EXPECT_EQ(*t.get_string(0, Name), "Alpha");
    EXPECT_EQ(*t.write(), image);  // unedited: unchanged
    // The edit makes the block grow, and that is when the missing terminator has to be added. The
    // unedited write above must leave it out to match the file.
    ASSERT_TRUE(t.set_string(0, Title, "Zulu", 0));
    const Bytes out = write_both(t);
    DynTable back = mixed_table();
    ASSERT_TRUE(back.read(out));
    EXPECT_EQ(*back.get_string(0, Name), "Alpha");
    EXPECT_EQ(*back.get_string(0, Title, 0), "Zulu");
}

TEST(RecordCodec, BytesThatAreNotUtf8SurviveUnchanged) {
    // Offset 1 reads the five bytes up to the last NUL, and offset 3 starts in the middle of the
    // same string. Both are compared byte for byte, so a decoder that replaced or dropped invalid
    // sequences would fail here.
    const std::string_view odd("\0\xFF\xFE\xC3(\x80\0", 7);
    const Bytes image = mixed_wdbc({row(1, 1), row(2, 3)}, odd);
    auto t = read_both(mixed_schema, image);
    EXPECT_EQ(*t.bulk.get_string(0, Name), std::string_view("\xFF\xFE\xC3(\x80", 5));
    EXPECT_EQ(*t.bulk.get_string(1, Name), std::string_view("\xC3(\x80", 3));
    EXPECT_EQ(write_both(t.bulk), image);
    ASSERT_TRUE(t.bulk.set_string(0, Name, "\xED\xA0\x80"));  // an encoded surrogate
    DynTable back = mixed_table();
    ASSERT_TRUE(back.read(write_both(t.bulk)));
    EXPECT_EQ(*back.get_string(0, Name), "\xED\xA0\x80");
}

// String blocks of every shape a hostile file can give: no terminator at all,
// NULs everywhere, NULs only on 64-byte boundaries, a last string that runs
// to the block's end, sizes either side of a word; a cell for every offset
// in the block and past it. Both formats, both decoding paths, and the text
// the offset names by the lookup rule itself.
TEST(RecordCodec, EveryOffsetOfAnyBlockReadsUpToItsNul) {
    // With a single string column a record is just its four-byte offset, so the offset list can be
    // copied into the image as the record area.
    static constexpr std::array one_string{string_col("text")};
    const TableSchema schema{"Texts", "Texts", one_string};
    std::vector<std::string> blocks;
    // The sizes lie on and around multiples of 8, 64 and 128, where a scan in larger steps passes
    // from whole blocks to a remainder.
    for (const std::size_t size : {1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200}) {
        blocks.emplace_back(size, 'x');
        blocks.emplace_back(size, '\0');
        std::string boundaries(size, 'y');
        for (std::size_t i = 0; i < size; i += 64) boundaries[i] = '\0';
        blocks.push_back(boundaries);
        // NULs on both sides of every sixteen-byte lane a vector scan compares at once.
        std::string lanes(size, 'w');
        for (std::size_t i = 0; i < size; ++i)
            if (i % 16 == 0 || i % 16 == 15) lanes[i] = '\0';
        blocks.push_back(lanes);
        std::string mixed(size, 'z');
        // The seed depends on the size alone, so a failing block comes out the same on the next
        // run. The unsigned arithmetic wraps by definition.
        std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761u;
        for (auto& c : mixed) {
            seed = seed * 1103515245u + 12345u;
            // The choice is made from the upper bits because the low bits of such a generator
            // repeat after a short period.
            if ((seed >> 16) % 5 == 0) c = '\0';
            else if ((seed >> 16) % 7 == 0) c = '\x01';  // a byte the word-at-a-time test must not take for a NUL
            else if ((seed >> 16) % 11 == 0) c = '\x80';
        }
        blocks.push_back(mixed);
    }
    for (const std::string& b : blocks) {
        std::vector<std::uint32_t> offsets;
        // Three offsets lie past the last byte: for a block of 8 bytes the list runs from 0 to 10.
        for (std::uint32_t o = 0; o < b.size() + 3; ++o) offsets.push_back(o);
        // The largest offset catches a bounds check whose sum would wrap in 32 bits.
        offsets.push_back(0xFFFFFFFFu);
        Bytes records(offsets.size() * 4);
        std::memcpy(records.data(), offsets.data(), records.size());
        const auto count = static_cast<std::uint32_t>(offsets.size());
        Wdb2Header h;
        h.record_count = count;
        h.field_count = 1;
        h.record_size = 4;
        const Bytes wdbc = wdbc_image(count, 1, 4, records, b);
        const Bytes wdb2 = wdb2_image(h, {}, records, b, {});
        for (const Bytes* image : {&wdbc, &wdb2}) {
            auto t = read_both(schema, *image, image == &wdbc ? versions::wotlk : versions::cata);
            for (std::uint32_t r = 0; r < count; ++r) {
                // An offset at or past the block's end is expected to read as empty text, not to
                // fail the read.
                const std::string_view rest = offsets[r] < b.size() ? std::string_view(b).substr(offsets[r]) : "";
                // Without a NUL, find returns npos and substr keeps the whole rest, which is the
                // expected text for a string that runs to the end.
                const std::string_view want = rest.substr(0, rest.find('\0'));
                ASSERT_EQ(*t.bulk.get_string(r, 0), want) << "block of " << b.size() << ", offset " << offsets[r];
            }
            // Offsets outside the block also come back unchanged, as none of these cells was
            // edited.
            EXPECT_EQ(write_both(t.bulk), *image);
        }
    }
}

TEST(Wdbc, HeaderChecks) {
    DynTable t = mixed_table();
    expect_error(t.read(Bytes(3)), ErrorCode::TableTruncated, "Mixed: 3 bytes is too small for a client database");
    Bytes short_header = mixed_wdbc({});
    // One byte less than the 20-byte header, with a magic that is still intact.
    short_header.resize(19);
    expect_error(t.read(short_header), ErrorCode::TableTruncated, "Mixed: 19 bytes is too small for a WDBC header");
    expect_error(t.read(wdbc_image(1, 28, mixed_stride - 1, Bytes(mixed_stride - 1), "")), ErrorCode::SchemaMismatch,
                 "Mixed: file record_size 104 disagrees with the generated schema stride 105");
    // The full image is 20 + 2 * 105 + 13 = 243 bytes, so one missing byte is enough to refuse it.
    Bytes cut = mixed_wdbc({row(1, 1), row(2, 1)});
    cut.pop_back();
    expect_error(t.read(cut), ErrorCode::TableTruncated,
                 "Mixed: 242 bytes on disk, but the header describes 243 (2 records of 105 bytes + 13 string bytes)");
    // Counts as large as the fields allow are refused before anything is allocated.
    expect_error(t.read(wdbc_image(0xFFFFFFFF, 28, mixed_stride, {}, "")), ErrorCode::TableTruncated,
                 "Mixed: 20 bytes on disk, but the header describes 450971565995 (4294967295 records of 105 bytes + "
                 "0 string bytes)");
    Bytes huge_block = mixed_wdbc({});
    // Bytes 16 to 19 of the header hold the size of the string block.
    huge_block[16] = huge_block[17] = huge_block[18] = huge_block[19] = std::byte{0xFF};
    EXPECT_EQ(t.read(huge_block).error().code, ErrorCode::TableTruncated);
    EXPECT_EQ(t.file_state.file_magic, 0u);  // failures changed nothing

    // A key kept outside the record leaves no inline bytes, so the stride is 0. A million such
    // records take no space in the file, and the size check could not limit them; the count has to
    // be refused for itself. Zero records remain valid.
    static constexpr std::array nothing_inline{[] {
        Column c = id_col();
        c.noninline = true;
        return c;
    }()};
    DynTable empty_stride(TableSchema{"N", "N", nothing_inline}, versions::wotlk);
    expect_error(empty_stride.read(wdbc_image(1000000, 0, 0, {}, "")), ErrorCode::SchemaMismatch,
                 "N: the header describes 1000000 records, but the generated schema has no inline bytes");
    EXPECT_TRUE(empty_stride.read(wdbc_image(0, 0, 0, {}, "")));
}

TEST(Wdbc, StringCellsCannotExpandFarBeyondTheFile) {
    // 200,000 four-byte records all naming one 100 KB string would copy 20 GB of text.
    static constexpr std::array one_string{string_col("text")};
    const std::string text(100000, 'x');
    const std::string strings = std::string(text) + '\0';
    DynTable t(TableSchema{"Heavy", "Heavy", one_string}, versions::wotlk);
    // The zeroed records all hold offset 0, where the long text starts, since this block has no
    // leading NUL. The image has 20 + 800000 + 100001 = 900021 bytes, the size named in the
    // message.
    const Bytes image = wdbc_image(200000, 1, 4, Bytes(200000 * 4), strings);
    auto r = t.read(image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::TableTruncated);
    EXPECT_EQ(r.error().message,
              "Heavy: the string cells reference more than 67108864 bytes of text, too much for a 900021-byte file");
    EXPECT_EQ(t.row_count(), 0u);
    // Sharing within the bound reads.
    const Bytes modest = wdbc_image(500, 1, 4, Bytes(500 * 4), strings);
    ASSERT_TRUE(t.read(modest));
    EXPECT_EQ(t.get_string(499, 0)->size(), 100000u);
}

TEST(Wdbc, ReadReplacesRowsAndState) {
    DynTable t = mixed_table();
    ASSERT_TRUE(t.read(mixed_wdbc({row(1, 1), row(2, 7)})));
    ASSERT_EQ(t.row_count(), 2u);
    // A failed read keeps everything.
    EXPECT_FALSE(t.read(Bytes(25)));
    EXPECT_EQ(t.row_count(), 2u);
    EXPECT_EQ(t.strings().size(), 13u);
    // A 20-byte image of no records and no strings empties the table.
    ASSERT_TRUE(t.read(wdbc_image(0, 28, mixed_stride, {}, "")));
    EXPECT_EQ(t.row_count(), 0u);
    EXPECT_EQ(t.strings().size(), 0u);
    EXPECT_TRUE(t.file_state.string_offsets.empty());
    // An empty block comes back as one zero byte.
    const Bytes out = *t.write();
    // The 20-byte header plus the one string byte, so an empty table read from 20 bytes is not
    // written back at its old size.
    EXPECT_EQ(out.size(), 21u);
    EXPECT_EQ(u32_at(out, 16), 1u);
}

TEST(Wdbc, FieldCountIsKeptAndTrailingBytesReplayed) {
    // The schema has 28 fields and the header says 99. The read accepts that, because the stride
    // is what has to match, and the write repeats the 99.
    const Bytes image = mixed_wdbc({row(1, 1)}, block, 99);
    Bytes with_tail = image;
    for (char c : std::string_view("tail")) with_tail.push_back(std::byte(c));
    DynTable t = mixed_table();
    ASSERT_TRUE(t.read(with_tail));
    EXPECT_EQ(t.file_state.file_field_count, 99u);
    EXPECT_EQ(t.file_state.trailing_bytes.size(), 4u);
    EXPECT_EQ(*t.get_string(0, Name), "Alpha");
    const Bytes out = write_both(t);
    EXPECT_EQ(out, with_tail) << hex_diff(out, with_tail);
    // The trailing bytes follow the block also when it grows (here by "new"
    // and the fresh empty string of the new row's empty title slots).
    t.append_row();
    ASSERT_TRUE(t.set_string(1, Name, "new"));
    const Bytes grown = *t.write();
    // The name column comes before the titles, so "new" goes in first at 13 and the empty string
    // follows at 17. Four bytes, one byte and the four of "tail" make the nine compared here.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(grown.data()) + grown.size() - 9, 9),
              std::string_view("new\0\0tail", 9));
}

TEST(Wdbc, RealSampleRoundTripsByteForByte) {
    // Without the samples the test is skipped, not failed. Once the root is set, a missing file is
    // an error.
    if (!vostrel::testing::samples_root()) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes image = vostrel::testing::load_sample("3.3.5/Sample.dbc");
    ASSERT_FALSE(image.empty()) << "Sample.dbc missing";
    auto t = read_both(sample_schema, image);
    DynTable& table = t.bulk;
    ASSERT_EQ(table.row_count(), 3u);
    EXPECT_EQ(*table.get_int(0, 0), 1);
    EXPECT_EQ(*table.get_string(0, 1), "John");
    EXPECT_EQ(*table.get_string(0, 2), "Jon");
    EXPECT_EQ(*table.get_int(2, 4), -10);
    EXPECT_TRUE(table.validate().ok());
    const Bytes out = write_both(table);
    EXPECT_EQ(out, image) << hex_diff(out, image);
}

namespace {

// Six bytes per id: first a run of 32-bit values, then a run of 16-bit ones, so ids 1 to 10 take
// 60 bytes. The codec carries the block as raw bytes, and the values need not match the records.
// max_id must stay below 0xFFFFFFFF, or the loop condition would hold forever.
const Bytes id_index_of(std::uint32_t min_id, std::uint32_t max_id) {
    ByteBuilder b;
    for (std::uint32_t id = min_id; id <= max_id; ++id) b.u32(id - min_id);
    for (std::uint32_t id = min_id; id <= max_id; ++id) b.u16(static_cast<std::uint16_t>(id));
    return b.bytes;
}

Bytes mixed_wdb2(const std::vector<MixedRow>& rows, std::uint32_t min_id, std::uint32_t max_id, const Bytes& copy,
                 std::uint32_t locale = 0) {
    Bytes records;
    for (const auto& r : rows) records = concat({records, mixed_record(r)});
    Wdb2Header h;
    h.record_count = static_cast<std::uint32_t>(rows.size());
    h.field_count = 28;
    h.record_size = mixed_stride;
    // Non-zero values in these header fields make it visible when a rewrite loses or resets one.
    h.table_hash = 0xDEADBEEF;
    h.build = 15595;
    h.timestamp = 0x5000;
    h.min_id = min_id;
    h.max_id = max_id;
    h.locale = locale;
    // A max_id of 0 stands for a file without an index, whatever min_id says.
    return wdb2_image(h, max_id ? id_index_of(min_id, max_id) : Bytes{}, records, block, copy);
}

}  // namespace

TEST(Wdb2, HeaderChecks) {
    DynTable t = mixed_table(versions::cata);
    Bytes short_header = mixed_wdb2({}, 0, 0, {});
    short_header.resize(47);
    expect_error(t.read(short_header), ErrorCode::TableTruncated, "Mixed: 47 bytes is too small for a WDB2 header");
    Bytes bad_range = mixed_wdb2({}, 0, 0, {});
    // Byte 32 is the low byte of min_id and byte 36 that of max_id, both zero before. This makes
    // the range 5 to 4.
    bad_range[32] = std::byte{5};
    bad_range[36] = std::byte{4};
    expect_error(t.read(bad_range), ErrorCode::TableTruncated, "Mixed: WDB2 max_id 4 below min_id 5");
    Bytes stride = mixed_wdb2({}, 0, 0, {});
    // The stride of 105 fits into the low byte at offset 12, so changing this one byte makes it 7.
    stride[12] = std::byte{7};
    expect_error(t.read(stride), ErrorCode::SchemaMismatch,
                 "Mixed: file record_size 7 disagrees with the generated schema stride 105");
    // Header 48, index 10 * 6 = 60, record 105, strings 13 and copy table 8 add up to 234 bytes,
    // one more than is left after the cut.
    Bytes cut = mixed_wdb2({row(1, 1)}, 1, 10, ByteBuilder{}.u32(5).u32(1).bytes);
    cut.pop_back();
    expect_error(t.read(cut), ErrorCode::TableTruncated,
                 "Mixed: 233 bytes on disk, but the header describes 234 (1 records of 105 bytes + 60 index + 13 "
                 "string + 8 copy-table bytes)");
    // The widest id range and copy table the fields allow are refused by size.
    Bytes wide = mixed_wdb2({}, 0, 0, {});
    // This sets max_id to 0xFFFFFFFF while min_id is 0. At six bytes per id the index alone would
    // take 25,769,803,776 bytes, so the sum has to be made in more than 32 bits. The next loop
    // does the same to the copy table's size.
    for (int i = 36; i < 40; ++i) wide[i] = std::byte{0xFF};
    for (int i = 44; i < 48; ++i) wide[i] = std::byte{0xFF};
    EXPECT_EQ(t.read(wide).error().code, ErrorCode::TableTruncated);
    EXPECT_EQ(t.file_state.file_magic, 0u);

    // min_id without max_id means no index; a 48-byte image is an empty table.
    Bytes no_index = mixed_wdb2({}, 0, 0, {});
    no_index[32] = std::byte{7};
    // With max_id at 0 the check for a reversed range must not apply, even though min_id is 7. The
    // 48 + 13 bytes are the header and the string block, with no index between them.
    EXPECT_TRUE(t.read(Bytes(no_index.begin(), no_index.begin() + 48 + 13)));
}

TEST(Wdb2, IndexedFileRoundTripsAndKeepsItsHeader) {
    const Bytes copy = ByteBuilder{}.u32(11).u32(1).bytes;
    // The ids 1 and 10 are the ends of the index range. The last argument is the locale, which the
    // edited file must still carry at byte 40.
    const Bytes image = mixed_wdb2({row(1, 1), row(10, 7)}, 1, 10, copy, 8);
    auto t = read_both(mixed_schema, image, versions::cata);
    DynTable& table = t.bulk;
    ASSERT_EQ(table.row_count(), 2u);  // the copy table adds no row
    EXPECT_EQ(*table.get_int(1, Id), 10);
    EXPECT_EQ(*table.get_string(1, Name), "Bravo");  // records start at 48 + 60
    EXPECT_EQ(table.file_state.raw_id_index.size(), 60u);
    EXPECT_EQ(table.file_state.raw_copy_table, copy);
    EXPECT_EQ(table.file_state.raw_header.size(), 48u);
    const Bytes out = write_both(table);
    EXPECT_EQ(out, image) << hex_diff(out, image);

    // Edits that keep every key write back with the blocks unchanged.
    ASSERT_TRUE(table.set_string(0, Name, "Delta"));
    ASSERT_TRUE(table.set_float(1, Speed, 3.0f));
    const Bytes edited = write_both(table);
    // "Delta" and its terminator add six bytes to the old 13. Copy table size, table hash and
    // locale, checked next, stay as they were read.
    EXPECT_EQ(u32_at(edited, 16), 19u);
    EXPECT_EQ(u32_at(edited, 44), 8u);
    EXPECT_EQ(u32_at(edited, 20), 0xDEADBEEFu);
    EXPECT_EQ(u32_at(edited, 40), 8u);
}

TEST(Wdb2, StaleIndexAndCopyTableAreRefused) {
    const Bytes copy = ByteBuilder{}.u32(11).u32(1).bytes;
    DynTable indexed = mixed_table(versions::cata);
    ASSERT_TRUE(indexed.read(mixed_wdb2({row(1, 1), row(10, 7)}, 1, 10, copy)));
    const auto r = indexed.append_row();
    expect_error(indexed.write(), ErrorCode::InvalidEntityState,
                 "Mixed: the WDB2 id-index block cannot be rebuilt yet; adding or removing records of an indexed table "
                 "is unsupported (had 2, have 3)");
    // With the added row gone, the count and ids match those of the read again, and the write
    // succeeds. The check compares the present rows with the ones read, so an edit that was undone
    // does no harm.
    ASSERT_TRUE(indexed.erase_row(r));
    EXPECT_TRUE(indexed.write());
    // Id 9 lies inside the indexed range of 1 to 10 and is still refused, because the stored
    // blocks were made for id 10.
    ASSERT_TRUE(indexed.set_int(1, Id, 9));
    expect_error(indexed.write(), ErrorCode::InvalidEntityState,
                 "Mixed: the WDB2 id-index block and copy table cannot be rebuilt yet; changing record ids is "
                 "unsupported (records[1] was read with id 10, now has 9)");
    ASSERT_TRUE(indexed.set_int(1, Id, 10));
    EXPECT_TRUE(indexed.write());

    // A copy table names rows by key as well.
    DynTable copied = mixed_table(versions::cata);
    // Both id bounds are 0, so there is no index and the copy table alone causes the refusal.
    ASSERT_TRUE(copied.read(mixed_wdb2({row(1, 1)}, 0, 0, copy)));
    copied.append_row();
    expect_error(copied.write(), ErrorCode::InvalidEntityState,
                 "Mixed: the WDB2 copy table cannot be rebuilt yet; adding or removing records of a table with a copy "
                 "table is unsupported (had 1, have 2)");

    // Without either block the table grows and shrinks freely.
    DynTable plain = mixed_table(versions::cata);
    ASSERT_TRUE(plain.read(mixed_wdb2({row(1, 1)}, 0, 0, {})));
    ASSERT_TRUE(plain.set_int(plain.append_row(), Id, 2));
    // Changing a key is allowed here too, since no stored block refers to it. The table hash from
    // the old header is still kept.
    ASSERT_TRUE(plain.set_int(0, Id, 3));
    const Bytes out = write_both(plain);
    EXPECT_EQ(u32_at(out, 4), 2u);
    EXPECT_EQ(u32_at(out, 20), 0xDEADBEEFu);
}

TEST(Wdb2, NewTableWritesItsBuildAndZeros) {
    DynTable t = mixed_table(versions::mop);
    ASSERT_TRUE(t.set_int(t.append_row(), Id, 4));
    const Bytes out = write_both(t);
    EXPECT_EQ(u32_at(out, 0), wdb2_magic);
    EXPECT_EQ(u32_at(out, 4), 1u);
    EXPECT_EQ(u32_at(out, 8), 28u);
    EXPECT_EQ(u32_at(out, 12), mixed_stride);
    EXPECT_EQ(u32_at(out, 16), 1u);
    // The build is taken from the version the table was made with.
    EXPECT_EQ(u32_at(out, 24), 18414u);
    // These are the remaining header fields, from table hash to copy table size. The id range
    // stays 0 although the record has id 4, so the file says it has no index and a reader expects
    // the records right after the header.
    for (std::size_t off : {20u, 28u, 32u, 36u, 40u, 44u}) EXPECT_EQ(u32_at(out, off), 0u) << off;
    EXPECT_EQ(out.size(), 48 + mixed_stride + 1);
    DynTable back = mixed_table(versions::mop);
    ASSERT_TRUE(back.read(out));
    EXPECT_EQ(*back.get_int(0, Id), 4);
}

TEST(RecordCodec, StringAtEveryOffsetOfBlocksWithAndWithoutATerminator) {
    // Lengths around the eight-byte steps of the length scan, each string at
    // the block's end with and without its NUL, read from every offset.
    for (std::size_t length = 0; length <= 17; ++length)
        for (const bool terminated : {false, true}) {
            // The prefix of a NUL, "ab" and a NUL takes four bytes, so the string under test
            // starts at offset 4.
            std::string strings = std::string(1, '\0') + "ab" + std::string(1, '\0') + std::string(length, 'x');
            // Different letters in every position make a read that starts one byte off or stops
            // early differ from the expected text; a run of equal letters would hide a shifted
            // start.
            for (std::size_t i = 0; i < length; ++i) strings[4 + i] = static_cast<char>('a' + i);
            if (terminated) strings.push_back('\0');
            std::vector<MixedRow> rows;
            // The row number equals the offset it holds, so the loop below can use one variable
            // for both. The last two rows point at the block's end and one byte past it.
            for (std::uint32_t off = 0; off <= strings.size() + 1; ++off) rows.push_back(row(static_cast<std::int32_t>(off), off));
            auto t = read_both(mixed_schema, mixed_wdbc(rows, strings));
            for (std::uint32_t off = 0; off <= strings.size() + 1; ++off) {
                const std::string_view rest = off < strings.size() ? std::string_view(strings).substr(off) : "";
                EXPECT_EQ(*t.bulk.get_string(off, Name), rest.substr(0, rest.find('\0')))
                    << length << " " << terminated << " " << off;
            }
            // The rewrite must neither add the missing terminator nor correct the offsets outside
            // the block, since nothing was edited.
            EXPECT_EQ(write_both(t.bulk), mixed_wdbc(rows, strings)) << length << " " << terminated;
        }
}
