/*
 * Tests two steps of WDC reading: parse_wdc_layout, which finds the blocks of a file, and
 * read_wdc_field, which decodes one element of a record. The layout tests build an image from a
 * FilePlan with build_wdc, which also lists where each named block lies, and compare the parsed
 * spans with that list; errors come from cutting the image or overwriting header fields in place.
 * Those spans point into the image, so it has to outlive the layout. The field tests parse
 * nothing: FieldFixture holds a WdcLayout filled by hand.
 */
#include <gtest/gtest.h>

#include <map>

#include "db/wdc_layout.hpp"
#include "tests/support/wdc_builder.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace wdc_test;

namespace {

// The span must point into this very image: the result is a pointer difference, which means
// nothing for a span over other memory.
std::size_t offset_in(const Bytes& image, ByteSpan s) {
    return static_cast<std::size_t>(s.data() - image.data());
}

// Compares the whole message, so rewording a parser error breaks these tests. The ASSERT leaves
// only this helper when parsing succeeds; the calling test runs on. A native_error of 0 is
// expected because a refused layout involves no failed system call.
void expect_error(const Result<WdcLayout>& r, ErrorCode code, std::string_view message) {
    ASSERT_FALSE(r) << "expected: " << message;
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(r.error().native_error, 0u);
}

// Every block of a sectioned file filled, two sections; `sparse` switches the
// records to offset-map form. With `encrypted`, the second section carries a
// key hash (and in WDC4/5 an encrypted_status block).
FilePlan full_plan(std::uint32_t magic, bool sparse, std::uint16_t extra_flags = 0) {
    FilePlan plan;
    plan.magic = magic;
    plan.header.record_size = 4;
    plan.header.flags = static_cast<std::uint16_t>((sparse ? wdc_flag_sparse : 0) | wdc_flag_id_list | extra_flags);
    plan.header.layout_hash = 0xABCD1234;
    // The 8 bytes of pallet belong to field 1 and the 8 bytes of common data to field 2, so the
    // per-field sizes add up to the blocks set below.
    plan.storage = {storage_info(0, 16, StorageType::Bitpacked),
                    storage_info(16, 2, StorageType::BitpackedIndexed, 8),
                    storage_info(18, 0, StorageType::CommonData, 8, {7, 0, 0})};
    plan.pallet = bytes_of({1, 0, 0, 0, 2, 0, 0, 0});
    plan.common = bytes_of({5, 0, 0, 0, 9, 0, 0, 0});
    // Section 0 gets ids 10 and 11, section 1 gets 12 and 13, so a span taken from the wrong
    // section shows up as wrong ids. WDC1 has no sections, so its plan stops after the first one.
    for (int i = 0; i < 2; ++i) {
        SectionPlan s;
        s.record_count = 2;
        s.records = bytes_of({1, 0, 0, 0, 2, 0, 1, 0});
        // The explicit length of 4 keeps the leading NUL; built from the bare literal, the string
        // would end before its first character.
        if (!sparse) s.strings = text(std::string("\0ab\0", 4));
        s.ids = {10u + 2 * i, 11u + 2 * i};
        s.copies = {{100u + i, 10}};
        if (sparse) {
            s.offset_map = {{0, 4}, {4, 4}};
            s.offset_map_ids = {10u + 2 * i, 11u + 2 * i};
        }
        s.relationship = relationship_block({{7, 0}, {8, 1}});
        if (i == 1 && magic != wdc1_magic) {
            s.tact_key_hash = 0x1122334455667788;
            s.status = std::vector<std::uint32_t>{12, 13};
        }
        plan.sections.push_back(s);
        if (magic == wdc1_magic) break;
    }
    // A sparse WDC1 file has one offset-map slot for each id from min_id to max_id, so the range
    // must cover the two ids given above.
    if (magic == wdc1_magic && sparse) {
        plan.header.min_id = 10;
        plan.header.max_id = 11;
    }
    return plan;
}

}  // namespace

TEST(WdcLayout, RefusesAnythingButTheFourFlavours) {
    for (std::string_view head : {"", "WD", "WDC", "WDC2", "WDC6", "WDBC", "WDB2", "wdc3", "XDC3", "WDD3"}) {
        // Heads under four characters stay short and still have to give the magic error, not the
        // truncation one: the magic is judged before the size of the header.
        Bytes image = text(head);
        if (image.size() >= 4) image.resize(300);  // long enough for any header
        expect_error(parse_wdc_layout(image), ErrorCode::TableMagicUnknown,
                     "WDC: the file magic is not a supported WDC flavor");
    }
}

// Masking off the top byte drops the fourth character, since the magic is stored with its first
// character lowest. The loop then tries all 256 values there, which would expose a bit mask that
// lets a neighbour such as WDC2 through.
TEST(WdcLayout, MagicMasksAcceptExactlyTheFourFlavours) {
    int accepted = 0;
    for (std::uint32_t digit = 0; digit < 256; ++digit) {
        const std::uint32_t magic = fourcc("WDC0") & 0x00FFFFFF;
        if (is_wdc_magic(magic | digit << 24)) ++accepted;
    }
    EXPECT_EQ(accepted, 4);
    EXPECT_TRUE(is_wdc1_or_wdc3(wdc1_magic) && is_wdc1_or_wdc3(wdc3_magic));
    EXPECT_TRUE(is_wdc4_or_wdc5(wdc4_magic) && is_wdc4_or_wdc5(wdc5_magic));
    // One flavour from each pair is offered to the other pair's test, as a mask that is too wide
    // could still pass the two checks above.
    EXPECT_FALSE(is_wdc1_or_wdc3(wdc4_magic) || is_wdc4_or_wdc5(wdc3_magic));
}

TEST(WdcLayout, ImagesShorterThanTheirHeader) {
    struct Case {
        std::uint32_t magic;
        std::size_t size;
        const char* message;
    };
    // The sizes sit just under each header: 84 bytes for WDC1, 72 for WDC3 and WDC4, and 204 for
    // WDC5, whose header adds a 4-byte version and 128 extra bytes. The last case would be long
    // enough for WDC4 but not for WDC5.
    for (const Case& c : {Case{wdc1_magic, 83, "WDC1: file smaller than its header"},
                          Case{wdc3_magic, 71, "WDC: file smaller than its header"},
                          Case{wdc4_magic, 4, "WDC: file smaller than its header"},
                          Case{wdc5_magic, 203, "WDC: file smaller than its header"},
                          Case{wdc5_magic, 72, "WDC: file smaller than its header"}}) {
        Bytes image(c.size);
        std::memcpy(image.data(), &c.magic, 4);
        expect_error(parse_wdc_layout(image), ErrorCode::TableTruncated, c.message);
    }
    // A WDC4 header alone, with no sections, fields or blocks, is a whole file.
    Bytes image(72);
    std::memcpy(image.data(), &wdc4_magic, 4);
    auto layout = parse_wdc_layout(image);
    ASSERT_TRUE(layout) << layout.error().message;
    EXPECT_TRUE(layout->sections.empty());
    EXPECT_TRUE(layout->sectioned);
    // WDC4 stores no version number, so the layout reports 5 for it.
    EXPECT_EQ(layout->version, 5u);
}

// Parameters are the magic and whether the records are sparse. WDC1 is left to the Wdc1Layout
// tests, since its file has no section headers.
class SectionedLayout : public ::testing::TestWithParam<std::tuple<std::uint32_t, bool>> {};

TEST_P(SectionedLayout, SpansLandOnTheBuiltBlocks) {
    const auto [magic, sparse] = GetParam();
    auto plan = full_plan(magic, sparse, wdc_flag_secondary_order);
    plan.header.table_hash = 0x01020304;
    plan.header.locale = 0x10;
    // Version 9 differs from the 5 reported for flavours without the field, and the marks in the
    // first and last extra byte reveal a copy that is shifted or too short.
    plan.version = 9;
    plan.extra[0] = std::byte{0xEE};
    plan.extra[127] = std::byte{0xDD};
    const Built built = build_wdc(plan);
    const Bytes& img = built.bytes;
    auto r = parse_wdc_layout(img);
    ASSERT_TRUE(r) << r.error().message;
    const WdcLayout& l = *r;

    EXPECT_EQ(l.magic, magic);
    EXPECT_TRUE(l.sectioned);
    EXPECT_EQ(l.header.table_hash, 0x01020304u);
    EXPECT_EQ(l.header.layout_hash, 0xABCD1234u);
    EXPECT_EQ(l.header.locale, 0x10u);
    // The header counts the records of the whole file: two sections of two.
    EXPECT_EQ(l.header.record_count, 4u);
    EXPECT_EQ(l.header.section_count, 2u);
    EXPECT_EQ(l.storage, plan.storage);
    EXPECT_EQ(l.fields.size(), 3u);
    if (magic == wdc5_magic) {
        EXPECT_EQ(l.version, 9u);
        EXPECT_EQ(l.wdc5_extra, plan.extra);
        // The extension is the version and the extra bytes in file form, 4 + 128 = 132 bytes, and
        // has to equal what follows the magic in the image.
        const Bytes ext = l.wdc5_extension();
        ASSERT_EQ(ext.size(), 132u);
        EXPECT_TRUE(std::equal(ext.begin(), ext.end(), img.begin() + 4));
    } else {
        EXPECT_EQ(l.version, 5u);
        EXPECT_EQ(l.wdc5_extra, (std::array<std::byte, 128>{}));
    }

    // Checks both start and length against the builder's half-open range [begin, end). A block
    // name the builder did not record stops only this lambda, so the comparisons after it still
    // run.
    auto expect_block = [&](ByteSpan s, std::string_view name) {
        const Block* b = built.find(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(offset_in(img, s), b->begin) << name;
        EXPECT_EQ(s.size(), b->end - b->begin) << name;
    };
    expect_block(l.pallet_data, "pallet");
    expect_block(l.common_data, "common");
    ASSERT_EQ(l.sections.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const WdcSection& s = l.sections[i];
        const std::string p = "section" + std::to_string(i) + ".";
        expect_block(s.records, p + "records");
        expect_block(s.id_list, p + "id_list");
        expect_block(s.copy_table, p + "copy_table");
        expect_block(s.relationship_map, p + "relationship");
        if (sparse) {
            expect_block(s.offset_map, p + "offset_map");
            expect_block(s.offset_map_ids, p + "offset_map_ids");
            // Sparse records carry their strings inline, so there is no string table, and its
            // offset falls back to the start of the section.
            EXPECT_TRUE(s.string_table.empty());
            EXPECT_EQ(s.string_table_offset, s.header.file_offset);
            EXPECT_EQ(s.offset_map_count(), 2u);
            // The plan gives positions relative to the section's records, while the map holds
            // absolute file positions: the plan's {4, 4} becomes file_offset + 4.
            EXPECT_EQ(s.offset_map_entry(1), (WdcOffsetMapEntry{s.header.file_offset + 4, 4}));
            EXPECT_EQ(s.offset_map_id(1), 11u + 2 * i);
            // Entry 2 is one past the last; an index out of range yields an empty entry instead of
            // reading beyond the span. id_at(2) below likewise gives 0.
            EXPECT_EQ(s.offset_map_entry(2), WdcOffsetMapEntry{});
        } else {
            expect_block(s.string_table, p + "strings");
            EXPECT_EQ(s.string_table_offset, built.find(p + "strings")->begin);
        }
        EXPECT_EQ(s.id_count(), 2u);
        EXPECT_EQ(s.id_at(0), 10u + 2 * i);
        EXPECT_EQ(s.id_at(2), 0u);
        EXPECT_EQ(s.copy_count(), 1u);
    }
    EXPECT_FALSE(l.sections[0].encrypted);
    EXPECT_TRUE(l.sections[0].encrypted_ids.empty());
    EXPECT_TRUE(l.sections[1].encrypted);
    EXPECT_EQ(l.sections[1].header.tact_key_hash, 0x1122334455667788u);
    // A key hash alone marks a section as encrypted. WDC3 has no encrypted_status block, so there
    // the id list stays empty even though the plan supplies one.
    if (magic == wdc3_magic)
        EXPECT_TRUE(l.sections[1].encrypted_ids.empty());
    else
        EXPECT_EQ(l.sections[1].encrypted_ids, (std::vector<std::uint32_t>{12, 13}));
}

// Cutting the file one byte short of the end of any block fails with that
// block's message (every earlier block still fits).
TEST_P(SectionedLayout, EveryBlockCutShortNamesItself) {
    // The header, section headers, fields, storage, pallet and common data are sized by the header
    // alone; past the header itself they share one message. Sparse records report
    // offset_records_end instead of a string overrun, because that field, not record_count times
    // record_size, sets where they end.
    const auto [magic, sparse] = GetParam();
    const std::map<std::string, std::string> messages{
        {"header", "WDC: file smaller than its header"},
        {"section_headers", "WDC: header tables overrun the file"},
        {"fields", "WDC: header tables overrun the file"},
        {"storage", "WDC: header tables overrun the file"},
        {"pallet", "WDC: header tables overrun the file"},
        {"common", "WDC: header tables overrun the file"},
        {"encrypted_status", "WDC: encrypted_status id list overruns the file"},
        {"records", sparse ? "WDC: sparse offset_records_end out of range"
                           : "WDC: section records+strings overrun the file"},
        {"strings", "WDC: section records+strings overrun the file"},
        {"id_list", "WDC: id_list overruns the file"},
        {"copy_table", "WDC: copy_table overruns the file"},
        {"offset_map", "WDC: offset_map overruns the file"},
        {"offset_map_ids", "WDC: offset_map id list overruns the file"},
        {"relationship", "WDC: relationship block overruns the file"},
    };
    // Both orders are run because the flag decides in WDC4 and WDC5 which of the offset-map ids
    // and the relationship map comes first, and so which of them a cut reaches.
    for (std::uint16_t order : {std::uint16_t{0}, wdc_flag_secondary_order}) {
        const Built built = build_wdc(full_plan(magic, sparse, order));
        // The uncut image has to parse, or the failures below would prove nothing about the cut.
        ASSERT_TRUE(parse_wdc_layout(built.bytes));
        int checked = 0;
        for (const Block& b : built.blocks) {
            // Strips the "section0." prefix. For a name without a dot, find returns npos, and npos
            // + 1 wraps to 0, so the whole name is kept.
            const std::string name = b.name.substr(b.name.find('.') + 1);
            const auto it = messages.find(name);
            ASSERT_NE(it, messages.end()) << b.name;
            // Works only for a block of at least one byte: for an empty one, end - 1 would lie in
            // the block before it and bring up that block's message.
            const Bytes cut(built.bytes.begin(), built.bytes.begin() + b.end - 1);
            SCOPED_TRACE(b.name);
            expect_error(parse_wdc_layout(cut), ErrorCode::TableTruncated, it->second);
            ++checked;
        }
        // A floor on the count keeps the loop from passing on a nearly empty block list. Sparse
        // plans have more blocks: each section gains offset_map and offset_map_ids and loses only
        // its strings.
        EXPECT_GE(checked, sparse ? 15 : 13);
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, SectionedLayout,
                         ::testing::Combine(::testing::Values(wdc3_magic, wdc4_magic, wdc5_magic),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // The bytes of the magic are its four characters, so the test names
                             // read like WDC3Sparse or WDC5Dense. They have to be unique and free
                             // of punctuation for gtest.
                             const std::uint32_t m = std::get<0>(info.param);
                             return std::string(reinterpret_cast<const char*>(&m), 4) +
                                    (std::get<1>(info.param) ? "Sparse" : "Dense");
                         });

TEST(WdcLayout, OffsetMapIdsAndRelationshipSwapPlacesWithoutTheOrderFlag) {
    // The same sections: WDC3 puts the offset-map ids first, WDC4 without the
    // flag puts the relationship map first; WDC4 with the flag follows WDC3.
    struct Case {
        std::uint32_t magic;
        std::uint16_t flags;
        bool ids_first;
    };
    for (const Case& c : {Case{wdc3_magic, 0, true}, Case{wdc3_magic, wdc_flag_secondary_order, true},
                          Case{wdc4_magic, 0, false}, Case{wdc4_magic, wdc_flag_secondary_order, true},
                          Case{wdc5_magic, 0, false}}) {
        const Built built = build_wdc(full_plan(c.magic, true, c.flags));
        auto l = parse_wdc_layout(built.bytes);
        ASSERT_TRUE(l) << l.error().message;
        const WdcSection& s = l->sections[0];
        // Comparing the two pointers is meaningful because both spans lie in the same image. The
        // checks after it make sure that each span also holds its own data, not just that the
        // order is right.
        EXPECT_EQ(s.offset_map_ids.data() < s.relationship_map.data(), c.ids_first);
        EXPECT_EQ(s.offset_map_id(0), 10u);
        EXPECT_EQ(s.relationship_map.size(), 28u);
    }
}

TEST(WdcLayout, EncryptedStatusCountCutShort) {
    auto plan = full_plan(wdc4_magic, false);
    const Built built = build_wdc(plan);
    const Block* status = built.find("encrypted_status");
    ASSERT_NE(status, nullptr);
    // Keeps 0 to 3 bytes of the 4-byte count that opens the block, so the count itself cannot be
    // read. This has its own message, apart from the one for a list of ids that is cut short.
    for (std::size_t keep = 0; keep < 4; ++keep) {
        const Bytes cut(built.bytes.begin(), built.bytes.begin() + status->begin + keep);
        expect_error(parse_wdc_layout(cut), ErrorCode::TableTruncated, "WDC: encrypted_status overruns the file");
    }
}

TEST(WdcLayout, SectionOffsetsPastTheImage) {
    const Built built = build_wdc(full_plan(wdc3_magic, true));
    Bytes image = built.bytes;
    // Section headers start at the same place in the dense image used further down, since only the
    // fixed-size header precedes them. Within a section header, file_offset is at byte 8,
    // offset_records_end at 20 and id_list_size at 24.
    const std::size_t sh = built.find("section_headers")->begin;
    // file_offset of section 0 one past the end.
    Bytes past = image;
    const std::uint32_t beyond = static_cast<std::uint32_t>(image.size() + 1);
    std::memcpy(past.data() + sh + 8, &beyond, 4);
    expect_error(parse_wdc_layout(past), ErrorCode::TableTruncated, "WDC: section file_offset past end");
    // offset_records_end below file_offset.
    Bytes below = image;
    std::uint32_t file_offset;
    std::memcpy(&file_offset, image.data() + sh + 8, 4);
    // One byte below the section's start would give the records a negative length, which as an
    // unsigned difference would turn into a huge span.
    const std::uint32_t end = file_offset - 1;
    std::memcpy(below.data() + sh + 20, &end, 4);
    expect_error(parse_wdc_layout(below), ErrorCode::TableTruncated, "WDC: sparse offset_records_end out of range");
    // Sizes that wrap in 32 bits do not wrap in the check.
    Bytes wrap = build_wdc(full_plan(wdc3_magic, false)).bytes;
    // For a list starting at byte 200, a 32-bit sum would give 184, seemingly inside the file; the
    // true end is 4294967480.
    const std::uint32_t huge = 0xFFFFFFF0;
    std::memcpy(wrap.data() + sh + 24, &huge, 4);  // id_list_size
    expect_error(parse_wdc_layout(wrap), ErrorCode::TableTruncated, "WDC: id_list overruns the file");
}

TEST(WdcLayout, HeaderTableSumsDoNotWrap) {
    FilePlan plan;
    plan.magic = wdc3_magic;
    Bytes image = build_wdc(plan).bytes;
    WdcHeader h;
    // WdcHeader has the same layout as the bytes after the magic, so it can be copied out, changed
    // and copied back over them.
    std::memcpy(&h, image.data() + 4, sizeof h);
    h.section_count = 0x10000000;  // 40 x count wraps a 32-bit sum to a small value
    h.field_count = 0xC0000000;
    std::memcpy(image.data() + 4, &h, sizeof h);
    expect_error(parse_wdc_layout(image), ErrorCode::TableTruncated, "WDC: header tables overrun the file");
}

TEST(WdcLayout, ZeroByteRecordsCannotOutnumberTheImage) {
    // A record size of 0 would let a tiny file declare billions of rows.
    for (std::uint32_t magic : {wdc1_magic, wdc3_magic}) {
        FilePlan plan;
        plan.magic = magic;
        plan.header.record_size = 0;
        SectionPlan s;
        s.record_count = 3;
        plan.sections.push_back(s);
        Bytes ok = build_wdc(plan).bytes;
        // A record size of 0 is valid by itself: three such records load, and only a count out of
        // proportion to the file is refused.
        ASSERT_TRUE(parse_wdc_layout(ok));
        plan.sections[0].record_count = 0xFFFFFFFF;
        Bytes image = build_wdc(plan).bytes;
        expect_error(parse_wdc_layout(image), ErrorCode::TableTruncated,
                     magic == wdc1_magic ? "WDC1: records+strings overrun the file"
                                         : "WDC: section records+strings overrun the file");
    }
}

TEST(WdcLayout, StorageInfoSizeNotAMultipleOf24) {
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.storage = {storage_info(0, 8, StorageType::None)};
    plan.fields = {{0, 0}};
    Built built = build_wdc(plan);
    // Declare 30 bytes of storage info: one entry, six spare bytes that push
    // the pallet (declared as 4 bytes) back by six.
    Bytes image = built.bytes;
    const std::size_t storage_end = built.find("storage")->end;
    // Ten bytes go in: six spare ones that complete the declared 30, then the four of the pallet.
    image.insert(image.begin() + storage_end, {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}, std::byte{5},
                                               std::byte{6}, std::byte{0xAA}, std::byte{0xBB}, std::byte{0xCC},
                                               std::byte{0xDD}});
    WdcHeader h;
    std::memcpy(&h, image.data() + 4, sizeof h);
    h.field_storage_info_size = 30;
    h.pallet_data_size = 4;
    std::memcpy(image.data() + 4, &h, sizeof h);
    auto l = parse_wdc_layout(image);
    ASSERT_TRUE(l) << l.error().message;
    // 30 / 24 leaves one whole entry, and the remaining six bytes are skipped. The pallet starting
    // with 0xAA shows that the parser advances by the declared size; advancing by whole entries
    // would make it start with 0x01.
    EXPECT_EQ(l->storage.size(), 1u);
    ASSERT_EQ(l->pallet_data.size(), 4u);
    EXPECT_EQ(l->pallet_data[0], std::byte{0xAA});
    // One byte short of the declared tables.
    image.resize(storage_end + 9);
    // The declared tables end ten bytes after the original storage block, so keeping nine leaves
    // the last pallet byte missing.
    expect_error(parse_wdc_layout(image), ErrorCode::TableTruncated, "WDC: header tables overrun the file");
}

TEST(Wdc1Layout, DenseFileIsOneSection) {
    auto plan = full_plan(wdc1_magic, false);
    plan.header.table_hash = 0x55;
    plan.storage.push_back(storage_info(20, 3, StorageType::Bitpacked, 0, {0, 3, 1}));  // WDC1's signed flag
    plan.storage.push_back(storage_info(23, 3, StorageType::Bitpacked, 0, {0, 3, 2}));
    const Built built = build_wdc(plan);
    auto r = parse_wdc_layout(built.bytes);
    ASSERT_TRUE(r) << r.error().message;
    const WdcLayout& l = *r;
    EXPECT_FALSE(l.sectioned);
    EXPECT_EQ(l.header.section_count, 1u);
    EXPECT_EQ(l.header.table_hash, 0x55u);
    EXPECT_EQ(l.header.record_count, 2u);
    // Fields 3 and 4 are the two added above and share their stored type. A third value of 1 turns
    // the type into BitpackedSigned while 2 leaves it alone, so later decoding need not know about
    // the WDC1 flag.
    EXPECT_EQ(l.storage[3].storage_type, std::uint32_t(StorageType::BitpackedSigned));
    EXPECT_EQ(l.storage[4].storage_type, std::uint32_t(StorageType::Bitpacked));
    ASSERT_EQ(l.sections.size(), 1u);
    const WdcSection& s = l.sections[0];
    // The 84-byte header and five 4-byte field structures put the records at 104; their 8 bytes
    // put the strings at 112.
    const std::uint32_t r0 = 84 + 4 * 5;
    // WDC1 has no section header, so the parser makes one up from the file header: no key, two
    // records, 4 bytes of strings, 8 bytes of ids (two of 4), 28 bytes of relationship data, no
    // offset-map ids and one copy.
    EXPECT_EQ(s.header, (WdcSectionHeader{0, r0, 2, 4, 0, 8, 28, 0, 1}));
    EXPECT_FALSE(s.encrypted);
    EXPECT_EQ(offset_in(built.bytes, s.records), r0);
    EXPECT_EQ(s.string_table_offset, r0 + 8u);
    EXPECT_EQ(offset_in(built.bytes, s.relationship_map), built.find("relationship")->begin);
    EXPECT_EQ(offset_in(built.bytes, l.common_data), built.find("common")->begin);
    EXPECT_EQ(s.id_at(1), 11u);
}

TEST(Wdc1Layout, BlocksCutShort) {
    for (bool sparse : {false, true}) {
        // WDC1 blocks have no section prefix, and any name not listed here is one of the trailing
        // blocks, which share a message. Cutting sparse records leaves offset_map_offset pointing
        // past the end of the file, hence the different text.
        const std::map<std::string, std::string> messages{
            {"header", "WDC1: file smaller than its header"},
            {"fields", "WDC1: field structure table overruns the file"},
            {"records", sparse ? "WDC1: sparse offset_map_offset out of range" : "WDC1: records+strings overrun the file"},
            {"strings", "WDC1: records+strings overrun the file"},
            {"offset_map", "WDC1: dense offset map overruns the file"},
        };
        const Built built = build_wdc(full_plan(wdc1_magic, sparse));
        ASSERT_TRUE(parse_wdc_layout(built.bytes));
        for (const Block& b : built.blocks) {
            const auto it = messages.find(b.name);
            const std::string expected = it != messages.end() ? it->second : "WDC1: trailing blocks overrun the file";
            const Bytes cut(built.bytes.begin(), built.bytes.begin() + b.end - 1);
            SCOPED_TRACE(b.name);
            expect_error(parse_wdc_layout(cut), ErrorCode::TableTruncated, expected);
        }
    }
}

TEST(Wdc1Layout, SparseMapKeepsOnlyEntriesThatNameARecord) {
    FilePlan plan;
    plan.magic = wdc1_magic;
    plan.header.flags = wdc_flag_sparse;
    // With max_id at the top of the range, a 32-bit loop that runs while id <= max_id would never
    // end, as the id wraps to 0 after the last one.
    plan.header.min_id = 0xFFFFFFFB;  // the ids run up to the top of the 32-bit range
    plan.header.max_id = 0xFFFFFFFF;
    SectionPlan s;
    s.records = bytes_of({1, 2, 3, 4, 5, 6});
    s.offset_map = {{0, 2}, {2, 1}, {3, 3}};
    // The ids ending in FC and FE get no record. Their slots stay in the file's map but must not
    // reach the layout.
    s.offset_map_ids = {0xFFFFFFFB, 0xFFFFFFFD, 0xFFFFFFFF};
    s.ids = {1};
    plan.sections.push_back(s);
    const Built built = build_wdc(plan);
    // Five ids, 0xFFFFFFFB to 0xFFFFFFFF, take 6 bytes each: a 4-byte offset and a 2-byte size.
    ASSERT_EQ(built.find("offset_map")->end - built.find("offset_map")->begin, 30u);
    auto r = parse_wdc_layout(built.bytes);
    ASSERT_TRUE(r) << r.error().message;
    // The layout keeps its offset map alive through copies.
    WdcLayout copy = *r;
    // Replacing the result destroys the first layout. The filtered map and its ids do not exist in
    // this form in the image, so the copy must hold storage of its own for them; spans into the
    // first layout would now dangle.
    r = fail(ErrorCode::TableTruncated, "dropped");
    const WdcSection& sec = copy.sections[0];
    EXPECT_EQ(sec.header.offset_map_id_count, 3u);
    ASSERT_EQ(sec.offset_map_count(), 3u);
    const std::uint32_t r0 = 84;
    EXPECT_EQ(sec.offset_map_entry(0), (WdcOffsetMapEntry{r0, 2}));
    EXPECT_EQ(sec.offset_map_entry(1), (WdcOffsetMapEntry{r0 + 2, 1}));
    EXPECT_EQ(sec.offset_map_entry(2), (WdcOffsetMapEntry{r0 + 3, 3}));
    EXPECT_EQ(sec.offset_map_id(0), 0xFFFFFFFBu);
    EXPECT_EQ(sec.offset_map_id(1), 0xFFFFFFFDu);
    EXPECT_EQ(sec.offset_map_id(2), 0xFFFFFFFFu);
    EXPECT_EQ(offset_in(built.bytes, sec.records), r0);
    EXPECT_EQ(sec.records.size(), 6u);
    EXPECT_EQ(offset_in(built.bytes, sec.id_list), built.find("id_list")->begin);
}

TEST(Wdc1Layout, SparseWithoutIdsHasNoMap) {
    FilePlan plan;
    plan.magic = wdc1_magic;
    plan.header.flags = wdc_flag_sparse;
    plan.header.min_id = 5;
    plan.header.max_id = 4;
    // max_id is one below min_id, so max_id - min_id + 1 is 0 and the map has no slots.
    SectionPlan s;
    s.records = bytes_of({1, 2});
    s.ids = {77};
    plan.sections.push_back(s);
    const Built built = build_wdc(plan);
    auto r = parse_wdc_layout(built.bytes);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->sections[0].offset_map_count(), 0u);
    // The trailing blocks start right at offset_map_offset.
    EXPECT_EQ(offset_in(built.bytes, r->sections[0].id_list), 84u + 2);
    EXPECT_EQ(r->sections[0].id_at(0), 77u);

    // An offset_map_offset inside the field structures is refused.
    Bytes low = built.bytes;
    // The plan has no fields, so the field structures end at byte 84 and 83 is the nearest offset
    // that is too low. offset_map_offset is at byte 60 of the file, counted with the magic.
    const std::uint32_t bad = 83;
    std::memcpy(low.data() + 60, &bad, 4);
    expect_error(parse_wdc_layout(low), ErrorCode::TableTruncated, "WDC1: sparse offset_map_offset out of range");
}

// ---- field decoding ------------------------------------------------------

namespace {

// A hand-made layout together with the buffers it views. Fill pallet and common first, then call
// finish: the layout holds only spans, and growing a vector afterwards may move its bytes away
// from under them.
struct FieldFixture {
    WdcLayout layout;
    Bytes pallet;
    Bytes common;

    void finish() {
        layout.pallet_data = pallet;
        layout.common_data = common;
    }
    // Reads element e of field k, with n as the array length. The id matters only for common data,
    // which is looked up by record id. Offsets are computed anew on each call, so a test may
    // change storage between reads.
    std::uint64_t read(std::size_t k, std::size_t e, std::size_t n, const Bytes& record, std::uint32_t id = 0) {
        return read_wdc_field(layout, k, e, n, record, id, wdc_storage_offsets(layout));
    }
};

}  // namespace

TEST(WdcField, InlineBitsReadLeastSignificantFirst) {
    FieldFixture f;
    f.layout.storage = {
        storage_info(4, 64, StorageType::None),         // 0: 64 bits spanning nine bytes
        storage_info(3, 30, StorageType::Bitpacked),    // 1: three 10-bit elements
        storage_info(70, 3, StorageType::BitpackedSigned),  // 2: no sign extension at this level
        storage_info(70, 3, StorageType::Bitpacked),    // 3: array of 4 over 3 bits: width 0
        storage_info(0, 0, StorageType::None),          // 4: width 0
        storage_info(75, 8, StorageType::None),         // 5: last bit past the record
        storage_info(0, 8, StorageType(9)),             // 6: unknown type
    };
    f.finish();
    // Nine bytes: the 64-bit value 0xF123456789ABCDEF stored at bit 4.
    const std::uint64_t v = 0xF123456789ABCDEFull;
    // 4 + 64 = 68 bits need nine bytes, more than a single 64-bit load can cover. Value bit 60,
    // for example, goes to record bit 64, the lowest bit of the ninth byte.
    Bytes record(9);
    for (int b = 0; b < 64; ++b)
        if (v >> b & 1) record[(b + 4) / 8] |= std::byte(1 << ((b + 4) % 8));
    EXPECT_EQ(f.read(0, 0, 1, record), v);

    // Element e starts at bit 3 + 10e. Element 2 ends at bit 33 and fits in the 40 bits here;
    // element 3 would end at bit 43 and reads 0.
    Bytes packed(5);
    const std::uint32_t elems[3] = {0x3FF, 0x155, 0x001};
    for (int e = 0; e < 3; ++e)
        for (int b = 0; b < 10; ++b)
            if (elems[e] >> b & 1) packed[(3 + 10 * e + b) / 8] |= std::byte(1 << ((3 + 10 * e + b) % 8));
    for (int e = 0; e < 3; ++e) EXPECT_EQ(f.read(1, e, 3, packed), elems[e]) << e;
    EXPECT_EQ(f.read(1, 3, 3, packed), 0u) << "element 3 ends past the record";

    Bytes bits(10);
    bits[8] = std::byte{0b01000000};  // bit 70
    bits[9] = std::byte{0b00000001};  // bit 72
    EXPECT_EQ(f.read(2, 0, 1, bits), 0b101u);
    // With 72 bits left, bits 70 and 71 are still there, yet the whole read gives 0 instead of a
    // partial value.
    bits.pop_back();  // bit 72 is now past the record
    EXPECT_EQ(f.read(2, 0, 1, bits), 0u);
    Bytes ten(10, std::byte{0xFF});
    EXPECT_EQ(f.read(2, 0, 1, ten), 0b111u);
    // Three bits shared by four elements give 3 / 4 = 0 bits each, and a width of 0 reads as 0.
    EXPECT_EQ(f.read(3, 0, 4, ten), 0u);
    EXPECT_EQ(f.read(4, 0, 1, ten), 0u);
    EXPECT_EQ(f.read(5, 0, 1, ten), 0u);
    EXPECT_EQ(f.read(6, 0, 1, ten), 0u);
    EXPECT_EQ(f.read(7, 0, 1, ten), 0u) << "no storage info";
    // An array length of 0 counts as 1.
    EXPECT_EQ(f.read(2, 0, 0, ten), 0b111u);
    EXPECT_EQ(wdc_field_bits(f.layout, 1, 3), 10u);
    EXPECT_EQ(wdc_field_bits(f.layout, 1, 0), 30u);
    EXPECT_EQ(wdc_field_bits(f.layout, 7, 1), 0u);
}

TEST(WdcField, CommonDataLooksUpTheFieldsOwnBlock) {
    FieldFixture f;
    auto entry = [&](std::uint32_t id, std::uint32_t value) {
        put_u32(f.common, id);
        put_u32(f.common, value);
    };
    entry(1, 100);  // field 0's block: one entry
    entry(2, 201);  // field 2's block: sorted ids 2, 5, 9, 0xFFFFFFF0
    entry(5, 205);
    entry(9, 209);
    entry(0xFFFFFFF0, 299);
    f.layout.storage = {
        storage_info(0, 0, StorageType::CommonData, 8, {7, 0, 0}),
        storage_info(0, 8, StorageType::BitpackedIndexed, 0),  // a pallet field does not move the common offset
        storage_info(0, 0, StorageType::CommonData, 32, {8, 0, 0}),
        storage_info(0, 0, StorageType::CommonData, 7, {6, 0, 0}),   // under one entry: always the default
        storage_info(0, 0, StorageType::CommonData, 16, {4, 0, 0}),  // block runs past the common data
    };
    f.finish();
    // An empty record is enough, since common data is found by id and takes no bits from the
    // record.
    const Bytes record;
    EXPECT_EQ(f.read(0, 0, 1, record, 1), 100u);
    EXPECT_EQ(f.read(0, 0, 1, record, 2), 7u) << "id 2 lives in another field's block";
    // The misses lie before the first id (0), between two ids (3), in the gap below the last (10)
    // and after it (0xFFFFFFFF); all give the default, 8. The id 0xFFFFFFF0 needs an unsigned
    // comparison: as a signed number it would sort before 2.
    for (auto [id, value] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {2, 201}, {5, 205}, {9, 209}, {0xFFFFFFF0, 299}, {0, 8}, {3, 8}, {10, 8}, {0xFFFFFFFF, 8}})
        EXPECT_EQ(f.read(2, 0, 1, record, id), value) << id;
    EXPECT_EQ(f.read(3, 0, 1, record, 0xFFFFFFF0), 6u);
    // The blocks before it take 8 + 32 + 7 = 47 bytes, more than the 40 present, so the lookup
    // falls back to the default.
    EXPECT_EQ(f.read(4, 0, 1, record, 1), 4u);
    EXPECT_EQ(wdc_field_bits(f.layout, 0, 1), 32u);
}

TEST(WdcField, PalletIndexesStayInsideTheFieldsBlock) {
    FieldFixture f;
    for (std::uint32_t v : {10u, 11u, 12u, 20u, 21u, 22u, 23u, 30u, 40u}) put_u32(f.pallet, v);
    f.layout.storage = {
        storage_info(0, 2, StorageType::BitpackedIndexed, 12),       // values 10, 11, 12
        storage_info(2, 1, StorageType::BitpackedIndexedArray, 16),  // two runs of 2: {20,21}, {22,23}
        storage_info(3, 64, StorageType::BitpackedIndexed, 4),       // a 64-bit index
        storage_info(0, 0, StorageType::BitpackedIndexed, 4),        // index width 0: index 0
    };
    f.finish();
    // Field 0 index at bits 0-1, field 1 index at bit 2.
    auto rec = [](int i0, int i1) { return Bytes{std::byte(i0 | i1 << 2), {}, {}, {}, {}, {}, {}, {}, {}}; };
    EXPECT_EQ(f.read(0, 0, 1, rec(0, 0)), 10u);
    EXPECT_EQ(f.read(0, 0, 1, rec(2, 0)), 12u);
    EXPECT_EQ(f.read(0, 0, 1, rec(3, 0)), 0u) << "index 3 is field 1's first value, outside field 0's block";
    EXPECT_EQ(f.read(0, 5, 1, rec(1, 0)), 11u) << "element plays no part for type 3";
    EXPECT_EQ(f.read(1, 0, 2, rec(0, 0)), 20u);
    EXPECT_EQ(f.read(1, 1, 2, rec(0, 0)), 21u);
    // The position in the block is index times array length plus element: 1 x 2 + 0 = 2, the third
    // value of field 1's block, 22.
    EXPECT_EQ(f.read(1, 0, 2, rec(0, 1)), 22u);
    EXPECT_EQ(f.read(1, 1, 2, rec(0, 1)), 23u);
    EXPECT_EQ(f.read(1, 2, 2, rec(0, 1)), 0u) << "element past the run and the block";
    // An index so large that index x 4n wraps 64 bits reads 0, not a value
    // near the pallet's start.
    Bytes wide(9, std::byte{0xFF});
    EXPECT_EQ(f.read(2, 0, 1, wide), 0u);
    // Index 2^62 times 4 bytes is 2^64, which wraps to 0 and would return the first value, 10.
    EXPECT_EQ(wdc_pallet_value(f.layout, 0, 32, 0x4000000000000000ull, 0, 1), 0u);
    EXPECT_EQ(wdc_pallet_value(f.layout, 28, 4, 0, 0, 1), 30u);
    // The block would run from byte 32 to 40, but nine values make only 36 bytes.
    EXPECT_EQ(wdc_pallet_value(f.layout, 32, 8, 1, 0, 1), 0u) << "block claims more than the pallet has";
    EXPECT_EQ(f.read(3, 0, 1, rec(3, 0)), 40u);
}

TEST(WdcField, StorageOffsetsAreSummedWithoutWrapping) {
    FieldFixture f;
    for (std::uint32_t v : {1u, 2u, 3u, 4u}) put_u32(f.pallet, v);
    f.layout.storage = {
        storage_info(0, 8, StorageType::BitpackedIndexed, 0xFFFFFFFC),
        storage_info(0, 8, StorageType::BitpackedIndexed, 8),
        storage_info(0, 8, StorageType::BitpackedIndexedArray, 4),
        storage_info(0, 0, StorageType::CommonData, 0xFFFFFFF8),
        storage_info(0, 0, StorageType::CommonData, 8),
        storage_info(0, 8, StorageType::None, 0x1000),
    };
    f.finish();
    const auto offsets = wdc_storage_offsets(f.layout);
    // Each offset is the sum of the earlier sizes of its own kind, pallet and common data being
    // counted apart: field 2 gets 0xFFFFFFFC + 8 = 0x100000004, while field 3, the first common
    // one, starts at 0. A field of neither kind gets 0.
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 0xFFFFFFFC, 0x100000004ull, 0, 0xFFFFFFF8, 0}));
    // With 32-bit sums field 2 would start at pallet offset 4 and read 2.
    const Bytes record(1);
    EXPECT_EQ(f.read(2, 0, 1, record), 0u);
}
