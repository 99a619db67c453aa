// What a tile's audit learns from its map: the description's path from the
// tile's, and the alpha-map depth from the description's flags, or the
// report that ends the audit when the description cannot tell.
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "audit/tile_map.hpp"
#include "clients.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;
using formats::adt::AlphaFormat;
using Outcome = std::variant<AlphaFormat, RoundtripReport>;

// The map's name is the last directory of the tile path, repeated as the file stem, so the tile's
// own file name plays no part: other_1_2.adt under field still gives field.wdt. An empty result
// means that no path can be derived.
TEST(MapWdtPath, TheTilesDirectoryNamesTheMap) {
    const struct {
        std::string_view tile, wdt;
    } cases[] = {
        {"world\\maps\\field\\field_30_41.adt", "world\\maps\\field\\field.wdt"},
        {"world\\maps\\field\\other_1_2.adt", "world\\maps\\field\\field.wdt"},
        {"field\\field_1_1.adt", "field\\field.wdt"},
        {"field_30_41.adt", ""},
        {"\\field_30_41.adt", ""},
        {"world\\\\field_1_1.adt", ""},  // the directory ends in a separator: no map name
        {"world/maps/field/field_1_1.adt", ""},
        {"a/b\\c.adt", "a/b\\a/b.wdt"},  // a forward slash is an ordinary character
    };
    for (const auto& c : cases) EXPECT_EQ(audit::map_wdt_path(c.tile), c.wdt) << c.tile;
}

// V picks only the root layout, at compile time. The client is passed separately, so a layout can
// be tried on a file system of another release.
template <ClientVersion V>
Outcome alpha_of(Client& client, std::string_view tile) {
    return audit::map_alpha_format<formats::wdt::root::layout<V>>(client.fs(), tile);
}

// Either of the bits 0x4 and 0x80 is enough for 8-bit alpha, and no other bit matters. The last
// case sets every bit but those two (0xFFFFFFFF - 0x84 = 0xFFFFFF7B) and must still give 4-bit.
template <ClientVersion V>
void expect_flags_decide_depth() {
    Client& client = Client::of(V);
    const struct {
        std::uint32_t flags;
        AlphaFormat expected;
    } cases[] = {{0x0, AlphaFormat::lowres_4bit},  {0x1, AlphaFormat::lowres_4bit},
                 {0x2, AlphaFormat::lowres_4bit},  {0x8, AlphaFormat::lowres_4bit},
                 {0x4, AlphaFormat::highres_8bit}, {0x80, AlphaFormat::highres_8bit},
                 {0x84, AlphaFormat::highres_8bit}, {0xFFFFFF7B, AlphaFormat::lowres_4bit}};
    for (const auto& c : cases) {
        // Each case gets a map of its own, named after its flags in hex (0x84 gives depth84), so
        // no case reads the description added for another.
        const std::string map = fmt::format("depth{:x}", c.flags);
        client.add(fmt::format("world\\maps\\{0}\\{0}.wdt", map), bare_map_description<V>(c.flags));
        const Outcome got = alpha_of<V>(client, fmt::format("world\\maps\\{0}\\{0}_1_2.adt", map));
        // The check must precede std::get, which throws when the variant holds the other
        // alternative. The message calls std::get for the report only when the assertion fails.
        ASSERT_TRUE(std::holds_alternative<AlphaFormat>(got)) << describe(std::get<RoundtripReport>(got));
        EXPECT_EQ(std::get<AlphaFormat>(got), c.expected) << c.flags;
    }
}

TEST(MapAlphaFormat, FlagsDecideTheDepthInEveryRootLayout) {
    expect_flags_decide_depth<versions::wotlk>();
    expect_flags_decide_depth<versions::legion>();
    expect_flags_decide_depth<versions::bfa>();
    expect_flags_decide_depth<versions::tww>();
}

template <ClientVersion V>
void expect_reports(Client& client) {
    // A skip has ok set to true and is told apart only by its stage.
    const RoundtripReport no_map{true, "skipped:no-map-wdt", "", {}};
    // An empty description must give the same skip as the map nowhere, for which none is added.
    client.add("world\\maps\\hollow\\hollow.wdt", {});
    // A whole MVER chunk (code, payload size 4, version 18) and nothing after it: the file is
    // neither missing nor empty, so it fails at the parse instead of being skipped.
    Bytes no_header;
    append_value(no_header, formats::chunk_code("MVER", false));
    append_value(no_header, std::uint32_t{4});
    append_value(no_header, std::uint32_t{18});
    client.add("world\\maps\\headless\\headless.wdt", no_header);
    const struct {
        std::string tile;
        RoundtripReport expected;
    } cases[] = {
        {"field_30_41.adt",
         {false, "wdt locate", "the tile path has no map directory to derive the WDT from", {}}},
        {"world\\maps\\nowhere\\nowhere_1_1.adt", no_map},
        {"world\\maps\\hollow\\hollow_1_1.adt", no_map},
        {"world\\maps\\headless\\headless_1_1.adt",
         {false, "wdt parse", "world\\maps\\headless\\headless.wdt: required chunk MPHD is absent", {}}},
    };
    for (const auto& c : cases) {
        const Outcome got = alpha_of<V>(client, c.tile);
        ASSERT_TRUE(std::holds_alternative<RoundtripReport>(got)) << c.tile;
        EXPECT_EQ(std::get<RoundtripReport>(got), c.expected) << c.tile << ": "
                                                              << describe(std::get<RoundtripReport>(got));
    }
}

TEST(MapAlphaFormat, WhatEndsTheTilesAudit) {
    expect_reports<versions::wotlk>(Client::of(versions::wotlk));
    Client& casc = Client::of(versions::legion);
    expect_reports<versions::legion>(casc);
    // A description behind a key the client lacks is no description.
    const Outcome locked = alpha_of<versions::legion>(casc, "world\\maps\\locked\\locked_1_1.adt");
    // The parentheses around the expected report keep the macro from splitting its braced list at
    // the commas.
    EXPECT_EQ(std::get<RoundtripReport>(locked), (RoundtripReport{true, "skipped:no-map-wdt", "", {}}));
}

// A description the file system fails to read is not missing: a closed file
// system fails the tile's audit instead of skipping it.
TEST(MapAlphaFormat, AFailedReadIsNoSkip) {
    for (const ClientVersion v : {versions::wotlk, versions::legion}) {
        // A client built for this pass alone, since close() would leave one taken from Client::of
        // closed for its other users.
        Client client(v);
        // The description is added before the close, so its absence cannot explain the report.
        client.add("world\\maps\\shut\\shut.wdt", bare_map_description<versions::wotlk>(0));
        client.close();
        // The vanilla layout serves both passes: the audit ends at the read, before any layout is
        // applied to the bytes.
        const Outcome got = audit::map_alpha_format<versions::vanilla>(client.fs(), "world\\maps\\shut\\shut_1_1.adt");
        EXPECT_EQ(std::get<RoundtripReport>(got), (RoundtripReport{false, "wdt read", "the filesystem is closed", {}}));
    }
}

}  // namespace
}  // namespace vostrel::audit_test
