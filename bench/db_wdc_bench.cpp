// Reading WDC3 and WDC5 tables of 200,000 rows with pallet and bit-packed
// columns: the whole table into a DynTable, and one column through the field
// decoder; and a sparse WDC3 table of the same rows into a DynTable. Each
// time is printed with its ratio to a memcpy of the same bytes (the whole
// image, or the record bytes), measured in the same run; a whole read is
// timed in turn with its memcpy.

#include "bench/bench_timer.hpp"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/dyn_table.hpp"
#include "db/wdc.hpp"

using namespace vostrel;
using namespace vostrel::db;

namespace {

constexpr std::uint64_t row_count = 200000;

Column column(const char* name, ColumnType type, std::uint8_t bits, bool is_signed = false, std::uint16_t n = 1) {
    Column c;
    c.name = name;
    c.type = type;
    c.bits = bits;
    c.is_signed = is_signed;
    c.array_len = n;
    return c;
}

const Column columns[] = {
    [] {
        Column c = column("id", ColumnType::Int, 32);
        c.is_id = true;
        c.noninline = true;
        return c;
    }(),
    column("kind", ColumnType::Int, 32),                     // pallet
    column("flags", ColumnType::Int, 32),                    // bit-packed
    column("delta", ColumnType::Int, 16, true),              // bit-packed signed
    column("scale", ColumnType::Float, 32),                  // plain
    column("color", ColumnType::Int, 32, false, 3),          // pallet array
};
const TableSchema schema{"Bench", "Bench", columns};

using vostrel::bench::best_seconds;

volatile std::uint64_t sink_value;

// A memcpy of `bytes` into a buffer of its own.
struct Copy {
    ByteSpan bytes;
    std::vector<std::byte> copy = std::vector<std::byte>(bytes.size());
    void operator()() {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        sink_value = static_cast<std::uint64_t>(copy[copy.size() / 2]);
    }
};

double memcpy_seconds(ByteSpan bytes, int runs) { return best_seconds(runs, Copy{bytes}); }

// The best times of a memcpy of `image` and of reading it into `target`,
// taken in turn (`rounds` of a few runs each).
std::pair<double, double> read_beside_memcpy(ByteSpan image, DynTable& target, int rounds) {
    return vostrel::bench::best_seconds_beside(rounds, Copy{image}, [&] {
        TableFileState s;
        if (!read_wdc(target.file_schema(), image, target.rows, s)) std::printf("read failed\n");
    });
}

void run(std::uint32_t magic, const char* label) {
    DynTable table(schema, versions::dragonflight);
    for (std::uint64_t r = 0; r < row_count; ++r) {
        const std::uint64_t row = table.append_row();
        (void)table.set_int(row, 0, static_cast<std::int64_t>(r * 3 + 1));
        (void)table.set_int(row, 1, static_cast<std::int64_t>(r % 37 * 1000));
        (void)table.set_int(row, 2, static_cast<std::int64_t>(r * 2654435761u % 4096));
        (void)table.set_int(row, 3, static_cast<std::int64_t>(r % 600) - 300);
        (void)table.set_float(row, 4, static_cast<float>(r) * 0.5f);
        for (std::uint64_t e = 0; e < 3; ++e) (void)table.set_int(row, 5, static_cast<std::int64_t>((r % 11) * 10 + e), e);
    }
    TableFileState state;
    state.storage_types = {3, 1, 5, 0, 4};
    auto image = write_wdc(magic, table.file_schema(), table.rows, state, EncryptedPolicy::Drop);
    if (!image) {
        std::printf("%s: write failed: %s\n", label, image.error().message.c_str());
        return;
    }
    // Best of many runs: the machine may be shared, and one slow run says little.
    const int runs = 25;
    DynTable target(schema, versions::dragonflight);
    const auto [copy_all, read_all] = read_beside_memcpy(*image, target, runs);

    auto layout = parse_wdc_layout(*image);
    const auto offsets = wdc_storage_offsets(*layout);
    const WdcSection& section = layout->sections[0];
    const std::uint32_t size = layout->header.record_size;
    const double copy_records = memcpy_seconds(section.records, runs);
    auto one_column = [&](std::size_t k, std::size_t n) {
        return best_seconds(runs, [&] {
            std::uint64_t sum = 0;
            for (std::uint64_t i = 0; i < section.header.record_count; ++i)
                for (std::size_t e = 0; e < n; ++e)
                    sum += read_wdc_field(*layout, k, e, n, section.records.subspan(i * size, size), 0, offsets);
            sink_value = sum;
        });
    };
    const double pallet_column = one_column(0, 1);
    const double packed_column = one_column(1, 1);
    const double array_column = one_column(4, 3);

    std::printf("%s: %llu rows, %zu bytes (%u-byte records)\n", label,
                static_cast<unsigned long long>(row_count), image->size(), size);
    std::printf("  memcpy of the image        %9.3f ms\n", copy_all * 1e3);
    std::printf("  read_wdc into a DynTable   %9.3f ms  x%.1f memcpy (goal: within 10x)\n", read_all * 1e3, read_all / copy_all);
    std::printf("  memcpy of the records      %9.3f ms\n", copy_records * 1e3);
    std::printf("  one pallet column          %9.3f ms  x%.1f memcpy\n", pallet_column * 1e3,
                pallet_column / copy_records);
    std::printf("  one bit-packed column      %9.3f ms  x%.1f memcpy\n", packed_column * 1e3,
                packed_column / copy_records);
    std::printf("  one pallet array column    %9.3f ms  x%.1f memcpy\n", array_column * 1e3,
                array_column / copy_records);
}

// The same rows as a sparse WDC3 file (the writer makes dense ones only):
// every record in the offset map, its fields byte-aligned one after the other.
Bytes sparse_image() {
    constexpr std::uint32_t fields = 5, record_size = 26;
    const std::uint16_t field_bytes[fields] = {4, 4, 2, 4, 12};
    const std::uint32_t records_at = wdc3_header_size + sizeof(WdcSectionHeader) + fields * (4 + 24);
    const auto rows = static_cast<std::uint32_t>(row_count);
    WdcHeader h{};
    h.field_count = h.total_field_count = fields;
    h.record_size = record_size;
    h.flags = wdc_flag_sparse;
    h.min_id = 1;
    h.max_id = rows * 3;
    h.field_storage_info_size = 24 * fields;
    h.section_count = 1;
    WdcSectionHeader section{};
    section.file_offset = records_at;
    section.offset_records_end = records_at + record_size * rows;
    section.offset_map_id_count = rows;
    Bytes out;
    append_value(out, wdc3_magic);
    append_value(out, h);
    append_value(out, section);
    std::uint16_t offset = 0;
    for (std::uint16_t bytes : field_bytes) {
        append_value(out, FieldStructure{0, offset});
        offset = static_cast<std::uint16_t>(offset + bytes);
    }
    offset = 0;
    for (std::uint16_t bytes : field_bytes) {
        append_value(out, FieldStorageInfo{static_cast<std::uint16_t>(offset * 8), static_cast<std::uint16_t>(bytes * 8),
                                           0, std::uint32_t(StorageType::None), {}});
        offset = static_cast<std::uint16_t>(offset + bytes);
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        append_value(out, r % 37 * 1000);
        append_value(out, static_cast<std::uint32_t>(r * 2654435761u % 4096));
        append_value(out, static_cast<std::int16_t>(static_cast<int>(r % 600) - 300));
        append_value(out, static_cast<float>(r) * 0.5f);
        for (std::uint32_t e = 0; e < 3; ++e) append_value(out, r % 11 * 10 + e);
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        append_value(out, records_at + r * record_size);
        append_value(out, static_cast<std::uint16_t>(record_size));
    }
    for (std::uint32_t r = 0; r < rows; ++r) append_value(out, r * 3 + 1);
    return out;
}

void run_sparse() {
    const Bytes image = sparse_image();
    const int runs = 25;
    DynTable target(schema, versions::dragonflight);
    const auto [copy_all, read_all] = read_beside_memcpy(image, target, runs);
    std::printf("WDC3 sparse: %llu rows, %zu bytes\n", static_cast<unsigned long long>(row_count), image.size());
    std::printf("  memcpy of the image        %9.3f ms\n", copy_all * 1e3);
    std::printf("  read_wdc into a DynTable   %9.3f ms  x%.1f memcpy\n", read_all * 1e3, read_all / copy_all);
}

}  // namespace

int main() {
    run(wdc3_magic, "WDC3");
    run(wdc5_magic, "WDC5");
    run_sparse();
    return 0;
}
