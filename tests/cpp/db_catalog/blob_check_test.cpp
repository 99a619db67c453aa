// Loading a WDBS blob: the framing check, the full check of every record a
// loaded catalog relies on, and file loading.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "db/schema_catalog.hpp"
#include "wdbs_builder.hpp"

using namespace vostrel;
using namespace vostrel::db;
using wdbs_test::Blob;

namespace {

// The framing tests and the record tests both expect this one text, so a match shows only that the
// blob was refused, not which rule refused it. A test case therefore has to break exactly the rule
// it names.
const std::string bad_blob = "not a WDBS v1 schema blob (bad magic, version or section bounds)";

// The first check has to be fatal, because error() may be read only when there is no value. ASSERT
// leaves just this helper, not the calling test, so the remaining cases of a loop still run; the
// text in what tells them apart.
void expect_refused(const Result<SchemaCatalog>& r, const std::string& what) {
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_EQ(r.error().code, ErrorCode::SchemaBlobInvalid) << what;
    EXPECT_EQ(r.error().message, bad_blob) << what;
    EXPECT_EQ(r.error().native_error, 0u) << what;
}

// Touches every byte a catalog user can reach: names, file names, every
// layout's column span and every column name. Under the sanitizers this is
// what proves an accepted blob is safe to use.
std::size_t walk(const SchemaCatalog& c) {
    // The total has no meaning of its own and callers drop it. It only gives the reads a use.
    std::size_t sum = 0;
    for (const auto& t : c.tables) {
        sum += t.name.size() + t.file_name.size();
        for (std::uint32_t i = 0; i < t.layout_count; ++i) {
            // at() checks the index, so a layout range that slipped through ends in an exception
            // and a failed test instead of a stray read.
            const auto& layout = c.layouts.at(t.first_layout + i);
            for (const auto& col : c.layout_columns(layout)) sum += col.name_view().size() + col.inline_bytes();
        }
        // Second route to the columns, by name and era as a catalog user would take it. A table
        // need not exist in an era, so an empty result is skipped and not counted as a failure.
        for (const auto& era : c.eras) {
            if (auto s = find_table_schema(c, t.name, era)) {
                for (const auto& col : s->columns) sum += col.name_view().size();
            }
        }
    }
    return sum;
}

// Only builds a path of the form stem-seed-address.wdbs and creates nothing. The caller writes the
// file and removes it before the first check that can end the test, or a failure would leave it
// behind.
std::filesystem::path temp_file(const std::string& stem) {
    return std::filesystem::temp_directory_path() /
           (stem + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(&stem)) + ".wdbs");
}

void write_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    // Binary mode keeps bytes of value 10 from being rewritten on platforms that translate line
    // ends. The stream closes when the function returns, so the data is flushed before the loader
    // opens the path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(SchemaBlobCheck, AcceptsAWellFormedBlobAndKeepsItsBytes) {
    Blob blob = wdbs_test::sample_blob();
    const auto size = blob.bytes.size();
    auto r = check_schema_blob(blob.bytes);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const SchemaCatalog& c = *r;
    EXPECT_EQ(c.owned.size(), size);
    ASSERT_EQ(c.eras.size(), 3u);
    EXPECT_EQ(c.eras[1], (ClientVersion{3, 3, 5, 12340}));
    ASSERT_EQ(c.tables.size(), 2u);
    EXPECT_EQ(c.tables[1].name, "Beta");
    EXPECT_EQ(c.tables[1].file_name, "Beta-file");
    ASSERT_EQ(c.layouts.size(), 3u);
    // Layout 2 is Beta's only one. It takes columns 5 to 9, exactly the rest of the 10, and its
    // mask 0b110 names eras 1 and 2 but not era 0.
    EXPECT_EQ(c.layouts[2].first_column, 5u);
    EXPECT_EQ(c.layouts[2].column_count, 5u);
    EXPECT_EQ(c.layouts[2].era_mask, 0b110);
    ASSERT_EQ(c.columns.size(), 10u);

    // Every name is a view into the owned bytes, nothing copied.
    const auto* first = reinterpret_cast<const char*>(c.owned.data());
    // One past the last owned byte, so a name has to start strictly below it.
    const auto* last = first + c.owned.size();
    for (const auto& t : c.tables) EXPECT_TRUE(t.name.data() >= first && t.name.data() < last);
    for (const auto& col : c.columns) EXPECT_TRUE(col.name >= first && col.name < last);

    const Column& title = c.columns[3];
    EXPECT_EQ(title.name_view(), "title");
    EXPECT_EQ(title.type, ColumnType::LocString);
    EXPECT_EQ(title.locale_count, 16);
    const Column& id = c.columns[5];
    EXPECT_TRUE(id.is_id && id.noninline);
    EXPECT_FALSE(id.is_signed || id.is_relation);
    const Column& parent = c.columns[9];
    EXPECT_TRUE(parent.is_relation && parent.noninline);
    EXPECT_EQ(parent.bits, 16);
    const Column& big = c.columns[8];
    EXPECT_TRUE(big.is_signed);
    EXPECT_EQ(big.bits, 64);

    // Beta has one layout, so the span found must begin at column 5. Comparing addresses instead
    // of contents shows that the schema views the catalog's column array and is no copy of it.
    auto beta = find_table_schema(c, "Beta", {7, 0, 0, 0});
    ASSERT_TRUE(beta.has_value());
    EXPECT_EQ(beta->file_name, "Beta-file");
    EXPECT_EQ(beta->columns.data(), c.columns.data() + 5);
}

TEST(SchemaBlobCheck, MovingACatalogKeepsItsViewsValid) {
    // The blob is a temporary that is gone after this statement, so the names can only stay
    // readable if they point into bytes the catalog itself holds.
    auto r = check_schema_blob(wdbs_test::sample_blob().bytes);
    ASSERT_TRUE(r.has_value());
    const char* name = r->tables[0].name.data();
    // Moving a vector hands over its heap buffer without relocating the bytes, which is why views
    // into it survive. Construction and assignment are both tried, since a hand-written version of
    // either could break this.
    SchemaCatalog moved = std::move(*r);
    SchemaCatalog assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.tables[0].name.data(), name);
    EXPECT_EQ(assigned.tables[0].name, "Alpha");
    EXPECT_EQ(assigned.columns[0].name_view(), "id");
    static_assert(!std::is_copy_constructible_v<SchemaCatalog>, "a copy would view its source's bytes");
}

TEST(SchemaBlobCheck, RefusesBadFraming) {
    const Blob good = wdbs_test::sample_blob();
    struct Case {
        const char* what;
        std::function<void(std::vector<std::byte>&)> damage;
    };
    // The header takes 28 bytes, so 27 is the longest input that cannot hold one. Numbers are
    // little-endian: byte 4 is the low byte of the version, and byte 11 the high byte of the table
    // count at offset 8, turning 2 tables into 0xFF000002.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"27 bytes", [](auto& b) { b.resize(27); }},
        {"one byte longer than the header says", [](auto& b) { b.push_back(std::byte{0}); }},
        {"one byte shorter", [](auto& b) { b.pop_back(); }},
        {"bad magic", [](auto& b) { b[3] = std::byte{'C'}; }},
        {"version 2", [](auto& b) { b[4] = std::byte{2}; }},
        {"version 0", [](auto& b) { b[4] = std::byte{0}; }},
        {"last byte not 0", [](auto& b) { b.back() = std::byte{'x'}; }},
        {"counts beyond the file", [](auto& b) { b[11] = std::byte{0xFF}; }},
        {"empty pool", [](auto& b) {
             // Header consistent with a blob whose sections are all empty.
             b.assign(28, std::byte{0});
             // With magic and version in place and the counts at 0, the header agrees with a
             // length of 28. What is lacking is the pool, which must hold at least the zero byte
             // of the empty string at offset 0.
             std::memcpy(b.data(), "WDBS", 4);
             b[4] = std::byte{1};
         }},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps one case's damage from causing the refusal of the next.
        auto bytes = good.bytes;
        c.damage(bytes);
        expect_refused(check_schema_blob(std::move(bytes)), c.what);
    }
}

TEST(SchemaBlobCheck, RefusesRecordsThatBreakTheCatalogsInvariants) {
    struct Case {
        const char* what;
        std::function<void(Blob&)> damage;
    };
    // Offsets used below. Table: name 0, file name 4, first layout 8, layout count 12. Layout:
    // first column 0, column count 4, era mask 6. Column: name 0, type 4, width 5, flags 6,
    // language slots 7, array length 8. A name offset must point at the start of a non-empty
    // string, so the byte before it is 0. Ranges must follow one another without gap or overlap:
    // layout 2 starts at column 5, so a count of 6 ends at 11, past the 10 columns, and a count of
    // 4 leaves column 9 unowned.
    const Case cases[] = {
        // Pool offsets.
        {"table name at offset 0 (the empty string)", [](Blob& b) { b.put<std::uint32_t>(b.table(0), 0); }},
        {"table name past the pool", [](Blob& b) { b.put<std::uint32_t>(b.table(0), 0xFFFFFF00u); }},
        {"table name at the pool's last byte",
         [](Blob& b) { b.put<std::uint32_t>(b.table(0) + 4, static_cast<std::uint32_t>(b.bytes.size() - b.pool - 1)); }},
        {"file name in the middle of a string", [](Blob& b) { b.put<std::uint32_t>(b.table(1) + 4, 2); }},
        {"column name in the middle of a string",
         [](Blob& b) { b.put<std::uint32_t>(b.column(0), b.get<std::uint32_t>(b.column(0)) + 1); }},
        {"column name past the pool", [](Blob& b) { b.put<std::uint32_t>(b.column(9), 1u << 31); }},
        {"pool not starting with the empty string", [](Blob& b) { b.bytes[b.pool] = std::byte{'A'}; }},
        // Table order and layout ranges.
        {"names out of order",
         [](Blob& b) {
             // Swapping the two offsets leaves both names valid and distinct, so only the
             // ascending order is broken. The first is saved because the next line overwrites it.
             const auto a = b.get<std::uint32_t>(b.table(0));
             b.put<std::uint32_t>(b.table(0), b.get<std::uint32_t>(b.table(1)));
             b.put<std::uint32_t>(b.table(1), a);
         }},
        {"duplicate names", [](Blob& b) { b.put<std::uint32_t>(b.table(1), b.get<std::uint32_t>(b.table(0))); }},
        {"table without layouts", [](Blob& b) { b.put<std::uint32_t>(b.table(1) + 12, 0); }},
        {"layout range starting late", [](Blob& b) { b.put<std::uint32_t>(b.table(1) + 8, 3); }},
        {"layout range past the layouts", [](Blob& b) { b.put<std::uint32_t>(b.table(1) + 12, 2); }},
        {"layout range overlapping the previous table's", [](Blob& b) { b.put<std::uint32_t>(b.table(1) + 8, 1); }},
        {"huge layout count", [](Blob& b) { b.put<std::uint32_t>(b.table(0) + 12, 0xFFFFFFFFu); }},
        {"layouts left over at the end", [](Blob& b) { b.put<std::uint32_t>(b.table(0) + 12, 1); }},
        // Column ranges.
        {"layout without columns", [](Blob& b) { b.put<std::uint16_t>(b.layout(0) + 4, 0); }},
        {"column range with a gap", [](Blob& b) { b.put<std::uint32_t>(b.layout(1), 3); }},
        {"column range past the columns", [](Blob& b) { b.put<std::uint16_t>(b.layout(2) + 4, 6); }},
        {"columns left over at the end", [](Blob& b) { b.put<std::uint16_t>(b.layout(2) + 4, 4); }},
        // Era masks.
        {"layout serving no era", [](Blob& b) { b.put<std::uint16_t>(b.layout(0) + 6, 0); }},
        {"era bit past era_count", [](Blob& b) { b.put<std::uint16_t>(b.layout(2) + 6, 0b1010); }},
        {"two layouts serving one era", [](Blob& b) { b.put<std::uint16_t>(b.layout(1) + 6, 0b011); }},
        {"layouts not in era order",
         [](Blob& b) {
             // The two masks share no bit and stay within the 3 eras, so neither the overlap rule
             // nor the range rule applies. Only the order is wrong: layout 0 now begins at era 1
             // and layout 1 at era 0.
             b.put<std::uint16_t>(b.layout(0) + 6, 0b010);
             b.put<std::uint16_t>(b.layout(1) + 6, 0b101);
         }},
        {"more eras than a mask can name", [](Blob& b) { b.bytes[24] = std::byte{17}; }},
        // Column attributes.
        {"unknown column type", [](Blob& b) { b.bytes[b.column(1) + 4] = std::byte{4}; }},
        {"integer width 12", [](Blob& b) { b.bytes[b.column(0) + 5] = std::byte{12}; }},
        {"integer width 0", [](Blob& b) { b.bytes[b.column(7) + 5] = std::byte{0}; }},
        {"float of width 64", [](Blob& b) { b.bytes[b.column(1) + 5] = std::byte{64}; }},
        {"signed string", [](Blob& b) { b.bytes[b.column(6) + 6] = std::byte{1}; }},
        {"reserved flag bit", [](Blob& b) { b.bytes[b.column(0) + 6] |= std::byte{0x10}; }},
        {"LocString with 5 slots", [](Blob& b) { b.bytes[b.column(3) + 7] = std::byte{5}; }},
        {"LocString without slots", [](Blob& b) { b.bytes[b.column(3) + 7] = std::byte{0}; }},
        {"Int with language slots", [](Blob& b) { b.bytes[b.column(0) + 7] = std::byte{8}; }},
        {"array of length 0", [](Blob& b) { b.put<std::uint16_t>(b.column(4) + 8, 0); }},
        {"two primary keys in one layout", [](Blob& b) { b.bytes[b.column(7) + 6] |= std::byte{0x02}; }},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because the damage functions write into the blob in place.
        Blob blob = wdbs_test::sample_blob();
        c.damage(blob);
        expect_refused(check_schema_blob(blob.bytes), c.what);
    }
}

// Every single-byte change of a small blob, with several values per byte: the
// check either refuses the blob or yields a catalog that can be walked end to
// end without touching memory outside it (the sanitizer builds watch this).
TEST(SchemaBlobCheck, EverySingleByteMutationIsRefusedOrSafe) {
    const Blob good = wdbs_test::sample_blob();
    // A spread of small numbers, single bits, a letter and the extremes, tried at each position in
    // place of the full 256 values to keep the run short.
    const std::uint8_t values[] = {0x00, 0x01, 0x02, 0x07, 0x10, 0x41, 0x7F, 0x80, 0xFF};
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < good.bytes.size(); ++i) {
        for (std::uint8_t v : values) {
            auto bytes = good.bytes;
            // Writing the value already there would give back the good blob. It would be accepted
            // and counted, and the final check on accepted would then prove nothing.
            if (bytes[i] == std::byte{v}) continue;
            bytes[i] = std::byte{v};
            auto r = check_schema_blob(std::move(bytes));
            if (!r) {
                EXPECT_EQ(r.error().code, ErrorCode::SchemaBlobInvalid);
                continue;
            }
            ++accepted;
            // Walking is the actual test here; the result is dropped on purpose.
            walk(*r);
        }
    }
    // Changes to era builds, reserved bytes and name characters are harmless.
    EXPECT_GT(accepted, 0u);
}

// The same over the built-in catalog, with random positions and values.
TEST(SchemaBlobCheck, RandomMutationsOfTheBuiltinBlobAreRefusedOrSafe) {
    const auto builtin = builtin_schema_blob();
    const std::vector<std::byte> original(builtin.begin(), builtin.end());
    // The fixed seed makes the generator repeat its sequence on every run. The distributions are
    // not specified bit for bit, so another standard library may pick other positions and values.
    std::mt19937 rng(20240611);
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> anywhere(0, original.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 60; ++round) {
        auto bytes = original;
        // Cycles through 1, 2, 3 and 4 changes: round 0 makes 1, round 3 makes 4, round 4 makes 1
        // again. A draw can hit the same position twice or repeat the old value, so these are
        // upper limits.
        const int changes = 1 + round % 4;
        for (int k = 0; k < changes; ++k) bytes[anywhere(rng)] = static_cast<std::byte>(byte(rng));
        auto r = check_schema_blob(std::move(bytes));
        if (r) walk(*r);
        else EXPECT_EQ(r.error().code, ErrorCode::SchemaBlobInvalid);
    }
}

TEST(SchemaBlobFile, LoadsAndChecksAFile) {
    const auto path = temp_file("vostrel-catalog");
    write_file(path, builtin_schema_blob());
    auto r = load_schema_blob_file(path);
    // Removed before any ASSERT can leave the test. The catalog stays usable because it owns the
    // bytes it read.
    std::filesystem::remove(path);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->owned.size(), builtin_schema_blob().size());
    const auto& builtin = schema_catalog();
    // Equal sizes are asserted first, as the loops below index both catalogs with the same
    // counter.
    ASSERT_EQ(r->tables.size(), builtin.tables.size());
    ASSERT_EQ(r->columns.size(), builtin.columns.size());
    for (std::size_t i = 0; i < builtin.tables.size(); ++i) ASSERT_EQ(r->tables[i].name, builtin.tables[i].name);
    for (std::size_t i = 0; i < builtin.columns.size(); ++i)
        ASSERT_EQ(r->columns[i].name_view(), builtin.columns[i].name_view());
    auto s = find_table_schema(*r, "Achievement", versions::wotlk);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->columns.size(), 14u);
}

TEST(SchemaBlobFile, ReportsIoFailuresAndDamagedFiles) {
    // The parent directory does not exist, so opening is the step that fails.
    const auto missing = std::filesystem::temp_directory_path() / "vostrel-no-such-dir" / "catalog.wdbs";
    auto r = load_schema_blob_file(missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, ErrorCode::IoError);
    EXPECT_EQ(r.error().message, "cannot open schema blob: " + missing.string());

    const auto dir = std::filesystem::temp_directory_path();
    r = load_schema_blob_file(dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, ErrorCode::IoError);
    // A directory opens but cannot be read.
    EXPECT_EQ(r.error().message, "cannot read schema blob: " + dir.string());

    const auto truncated = temp_file("vostrel-truncated");
    // The first 1000 bytes keep the header whole, but its counts describe far more data than
    // follows. Reading succeeds, so the result is a refused blob and not an IoError.
    write_file(truncated, builtin_schema_blob().first(1000));
    r = load_schema_blob_file(truncated);
    std::filesystem::remove(truncated);
    expect_refused(r, "truncated file");
}

TEST(SchemaBlobFile, StopsReadingAnEndlessFile) {
    // The device delivers zero bytes without end, so a loader that read until end of file would
    // never return. It has to stop by itself and then refuse what it has, since zeros are not the
    // magic.
    if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    expect_refused(load_schema_blob_file("/dev/zero"), "endless device");
}
