// The map-description and low-resolution-map audits: files the library wrote
// audit clean under every release, each release reads with its own layout
// (what one models another lists as unknown), and damaged or unusual files
// stop at, or report, what they hold.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clients.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/wdl/eras.hpp"
#include "formats/wdl/wdl.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"
#include "formats/wdt/wdt.hpp"
#include "fs/file_key.hpp"
#include "tests/support/releases.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;
namespace wdt = formats::wdt;
namespace wdl = formats::wdl;

template <ClientVersion V>
using MapRoot = wdt::root::WDTRoot<wdt::root::layout<V>>;
template <ClientVersion V>
using Map = wdl::WDL<wdl::layout<V>>;

// A chunk as map files store it, the code's letters back to front.
Bytes chunk(std::string_view name, ByteSpan payload) {
    Bytes out;
    append_value(out, formats::chunk_code(name, false));
    append_value(out, static_cast<std::uint32_t>(payload.size()));
    append_bytes(out, payload);
    return out;
}
Bytes chunk(std::string_view name, std::size_t payload_size) { return chunk(name, Bytes(payload_size, std::byte{7})); }
Bytes u32_chunk(std::string_view name, std::uint32_t value) {
    Bytes payload;
    append_value(payload, value);
    return chunk(name, payload);
}

// `bytes` without its last `n` bytes, or without its first `-n`.
Bytes trimmed(Bytes bytes, std::ptrdiff_t n) {
    if (n > 0) bytes.resize(bytes.size() - static_cast<std::size_t>(n));
    else bytes.erase(bytes.begin(), bytes.begin() - n);
    return bytes;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append_bytes(out, p);
    return out;
}

// A map description whose tile table marks a few tiles, with the era tables
// of its layout filled.
template <ClientVersion V>
Bytes map_description() {
    MapRoot<V> root;
    root.header.flags = 0x4;
    root.tiles.resize(64 * 64);
    root.tiles[65].flags = 1;
    root.tiles[130].flags = 1;
    if constexpr (requires { root.map_fdids; }) {
        root.map_fdids.resize(64 * 64);
        root.map_fdids[65].root_adt = 777;
    }
    if constexpr (requires { root.map_anima; }) root.map_anima.data = Bytes(12, std::byte{0x41});
    return written(root);
}

// A low-resolution map with `n` heightmaps, as the library writes it: the
// tile table points at them.
template <ClientVersion V>
Bytes low_resolution_map(std::size_t n = 3) {
    Map<V> map;
    map.tile_offsets.assign(64 * 64, 0);
    for (std::size_t i = 0; i < n; ++i) {
        map.tile_offsets[i * 70 + 3] = 1;
        wdl::chunks::TileHeights heights;
        heights.outer[i] = static_cast<std::int16_t>(100 + i);
        map.heightmaps.push_back(heights);
    }
    if constexpr (requires { map.holes; }) map.holes.resize(n);
    return written(map);
}

template <class T>
class MapAudit : public ::testing::Test {};
using AllReleases = testing::EveryRelease;
TYPED_TEST_SUITE(MapAudit, AllReleases);

TYPED_TEST(MapAudit, FilesTheLibraryWroteAuditClean) {
    constexpr ClientVersion V = TypeParam::value;
    Client& client = Client::of(V);
    client.add("world\\maps\\clean\\clean.wdt", map_description<V>());
    client.add("world\\maps\\clean\\clean.wdl", low_resolution_map<V>());
    client.add("world\\maps\\bare\\bare.wdl", low_resolution_map<V>(0));
    for (const char* path : {"World/Maps/Clean/Clean.wdt", "World/Maps/Clean/Clean.wdl", "world\\maps\\bare\\bare.wdl"})
        EXPECT_EQ(client.audit(path), RoundtripReport{}) << path << ": " << describe(client.audit(path));
}

// The map's read takes the satellites of its release, and refuses one that
// is there and cannot be read: so does the audit of its main file, naming
// the satellite. The releases before the satellites read the main file alone.
TYPED_TEST(MapAudit, ASatelliteTheReadRefusesFailsTheMainFile) {
    constexpr ClientVersion V = TypeParam::value;
    using Whole = wdt::WDT<formats::layout_for(wdt::map_gates, wdt::map_releases, V)>;
    Client& client = Client::of(V);
    const struct {
        std::string name;
        Bytes occlusion;
    } cases[] = {{"junk", Bytes(16, std::byte{1})}, {"hollow", Bytes{}}};
    for (const auto& c : cases) {
        const std::string stem = fmt::format("world\\maps\\sat{0}\\sat{0}", c.name);
        MapRoot<V> root;
        root.tiles.resize(64 * 64);
        if constexpr (Whole::satellites_by_fdid) {
            root.header.occ_fdid = client.add(stem + "_occ.wdt", c.occlusion);
        } else {
            client.add(stem + "_occ.wdt", c.occlusion);
        }
        client.add(stem + ".wdt", written(root));
        const RoundtripReport report = client.audit(stem + ".wdt");
        Whole whole;
        const Result<void> read = whole.read(client.fs(), fs::FileKey(stem + ".wdt"));
        EXPECT_EQ(report.ok, read.has_value()) << c.name << ": " << describe(report);
        if (V < wdt::satellites_from) {
            EXPECT_EQ(report, RoundtripReport{}) << c.name << ": " << describe(report);
            continue;
        }
        EXPECT_EQ(report.stage, "parse") << c.name << ": " << describe(report);
        EXPECT_TRUE(report.error.starts_with("_occ satellite: ")) << c.name << ": " << report.error;
        if (!read) {
            EXPECT_EQ(read.error().message, report.error) << c.name;
        }
    }
}

// What the satellites keep unmodelled is listed, named by their files, and a
// satellite of another kind (satellites swapped, the main file in a
// satellite's place) fails the audit as it fails the read; by name (7.x) and
// by FileDataID (8.x on).
TEST(MapAuditSatellites, KeptChunksAreListedByFileAndFilesOfAnotherKindFail) {
    for (const ClientVersion V : {versions::legion, versions::bfa}) {
        Client& client = Client::of(V);
        const Bytes occlusion = cat({u32_chunk("MVER", 18), chunk("MAOI", 0), chunk("MAOH", 0), chunk("QQQQ", 2)});
        const Bytes lights = cat({u32_chunk("MVER", 20), chunk("MPL2", 52), chunk("ZZZZ", 3), chunk("ZZZZ", 0)});
        const Bytes fogs = cat({u32_chunk("MVER", 1), chunk("VFOG", 104)});
        const Bytes main_as_lights = map_description<versions::legion>();
        const struct {
            std::string name;
            Bytes occ, lgt, fog;
            RoundtripReport expected;
        } cases[] = {
            {"kept", occlusion, lights, fogs,
             {true, "", "", {"_occ.wdt:QQQQ", "_lgt.wdt:ZZZZ", "_lgt.wdt:ZZZZ"}}},
            {"swapped", occlusion, fogs, lights,
             {false, "parse", "_lgt satellite: MVER is 1, a version no _lgt.wdt lights file has (18, 20)", {}}},
            {"mainaslights", occlusion, main_as_lights, fogs,
             {false, "parse",
              "_lgt satellite: holds MPHD, a chunk of the main .wdt file, not of a _lgt.wdt lights file", {}}},
        };
        for (const auto& c : cases) {
            const std::string stem = fmt::format("world\\maps\\sat{0}{1}\\sat{0}{1}", c.name, V.major);
            if (V.major >= 8) {
                MapRoot<versions::bfa> root;
                root.tiles.resize(64 * 64);
                root.map_fdids.resize(64 * 64);
                root.header.occ_fdid = client.add(stem + "_occ.wdt", c.occ);
                root.header.lgt_fdid = client.add(stem + "_lgt.wdt", c.lgt);
                root.header.fogs_fdid = client.add(stem + "_fogs.wdt", c.fog);
                client.add(stem + ".wdt", written(root));
            } else {
                client.add(stem + "_occ.wdt", c.occ);
                client.add(stem + "_lgt.wdt", c.lgt);
                client.add(stem + "_fogs.wdt", c.fog);
                client.add(stem + ".wdt", map_description<versions::legion>());
            }
            RoundtripReport expected = c.expected;
            // The 7.x fogs file keeps the fog volumes of later ones raw.
            if (expected.ok && V.major < 8) expected.unknown_chunks.push_back("_fogs.wdt:VFOG");
            EXPECT_EQ(client.audit(stem + ".wdt"), expected) << c.name << ": " << describe(client.audit(stem + ".wdt"));
        }
    }
}

// One file audited under every release: the release's layout decides what is
// decoded and what is listed as unknown, and releases sharing a layout agree.
TEST(MapAuditEras, EachReleaseReadsWithItsOwnLayout) {
    // The era tables of the latest layouts, in a file every layout parses.
    const Bytes description = map_description<versions::tww>();
    Bytes map = low_resolution_map<versions::vanilla>();
    const Bytes odd_chunks = cat({chunk("MAOC", 8), chunk("MSLD", 32)});
    append_bytes(map, odd_chunks);
    const std::vector<std::string> none;
    const struct {
        ClientVersion version;
        std::vector<std::string> wdt, wdl;
    } cases[] = {
        {versions::vanilla, {"MAID", "MANM"}, {"MSLD"}},
        {versions::tbc, {"MAID", "MANM"}, {"MSLD"}},
        {versions::wotlk, {"MAID", "MANM"}, {"MSLD"}},
        {versions::cata, {"MAID", "MANM"}, {"MSLD"}},
        {versions::mop, {"MAID", "MANM"}, {"MSLD"}},
        {versions::wod, {"MAID", "MANM"}, {"MSLD"}},
        {versions::legion, {"MAID", "MANM"}, {"MAOC", "MSLD"}},
        {versions::bfa, {"MANM"}, {"MAOC", "MSLD"}},
        {versions::shadowlands, none, {"MAOC", "MSLD"}},
        {versions::dragonflight, none, {"MAOC", "MSLD"}},
        {versions::tww, none, {"MAOC"}},
    };
    for (const auto& c : cases) {
        Client& client = Client::of(c.version);
        client.add("world\\maps\\eras\\eras.wdt", description);
        client.add("world\\maps\\eras\\eras.wdl", map);
        EXPECT_EQ(client.audit("world\\maps\\eras\\eras.wdt"), (RoundtripReport{true, "", "", c.wdt}))
            << fmt::format("{}", c.version.major) << ": " << describe(client.audit("world\\maps\\eras\\eras.wdt"));
        EXPECT_EQ(client.audit("world\\maps\\eras\\eras.wdl"), (RoundtripReport{true, "", "", c.wdl}))
            << fmt::format("{}", c.version.major) << ": " << describe(client.audit("world\\maps\\eras\\eras.wdl"));
    }
}

// Only the four fields of a targeted release select an audit; nothing is read otherwise.
TEST(MapAuditEras, VersionsThatAreNoReleaseFailAtDispatch) {
    Client& client = Client::of(versions::legion);
    for (const ClientVersion v : {ClientVersion{7, 3, 5, 26973}, ClientVersion{7, 3, 0, 26972},
                                  ClientVersion{4, 3, 5, 15595}, ClientVersion{10, 2, 6, 55664}})
        for (const char* path : {"world\\maps\\nowhere\\nowhere.wdt", "world\\maps\\nowhere\\nowhere.wdl"}) {
            const RoundtripReport r = audit::Auditor::roundtrip(client.fs(), path, v);
            EXPECT_EQ(r, (RoundtripReport{false, "dispatch",
                                          fmt::format("unrecognized client version {}.{}.{} (build {}) \xe2\x80\x94 "
                                                      "not one of the targeted releases",
                                                      v.major, v.minor, v.patch, v.build),
                                          {}}))
                << path << ": " << describe(r);
        }
}

struct Case {
    std::string name;
    Bytes file;  // none at all when `absent`
    RoundtripReport expected;
    bool error_prefix{false};  // `expected.error` is only the start of the message
    bool absent{false};
};

void run(Client& client, const std::vector<Case>& cases, std::string_view extension) {
    for (const Case& c : cases) {
        const std::string path = fmt::format("world\\maps\\{0}\\{0}.{1}", c.name, extension);
        if (!c.absent) client.add(path, c.file);
        const RoundtripReport report = client.audit(path);
        EXPECT_EQ(report.ok, c.expected.ok) << c.name << ": " << describe(report);
        EXPECT_EQ(report.stage, c.expected.stage) << c.name << ": " << describe(report);
        EXPECT_EQ(report.unknown_chunks, c.expected.unknown_chunks) << c.name << ": " << describe(report);
        if (c.error_prefix)
            EXPECT_EQ(report.error.rfind(c.expected.error, 0), 0u) << c.name << ": " << report.error;
        else
            EXPECT_EQ(report.error, c.expected.error) << c.name;
    }
}

TEST(MapDescriptionAudit, EachFileEndsAtItsStage) {
    Client& client = Client::of(versions::wotlk);
    // MAIN covers the 64x64 grid, as a client reads it.
    const Bytes mver = u32_chunk("MVER", 18), mphd = chunk("MPHD", 32), main = chunk("MAIN", 8 * 64 * 64);
    const Bytes zzzz = chunk("ZZZZ", 3);
    // An MWMO name without its terminator comes back as it was.
    const Bytes unterminated = chunk("MWMO", as_bytes(std::string_view("world\\wmo\\x.wmo")));
    const std::vector<Case> cases{
        {"absent", {}, {false, "read", "'world\\maps\\absent\\absent.wdt' was not found in the MPQ chain", {}}, false,
         true},
        {"empty", {}, {true, "skipped:empty-file", "", {}}},
        {"minimal", cat({mver, mphd, main}), {}},
        {"repeats",
         cat({mver, zzzz, mphd, zzzz, main, mphd, zzzz, chunk("ABCD", 0)}),
         {true, "", "", {"ZZZZ", "ZZZZ", "MPHD", "ZZZZ", "ABCD"}}},
        // Two global placements: the audit checks no contract.
        {"contracts", cat({mver, mphd, main, chunk("MODF", 128)}), {}},
        // A table of ten tiles, which a client reads as no map: every write refuses it.
        {"tentiles", cat({mver, mphd, chunk("MAIN", 80)}),
         {false, "write", "tiles: the MAIN table holds 10 records, not 64*64", {}}},
        // Not the format version of any client: the map's read refuses it, and so does the audit.
        {"version",
         cat({u32_chunk("MVER", 17), mphd, main}),
         {false, "parse", "WDT MVER is 17, expected 18", {}}},
        {"trailing", cat({mver, mphd, main, Bytes(5, std::byte{0xEE})}), {}},
        {"nomain",
         cat({mver, zzzz, mphd}),
         {false, "parse", "required chunk MAIN is absent", {}}},
        {"nomver", cat({mphd, main}), {false, "parse", "required chunk MVER is absent", {}}},
        {"cut",
         trimmed(cat({mver, mphd, main}), 1),
         {false, "parse", "chunk MAIN at offset 0x34: size 32768 overruns the buffer", {}}},
        {"shortheader", cat({mver, chunk("MPHD", 28), main}), {false, "parse", "chunk MPHD at offset 0xc: ", {}}, true},
        {"versionsize", cat({chunk("MVER", 8), mphd, main}),
         {false, "parse", "chunk MVER at offset 0x0: size 8 != expected 4", {}}},
        {"tilesize", cat({mver, mphd, chunk("MAIN", 9)}),
         {false, "parse", "chunk MAIN at offset 0x34: size 9 is not a multiple of the 8-byte element", {}}},
        {"unterminated", cat({mver, mphd, main, unterminated, zzzz}), {true, "", "", {"ZZZZ"}}},
    };
    run(client, cases, "wdt");
}

// A low-resolution map file of `chunks`, with the tile table inserted after
// the version: `slots` four-byte offsets of which the first `nonzero`
// (spread over the grid) point at the MARE headers, each raised by `shift`;
// slots past the heightmaps point nowhere in particular.
Bytes wdl_file(const std::vector<Bytes>& chunks, std::size_t slots = 64 * 64, std::size_t nonzero = 3,
               std::uint32_t shift = 0) {
    const Bytes mver = u32_chunk("MVER", 18);
    std::vector<std::uint32_t> headers;
    std::uint32_t at = static_cast<std::uint32_t>(mver.size() + 8 + slots * 4);
    for (const Bytes& c : chunks) {
        if (load_le<std::uint32_t>(c, 0) == formats::chunk_code("MARE", false)) headers.push_back(at);
        at += static_cast<std::uint32_t>(c.size());
    }
    Bytes table(slots * 4);
    for (std::size_t i = 0; i < nonzero; ++i)
        patch_u32(table, (i * 37 % slots) * 4, (i < headers.size() ? headers[i] : 0x100 + 4 * i) + shift);
    Bytes out = cat({mver, chunk("MAOF", table)});
    for (const Bytes& c : chunks) append_bytes(out, c);
    return out;
}

TEST(LowResolutionMapAudit, EachFileEndsAtItsStage) {
    Client& client = Client::of(versions::vanilla);
    const Bytes mare = chunk("MARE", 2 * (17 * 17 + 16 * 16)), maho = chunk("MAHO", 32), zzzz = chunk("ZZZZ", 3);
    const std::vector<Bytes> three{mare, mare, mare};
    const std::vector<Case> cases{
        {"absent", {}, {false, "read", "'world\\maps\\absent\\absent.wdl' was not found in the MPQ chain", {}}, false,
         true},
        {"empty", {}, {true, "skipped:empty-file", "", {}}},
        {"consistent", wdl_file(three), {}},
        {"nomaps", wdl_file({}, 0, 0), {}},
        {"unknown", wdl_file({mare, zzzz, mare, zzzz, mare, zzzz}), {true, "", "", {"ZZZZ", "ZZZZ", "ZZZZ"}}},
        // MAHO is no chunk of the oldest layout; a second MVER is kept, not decoded.
        {"repeats", wdl_file({mare, maho, mare, maho, u32_chunk("MVER", 18)}, 4096, 2),
         {true, "", "", {"MAHO", "MAHO", "MVER"}}},
        {"trailing", cat({wdl_file(three), Bytes(7, std::byte{1})}), {}},
        // Not the format version of any client: the map's read refuses it, and so does the audit.
        {"version",
         cat({u32_chunk("MVER", 17), trimmed(wdl_file(three), -12)}),
         {false, "parse", "WDL MVER is 17, expected 18", {}}},
        // Offsets at the heightmap payloads instead of their headers: rewritten.
        {"payloads", wdl_file(three, 4096, 3, 8),
         {false, "compare", "first divergence at 0x14 inside chunk MAOF (sizes 19698 vs 19698)", {}}},
        {"moreslots", wdl_file(three, 4096, 4),
         {false, "write",
          "4 nonzero tile_offsets slots but 3 heightmaps \xe2\x80\x94 the i-th nonzero slot owns the i-th heightmap, so "
          "the counts must match",
          {}}},
        {"fewerslots", wdl_file(three, 4096, 2),
         {false, "write",
          "2 nonzero tile_offsets slots but 3 heightmaps \xe2\x80\x94 the i-th nonzero slot owns the i-th heightmap, so "
          "the counts must match",
          {}}},
        {"smalltable", wdl_file({zzzz}, 4, 0),
         {false, "write",
          "the written MAOF table holds 16 bytes, not 64*64 offsets \xe2\x80\x94 resize tile_offsets to 4096",
          {"ZZZZ"}}},
        {"nomaof", cat({u32_chunk("MVER", 18), zzzz}), {false, "parse", "required chunk MAOF is absent", {}}},
        {"nothing", zzzz, {false, "parse", "required chunk MVER is absent", {}}},
        {"cut", trimmed(wdl_file(three), 2),
         {false, "parse", "chunk MARE at offset ", {}}, true},
    };
    run(client, cases, "wdl");
}

}  // namespace
}  // namespace vostrel::audit_test
