// A DynTable's own rows are filled a whole dense section at a time; any other
// sink gets one call per cell. Both must leave the same rows and state behind,
// for well-formed files and for damaged ones alike.

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>

#include "db/dyn_table.hpp"
#include "db/wdc.hpp"
#include "tests/cpp/db/forwarding_rows.hpp"
#include "test_rows.hpp"
#include "tests/support/wdc_builder.hpp"
#include "wdc_seeds.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace wdc_test;

namespace {

using vostrel::db::testing::ForwardingRows;

std::vector<Seed> bulk_seeds() {
    std::vector<Seed> out;
    // Writer output: bit-packed, signed, pallet, pallet array and common data
    // fields with copies and a relationship map, in every flavour.
    const std::vector<Column> mixed{id_col(false),       int_col("count", 16, true), int_col("flags", 8, false, 3),
                                    float_col("scale"),  string_col("name"),         int_col("wide", 64, true),
                                    int_col("tiny", 8, true), relation_col()};
    TestRows rows(mixed);
    const char* names[] = {"", "a", "bb", "a", "ccc"};
    for (std::uint32_t n = 0; n < 40; ++n) {
        Row& r = rows.add();
        r[0][0].i = 10 + n * 3;
        r[1][0].i = static_cast<std::int16_t>(n * 977 - 3000);
        for (int e = 0; e < 3; ++e) r[2][e].i = (n * 31 + e) % 7;
        r[3][0].f = std::bit_cast<std::uint32_t>(n % 5 * 0.5f);
        r[4][0].s = names[n % 5];
        r[5][0].i = n % 4 == 0 ? -1 : static_cast<std::int64_t>(n) << 40;
        r[6][0].i = static_cast<std::int8_t>(n % 9 - 4);
        r[7][0].i = n % 3;
    }
    rows.rows.push_back(rows.rows[2]);
    rows.rows.back()[0][0].i = 500;
    for (std::vector<std::uint8_t> storage : {std::vector<std::uint8_t>{}, {2, 3, 4, 2, 0, 3, 5, 0},
                                              {0, 1, 3, 3, 3, 5, 3, 0}}) {
        TableFileState state;
        state.storage_types = storage;
        for (std::uint32_t magic : {wdc1_magic, wdc3_magic, wdc4_magic, wdc5_magic}) {
            auto image = write_wdc(magic, {versions::bfa, "Bulk", mixed}, rows, state, EncryptedPolicy::Drop);
            EXPECT_TRUE(image) << image.error().message;
            if (image)
                out.push_back({std::string(reinterpret_cast<const char*>(&magic), 4) + " storage " +
                                   std::to_string(out.size()),
                               *image, mixed});
        }
    }

    // Pallet indices past their block, common data keyed by the inline id,
    // and a 64-bit field that starts inside a byte.
    const std::vector<Column> packed{id_col(false), int_col("kind", 32), int_col("color", 32, false, 2),
                                     int_col("level", 32, true), float_col("ratio"), int_col("wide", 64)};
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 10;
    plan.storage = {storage_info(0, 8, StorageType::Bitpacked, 0, {0, 8, 0}),
                    storage_info(8, 2, StorageType::BitpackedIndexed, 12, {8, 2, 0}),
                    storage_info(10, 2, StorageType::BitpackedIndexedArray, 16, {10, 2, 2}),
                    storage_info(12, 0, StorageType::CommonData, 16, {7, 0, 0}),
                    storage_info(12, 0, StorageType::CommonData, 8, {std::bit_cast<std::uint32_t>(1.0f), 0, 0}),
                    storage_info(13, 64, StorageType::Bitpacked)};
    for (std::uint32_t v : {100u, 200u, 0xFFFFFFFFu, 1u, 2u, 3u, 4u}) put_u32(plan.pallet, v);
    for (std::uint32_t v : {2u, 50u, 4u, 60u, 3u, std::bit_cast<std::uint32_t>(2.5f)}) put_u32(plan.common, v);
    SectionPlan sec;
    sec.record_count = 6;
    for (auto [id, kind, color] : {std::tuple{1, 0, 0}, {2, 1, 1}, {3, 2, 1}, {4, 3, 3}, {5, 1, 2}, {6, 3, 0}}) {
        const std::uint64_t low = std::uint64_t(id) | std::uint64_t(kind) << 8 | std::uint64_t(color) << 10 |
                                  std::uint64_t{0x5A5A5A5A5A5A5A5Aull} << 13;
        put(sec.records, low);
        put_u16(sec.records, static_cast<std::uint16_t>(0xA5A5u >> id));
    }
    plan.sections = {sec};
    out.push_back({"WDC3 packed", build_wdc(plan).bytes, packed});
    plan.magic = wdc5_magic;
    out.push_back({"WDC5 packed", build_wdc(plan).bytes, packed});

    add_sectioned_seeds(out);
    return out;
}

Bytes bulk_mutate(const Bytes& seed, Rng& rng) {
    Bytes b = seed;
    const int edits = 1 + static_cast<int>(rng.below(3));
    for (int n = 0; n < edits && b.size() >= 4; ++n) {
        switch (rng.below(4)) {
        case 0: b[rng.below(b.size())] ^= std::byte(1u << rng.below(8)); break;
        case 1: {
            const std::uint32_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000};
            const std::uint32_t v = interesting[rng.below(std::size(interesting))];
            std::memcpy(b.data() + rng.below(b.size() - 3), &v, 4);
            break;
        }
        case 2: b.resize(rng.below(b.size() + 1)); break;
        default: {
            const auto at = rng.below(b.size());
            const auto count = std::min<std::uint64_t>(b.size() - at, 1 + rng.below(8));
            for (std::uint64_t k = 0; k < count; ++k) b[at + k] = std::byte(rng.next());
            break;
        }
        }
    }
    return b;
}

// Reads the image through both paths and reports whether the read succeeded.
bool expect_same_read(const Seed& seed, ByteSpan image) {
    const TableSchema schema{"Bulk", "Bulk", seed.columns};
    DynTable bulk(schema, versions::bfa);
    DynTable cellwise(schema, versions::bfa);
    TableFileState bulk_state, cell_state;
    auto a = read_wdc(bulk.file_schema(), image, bulk.rows, bulk_state);
    ForwardingRows forward(cellwise.rows);
    auto b = read_wdc(cellwise.file_schema(), image, forward, cell_state);
    EXPECT_EQ(a.has_value(), b.has_value());
    if (!a && !b) {
        EXPECT_EQ(a.error().code, b.error().code);
        EXPECT_EQ(a.error().message, b.error().message);
    }
    // A read that fails part way leaves the same rows behind on both paths.
    EXPECT_EQ(bulk.rows.row_count, cellwise.rows.row_count);
    EXPECT_TRUE(detail::same_cells(bulk.rows, cellwise.rows));
    if (!a || !b) return false;
    EXPECT_TRUE(bulk_state == cell_state);
    return true;
}

// Whether an image's records end before the last bit of one of their fields.
bool narrower_than_a_field(const Bytes& image) {
    auto layout = parse_wdc_layout(image);
    if (!layout) return false;
    for (const auto& info : layout->storage)
        if (wdc_field_in_record(info) &&
            std::uint64_t{info.field_offset_bits} + info.field_size_bits > 8ull * layout->header.record_size)
            return true;
    return false;
}

// Bits [bit, bit + width) of `bytes` set to the low bits of `value`, as far
// as the bytes reach.
void put_bits(Bytes& bytes, std::uint64_t bit, std::uint32_t width, std::uint64_t value) {
    for (std::uint32_t b = 0; b < width && b < 64; ++b, ++bit) {
        if (bit / 8 >= bytes.size()) return;
        const auto mask = std::byte(1u << (bit % 8));
        if (value >> b & 1)
            bytes[bit / 8] |= mask;
        else
            bytes[bit / 8] &= ~mask;
    }
}

const char* const field_names[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};

// A random table of every storage kind (and one no reader knows) over
// integer cells of each width and signedness, floats, arrays and strings;
// pallet blocks that end inside a run and pallet data cut short; common
// data with missing keys; keys from an id list (sometimes shorter than the
// records) or from an inline field of any kind; records too short for their
// fields; one to three sections, some long enough to span several blocks.
// `seen` collects what the layout covers.
Seed random_layout(Rng& rng, std::set<std::string>& seen) {
    FilePlan plan;
    const std::uint32_t magics[] = {wdc1_magic, wdc3_magic, wdc4_magic, wdc5_magic};
    plan.magic = magics[rng.below(4)];
    std::vector<Column> columns;
    const bool id_list = rng.below(3) != 0;
    if (id_list) {
        // Keys land in an integer column of any width; a float key column
        // keeps none of them.
        const std::uint8_t widths[] = {32, 32, 16, 64, 8};
        columns.push_back(id_col(true, widths[rng.below(5)]));
        if (rng.below(10) == 0) columns.back().type = ColumnType::Float;
        plan.header.flags = wdc_flag_id_list;
    }
    struct Index {
        std::uint64_t bit;
        std::uint32_t width;
        std::uint64_t runs;
    };
    std::vector<Index> indexes;  // pallet index fields, written into the records below
    std::vector<std::size_t> common_fields;
    std::uint64_t bit = 0;
    const std::size_t field_count = 1 + rng.below(6);
    for (std::size_t k = 0; k < field_count; ++k) {
        Column c;
        if (k == 0 && !id_list) {
            c = id_col(false);
        } else {
            const std::uint8_t widths[] = {8, 16, 32, 64};
            const std::uint16_t lengths[] = {1, 1, 1, 2, 3, 4, 5};
            switch (rng.below(8)) {
            case 0: c = float_col(field_names[k], lengths[rng.below(4)]); break;
            case 1: c = string_col(field_names[k], static_cast<std::uint16_t>(1 + rng.below(2))); break;
            default:
                c = int_col(field_names[k], widths[rng.below(4)], rng.below(2) != 0, lengths[rng.below(7)]);
                break;
            }
            c.name = field_names[k];
        }
        const std::uint32_t n = c.array_len;
        const std::uint32_t cell_bits = c.type == ColumnType::Int ? c.bits : 32;
        const std::uint32_t kind = static_cast<std::uint32_t>(rng.below(7));
        FieldStorageInfo info{};
        info.storage_type = kind == 6 ? 9 : kind;
        switch (StorageType(info.storage_type)) {
        case StorageType::None:
            bit = (bit + 7) / 8 * 8;
            info.field_size_bits = static_cast<std::uint16_t>(cell_bits * n);
            break;
        case StorageType::Bitpacked:
        case StorageType::BitpackedSigned: {
            const std::uint32_t width = 1 + static_cast<std::uint32_t>(rng.below(cell_bits));
            // Now and then a size the elements do not divide.
            info.field_size_bits = static_cast<std::uint16_t>(width * n + (rng.below(8) == 0 ? rng.below(n) : 0));
            break;
        }
        case StorageType::CommonData: {
            info.storage_args[0] = static_cast<std::uint32_t>(rng.next());
            info.additional_data_size = 8 * static_cast<std::uint32_t>(rng.below(8));
            common_fields.push_back(k);
            break;
        }
        case StorageType::BitpackedIndexed:
        case StorageType::BitpackedIndexedArray: {
            const std::uint64_t stride = kind == 3 ? 4 : 4ull * n;
            const std::uint64_t runs = rng.below(20);
            // Now and then a block that ends inside a run.
            info.additional_data_size =
                static_cast<std::uint32_t>(stride * runs + (rng.below(3) == 0 ? rng.below(stride) : 0));
            info.field_size_bits = static_cast<std::uint16_t>(1 + rng.below(10));
            indexes.push_back({bit, info.field_size_bits, runs});
            break;
        }
        default: info.field_size_bits = static_cast<std::uint16_t>(rng.below(33)); break;
        }
        info.field_offset_bits = static_cast<std::uint16_t>(bit);
        info.storage_args[1] = info.field_size_bits;
        info.storage_args[2] = kind == 4 ? n : 0;
        bit += info.field_size_bits;
        plan.storage.push_back(info);
        columns.push_back(c);
        std::string cover = std::to_string(info.storage_type) + (c.type == ColumnType::Float    ? " float"
                                                                 : c.type == ColumnType::String ? " string"
                                                                                                : " int");
        if (c.type == ColumnType::Int) cover += std::to_string(c.bits) + (c.is_signed ? "s" : "u");
        seen.insert(cover);
        seen.insert(std::to_string(info.storage_type) + " array " + std::to_string(n));
    }
    // Pallet and common blocks in field order, as the reader places them.
    // Pallet values at the edges of a sign often enough to matter.
    const std::uint32_t edges[] = {0, 1, 0x7F, 0x80, 0x7FFF, 0x8000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (const auto& info : plan.storage) {
        if (info.storage_type != 3 && info.storage_type != 4) continue;
        Bytes block;
        while (block.size() < info.additional_data_size)
            put_u32(block, rng.below(2) ? edges[rng.below(std::size(edges))] : static_cast<std::uint32_t>(rng.next()));
        plan.pallet.insert(plan.pallet.end(), block.begin(), block.begin() + info.additional_data_size);
    }
    if (rng.below(4) == 0)
        plan.pallet.resize(plan.pallet.size() - rng.below(std::min<std::size_t>(plan.pallet.size(), 5) + 1));
    const std::int64_t fit = static_cast<std::int64_t>((bit + 7) / 8);
    plan.header.record_size = static_cast<std::uint32_t>(
        std::max<std::int64_t>(1, fit + static_cast<std::int64_t>(rng.below(4)) - (rng.below(8) == 0 ? 2 : 0)));

    std::vector<std::uint32_t> keys;  // every record's key, for the common data
    std::uint32_t next_id = 1 + static_cast<std::uint32_t>(rng.below(100));
    const std::size_t section_count = plan.magic == wdc1_magic ? 1 : 1 + rng.below(3);
    for (std::size_t si = 0; si < section_count; ++si) {
        SectionPlan sec;
        sec.record_count = static_cast<std::uint32_t>(rng.below(4) == 0 ? 1000 + rng.below(1500) : rng.below(40));
        sec.records.resize(std::size_t{sec.record_count} * plan.header.record_size);
        for (auto& b : sec.records) b = std::byte(rng.next());
        for (std::uint32_t r = 0; r < sec.record_count; ++r) {
            Bytes record(sec.records.begin() + r * plan.header.record_size,
                         sec.records.begin() + (r + 1) * plan.header.record_size);
            // Mostly indexes inside the pallet block, some past it.
            for (const Index& index : indexes) put_bits(record, index.bit, index.width, rng.below(index.runs + 2));
            std::copy(record.begin(), record.end(), sec.records.begin() + r * plan.header.record_size);
            next_id += 1 + static_cast<std::uint32_t>(rng.below(3));
            keys.push_back(next_id);
            if (id_list) sec.ids.push_back(next_id);
        }
        if (id_list && !sec.ids.empty() && rng.below(6) == 0) sec.ids.resize(sec.ids.size() - 1 - rng.below(sec.ids.size()));
        sec.strings = text(std::string("\0ab\0cde\0", 8));
        if (!keys.empty() && rng.below(4) == 0) sec.copies.push_back({next_id + 1000, keys[rng.below(keys.size())]});
        plan.sections.push_back(std::move(sec));
    }
    for (std::size_t k : common_fields) {
        // Sorted keys, most of them taken from the records, and key 0 now and
        // then for an inline id field.
        std::vector<std::uint32_t> ids;
        for (std::uint32_t e = 0; e < plan.storage[k].additional_data_size / 8; ++e)
            ids.push_back(keys.empty() || rng.below(4) == 0 ? static_cast<std::uint32_t>(rng.below(3))
                                                             : keys[rng.below(keys.size())]);
        std::sort(ids.begin(), ids.end());
        for (std::uint32_t id : ids) {
            put_u32(plan.common, id);
            put_u32(plan.common, static_cast<std::uint32_t>(rng.next()));
        }
    }
    seen.insert(std::string(id_list ? "id list" : "inline id") + (section_count > 1 ? " sections" : ""));
    return {"random layout", build_wdc(plan).bytes, columns};
}

// A random sparse table: integer cells of each width and signedness, floats,
// arrays, strings and a locale string; records cut short, padded or shared by
// two entries; one to three sections, some of them long. Now and then an
// entry lies past the file's end (`overruns`), which fails the read after
// the records before it.
Seed random_sparse_layout(Rng& rng, bool& overruns) {
    FilePlan plan;
    const std::uint32_t magics[] = {wdc1_magic, wdc3_magic, wdc4_magic, wdc5_magic};
    plan.magic = magics[rng.below(4)];
    plan.header.flags = wdc_flag_sparse;
    plan.header.record_size = 4;
    const std::uint8_t widths[] = {8, 16, 32, 64};
    std::vector<Column> columns{id_col(true, widths[rng.below(4)])};
    const std::size_t field_count = 1 + rng.below(6);
    for (std::size_t k = 0; k < field_count; ++k) {
        const auto n = static_cast<std::uint16_t>(1 + rng.below(3));
        Column c;
        switch (rng.below(7)) {
        case 0: c = float_col(field_names[k], n); break;
        case 1: c = string_col(field_names[k], n); break;
        case 2:
            c = string_col(field_names[k]);
            c.type = ColumnType::LocString;
            c.locale_count = 8;
            break;
        default: {
            // 24 bits: a width no catalog gives, held in 32-bit cells, whose
            // sign is extended from the bytes read.
            const std::uint8_t bits = rng.below(8) == 0 ? 24 : widths[rng.below(4)];
            c = int_col(field_names[k], bits, rng.below(2) != 0, n);
            break;
        }
        }
        columns.push_back(c);
        plan.storage.push_back(storage_info(0, 0, StorageType::None));
    }
    const char* texts[] = {"", "a", "bc", "def"};
    const bool wdc1 = plan.magic == wdc1_magic;
    std::uint32_t next_id = 1 + static_cast<std::uint32_t>(rng.below(50));
    plan.header.min_id = next_id + 1;
    // One layout in ten has an entry past the file's end.
    overruns = rng.below(10) == 0;
    const std::size_t past_end_section = rng.below(3);
    const std::size_t section_count = wdc1 ? 1 : 1 + rng.below(3);
    for (std::size_t si = 0; si < section_count; ++si) {
        SectionPlan sec;
        const std::uint64_t count = wdc1 || rng.below(4) != 0 ? rng.below(40) : 1000 + rng.below(1000);
        const std::uint64_t past_end = overruns && (si == past_end_section || si + 1 == section_count)
                                           ? rng.below(count + 1)
                                           : count + 1;
        for (std::uint64_t r = 0; r < count; ++r) {
            Bytes record;
            for (const Column& c : std::span(columns).subspan(1)) {
                for (std::size_t e = 0; e < c.array_len && c.type != ColumnType::LocString; ++e) {
                    if (c.type == ColumnType::String) {
                        const Bytes t = text(texts[rng.below(4)]);
                        record.insert(record.end(), t.begin(), t.end());
                        record.push_back(std::byte{0});
                        continue;
                    }
                    const unsigned bytes = c.type == ColumnType::Int ? c.bits / 8u : 4u;
                    for (unsigned b = 0; b < bytes; ++b) record.push_back(std::byte(rng.next()));
                }
            }
            switch (rng.below(8)) {
            case 0: record.resize(record.size() - rng.below(record.size() + 1)); break;
            case 1:
                for (std::uint64_t b = 1 + rng.below(3); b; --b) record.push_back(std::byte(rng.next()));
                break;
            default: break;
            }
            next_id += 1 + static_cast<std::uint32_t>(rng.below(3));
            sec.offset_map_ids.push_back(next_id);
            if (!sec.offset_map.empty() && rng.below(10) == 0) {
                sec.offset_map.push_back(sec.offset_map.back());
            } else if (r == past_end) {
                sec.offset_map.push_back({0x7FFFFF00u, 16});
            } else {
                sec.offset_map.push_back(
                    {static_cast<std::uint32_t>(sec.records.size()), static_cast<std::uint16_t>(record.size())});
                sec.records.insert(sec.records.end(), record.begin(), record.end());
            }
        }
        if (count && rng.below(4) == 0) sec.copies.push_back({next_id + 1000, sec.offset_map_ids[rng.below(count)]});
        plan.sections.push_back(std::move(sec));
    }
    plan.header.max_id = next_id;
    return {"random sparse layout", build_wdc(plan).bytes, columns};
}

}  // namespace

TEST(WdcBulkRead, AgreesWithTheCellwisePathOnWellFormedAndDamagedFiles) {
    const auto all = bulk_seeds();
    ASSERT_EQ(all.size(), 16u);
    Rng rng{0xD1B54A32D192ED03ull};
    int read_ok = 0;
    for (const Seed& seed : all) {
        SCOPED_TRACE(seed.name);
        ASSERT_TRUE(expect_same_read(seed, seed.image));
        for (int iteration = 0; iteration < 300; ++iteration) {
            const Bytes image = bulk_mutate(seed.image, rng);
            if (expect_same_read(seed, image)) ++read_ok;
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Enough damaged files still read for the comparison to mean something.
    EXPECT_GT(read_ok, 1000);
}

TEST(WdcBulkRead, AppendsAfterEarlierSectionsAndCopies) {
    // Rows from copies of one section sit between the sections' own rows; the
    // next section's rows must land after them.
    const std::vector<Column> columns{id_col(true), int_col("v", 16, true)};
    FilePlan plan;
    plan.magic = wdc3_magic;
    plan.header.record_size = 2;
    plan.header.flags = wdc_flag_id_list;
    plan.storage = {storage_info(0, 16, StorageType::BitpackedSigned)};
    for (int n = 0; n < 2; ++n) {
        SectionPlan s;
        s.record_count = 2;
        put_u16(s.records, static_cast<std::uint16_t>(-1 - n));
        put_u16(s.records, static_cast<std::uint16_t>(7 + n));
        s.ids = {static_cast<std::uint32_t>(n * 10 + 1), static_cast<std::uint32_t>(n * 10 + 2)};
        s.copies = {{static_cast<std::uint32_t>(n * 10 + 5), static_cast<std::uint32_t>(n * 10 + 1)}};
        plan.sections.push_back(s);
    }
    const Seed seed{"two sections", build_wdc(plan).bytes, columns};
    ASSERT_TRUE(expect_same_read(seed, seed.image));
    const TableSchema schema{"Bulk", "Bulk", columns};
    DynTable table(schema, versions::bfa);
    TableFileState state;
    ASSERT_TRUE(read_wdc(table.file_schema(), seed.image, table.rows, state));
    ASSERT_EQ(table.rows.row_count, 6u);
    const std::int64_t ids[] = {1, 2, 5, 11, 12, 15}, values[] = {-1, 7, -1, -2, 8, -2};
    for (std::uint64_t r = 0; r < 6; ++r) {
        EXPECT_EQ(table.rows.get_int(r, 0, 0), ids[r]) << r;
        EXPECT_EQ(table.rows.get_int(r, 1, 0), values[r]) << r;
    }
}

TEST(WdcBits, EveryOffsetAndWidthMatchesABitByBitRead) {
    // Records shorter and longer than a word, values that end on the last
    // byte, and the nine-byte case of an unaligned 64-bit value.
    Rng rng{0x2545F4914F6CDD1Dull};
    for (std::size_t size = 0; size <= 17; ++size) {
        Bytes bytes(size);
        for (auto& b : bytes) b = std::byte(rng.next());
        for (std::uint64_t bit = 0; bit < 8 * size + 10; ++bit) {
            for (std::uint32_t width = 0; width <= 65; ++width) {
                std::optional<std::uint64_t> expect;
                if (width >= 1 && width <= 64 && bit + width <= 8 * size) {
                    std::uint64_t v = 0;
                    for (std::uint32_t b = 0; b < width; ++b) {
                        const std::uint64_t at = bit + b;
                        v |= std::uint64_t((std::to_integer<unsigned>(bytes[at / 8]) >> (at % 8)) & 1) << b;
                    }
                    expect = v;
                }
                ASSERT_EQ(read_wdc_bits(bytes, bit, width), expect) << size << " " << bit << " " << width;
            }
        }
    }
}

TEST(WdcBulkRead, AgreesWithTheCellwisePathOnRandomLayouts) {
    Rng rng{0x9E3779B97F4A7C15ull};
    std::set<std::string> seen;
    for (int layout = 0; layout < 400; ++layout) {
        const Seed seed = random_layout(rng, seen);
        SCOPED_TRACE("layout " + std::to_string(layout));
        // Now and then the records are narrower than their fields: both paths refuse those alike.
        const bool read = expect_same_read(seed, seed.image);
        if (read == narrower_than_a_field(seed.image)) {
            const TableSchema schema{"Bulk", "Bulk", seed.columns};
            DynTable table(schema, versions::bfa);
            TableFileState state;
            auto r = read_wdc(table.file_schema(), seed.image, table.rows, state);
            FAIL() << (r ? "records narrower than a field were read" : r.error().message);
        }
        for (int damage = 0; damage < 3; ++damage) expect_same_read(seed, bulk_mutate(seed.image, rng));
        if (::testing::Test::HasFailure()) return;
    }
    // Every storage kind met every cell type, width and signedness, and
    // every array length, so no decoding loop went untried.
    for (int kind : {0, 1, 2, 3, 4, 5, 9}) {
        const std::string k = std::to_string(kind);
        for (const char* cell : {" float", " string", " int8s", " int8u", " int16s", " int16u", " int32s", " int32u",
                                 " int64s", " int64u"})
            EXPECT_TRUE(seen.count(k + cell)) << k + cell;
        for (int n : {1, 2, 3, 4, 5}) EXPECT_TRUE(seen.count(k + " array " + std::to_string(n))) << k << " " << n;
    }
    for (const char* keys : {"id list", "inline id", "id list sections", "inline id sections"})
        EXPECT_TRUE(seen.count(keys)) << keys;
}

TEST(WdcBulkRead, AgreesWithTheCellwisePathOnRandomSparseLayouts) {
    Rng rng{0xC2B2AE3D27D4EB4Full};
    int read_ok = 0, overrun = 0;
    for (int layout = 0; layout < 300; ++layout) {
        bool overruns = false;
        const Seed seed = random_sparse_layout(rng, overruns);
        SCOPED_TRACE("sparse layout " + std::to_string(layout));
        const bool ok = expect_same_read(seed, seed.image);
        if (ok) ++read_ok;
        if (overruns) ++overrun;
        EXPECT_TRUE(ok || overruns);
        for (int damage = 0; damage < 3; ++damage) expect_same_read(seed, bulk_mutate(seed.image, rng));
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(read_ok, 200);
    EXPECT_GT(overrun, 5);
}
