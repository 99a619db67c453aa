// Looking tables up in the built-in catalog: era choice, the layouts of
// known tables and the failures.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "db/schema_catalog.hpp"

using namespace vostrel;
using namespace vostrel::db;

namespace {

// A failed lookup becomes an exception with the error's message, so a test that expects success
// stops there. The schema returned by value still points at the catalog's own columns, which is
// why later tests can compare column addresses.
TableSchema lookup(std::string_view name, ClientVersion v) {
    auto r = find_table_schema(schema_catalog(), name, v);
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
}

// Keeps the columns' order, so comparing two of these lists also checks that the columns stand in
// the same places.
std::vector<std::string_view> names_of(std::span<const Column> columns) {
    std::vector<std::string_view> out;
    for (const auto& c : columns) out.push_back(c.name_view());
    return out;
}

// The reference is to an element behind the span, not to a part of `s`, so it stays valid after a
// temporary schema is gone, as in AreaPoiPositionAndKeys. The name must match exactly.
const Column& column(const TableSchema& s, std::string_view name) {
    for (const auto& c : s.columns)
        if (c.name_view() == name) return c;
    // Throwing ends the test with the missing name, so callers need no check of their own.
    throw std::runtime_error("no column " + std::string(name));
}

// The major of the first release past the targeted ones.
constexpr auto past_the_last = static_cast<std::uint16_t>(expansion_count + 1);

}  // namespace

// An era is an index: release i of version_table must give i.
TEST(SchemaEra, ChosenByMajorVersionOnly) {
    const auto& c = schema_catalog();
    for (std::size_t i = 0; i < expansion_count; ++i) {
        EXPECT_EQ(choose_schema_era(c, version_table[i]), i);
        // Only the major is taken from the release, so the other parts match no listed one. Two
        // releases with one major would fail here, since the same input cannot give two indexes.
        const ClientVersion other{version_table[i].major, 0, 0, 1};
        EXPECT_EQ(choose_schema_era(c, other), i);
    }
    // None, the major past the last release's, the largest.
    for (const auto major : {std::uint16_t{0}, past_the_last, std::uint16_t{65535}}) {
        auto r = choose_schema_era(c, ClientVersion{major, 0, 0, 1});
        // Stops before error() is read from a result that holds a value.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, ErrorCode::UnsupportedClientVersion);
        EXPECT_EQ(r.error().message, "no targeted era shares major version " + std::to_string(major));
        EXPECT_EQ(r.error().native_error, 0u);
    }
}

TEST(SchemaLookup, AchievementIn335) {
    const auto s = lookup("Achievement", versions::wotlk);
    EXPECT_EQ(s.name, "Achievement");
    EXPECT_EQ(s.file_name, "Achievement");
    ASSERT_EQ(s.columns.size(), 14u);
    const Column& id = s.columns[0];
    EXPECT_EQ(id.name_view(), "id");
    EXPECT_EQ(id.type, ColumnType::Int);
    EXPECT_EQ(id.bits, 32);
    EXPECT_TRUE(id.is_signed);
    EXPECT_TRUE(id.is_id);
    // One check for two flags: it fails if either is set.
    EXPECT_FALSE(id.noninline || id.is_relation);
    for (auto name : {"title", "description", "reward"}) {
        const Column& text = column(s, name);
        EXPECT_EQ(text.type, ColumnType::LocString) << name;
        EXPECT_EQ(text.locale_count, 16) << name;
        // Sixteen 4-byte string slots and one more 4-byte slot that holds no string: 17 * 4 = 68.
        EXPECT_EQ(text.inline_bytes(), 68u) << name;
    }
}

TEST(SchemaLookup, AchievementLayoutsAcrossEras) {
    struct Case {
        ClientVersion version;
        std::size_t columns;
        // True where the first three columns are plain strings, false where the id column leads.
        bool strings_first;
    };
    const Case cases[] = {
        {versions::wotlk, 14, false},       {versions::cata, 14, false},     {versions::mop, 15, false},
        {versions::legion, 15, true},       {versions::bfa, 16, true},       {versions::shadowlands, 17, true},
        {versions::dragonflight, 19, true}, {versions::tww, 19, true},
    };
    for (const auto& c : cases) {
        // Adds the major to each failure message below, as the cases share the same checks.
        SCOPED_TRACE(c.version.major);
        const auto s = lookup("Achievement", c.version);
        EXPECT_EQ(s.columns.size(), c.columns);
        if (c.strings_first) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(s.columns[i].type, ColumnType::String) << i;
        } else {
            EXPECT_EQ(s.columns[0].name_view(), "id");
        }
    }
    // 4.3.4 keeps the 3.3.5 columns with plain strings; 5.4.8 adds criteria_tree.
    const auto wotlk = lookup("Achievement", versions::wotlk);
    const auto cata = lookup("Achievement", versions::cata);
    EXPECT_EQ(names_of(wotlk.columns), names_of(cata.columns));
    EXPECT_EQ(column(cata, "title").type, ColumnType::String);
    // A plain string has one text and no locale slots, so the count is 0 where 3.3.5 had 16.
    EXPECT_EQ(column(cata, "title").locale_count, 0);
    const auto mop = lookup("Achievement", versions::mop);
    EXPECT_EQ(mop.columns.back().name_view(), "criteria_tree");
    // 7.3.5: narrower integers and a relation.
    const auto legion = lookup("Achievement", versions::legion);
    const Column& ui_order = column(legion, "ui_order");
    EXPECT_TRUE(ui_order.is_relation);
    EXPECT_EQ(ui_order.bits, 16);
    EXPECT_EQ(column(legion, "faction").bits, 8);
    // 10.2.7 and 11.2.7 share one layout: the very same columns.
    EXPECT_EQ(lookup("Achievement", versions::dragonflight).columns.data(),
              lookup("Achievement", versions::tww).columns.data());

    const auto& catalog = schema_catalog();
    // Dereferencing without a check relies on the lookups above, which throw if the catalog lacks
    // the table.
    const auto& table = *std::find_if(catalog.tables.begin(), catalog.tables.end(),
                                      [](const SchemaTable& t) { return t.name == "Achievement"; });
    // The eight versions above use seven different layouts, since the last two share one. A count
    // of 7 therefore means these cases have met each layout of the table.
    EXPECT_EQ(table.layout_count, 7u);
}

// The position has three floats up to 3.3.5, two in 4.3.4 and 5.4.8, and three again in 7.3.5, so
// the layout of one era says nothing about its neighbours.
TEST(SchemaLookup, AreaPoiPositionAndKeys) {
    struct Case {
        ClientVersion version;
        std::uint16_t pos_len;
    };
    const Case cases[] = {{versions::vanilla, 3}, {versions::tbc, 3}, {versions::wotlk, 3}, {versions::cata, 2},
                          {versions::mop, 2},     {versions::legion, 3}, {versions::tww, 3}};
    for (const auto& c : cases) {
        const Column& pos = column(lookup("AreaPOI", c.version), "pos");
        EXPECT_EQ(pos.type, ColumnType::Float) << c.version.major;
        EXPECT_EQ(pos.array_len, c.pos_len) << c.version.major;
        // Four bytes for each float: 12 for three elements, 8 for two.
        EXPECT_EQ(pos.inline_bytes(), 4u * c.pos_len);
    }
    const auto legion = lookup("AreaPOI", versions::legion);
    const Column& id = column(legion, "id");
    EXPECT_TRUE(id.is_id && id.noninline);
    // A noninline key is kept outside the record, so it takes no bytes there whatever its width.
    EXPECT_EQ(id.inline_bytes(), 0u);
    const Column& continent = column(legion, "continent_id");
    // Being a relation is a flag beside the type, so the column is still checked as an unsigned
    // 16-bit integer.
    EXPECT_TRUE(continent.is_relation);
    EXPECT_EQ(continent.type, ColumnType::Int);
    EXPECT_EQ(continent.bits, 16);
    EXPECT_FALSE(continent.is_signed);
}

// Equal addresses show that the same layout was chosen, where equal contents could also come from
// two layouts that look alike. Neither 3.0.2 nor build 1 of 3.3.5 has to be listed for this to
// work.
TEST(SchemaLookup, AnyBuildOfAMajorUsesItsEra) {
    const auto a = lookup("Spell", ClientVersion{3, 0, 2, 9056});
    const auto b = lookup("Spell", ClientVersion{3, 3, 5, 1});
    const auto c = lookup("Spell", versions::wotlk);
    EXPECT_EQ(a.columns.data(), c.columns.data());
    EXPECT_EQ(b.columns.data(), c.columns.data());
    EXPECT_EQ(c.columns.size(), 105u);
}

TEST(SchemaLookup, LegacySparseItemTable) {
    // The definitions snapshot describes Item-sparse for 5.4.7 to 6.0.1, so its
    // one targeted era is 5.4.8.
    const auto legacy = lookup("ItemSparseLegacy", versions::mop);
    // The catalog name is what a lookup takes; the file name may differ from it, here even in its
    // punctuation.
    EXPECT_EQ(legacy.name, "ItemSparseLegacy");
    EXPECT_EQ(legacy.file_name, "Item-sparse");
    EXPECT_EQ(column(legacy, "display").type, ColumnType::String);
    // Calls the catalog directly because lookup() would throw, and the error code is what matters
    // here.
    auto missing = find_table_schema(schema_catalog(), "ItemSparseLegacy", versions::cata);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ErrorCode::UnsupportedClientVersion);

    // The two names do not stand in for each other: 5.4.8 has the legacy table but gives nothing
    // for the modern name.
    for (auto v : {versions::cata, versions::mop, versions::wod})
        EXPECT_FALSE(find_table_schema(schema_catalog(), "ItemSparse", v).has_value()) << v.major;
    const auto modern = lookup("ItemSparse", versions::legion);
    EXPECT_EQ(modern.file_name, "ItemSparse");
}

TEST(SchemaLookup, Failures) {
    struct Case {
        std::string_view name;
        ClientVersion version;
        ErrorCode code;
        // Owns its text because one of the messages is put together at run time from
        // past_the_last.
        std::string message;
    };
    // The name is judged before the version: with a major past the last, "NoSuchTable" gives
    // TableUnknown while "Achievement" gives UnsupportedClientVersion. Names must match in full
    // and in case, so "achievement" and "Achievement_" are unknown. The empty name sorts before
    // any other and "zzz" after any capitalised one, which tries a search at both ends.
    const Case cases[] = {
        {"Achievement", versions::vanilla, ErrorCode::UnsupportedClientVersion,
         "table 'Achievement' has no schema for the era of build 5875"},
        {"achievement", versions::wotlk, ErrorCode::TableUnknown, "schema catalog knows no table 'achievement'"},
        {"Achievement", {past_the_last, 0, 0, 1}, ErrorCode::UnsupportedClientVersion,
         "no targeted era shares major version " + std::to_string(past_the_last)},
        {"NoSuchTable", {past_the_last, 0, 0, 1}, ErrorCode::TableUnknown,
         "schema catalog knows no table 'NoSuchTable'"},
        {"", versions::wotlk, ErrorCode::TableUnknown, "schema catalog knows no table ''"},
        {"Achievement_", versions::wotlk, ErrorCode::TableUnknown, "schema catalog knows no table 'Achievement_'"},
        {"AccountStoreCategor", versions::tww, ErrorCode::TableUnknown,
         "schema catalog knows no table 'AccountStoreCategor'"},
        {"zzz", versions::tww, ErrorCode::TableUnknown, "schema catalog knows no table 'zzz'"},
        {"CharacterCreateCameras", versions::tbc, ErrorCode::UnsupportedClientVersion,
         "table 'CharacterCreateCameras' has no schema for the era of build 8606"},
    };
    for (const auto& c : cases) {
        auto r = find_table_schema(schema_catalog(), c.name, c.version);
        // The expected message doubles as the label that tells which case failed.
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().code, c.code) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().native_error, 0u);
    }
}

// Every table in every era: a lookup succeeds exactly where a layout serves
// the era, and finds the first and last tables of the sorted array too.
TEST(SchemaLookup, EveryTableAndEraAgreesWithTheLayouts) {
    // The expected answer is worked out here by a plain scan of the layouts, independent of how
    // the lookup searches.
    const auto& c = schema_catalog();
    for (const auto& t : c.tables) {
        for (std::size_t e = 0; e < c.eras.size(); ++e) {
            const SchemaLayout* serving = nullptr;
            // A table's layouts lie side by side from first_layout on, and bit e of a mask says
            // whether the layout serves era e. With mask 0b101, era 2 gives 0b101 >> 2 & 1 = 1 and
            // era 1 gives 0.
            for (std::uint32_t i = 0; i < t.layout_count; ++i)
                if (c.layouts[t.first_layout + i].era_mask >> e & 1) serving = &c.layouts[t.first_layout + i];
            auto r = find_table_schema(c, t.name, c.eras[e]);
            // Success is compared with the scan in both directions, so a lookup that finds too
            // much fails as surely as one that finds too little.
            ASSERT_EQ(r.has_value(), serving != nullptr) << t.name << " era " << e;
            if (!r) {
                EXPECT_EQ(r.error().code, ErrorCode::UnsupportedClientVersion);
                // Without a schema there is nothing left to compare for this era.
                continue;
            }
            // Compares addresses, not text: the schema must refer to the catalog's own name and
            // columns instead of copies.
            EXPECT_EQ(r->name.data(), t.name.data());
            EXPECT_EQ(r->columns.data(), c.columns.data() + serving->first_column);
            EXPECT_EQ(r->columns.size(), serving->column_count);
        }
    }
}

TEST(SchemaLookup, ConcurrentFirstUseSeesOneCatalog) {
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<const SchemaCatalog*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // The index is captured by value because the loop changes its variable while threads
            // may still be starting.
            seen[i] = &schema_catalog();
            (void)find_table_schema(*seen[i], "Map", versions::tww);
        });
    // Joining makes the threads' writes visible here, so `seen` may be read only after this.
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, &schema_catalog());
}

TEST(ColumnSizes, DerivedFromTypeAndShape) {
    struct Case {
        Column column;
        // Expected bytes in the record, then cells of any kind, then the cells among them that
        // hold text.
        std::uint32_t inline_bytes, field_slots, string_slots;
    };
    // Leaves the name and the remaining flags at their defaults, since the sizes are expected to
    // follow from these five values.
    auto make = [](ColumnType type, std::uint8_t bits, std::uint16_t array_len, std::uint8_t locales,
                   bool noninline = false) {
        Column c;
        c.type = type;
        c.bits = bits;
        c.array_len = array_len;
        c.locale_count = locales;
        c.noninline = noninline;
        return c;
    };
    // Three 16-bit integers give 6 bytes in 3 slots. A locale string with 8 locales gives 8 text
    // slots and one more, so 9 slots and 36 bytes. Noninline sets all three sizes to 0 whatever
    // the type. An unknown type keeps its one slot but has no bytes.
    const Case cases[] = {
        {make(ColumnType::Int, 8, 1, 0), 1, 1, 0},
        {make(ColumnType::Int, 16, 3, 0), 6, 3, 0},
        {make(ColumnType::Int, 64, 2, 0), 16, 2, 0},
        {make(ColumnType::Float, 32, 3, 0), 12, 3, 0},
        {make(ColumnType::String, 32, 2, 0), 8, 2, 2},
        {make(ColumnType::LocString, 32, 1, 8), 36, 9, 8},
        {make(ColumnType::LocString, 32, 1, 16), 68, 17, 16},
        {make(ColumnType::Int, 32, 1, 0, true), 0, 0, 0},
        {make(ColumnType::LocString, 32, 1, 16, true), 0, 0, 0},
        {make(static_cast<ColumnType>(9), 32, 1, 0), 0, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.column.inline_bytes(), c.inline_bytes);
        EXPECT_EQ(c.column.field_slots(), c.field_slots);
        EXPECT_EQ(c.column.string_slots(), c.string_slots);
    }
    // A default column is a single element with no width, so code that makes a column must set
    // `bits` itself.
    const Column unnamed;
    EXPECT_EQ(unnamed.name_view(), "");
    EXPECT_EQ(unnamed.array_len, 1);
    EXPECT_EQ(unnamed.bits, 0);
    EXPECT_EQ(column_type_name(ColumnType::LocString), "LocString");
    // A value outside the enum gives a fixed text, so a damaged type can still be printed.
    EXPECT_EQ(column_type_name(static_cast<ColumnType>(7)), "<unknown>");
}
