// The terrain tile audit: tiles of every release audit clean at the depth
// their map gives, the release decides between one file and a root with
// split files, and each damage ends at its stage. Tiles come from the tile
// tests' builder, as client files would hold them.
#include <algorithm>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clients.hpp"
#include "formats/adt/adt.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "tests/cpp/adt/tile_builder.hpp"
#include "tests/support/releases.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;
using formats::adt::FileKind;

constexpr bool split(ClientVersion v) { return v.major >= 4; }

Bytes tile_bytes(FileKind kind, const adt_tile::TileShape& shape = {}) { return adt_tile::tile_file(shape, kind).bytes; }

// Stores the map `name` with its description (unless `flags` is none) and
// the tile `name`_30_31 as the release's client keeps it: one file, or a
// root with the split files of `kinds`.
struct MapFiles {
    std::string tile;
    std::string stem;
};
MapFiles store_map(Client& client, std::string_view name, std::optional<std::uint32_t> flags,
                   const adt_tile::TileShape& shape = {},
                   const std::vector<FileKind>& kinds = {FileKind::tex0, FileKind::obj0}) {
    const std::string dir = fmt::format("world\\maps\\{}", name);
    if (flags) client.add(fmt::format("{}\\{}.wdt", dir, name), bare_map_description<versions::vanilla>(*flags));
    const std::string stem = fmt::format("{}\\{}_30_31", dir, name);
    if (!split(client.version())) {
        client.add(stem + ".adt", tile_bytes(FileKind::monolithic, shape));
    } else {
        client.add(stem + ".adt", tile_bytes(FileKind::root, shape));
        for (const FileKind kind : kinds)
            client.add(fmt::format("{}_{}.adt", stem, kind == FileKind::tex0 ? "tex0" : "obj0"),
                       tile_bytes(kind, shape));
    }
    return {stem + ".adt", stem};
}

template <class T>
class TileAudit : public ::testing::Test {};
using AllReleases = testing::EveryRelease;
TYPED_TEST_SUITE(TileAudit, AllReleases);

// The builder puts the tile-wide chunks of every layout into a single-file
// tile, and texture FileDataIDs into the _tex0 file when asked: what the
// release's layout does not model of them is kept and listed, in the order
// its writer gives the chunks back.
std::vector<std::string> unmodelled_chunks(ClientVersion v, const adt_tile::TileShape& shape) {
    std::vector<std::string> out;
    if (shape.texture_fdids && v < ClientVersion{8, 1, 0, 0}) out = {"MDID", "MHID"};
    std::vector<std::string> later;
    if (v.major < 2) later = {"MTXF", "MTXP", "MH2O", "MFBO", "MAMP"};
    else if (v.major < 3) later = {"MTXF", "MTXP", "MH2O", "MAMP"};
    else if (v.major < 4) later = {"MAMP", "MTXP"};
    for (const std::string& code : later)
        if (code != "MH2O" || shape.liquid_cells != 0) out.push_back(code);
    return out;
}

TYPED_TEST(TileAudit, TilesAuditCleanAtTheirMapsDepth) {
    constexpr ClientVersion V = TypeParam::value;
    Client& client = Client::of(V);
    const adt_tile::TileShape with_ids{.texture_fdids = true}, plain{.layers = 0, .liquid_cells = 0};
    struct StoredTile {
        std::string name;
        MapFiles files;
        adt_tile::TileShape shape;
    };
    std::vector<StoredTile> tiles{
        {"8-bit maps", store_map(client, "deep", 0x4, with_ids), with_ids},
        {"height texturing", store_map(client, "tall", 0x80), {}},
        // Maps stored at 4 bits lose detail in the first write; the second keeps it.
        {"4-bit maps", store_map(client, "flat", 0x0, with_ids), with_ids},
        {"cells without layers", store_map(client, "plain", 0x4, plain), plain},
    };
    // Absent split files are absent parts of the tile (a CASC client must
    // name every file it is asked for, so there they fail the read instead).
    if (V.major < 6) tiles.push_back({"no split files", store_map(client, "bare", 0x84, {}, {}), {}});
    for (const auto& [name, files, shape] : tiles) {
        const RoundtripReport report = client.audit(files.tile);
        EXPECT_EQ(report, (RoundtripReport{true, "", "", unmodelled_chunks(V, shape)}))
            << name << ": " << describe(report);
    }
}

// A tile saved by the tile's own write is its own first write, which ends
// its audit early: the outcome is the one of the tile in the client's form,
// whose writes differ from its files and take the whole second pass, and a
// saved file cut short still fails where the client's form does.
TYPED_TEST(TileAudit, SavedTilesAuditAsTheClientsForm) {
    constexpr ClientVersion V = TypeParam::value;
    using formats::adt::AlphaFormat;
    Client& client = Client::of(V);
    const adt_tile::TileShape with_ids{.texture_fdids = true};
    for (const auto& [name, flags] : {std::pair{"savedeep", 0x4u}, std::pair{"savedflat", 0x0u}}) {
        const AlphaFormat alpha = flags ? AlphaFormat::highres_8bit : AlphaFormat::lowres_4bit;
        const MapFiles original = store_map(client, name, flags, with_ids);
        formats::adt::ADT<formats::adt::tile_layout<V>> tile;
        ASSERT_TRUE(tile.read(client.fs(), fs::FileKey(original.tile), alpha)) << name;
        const std::string stem = fmt::format("world\\maps\\{0}\\{0}_31_31", name);
        ASSERT_TRUE(tile.write(client.fs(), fs::FileKey(stem + ".adt"), alpha)) << name;
        // The saved files are what a read of them writes again.
        const std::vector<std::pair<std::string, FileKind>> files =
            split(V) ? std::vector<std::pair<std::string, FileKind>>{{"", FileKind::root},
                                                                     {"_tex0", FileKind::tex0},
                                                                     {"_obj0", FileKind::obj0}}
                     : std::vector<std::pair<std::string, FileKind>>{{"", FileKind::monolithic}};
        formats::adt::ADT<formats::adt::tile_layout<V>> saved;
        ASSERT_TRUE(saved.read(client.fs(), fs::FileKey(stem + ".adt"), alpha)) << name;
        for (const auto& [suffix, kind] : files)
            ASSERT_EQ(saved.to_bytes(kind, alpha).value(),
                      client.fs().read_file(fs::FileKey(stem + suffix + ".adt")).value())
                << name << suffix;

        const RoundtripReport report = client.audit(stem + ".adt");
        EXPECT_EQ(report, client.audit(original.tile)) << name << ": " << describe(report);
        EXPECT_EQ(report, (RoundtripReport{true, "", "", unmodelled_chunks(V, with_ids)})) << name;

        // The last file cut by two bytes, in both forms.
        const std::string last = stem + files.back().first + ".adt";
        const std::string original_last = original.stem + files.back().first + ".adt";
        for (const std::string& path : {last, original_last}) {
            const Bytes bytes = client.fs().read_file(fs::FileKey(path)).value();
            client.add(path, ByteSpan(bytes).first(bytes.size() - 2));
        }
        const RoundtripReport cut = client.audit(stem + ".adt"), original_cut = client.audit(original.tile);
        EXPECT_FALSE(cut.ok) << name;
        EXPECT_EQ(cut.stage, original_cut.stage) << name << ": " << describe(cut) << " / " << describe(original_cut);
    }
}

// The version, not the client, picks the form: audited as a split release,
// a single file stands as the root, which holds the chunks of the _tex0 and
// _obj0 files, and the read refuses it as no root of such a tile.
TEST(TileAuditEras, TheVersionNotTheClientPicksTheForm) {
    Client& client = Client::of(versions::wotlk);
    const MapFiles files = store_map(client, "mono", 0x4);
    for (const ClientVersion v : {versions::cata, versions::bfa, versions::tww}) {
        const RoundtripReport report = audit::Auditor::roundtrip(client.fs(), files.tile, v);
        EXPECT_EQ(report, (RoundtripReport{false, "structure (root)",
                                           files.tile + " holds MTEX, a chunk of another file of the tile", {}}))
            << describe(report);
    }
    // A version that is no release fails at dispatch, unread.
    for (const ClientVersion v : {ClientVersion{7, 3, 5, 26973}, ClientVersion{9, 2, 6, 45745}}) {
        const RoundtripReport report = audit::Auditor::roundtrip(client.fs(), files.tile, v);
        EXPECT_EQ(report.stage, "dispatch") << describe(report);
        EXPECT_FALSE(report.ok);
    }
}

struct TileCase {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> files;  // by suffix of the map's directory
    RoundtripReport expected;
    bool error_prefix{false};  // `expected.error` is only the start of the message
};

void run(Client& client, const std::vector<TileCase>& cases) {
    for (const TileCase& c : cases) {
        const std::string dir = fmt::format("world\\maps\\{}", c.name);
        for (const auto& [suffix, bytes] : c.files) client.add(dir + "\\" + suffix, bytes);
        const RoundtripReport report = client.audit(fmt::format("{}\\{}_30_31.adt", dir, c.name));
        EXPECT_EQ(report.ok, c.expected.ok) << c.name << ": " << describe(report);
        EXPECT_EQ(report.stage, c.expected.stage) << c.name << ": " << describe(report);
        EXPECT_TRUE(report.unknown_chunks.empty()) << c.name;
        if (c.error_prefix)
            EXPECT_EQ(report.error.rfind(c.expected.error, 0), 0u) << c.name << ": " << report.error;
        else
            EXPECT_EQ(report.error, c.expected.error) << c.name;
    }
}

Bytes with_version(Bytes file, std::uint32_t version) {
    patch_u32(file, 8, version);
    return file;
}

TEST(TileAuditDamage, SingleFileTilesEndAtTheirStage) {
    Client& client = Client::of(versions::wotlk);
    const Bytes wdt = bare_map_description<versions::vanilla>(0x4), tile = tile_bytes(FileKind::monolithic);
    Bytes cut = tile;
    cut.resize(cut.size() - 5);
    const RoundtripReport no_map{true, "skipped:no-map-wdt", "", {}};
    run(client, {
                    {"nodesc", {{"nodesc_30_31.adt", tile}}, no_map},
                    {"nodescnotile", {}, no_map},
                    {"emptydesc", {{"emptydesc.wdt", {}}, {"emptydesc_30_31.adt", tile}}, no_map},
                    {"badesc",
                     {{"badesc.wdt", Bytes(wdt.begin(), wdt.begin() + 12)}, {"badesc_30_31.adt", tile}},
                     {false, "wdt parse", "world\\maps\\badesc\\badesc.wdt: required chunk MPHD is absent", {}}},
                    {"notile",
                     {{"notile.wdt", wdt}},
                     {false, "read", "'world\\maps\\notile\\notile_30_31.adt' was not found in the MPQ chain", {}}},
                    // An empty tile is skipped as every audit skips an empty file.
                    {"emptytile", {{"emptytile.wdt", wdt}, {"emptytile_30_31.adt", {}}},
                     {true, "skipped:empty-file", "", {}}},
                    {"cuttile",
                     {{"cuttile.wdt", wdt}, {"cuttile_30_31.adt", cut}},
                     {false, "read", "ADT chunk MCNK at ", {}},
                     true},
                    // Terrain files are at the one version clients read.
                    {"version", {{"version.wdt", wdt}, {"version_30_31.adt", with_version(tile, 17)}},
                     {false, "structure",
                      "world\\maps\\version\\version_30_31.adt: mver: is 17; terrain files are written as version 18",
                      {}}},
                });
}

TEST(TileAuditDamage, SplitTilesEndAtTheirStage) {
    Client& client = Client::of(versions::cata);
    const Bytes wdt = bare_map_description<versions::vanilla>(0x4);
    const Bytes root = tile_bytes(FileKind::root), tex0 = tile_bytes(FileKind::tex0);
    Bytes cut = tex0;
    cut.resize(cut.size() - 5);
    run(client, {
                    {"cutsplit",
                     {{"cutsplit.wdt", wdt}, {"cutsplit_30_31.adt", root}, {"cutsplit_30_31_tex0.adt", cut}},
                     {false, "read", "_tex0 split file: ADT chunk MCNK at ", {}},
                     true},
                    {"emptyroot",
                     {{"emptyroot.wdt", wdt}, {"emptyroot_30_31.adt", {}}, {"emptyroot_30_31_tex0.adt", tex0}},
                     {true, "skipped:empty-file", "", {}}},
                    {"rootversion",
                     {{"rootversion.wdt", wdt}, {"rootversion_30_31.adt", with_version(root, 17)}},
                     {false, "structure (root)",
                      "world\\maps\\rootversion\\rootversion_30_31.adt: mver: is 17; terrain files are written as "
                      "version 18", {}}},
                    // Damage in the _obj1 and _lod files never reaches a stage.
                    {"lod",
                     {{"lod.wdt", wdt},
                      {"lod_30_31.adt", root},
                      {"lod_30_31_obj1.adt", Bytes(3, std::byte{0xFF})},
                      {"lod_30_31_lod.adt", Bytes(9, std::byte{0xFF})}},
                     {}},
                });
}

// The frame of the `n`-th chunk `name` of a terrain file; the file's size
// when it has fewer.
std::size_t chunk_at(ByteSpan file, std::string_view name, std::size_t n) {
    const std::uint32_t code = formats::chunk_code(name, false);
    for (std::size_t at = 0; file.size() - at >= 8; at += 8 + load_le<std::uint32_t>(file, at + 4))
        if (load_le<std::uint32_t>(file, at) == code && n-- == 0) return at;
    return file.size();
}

Bytes cut(ByteSpan file, std::size_t size) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes without(ByteSpan file, std::string_view name) {
    const std::size_t at = chunk_at(file, name, 0);
    Bytes out = cut(file, at);
    const ByteSpan rest = file.subspan(at + 8 + load_le<std::uint32_t>(file, at + 4));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes operator+(Bytes a, ByteSpan b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file that is no whole tile, audited as the tile `name` of its map, and
// the error its audit ends with (empty for a whole tile, which audits clean
// and lists the chunks it keeps unmodelled).
struct Damage {
    std::string name;
    Bytes bytes;
    std::string error;
    std::vector<std::string> unknown{};
    // A file the read refuses as no tile fails at "read".
    std::string stage{"structure"};
};

// Every way a single-file tile of the map `map` may be short of whole,
// made from the whole tile `tile`, whose audit lists `unknown`, and the
// map's description `wdt`. A tile short of whole lists nothing.
std::vector<Damage> damaged_tiles(std::string_view map, const Bytes& tile, const std::vector<std::string>& unknown,
                                  const Bytes& wdt) {
    const auto path = [&](std::string_view name) { return fmt::format("world\\maps\\{}\\{}_1_1.adt", map, name); };
    const auto error = [&](std::string_view name, std::string_view text) {
        return fmt::format("{}{}", path(name), text);
    };
    const auto cells = [](std::size_t n) { return fmt::format(" holds {} MCNK cells; a whole tile holds 256", n); };
    const std::size_t first_cell = chunk_at(tile, "MCNK", 0);
    const Bytes over = tile + ByteSpan(tile).subspan(first_cell, chunk_at(tile, "MCNK", 1) - first_cell);
    Bytes no_mver = tile;
    no_mver.erase(no_mver.begin(), no_mver.begin() + 12);
    const std::string no_mver_chunk = " is no terrain tile file: it does not begin with a 4-byte MVER chunk";
    const std::string no_tile = " is no terrain tile file: it holds neither an MHDR nor an MCNK chunk";
    // A file without cells is named by the first eight kinds of chunk it holds.
    std::vector<std::string> held;
    for (const auto& c : vostrel::testing::chunks_of(cut(tile, chunk_at(tile, "MCNK", 0))))
        if (std::ranges::find(held, c.name) == held.end()) held.push_back(c.name);
    std::string listed;
    for (std::size_t i = 0; i < std::min<std::size_t>(held.size(), 8); ++i) listed += (i ? ", " : "") + held[i];
    if (held.size() > 8) listed += fmt::format(" and {} more", held.size() - 8);
    const std::string no_cells = fmt::format(" holds 0 MCNK cells, only {}; a whole tile holds 256", listed);
    return {
        {"whole", tile, "", unknown},
        {"half", cut(tile, chunk_at(tile, "MCNK", 128)), error("half", cells(128))},
        {"nocells", cut(tile, chunk_at(tile, "MCNK", 0)), error("nocells", no_cells)},
        {"over", over, error("over", cells(257))},
        {"twelve", cut(tile, 12), error("twelve", no_tile), {}, "read"},
        {"seven", cut(tile, 7), error("seven", no_mver_chunk), {}, "read"},
        {"zeros", Bytes(64), error("zeros", no_mver_chunk), {}, "read"},
        {"mebibyte", Bytes(1 << 20), error("mebibyte", no_mver_chunk), {}, "read"},
        // A map description is no tile, whatever its name.
        {"x", wdt, error("x", no_tile), {}, "read"},
        {"nomver", no_mver, error("nomver", no_mver_chunk), {}, "read"},
        {"nomhdr", without(tile, "MHDR"), error("nomhdr", " has no MHDR chunk")},
        {"nomcin", without(tile, "MCIN"), error("nomcin", " has no MCIN chunk")},
        {"trailing", tile + Bytes(5, std::byte{0xAB}),
         error("trailing", fmt::format(": 5 bytes at {:#x} are no whole chunk", tile.size()))},
    };
}

void expect_damage_reports(Client& client, std::string_view map, const std::vector<Damage>& damages) {
    for (const Damage& d : damages) {
        const std::string path = fmt::format("world\\maps\\{}\\{}_1_1.adt", map, d.name);
        client.add(path, d.bytes);
        const RoundtripReport report = client.audit(path);
        const RoundtripReport expected =
            d.error.empty() ? RoundtripReport{true, "", "", d.unknown}
                            : RoundtripReport{false, d.stage, d.error, {}};
        // Reading more than a tile's cells may already be refused by the read.
        if (d.name == "over" && report.stage == "read") continue;
        EXPECT_EQ(report, expected) << d.name << ": " << describe(report);
    }
}

// A cut or foreign file would write and rewrite as a tile of default cells,
// so the audit holds every file read to a whole tile before it writes.
TEST(TileAuditDamage, NoDamagedTileAuditsClean) {
    Client& client = Client::of(versions::wotlk);
    const Bytes wdt = bare_map_description<versions::vanilla>(0x4);
    client.add("world\\maps\\cutmap\\cutmap.wdt", wdt);
    // The builder's tile holds two chunks of the split layouts.
    expect_damage_reports(client, "cutmap",
                          damaged_tiles("cutmap", tile_bytes(FileKind::monolithic), {"MAMP", "MTXP"}, wdt));
}

TEST(TileAuditDamage, NoDamagedRealTileAuditsClean) {
    if (!vostrel::testing::samples_root()) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes tile = vostrel::testing::load_sample("3.3.5/Azeroth_38_46.adt");
    const Bytes wdt = vostrel::testing::load_sample("3.3.5/Azeroth.wdt");
    ASSERT_FALSE(tile.empty());
    ASSERT_FALSE(wdt.empty());
    Client& client = Client::of(versions::wotlk);
    client.add("world\\maps\\azeroth\\azeroth.wdt", wdt);
    client.add("world\\maps\\azeroth\\azeroth_38_46.adt", tile);
    // The client's tile holds no chunk the 3.3.5 layout leaves unmodelled.
    EXPECT_EQ(client.audit("World/Maps/Azeroth/Azeroth_38_46.adt"), RoundtripReport{});
    expect_damage_reports(client, "azeroth", damaged_tiles("azeroth", tile, {}, wdt));
}

// From 4.x each file of the tile is held to what its kind holds: the root
// and _tex0 and _obj0 files one MCNK per cell, only the root a header. A
// split file that does not exist is an empty part of the tile.
TEST(TileAuditDamage, NoDamagedSplitFileAuditsClean) {
    Client& client = Client::of(versions::cata);
    const Bytes wdt = bare_map_description<versions::vanilla>(0x4);
    const Bytes root = tile_bytes(FileKind::root), tex0 = tile_bytes(FileKind::tex0), obj0 = tile_bytes(FileKind::obj0);
    const auto half = [](const Bytes& file) { return cut(file, chunk_at(file, "MCNK", 128)); };
    const std::string half_cells = " holds 128 MCNK cells; a whole tile holds 256";
    const struct {
        std::string name;
        Bytes root, tex0, obj0;
        std::string stage, file, error;  // the file as a suffix of the tile's stem
    } cases[] = {
        {"whole", root, tex0, obj0, "", "", ""},
        {"rootonly", root, {}, {}, "", "", ""},
        {"halfroot", half(root), tex0, obj0, "structure (root)", "", half_cells},
        {"halftex", root, half(tex0), obj0, "structure (_tex0)", "_tex0", half_cells},
        {"halfobj", root, tex0, half(obj0), "structure (_obj0)", "_obj0", half_cells},
        // What the read refuses as no file of its kind fails there.
        {"zeroobj", root, tex0, Bytes(64), "read", "_obj0",
         " is no terrain tile file: it does not begin with a 4-byte MVER chunk"},
        {"desc", wdt, tex0, obj0, "read", "", " is no terrain tile file: it holds neither an MHDR nor an MCNK chunk"},
        {"seven", cut(root, 7), tex0, obj0, "read", "",
         " is no terrain tile file: it does not begin with a 4-byte MVER chunk"},
        {"tailtex", root, tex0 + Bytes(3), obj0, "structure (_tex0)", "_tex0", ": 3 bytes at {:#x} are no whole chunk"},
    };
    for (const auto& c : cases) {
        const std::string dir = fmt::format("world\\maps\\{}", c.name);
        const std::string stem = fmt::format("{}\\{}_30_31", dir, c.name);
        client.add(dir + "\\" + c.name + ".wdt", wdt);
        client.add(stem + ".adt", c.root);
        if (!c.tex0.empty()) client.add(stem + "_tex0.adt", c.tex0);
        if (!c.obj0.empty()) client.add(stem + "_obj0.adt", c.obj0);
        const RoundtripReport report = client.audit(stem + ".adt");
        const std::string error =
            c.stage.empty() ? "" : stem + c.file + ".adt" + fmt::format(fmt::runtime(c.error), tex0.size());
        EXPECT_EQ(report, (RoundtripReport{c.stage.empty(), c.stage, error, {}})) << c.name << ": " << describe(report);
    }
}

// The two chunks `a` < `b` of `file` (frames at those offsets) traded places.
Bytes swapped(ByteSpan file, std::size_t a, std::size_t b) {
    const std::size_t a_end = a + 8 + load_le<std::uint32_t>(file, a + 4);
    const std::size_t b_end = b + 8 + load_le<std::uint32_t>(file, b + 4);
    return cut(file, a) + file.subspan(b, b_end - b) + file.subspan(a_end, b - a_end) + file.subspan(a, a_end - a) +
           file.subspan(b_end);
}

// A file whose own index contradicts its chunks is no whole tile, whatever
// both writes make of it: a zeroed or stale chunk index, header offsets past
// the file or at another chunk, two cells traded (with the index following
// them or not), in a single file and in a split root.
TEST(TileAuditDamage, AnIndexThatContradictsItsChunksFails) {
    const Bytes wdt = bare_map_description<versions::vanilla>(0x4);
    const Bytes single = tile_bytes(FileKind::monolithic), root = tile_bytes(FileKind::root);
    const auto index_at = [](ByteSpan file) { return chunk_at(file, "MCIN", 0) + 8; };
    const auto header_at = [](ByteSpan file) { return chunk_at(file, "MHDR", 0) + 8; };
    const auto with_u32 = [](Bytes file, std::size_t at, std::uint32_t value) {
        patch_u32(file, at, value);
        return file;
    };
    Bytes zero_index = single;
    std::fill_n(zero_index.begin() + static_cast<std::ptrdiff_t>(index_at(single)), 4096, std::byte{0});
    const Bytes traded = swapped(single, chunk_at(single, "MCNK", 3), chunk_at(single, "MCNK", 4));
    Bytes traded_indexed = traded;
    adt_tile::index_tile_file(traded_indexed);
    const Bytes root_traded = [&] {
        Bytes out = swapped(root, chunk_at(root, "MCNK", 0), chunk_at(root, "MCNK", 1));
        adt_tile::index_tile_file(out);
        return out;
    }();
    const std::size_t cell3 = chunk_at(single, "MCNK", 3), cell4 = chunk_at(single, "MCNK", 4);
    const struct {
        std::string name;
        ClientVersion version;
        Bytes file;
        std::string stage, error;  // the error after the tile's path
    } cases[] = {
        {"zeroindex", versions::wotlk, zero_index, "structure",
         fmt::format(": MCIN entry 0 gives 0 bytes at 0x0, but MCNK 0 spans {} bytes at {:#x}",
                     load_le<std::uint32_t>(single, chunk_at(single, "MCNK", 0) + 4) + 8, chunk_at(single, "MCNK", 0))},
        {"staleindex", versions::wotlk, traded, "structure",
         fmt::format(": MCNK 3 at {:#x} names its place as (4, 0), not (3, 0)", cell3)},
        {"traded", versions::wotlk, traded_indexed, "structure",
         fmt::format(": MCNK 3 at {:#x} names its place as (4, 0), not (3, 0)", cell3)},
        {"farheader", versions::wotlk, with_u32(single, header_at(single) + 8, 0x7FFFFFF0), "structure",
         fmt::format(": MHDR gives MTEX at {:#x}, where the file holds no MTEX chunk", 0x7FFFFFF0 + header_at(single))},
        {"otherchunk", versions::wotlk, with_u32(single, header_at(single) + 8, static_cast<std::uint32_t>(cell4 - header_at(single))),
         "structure", fmt::format(": MHDR gives MTEX at {:#x}, where the file holds no MTEX chunk", cell4)},
        {"farroot", versions::cata, with_u32(root, header_at(root) + 40, 0x00FFFFF0), "structure (root)",
         fmt::format(": MHDR gives MH2O at {:#x}, past the file's {} bytes", 0x00FFFFF0 + header_at(root), root.size())},
        {"tradedroot", versions::cata, root_traded, "structure (root)",
         fmt::format(": MCNK 0 at {:#x} names its place as (1, 0), not (0, 0)", chunk_at(root, "MCNK", 0))},
    };
    for (const auto& c : cases) {
        Client& client = Client::of(c.version);
        const std::string stem = fmt::format("world\\maps\\{0}\\{0}_30_31", c.name);
        client.add(fmt::format("world\\maps\\{0}\\{0}.wdt", c.name), wdt);
        client.add(stem + ".adt", c.file);
        if (split(c.version)) {
            client.add(stem + "_tex0.adt", tile_bytes(FileKind::tex0));
            client.add(stem + "_obj0.adt", tile_bytes(FileKind::obj0));
        }
        const RoundtripReport report = client.audit(stem + ".adt");
        EXPECT_EQ(report, (RoundtripReport{false, c.stage, stem + ".adt" + c.error, {}}))
            << c.name << ": " << describe(report);
    }
}

// A _tex0 and an _obj0 file traded: each holds what the other kind models,
// which a write would only carry along, so the tile is not called clean.
TEST(TileAuditDamage, SwappedSplitFilesFail) {
    Client& client = Client::of(versions::cata);
    const std::string stem = "world\\maps\\traded\\traded_30_31";
    client.add("world\\maps\\traded\\traded.wdt", bare_map_description<versions::vanilla>(0x4));
    client.add(stem + ".adt", tile_bytes(FileKind::root));
    client.add(stem + "_tex0.adt", tile_bytes(FileKind::obj0));
    client.add(stem + "_obj0.adt", tile_bytes(FileKind::tex0));
    const RoundtripReport report = client.audit(stem + ".adt");
    EXPECT_EQ(report.stage, "structure (_tex0)") << describe(report);
    EXPECT_EQ(report.error, stem + "_tex0.adt holds MMDX, a chunk of another file of the tile") << describe(report);
    EXPECT_FALSE(report.ok);
}

// Maps stored uncompressed at one depth, audited under a map description
// whose flag says the other: the read refuses them, naming the cell, where
// the maps would otherwise decode wrong and rewrite alike.
TEST(TileAuditDamage, MapsOfTheOtherDepthFail) {
    Client& client = Client::of(versions::wotlk);
    formats::adt::ADT<versions::wotlk> tile;
    ASSERT_TRUE(tile.read(tile_bytes(FileKind::monolithic), formats::adt::AlphaFormat::lowres_4bit));
    for (auto& cell : tile.chunks)
        for (auto& layer : cell.layers)
            layer.flags &= ~static_cast<std::uint32_t>(formats::adt::chunks::LayerFlags::alpha_map_compressed);
    for (const bool wide : {false, true}) {
        const auto depth = wide ? formats::adt::AlphaFormat::highres_8bit : formats::adt::AlphaFormat::lowres_4bit;
        const auto bytes = tile.to_bytes(FileKind::monolithic, depth);
        ASSERT_TRUE(bytes) << bytes.error().message;
        for (const std::uint32_t flags : {0u, 0x4u}) {
            const std::string name = fmt::format("depth{}{}", int(wide), flags);
            const std::string stem = fmt::format("world\\maps\\{0}\\{0}_30_31", name);
            client.add(fmt::format("world\\maps\\{0}\\{0}.wdt", name), bare_map_description<versions::vanilla>(flags));
            client.add(stem + ".adt", *bytes);
            const RoundtripReport report = client.audit(stem + ".adt");
            if ((flags != 0) == wide) {
                EXPECT_TRUE(report.ok) << name << ": " << describe(report);
                continue;
            }
            EXPECT_FALSE(report.ok) << name;
            EXPECT_EQ(report.stage, "read") << name << ": " << describe(report);
            EXPECT_TRUE(report.error.starts_with("MCNK cell 0 of the ADT file: the uncompressed alpha map of layer 1"))
                << name << ": " << report.error;
        }
    }
}

// `file` with the chunk `code` put before its `n`-th chunk `name`, or at
// its end when it has fewer.
Bytes inserted(ByteSpan file, std::string_view name, std::size_t n, std::string_view code, ByteSpan payload) {
    const std::size_t at = chunk_at(file, name, n);
    adt_tile::ChunkFile chunk;
    chunk.chunk(code, payload);
    return cut(file, at) + chunk.bytes + file.subspan(at);
}

// `file` with the sub-chunk `code` after the last one of its `cell`-th MCNK.
Bytes with_sub_chunk(ByteSpan file, std::size_t cell, std::string_view code, ByteSpan payload) {
    const std::size_t at = chunk_at(file, "MCNK", cell);
    const std::size_t end = at + 8 + load_le<std::uint32_t>(file, at + 4);
    adt_tile::ChunkFile sub;
    sub.chunk(code, payload);
    Bytes out = cut(file, end) + sub.bytes + file.subspan(end);
    patch_u32(out, at + 4, static_cast<std::uint32_t>(end - at - 8 + sub.bytes.size()));
    return out;
}

// The chunks a tile keeps without modelling (top-level chunks and cell
// sub-chunks it does not know, the earlier copy of a chunk a file holds
// once) are listed, file by file, and the audit is clean: both writes give
// them back. Each case edits files of a tile as its client holds it.
TEST(TileAuditKeptChunks, KeptChunksAreListedAndAuditClean) {
    const Bytes wdt = bare_map_description<versions::vanilla>(0x4);
    // A 3.3.5 tile holds no chunk of the split layouts.
    const Bytes single = without(without(tile_bytes(FileKind::monolithic), "MTXP"), "MAMP");
    const ByteSpan payload = as_bytes(std::string_view("kept"));
    adt_tile::ChunkFile other_textures;
    other_textures.strings("MTEX", {"tileset\\other\\first.blp"});
    const ByteSpan earlier_mtex = ByteSpan(other_textures.bytes).subspan(8);
    using Edit = std::function<Bytes(ByteSpan)>;
    const Edit top_unknown = [&](ByteSpan f) { return inserted(f, "MH2O", 0, "ZZZZ", payload); };
    const Edit top_at_end = [&](ByteSpan f) { return inserted(f, "MCNK", 256, "MBMH", payload); };
    const Edit repeated_mtex = [&](ByteSpan f) { return inserted(f, "MTEX", 0, "MTEX", earlier_mtex); };
    const Edit blend_mesh = [&](ByteSpan f) {
        Bytes out(f.begin(), f.end());
        for (const std::string_view code : {"MBMH", "MBBB", "MBNV", "MBMI"})
            out = inserted(out, "MCNK", 0, code, payload);
        return out;
    };
    const auto in_cell = [&](std::size_t cell, std::string_view code) -> Edit {
        return [&, cell, code](ByteSpan f) { return with_sub_chunk(f, cell, code, payload); };
    };
    const struct {
        std::string name;
        ClientVersion version;
        std::vector<std::pair<FileKind, Edit>> edits;  // applied in turn
        std::vector<std::string> unknown;
    } cases[] = {
        {"topmono", versions::wotlk, {{FileKind::monolithic, top_unknown}, {FileKind::monolithic, top_at_end}},
         {"ZZZZ", "MBMH"}},
        {"cellmono",
         versions::wotlk,
         {{FileKind::monolithic, in_cell(0, "MCDD")}, {FileKind::monolithic, in_cell(255, "ZZZZ")}},
         {"MCDD", "ZZZZ"}},
        {"mtexmono", versions::wotlk, {{FileKind::monolithic, repeated_mtex}}, {"MTEX"}},
        // Listed in the order root, _tex0, _obj0, whatever file was edited first.
        {"topsplit", versions::mop, {{FileKind::obj0, blend_mesh}, {FileKind::root, top_at_end}},
         {"MBMH", "MBMH", "MBBB", "MBNV", "MBMI"}},
        {"cellsplit",
         versions::mop,
         {{FileKind::obj0, in_cell(9, "MCBB")},
          {FileKind::tex0, in_cell(7, "ZZZZ")},
          {FileKind::root, in_cell(3, "MCDD")}},
         {"MCDD", "ZZZZ", "MCBB"}},
        {"mtexsplit", versions::mop, {{FileKind::tex0, repeated_mtex}}, {"MTEX"}},
        // A sub-chunk a cell holds once, again after the cell's others: the
        // earlier copy is kept and listed.
        {"cellrepeat", versions::wotlk, {{FileKind::monolithic, in_cell(5, "MCVT")}}, {"MCVT"}},
        {"cellrepeatsplit",
         versions::mop,
         {{FileKind::root, in_cell(2, "MCVT")}, {FileKind::obj0, in_cell(4, "MCRW")}},
         {"MCVT", "MCRW"}},
    };
    for (const auto& c : cases) {
        Client& client = Client::of(c.version);
        const std::string stem = fmt::format("world\\maps\\{0}\\{0}_30_31", c.name);
        client.add(fmt::format("world\\maps\\{0}\\{0}.wdt", c.name), wdt);
        const std::vector<std::pair<FileKind, std::string>> files =
            split(c.version) ? std::vector<std::pair<FileKind, std::string>>{{FileKind::root, ""},
                                                                             {FileKind::tex0, "_tex0"},
                                                                             {FileKind::obj0, "_obj0"}}
                             : std::vector<std::pair<FileKind, std::string>>{{FileKind::monolithic, ""}};
        for (const auto& [kind, suffix] : files) {
            Bytes file = kind == FileKind::monolithic ? single : tile_bytes(kind);
            for (const auto& [edited, edit] : c.edits)
                if (edited == kind) file = edit(file);
            // The index follows the edits, as a client's tool keeps it.
            adt_tile::index_tile_file(file);
            client.add(stem + suffix + ".adt", file);
        }
        const RoundtripReport report = client.audit(stem + ".adt");
        EXPECT_EQ(report, (RoundtripReport{true, "", "", c.unknown})) << c.name << ": " << describe(report);
    }
}

// Only a tile the client keeps behind a key it lacks is skipped as encrypted.
TEST(TileAuditDamage, EncryptedTileIsSkipped) {
    Client& client = Client::of(versions::legion);
    client.add("world\\maps\\vault\\vault.wdt", bare_map_description<versions::vanilla>(0x4));
    EXPECT_EQ(client.audit(locked_tile), (RoundtripReport{true, "skipped:encrypted", "", {}}))
        << describe(client.audit(locked_tile));
}

}  // namespace
}  // namespace vostrel::audit_test
