// Reads and writes a WDBC and a WDB2 table of 200,000 rows and 20 columns
// (written by the library's own writer) and compares each with a memcpy of
// the same bytes measured in the same run. Goal: reading within 5x memcpy.

#include "bench/bench_timer.hpp"
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/dyn_table.hpp"

using namespace vostrel;
using namespace vostrel::db;

namespace {

constexpr Column col(const char* name, ColumnType type, std::uint8_t bits, bool is_signed, bool is_id = false) {
    return Column{.name = name, .type = type, .bits = bits, .is_signed = is_signed, .is_id = is_id};
}

// 20 columns: 13 integers of 8 to 32 bits, 4 floats, 3 strings (one distinct
// per row, one of 1,000 and one of 50 texts).
constexpr std::array columns{
    col("id", ColumnType::Int, 32, true, true), col("parent", ColumnType::Int, 32, false),
    col("flags", ColumnType::Int, 32, false),   col("level", ColumnType::Int, 16, true),
    col("quality", ColumnType::Int, 8, false),  col("icon", ColumnType::Int, 32, false),
    col("price", ColumnType::Int, 32, true),    col("stack", ColumnType::Int, 16, false),
    col("slot", ColumnType::Int, 8, true),      col("faction", ColumnType::Int, 32, true),
    col("sound", ColumnType::Int, 32, false),   col("spell", ColumnType::Int, 32, false),
    col("effect", ColumnType::Int, 32, false),  col("scale", ColumnType::Float, 32, false),
    col("speed", ColumnType::Float, 32, false), col("range", ColumnType::Float, 32, false),
    col("weight", ColumnType::Float, 32, false), col("name", ColumnType::String, 32, false),
    col("model", ColumnType::String, 32, false), col("category", ColumnType::String, 32, false),
};
// make_table addresses columns by position: 0 to 12 are integers, 13 to 16 floats and 17 to 19
// strings. This check guards only the count, so a reordering must be matched there and in
// numeric_columns.
static_assert(columns.size() == 20);
constexpr TableSchema schema{"Bench", "Bench", columns};

// The same shape with the three strings replaced by integers: what the record
// decoder costs without string cells.
constexpr std::array numeric_columns = [] {
    // Columns 17 to 19 keep their names and their 32 bits and change only in type, so the two
    // schemas differ in nothing but the string cells.
    auto c = columns;
    for (std::size_t i = 17; i < 20; ++i) c[i] = col(columns[i].name, ColumnType::Int, 32, false);
    return c;
}();
constexpr TableSchema numeric_schema{"BenchNumeric", "BenchNumeric", numeric_columns};
constexpr std::uint64_t rows = 200000;

DynTable make_table(const TableSchema& schema, ClientVersion v) {
    DynTable t(schema, v);
    t.rows.reserve(rows);
    for (std::uint64_t r = 0; r < rows; ++r) {
        t.append_row();
        // Column 0 is the id, so row r gets id r * 31: 0, 31, 62 and so on, unique and ascending.
        for (std::uint64_t c = 0; c < 13; ++c) (void)t.set_int(r, c, static_cast<std::int64_t>(r * 31 + c * 7));
        // The values are multiples of 0.25 up to 50003.75, which a float holds exactly, so the
        // later cell comparison meets no rounding.
        for (std::uint64_t c = 13; c < 17; ++c) (void)t.set_float(r, c, 0.25f * static_cast<float>(r + c));
        // Column 17 stands for all three, because numeric_columns replaces them together.
        if (schema.columns[17].type == ColumnType::Int) {
            for (std::uint64_t c = 17; c < 20; ++c) (void)t.set_int(r, c, static_cast<std::int64_t>(r ^ c));
            continue;
        }
        (void)t.set_string(r, 17, "Item name " + std::to_string(r));
        (void)t.set_string(r, 18, "world\\generic\\model_" + std::to_string(r % 1000) + ".m2");
        (void)t.set_string(r, 19, "category " + std::to_string(r % 50));
    }
    return t;
}

using vostrel::bench::best_seconds;

// Times writing a new table, copying its bytes, reading them back and writing the table that was
// read. Each stage feeds the next, and a wrong result aborts, so no figures are printed for a
// failed round trip.
void run(const char* label, const TableSchema& schema, ClientVersion version) {
    DynTable source = make_table(schema, version);
    Bytes image;
    const double write_s = best_seconds(5, [&] { image = *source.write(); });

    Bytes copy(image.size());
    const double memcpy_s = best_seconds(20, [&] {
        std::memcpy(copy.data(), image.data(), image.size());
        // The empty assembly statement claims to use the copied memory. Without it the compiler
        // could drop a memcpy whose result is never read.
        asm volatile("" : : "r"(copy.data()) : "memory");
    });

    DynTable target(schema, version);
    // The same table is read into ten times, so each read has to replace the rows of the one
    // before; if they piled up, the cell comparison below would abort.
    const double read_s = best_seconds(10, [&] {
        if (!target.read(image)) std::abort();
    });
    if (!detail::same_cells(target.rows, source.rows)) std::abort();
    // Writing a table that was read: every string slot keeps its offset.
    Bytes again;
    const double rewrite_s = best_seconds(5, [&] { again = *target.write(); });
    // The second image must equal the first byte for byte, which is stricter than the cell
    // comparison: a change in string layout alone would also stop the run.
    if (again != image) std::abort();

    // Sizes and rates here are in MiB of 1,048,576 bytes, not in millions of bytes.
    const double mb = static_cast<double>(image.size()) / (1024.0 * 1024.0);
    std::printf("%s: %llu rows x %zu columns, %.1f MiB\n", label, static_cast<unsigned long long>(rows),
                schema.columns.size(), mb);
    std::printf("  memcpy %8.2f ms  %8.0f MiB/s\n", memcpy_s * 1e3, mb / memcpy_s);
    std::printf("  read   %8.2f ms  %8.0f MiB/s  %5.2fx memcpy (goal: within 5x)\n", read_s * 1e3, mb / read_s,
                read_s / memcpy_s);
    std::printf("  write  %8.2f ms  %8.0f MiB/s  %5.2fx memcpy (a new table)\n", write_s * 1e3, mb / write_s,
                write_s / memcpy_s);
    std::printf("  write  %8.2f ms  %8.0f MiB/s  %5.2fx memcpy (the table read back)\n", rewrite_s * 1e3,
                mb / rewrite_s, rewrite_s / memcpy_s);
}

}  // namespace

// The label is only printed text; the client version picks the format, so the two must be changed
// together. Comparing a full run with its numeric counterpart shows what the string cells cost.
int main() {
    run("WDBC", schema, versions::wotlk);
    run("WDB2", schema, versions::cata);
    run("WDBC, numeric columns only", numeric_schema, versions::wotlk);
    run("WDB2, numeric columns only", numeric_schema, versions::cata);
    return 0;
}
