/*
 * Checks client versions, the expansions and era names derived from them, and the locale table. A
 * version is four numbers compared from left to right, and lookups on it work either by major
 * number alone or by exact build, a difference several tests here pin down. The release constants,
 * the expansion table and the locale table each have to agree with the functions that convert to
 * and from them.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/version.hpp"
#include "tests/support/releases.hpp"

using namespace vostrel;

TEST(ClientVersion, StorageKindFollowsMajorOnly) {
    EXPECT_EQ((ClientVersion{5, 4, 8, 18414}.storage_kind()), StorageKind::Mpq);
    EXPECT_EQ((ClientVersion{6, 0, 0, 0}.storage_kind()), StorageKind::Casc);
    EXPECT_EQ(versions::wod.storage_kind(), StorageKind::Casc);
    EXPECT_EQ((ClientVersion{}.storage_kind()), StorageKind::Mpq);
}

// What a failed comparison of versions, or of lists of them, prints.
TEST(ClientVersion, PrintsAsItsBuildInTestMessages) {
    EXPECT_EQ(::testing::PrintToString(versions::wotlk), "3.3.5.12340");
    EXPECT_EQ(::testing::PrintToString(std::vector<ClientVersion>{{4, 0, 0, 0}, versions::tww}),
              "{ 4.0.0.0, 11.2.7.65299 }");
}

// The list rises in the build, the patch and the major field in turn. The step from 9 to 10 would
// fail if versions were compared as text, where "10" sorts before "9".
TEST(ClientVersion, OrdersNumericallyFieldByField) {
    const ClientVersion ordered[] = {{3, 3, 5, 0}, {3, 3, 5, 12340}, {3, 3, 6, 0}, {4, 0, 0, 0}, {9, 0, 0, 0},
                                     {10, 0, 0, 0}};
    for (std::size_t i = 1; i < std::size(ordered); ++i) {
        EXPECT_LT(ordered[i - 1], ordered[i]);
        EXPECT_NE(ordered[i - 1], ordered[i]);
    }
    // The build number is part of equality, so two versions of the same patch with different
    // builds are different versions.
    EXPECT_NE((ClientVersion{3, 3, 5, 12340}), (ClientVersion{3, 3, 5, 0}));
}

// Casting each index below expansion_count relies on the enumerators being numbered from 0 without
// gaps. A release's own version must lead back to it through both lookups.
TEST(Expansion, TableRoundTripsAndMatchesConstants) {
    for (std::size_t i = 0; i < expansion_count; ++i) {
        auto e = static_cast<Expansion>(i);
        EXPECT_EQ(to_expansion(to_client_version(e)), e);
        EXPECT_EQ(expansion_of(to_client_version(e)), e);
    }
    EXPECT_EQ(to_client_version(Expansion::TheWarWithin), (ClientVersion{11, 2, 7, 65299}));
    EXPECT_EQ(to_client_version(Expansion::Wotlk), versions::wotlk);
}

TEST(Expansion, OfAndToDifferOnOtherBuilds) {
    struct Case { ClientVersion v; std::optional<Expansion> of, to; };
    const Case cases[] = {
        {{3, 0, 2, 0}, Expansion::Wotlk, std::nullopt},
        {{3, 3, 5, 12340}, Expansion::Wotlk, Expansion::Wotlk},
        {{3, 3, 5, 0}, Expansion::Wotlk, std::nullopt},
        {{3, 3, 4, 12340}, Expansion::Wotlk, std::nullopt},
        {{0, 5, 3, 0}, std::nullopt, std::nullopt},
        // A major past the last release's.
        {{static_cast<std::uint16_t>(expansion_count + 1), 0, 0, 1}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expansion_of(c.v), c.of);
        EXPECT_EQ(to_expansion(c.v), c.to);
    }
}

// Each locale must agree in three places: its code, its flag bit, and parsing the code back to the
// same locale.
TEST(Locale, TableCodesFlagsAndParse) {
    struct Row { Locale l; const char* code; std::uint32_t flag; };
    const Row rows[] = {
        {Locale::enUS, "enUS", 0x2},    {Locale::enGB, "enGB", 0x200},  {Locale::deDE, "deDE", 0x20},
        {Locale::frFR, "frFR", 0x10},   {Locale::ruRU, "ruRU", 0x2000}, {Locale::esES, "esES", 0x80},
        {Locale::esMX, "esMX", 0x1000}, {Locale::koKR, "koKR", 0x4},    {Locale::zhCN, "zhCN", 0x40},
        {Locale::zhTW, "zhTW", 0x100},  {Locale::ptBR, "ptBR", 0x4000}, {Locale::itIT, "itIT", 0x8000},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(locale_code(r.l), r.code);
        EXPECT_EQ(casc_locale_flag(r.l), r.flag);
        EXPECT_EQ(parse_locale(r.code), r.l);
    }
    // The table is sorted by flag. The strict comparison also rules out two locales that share a
    // flag.
    for (std::size_t i = 1; i < locale_table.size(); ++i) EXPECT_LT(locale_table[i - 1].casc_flag, locale_table[i].casc_flag);
    // Parsing takes exact codes only: wrong case, a trailing space, a bare language and an empty
    // string are all refused, not corrected.
    for (const char* bad : {"engb", "enGB ", "en", "", "xxXX"}) EXPECT_EQ(parse_locale(bad), std::nullopt) << bad;
}

TEST(EraNames, NameAndSpan) {
    EXPECT_EQ(era_name(versions::vanilla), "Vanilla");
    EXPECT_EQ(era_name({3, 3, 5, 0}), "Vanilla");
    EXPECT_EQ(era_name(versions::dragonflight), "Dragonflight");

    // Gates are the versions at which a new span starts. There is none at 5, so the span from cata
    // runs on through mop and is named after both ends, "CataToMop". Nothing follows the gate in
    // 7, so the span from legion reaches the last target and gets "Plus".
    const ClientVersion gates[] = {{2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}, {6, 0, 0, 0}, {7, 0, 1, 20740}};
    const std::pair<ClientVersion, const char*> stems[] = {
        {versions::vanilla, "Vanilla"}, {versions::tbc, "Tbc"},  {versions::wotlk, "Wotlk"},
        {versions::cata, "CataToMop"},  {versions::wod, "Wod"}, {versions::legion, "LegionPlus"},
    };
    for (const auto& [first, stem] : stems) EXPECT_EQ(era_span_name(first, gates, version_table), stem);

    // A single target, and an empty target list, give the bare name.
    const ClientVersion one[] = {versions::cata};
    // With one target the first and last release of the span are the same, so neither "To" nor
    // "Plus" is added.
    EXPECT_EQ(era_span_name(versions::cata, {}, one), "Cata");
    EXPECT_EQ(era_span_name(versions::cata, gates, {}), "Cata");
    // A run ending at the last target ends in Plus, even from its predecessor.
    EXPECT_EQ(era_span_name(versions::dragonflight, {}, version_table), "DragonflightPlus");
}
