// The built-in catalog generated from the WoWDBDefs snapshot: its figures,
// its invariants and the content rules of the generator.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "db/schema_catalog.hpp"

using namespace vostrel;
using namespace vostrel::db;

namespace {

// Reads a header field in the machine's own byte order, copying because the blob is a plain byte
// array with no promised alignment. The offset must leave 4 bytes before the end; the tests use 4
// for the version, 8, 12 and 16 for the record counts and 20 for the pool size.
std::uint32_t header_u32(std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, builtin_schema_blob().data() + offset, sizeof v);
    return v;
}

// The releases the definitions snapshot's figures below were taken over, era
// i of the catalog being release i: a release added after them adds tables,
// layouts and names to the catalog, but changes none of these eras'.
constexpr std::size_t snapshot_eras = 11;
// Bits 0 to 10, that is 0x7FF. A layout serving only era 11 has mask 0x800, and the AND with this
// leaves 0.
constexpr unsigned snapshot_mask = (1u << snapshot_eras) - 1;

// Scans in order and returns a reference into the catalog, valid as long as the catalog is. It
// throws on a missing name because a fatal ASSERT cannot be used in a function that returns a
// value; GoogleTest reports the exception as a failure.
const SchemaTable& table_named(const SchemaCatalog& c, std::string_view name) {
    auto it = std::find_if(c.tables.begin(), c.tables.end(), [&](const SchemaTable& t) { return t.name == name; });
    if (it == c.tables.end()) throw std::runtime_error("no table " + std::string(name));
    return *it;
}

}  // namespace

TEST(BuiltinCatalog, MatchesTheFiguresOfTheDefinitionsSnapshot) {
    const auto blob = builtin_schema_blob();
    const auto& c = schema_catalog();
    EXPECT_EQ(std::memcmp(blob.data(), "WDBS", 4), 0);
    EXPECT_EQ(header_u32(4), 1u);
    EXPECT_EQ(header_u32(8), c.tables.size());
    EXPECT_EQ(header_u32(12), c.layouts.size());
    EXPECT_EQ(header_u32(16), c.columns.size());
    EXPECT_EQ(std::to_integer<std::size_t>(blob[24]), expansion_count);
    EXPECT_TRUE(c.owned.empty()) << "the built-in catalog views static data";
    ASSERT_EQ(c.eras.size(), expansion_count);
    for (std::size_t i = 0; i < expansion_count; ++i) EXPECT_EQ(c.eras[i], version_table[i]);
    // The loops below count by snapshot era, so the catalog must hold at least those 11.
    ASSERT_GE(c.eras.size(), snapshot_eras);

    // What the snapshot eras hold.
    const std::array<std::size_t, snapshot_eras> tables_per_era{158, 185, 246, 331, 409, 165,
                                                                612, 716, 830, 987, 1087};
    // A layout serving several eras is counted in each of them here. These figures add up to
    // 39261, while the layouts counted once hold 23406 columns.
    const std::array<std::size_t, snapshot_eras> columns_per_era{963,  1175, 1676, 2188, 2786, 870,
                                                                 4344, 5040, 5912, 6803, 7504};
    std::array<std::size_t, snapshot_eras> tables{}, columns{};
    std::size_t layouts = 0, layout_columns = 0, shared = 0;
    // Holds table indices, so a table with several layouts counts once.
    std::set<std::uint32_t> tables_held;
    for (std::size_t t = 0; t < c.tables.size(); ++t)
        for (std::uint32_t i = 0; i < c.tables[t].layout_count; ++i) {
            const auto& layout = c.layouts[c.tables[t].first_layout + i];
            const unsigned mask = layout.era_mask & snapshot_mask;
            // The layout serves only releases added after the snapshot and must not change its
            // figures.
            if (mask == 0) continue;
            tables_held.insert(static_cast<std::uint32_t>(t));
            ++layouts;
            layout_columns += layout.column_count;
            // More than one bit left means that several snapshot eras share the layout: 0b110
            // counts, 0b100 does not.
            if (std::popcount(mask) > 1) ++shared;
            for (std::size_t e = 0; e < snapshot_eras; ++e)
                if (mask >> e & 1) {
                    // Adding one per layout still counts tables, because no two layouts of a table
                    // may serve the same era. A mask of 0b110 adds one to eras 1 and 2.
                    ++tables[e];
                    columns[e] += layout.column_count;
                }
        }
    EXPECT_EQ(tables, tables_per_era);
    EXPECT_EQ(columns, columns_per_era);
    EXPECT_EQ(tables_held.size(), 1221u);
    EXPECT_EQ(layouts, 2836u);
    EXPECT_EQ(layout_columns, 23406u);
    EXPECT_EQ(shared, 1383u);
    // The name pool (table names, file names and the column names after the
    // lower snake case conversion of the definitions' spellings) and the
    // blob's size, while the catalog holds the snapshot eras alone.
    if (c.eras.size() == snapshot_eras) {
        EXPECT_EQ(header_u32(20), 102525u);
        // The total adds up as 28 header bytes, 11 eras and 23406 columns of 12 bytes, 1221 tables
        // of 16, 2836 layouts of 8 and the pool of 102525.
        EXPECT_EQ(blob.size(), 425781u);
    }
}

TEST(BuiltinCatalog, PassesTheFullCheckOfLoadedBlobs) {
    const auto blob = builtin_schema_blob();
    // The built-in bytes are static, so they are copied into a vector the checked catalog can own.
    auto checked = check_schema_blob(std::vector<std::byte>(blob.begin(), blob.end()));
    ASSERT_TRUE(checked.has_value()) << checked.error().message;
    const auto& builtin = schema_catalog();
    ASSERT_EQ(checked->layouts.size(), builtin.layouts.size());
    for (std::size_t i = 0; i < builtin.layouts.size(); ++i) {
        EXPECT_EQ(checked->layouts[i].first_column, builtin.layouts[i].first_column);
        EXPECT_EQ(checked->layouts[i].era_mask, builtin.layouts[i].era_mask);
    }
}

TEST(BuiltinCatalog, StoresTablesInByteOrder) {
    const auto& c = schema_catalog();
    EXPECT_EQ(c.tables.front().name, "AccountStoreCategory");
    EXPECT_EQ(c.tables.back().name, "gtSpellScaling");
    // Strictly less, so this rules out duplicate names as well as wrong order.
    for (std::size_t i = 1; i < c.tables.size(); ++i) ASSERT_LT(c.tables[i - 1].name, c.tables[i].name);
    // Upper-case names sort before the lower-case gt tables.
    const auto first_gt = std::find_if(c.tables.begin(), c.tables.end(),
                                       [](const SchemaTable& t) { return t.name.starts_with("gt"); });
    ASSERT_NE(first_gt, c.tables.end());
    EXPECT_EQ(first_gt->name, "gtBarberShopCostBase");
    // The distance to the end counts the gt tables: in a sorted list, whatever lies between two
    // names that start with gt starts with gt too.
    EXPECT_EQ(c.tables.end() - first_gt, 20);
    EXPECT_TRUE(std::all_of(c.tables.begin(), first_gt, [](const SchemaTable& t) { return std::isupper(t.name[0]); }));
}

TEST(BuiltinCatalog, FileNameEqualsTheNameExceptForTheLegacySparseItemTable) {
    const auto& c = schema_catalog();
    std::vector<std::string_view> differing;
    for (const auto& t : c.tables)
        if (t.name != t.file_name) differing.push_back(t.name);
    // Asserted before element 0 is read. The views in the list point at the catalog's names, which
    // outlive this test.
    ASSERT_EQ(differing.size(), 1u);
    EXPECT_EQ(differing[0], "ItemSparseLegacy");
    // Two tables with similar names must stay apart: the table name is the unique key, and the
    // file name is stored separately from it.
    EXPECT_EQ(table_named(c, "ItemSparseLegacy").file_name, "Item-sparse");
    EXPECT_EQ(table_named(c, "ItemSparse").file_name, "ItemSparse");
}

TEST(BuiltinCatalog, EraCoverageOfTheTables) {
    const auto& c = schema_catalog();
    std::size_t everywhere = 0;
    std::vector<std::string_view> vanilla_only;
    std::size_t most_layouts = 0;
    std::string_view most_layouts_name;
    for (const auto& t : c.tables) {
        // Union of the masks over the whole catalog, later releases included, so that the test for
        // 1 below means era 0 and no other, even one added after the snapshot.
        unsigned all = 0;
        for (std::uint32_t i = 0; i < t.layout_count; ++i) all |= c.layouts[t.first_layout + i].era_mask;
        std::size_t snapshot_layouts = 0;
        // The comparison yields 0 or 1, so this counts the layouts that serve at least one
        // snapshot era.
        for (std::uint32_t i = 0; i < t.layout_count; ++i)
            snapshot_layouts += (c.layouts[t.first_layout + i].era_mask & snapshot_mask) != 0;
        if ((all & snapshot_mask) == snapshot_mask) ++everywhere;
        if (all == 1) vanilla_only.push_back(t.name);
        // On a tie the first table in name order stays.
        if (snapshot_layouts > most_layouts) {
            most_layouts = snapshot_layouts;
            most_layouts_name = t.name;
        }
        EXPECT_GE(t.layout_count, 1u);
        // Layouts of one table never share an era and each serves at least one, so there can be no
        // more of them than eras. Map reaches the limit for the snapshot, with 11 layouts for 11
        // eras.
        EXPECT_LE(t.layout_count, expansion_count);
    }
    EXPECT_EQ(everywhere, 60u);
    EXPECT_EQ(vanilla_only, (std::vector<std::string_view>{"CharacterCreateCameras", "SoundCharacterMacroLines",
                                                            "SpellAuraNames", "SpellEffectNames"}));
    EXPECT_EQ(most_layouts, snapshot_eras);
    EXPECT_EQ(most_layouts_name, "Map");
}

// No snapshot mask is applied here, so a new release with a longer name or a wider layout changes
// these figures.
TEST(BuiltinCatalog, ExtremesOfNamesAndLayouts) {
    const auto& c = schema_catalog();
    std::size_t longest_table = 0, longest_column = 0, widest = 0;
    const SchemaTable* widest_table = nullptr;
    std::uint16_t widest_mask = 0;
    for (const auto& t : c.tables) {
        longest_table = std::max(longest_table, t.name.size());
        for (std::uint32_t i = 0; i < t.layout_count; ++i) {
            const auto& layout = c.layouts[t.first_layout + i];
            // Strictly greater keeps the first of equally wide layouts. Width, table and mask are
            // updated together so that they describe the same layout.
            if (layout.column_count > widest) {
                widest = layout.column_count;
                widest_table = &t;
                widest_mask = layout.era_mask;
            }
        }
    }
    for (const auto& col : c.columns) longest_column = std::max(longest_column, col.name_view().size());
    EXPECT_EQ(longest_table, 32u);
    EXPECT_EQ(longest_column, 65u);
    EXPECT_EQ(widest, 105u);
    ASSERT_NE(widest_table, nullptr);
    EXPECT_EQ(widest_table->name, "Spell");
    EXPECT_EQ(widest_mask, 1u << 2);
}

// What the generator promises about column attributes, era by era.
TEST(BuiltinCatalog, ColumnAttributesFollowTheirEra) {
    const auto& c = schema_catalog();
    for (const auto& t : c.tables) {
        for (std::uint32_t i = 0; i < t.layout_count; ++i) {
            const auto& layout = c.layouts[t.first_layout + i];
            // Lowest and highest era the layout serves. For 0b110 there is 1 zero bit below and 13
            // above in the 16-bit mask, giving 1 and 15 - 13 = 2. The 15 holds only for a 16-bit
            // mask, and a mask of 0 would give 16 and -1, but the blob check refuses one.
            const int lowest = std::countr_zero(layout.era_mask);
            const int highest = 15 - std::countl_zero(layout.era_mask);
            bool has_id = false;
            for (const auto& col : c.layout_columns(layout)) {
                // Puts table and column name into the message of a failure in this round of the
                // loop.
                SCOPED_TRACE(std::string(t.name) + "." + col.name);
                has_id |= col.is_id;
                const auto name = col.name_view();
                ASSERT_FALSE(name.empty());
                EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char ch) {
                    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
                })) << "not lower snake case";
                EXPECT_GE(col.array_len, 1);
                if (col.type == ColumnType::LocString) {
                    // Localized strings with language slots only up to 3.3.5.
                    EXPECT_LE(highest, 2);
                    // Bit 0 decides: a layout that serves era 0 must have 8 slots, while one with
                    // mask 0b110 must have 16.
                    EXPECT_EQ(col.locale_count, (layout.era_mask & 1) ? 8 : 16);
                } else {
                    EXPECT_EQ(col.locale_count, 0);
                }
                if (col.type != ColumnType::Int) {
                    EXPECT_EQ(col.bits, 32);
                    EXPECT_FALSE(col.is_signed);
                }
                // Tested against the lowest era, because a layout shared with an earlier era would
                // carry the attribute into that era as well.
                if (col.is_relation || col.noninline) {
                    EXPECT_GE(lowest, 6) << "relation/noninline before 7.3.5";
                }
                if (col.type == ColumnType::Int && col.bits == 64) {
                    EXPECT_GE(lowest, 3) << "64-bit before 4.3.4";
                }
            }
            // Can only be judged once the layout's columns have all been seen. The highest era
            // counts here: a layout without a key must not reach era 5, even if it starts earlier.
            if (!has_id) {
                EXPECT_LE(highest, 4) << t.name << ": no primary key after 5.4.8";
            }
        }
    }
}

TEST(BuiltinCatalog, ColumnNamesFollowTheNamingRules) {
    struct Case {
        std::string_view table;
        ClientVersion version;
        std::string_view column;
    };
    // Capitalised words, acronyms, "ID" and "IDs" closing an acronym, and a
    // localized field whose plain name another field already has.
    const Case cases[] = {
        {"Achievement", versions::wotlk, "id"},
        {"Achievement", versions::wotlk, "title"},
        {"AreaPOI", versions::legion, "continent_id"},
        {"WMOAreaTable", versions::wotlk, "wmo_id"},
        {"AreaPOIUiWidgetSet", versions::dragonflight, "area_poi_id"},
        {"GarrType", versions::dragonflight, "map_ids"},
        {"ItemRandomProperties", versions::wotlk, "name"},
        {"ItemRandomProperties", versions::wotlk, "name_lang"},
    };
    for (const auto& c : cases) {
        const auto schema = find_table_schema(schema_catalog(), c.table, c.version);
        ASSERT_TRUE(schema) << c.table;
        // Counts instead of searching, so a name given to two columns fails just like a missing
        // one.
        const auto found = std::count_if(schema->columns.begin(), schema->columns.end(),
                                         [&](const Column& col) { return std::string_view(col.name) == c.column; });
        EXPECT_EQ(found, 1) << c.table << " " << c.column;
    }
    // Within a layout every column name is unique.
    const auto& catalog = schema_catalog();
    for (const auto& layout : catalog.layouts) {
        // A new set for each layout, since different layouts may well repeat a name such as id.
        // insert reports false in second when the name is already there.
        std::set<std::string_view> names;
        for (std::uint32_t i = 0; i < layout.column_count; ++i)
            EXPECT_TRUE(names.insert(catalog.columns[layout.first_column + i].name).second)
                << catalog.columns[layout.first_column + i].name;
    }
}
