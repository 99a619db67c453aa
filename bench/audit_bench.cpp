// Sweeps the round-trip audit over a test client of a few thousand files
// (world objects with their groups, models with their views, textures, map
// descriptions, low-resolution maps, terrain tiles, and files no audit
// reads), in an MPQ chain and in a CASC storage (zlib frames as clients ship
// them, and plain frames), and prints the time as a ratio to reading the same
// files' bytes through the same FileSystem, measured in the same run. Bound:
// within 3x. VOSTREL_AUDIT_BENCH_KINDS=1 adds the figures of each audited
// kind; VOSTREL_AUDIT_BENCH_WRITTEN_TILES=1 takes the tiles as the tile's own
// write gives them. `bench_audit_bench <objects> mpq|casc|zlib|plain` runs
// one storage (casc: both frame kinds). A world object of 100 groups per
// object, each with an unknown chunk, is timed against one without (`groups`
// runs only that).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/auditor.hpp"
#include "bench/bench_timer.hpp"
#include "formats/adt/adt.hpp"
#include "formats/adt/eras.hpp"
#include "formats/m2/m2.hpp"
#include "formats/wdl/eras.hpp"
#include "formats/wdl/wdl.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "fs/file_system.hpp"
#include "tests/cpp/adt/tile_builder.hpp"
#include "tests/support/blp_builder.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
namespace cw = fs::casc::testing;
namespace m2 = formats::m2;
namespace wmo = formats::wmo;

namespace {

template <class T>
void fill_records(std::vector<T>& v, std::size_t n, unsigned seed) {
    v.resize(n);
    auto* p = reinterpret_cast<unsigned char*>(v.data());
    for (std::size_t i = 0; i < n * sizeof(T); ++i) p[i] = static_cast<unsigned char>((i * 131 + seed) & 0x3F);
}

template <class E>
Bytes written(const E& entity) {
    auto bytes = entity.write();
    if (!bytes) {
        std::printf("write failed: %s\n", bytes.error().message.c_str());
        std::exit(1);
    }
    return *bytes;
}

struct File {
    std::string path;
    Bytes bytes;
};

// The files of one client of release V: `objects` world objects of two groups,
// as many models with one view, textures, maps (their description and
// low-resolution map), a terrain tile for every tenth map (one file, or a
// root with its _tex0 and _obj0 files; `written_tiles`: as the tile's own
// write gives them) and plain files.
template <ClientVersion V>
std::vector<File> client_files(std::size_t objects, bool written_tiles) {
    std::vector<File> files;
    wmo::root::WMORoot<wmo::root::layout<V>> root;
    fill_records(root.materials, 40, 1);
    fill_records(root.doodad_defs, 200, 2);
    root.group_infos.resize(2);
    const Bytes root_bytes = written(root);
    wmo::group::WMOGroup<wmo::group::layout<V>> group;
    fill_records(group.body.vertices, 2'000, 3);
    fill_records(group.body.normals, 2'000, 4);
    fill_records(group.body.indices, 6'000, 5);
    fill_records(group.body.polys, 2'000, 6);
    fill_records(group.body.batches, 8, 7);
    const Bytes group_bytes = written(group);

    m2::M2<V> model;
    model.root.name = "bench";
    fill_records(model.root.vertices, 1'000, 8);
    model.root.sequences.resize(8);
    for (auto& s : model.root.sequences) s.flags = 0x20;  // the data lives in the model
    model.root.bones.resize(20);
    for (auto& b : model.root.bones) {
        b.translation.timestamps.assign(8, {0, 100, 200});
        b.translation.values.assign(8, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    }
    model.root.num_skin_profiles = 1;
    m2::skin::Skin<m2::skin::layout<V>> view;
    fill_records(view.profile.vertices, 1'000, 9);
    fill_records(view.profile.indices, 3'000, 10);
    view.profile.submeshes.resize(4);
    view.profile.batches.resize(4);
    const Bytes model_bytes = written(model.root), view_bytes = written(view);

    formats::blp::test::BlpFile texture;
    texture.width = texture.height = 64;
    std::uint32_t side = 64;
    for (std::uint32_t level = 0; side > 0; ++level, side /= 2)
        texture.append_level(level, formats::blp::test::filled(std::max<std::uint32_t>(1, side / 4) *
                                                                   std::max<std::uint32_t>(1, side / 4) * 16,
                                                               0x40 + level));
    const Bytes texture_bytes = texture.bytes();

    formats::wdt::root::WDTRoot<formats::wdt::root::layout<V>> description;
    description.header.flags = 0x4;  // 8-bit alpha maps
    description.tiles.resize(64 * 64);
    formats::wdl::WDL<formats::wdl::layout<V>> low;
    low.tile_offsets.assign(64 * 64, 0);
    // A map of 16x16 tiles, each with its heightmap (and hole mask where the layout has them).
    for (std::size_t y = 20; y < 36; ++y)
        for (std::size_t x = 20; x < 36; ++x) {
            description.tiles[y * 64 + x].flags = 1;
            low.tile_offsets[y * 64 + x] = 1;
        }
    fill_records(low.heightmaps, 256, 11);
    if constexpr (requires { low.holes; }) fill_records(low.holes, 256, 12);
    const Bytes description_bytes = written(description), low_bytes = written(low);

    using formats::adt::FileKind;
    constexpr bool split = V.major >= 4;
    const adt_tile::TileShape tile_spec{};
    std::vector<std::pair<std::string_view, Bytes>> tile_files;
    if (split)
        for (const auto& [suffix, kind] : {std::pair{"", FileKind::root}, std::pair{"_tex0", FileKind::tex0},
                                           std::pair{"_obj0", FileKind::obj0}})
            tile_files.push_back({suffix, adt_tile::tile_file(tile_spec, kind).bytes});
    else
        tile_files.push_back({"", adt_tile::tile_file(tile_spec, FileKind::monolithic).bytes});
    if (written_tiles) {
        // The files as the tile's own write gives them from a read of the
        // ones above: the form of a tile a project saved.
        formats::adt::ADT<formats::adt::tile_layout<V>> tile;
        tile.alpha_format = formats::adt::AlphaFormat::highres_8bit;
        tile.chunks.resize(decltype(tile)::cell_count);
        const auto kind_of = [&](std::string_view suffix) {
            if (!split) return FileKind::monolithic;
            return suffix.empty() ? FileKind::root : suffix == "_tex0" ? FileKind::tex0 : FileKind::obj0;
        };
        for (const auto& [suffix, bytes] : tile_files)
            if (!tile.parse_file(bytes, kind_of(suffix))) {
                std::printf("tile parse failed\n");
                std::exit(1);
            }
        // What a read marks: the maps in memory are whole surfaces.
        for (auto& cell : tile.chunks)
            cell.header.flags |= static_cast<std::uint32_t>(formats::adt::chunks::MapChunkFlags::do_not_fix_alpha_map);
        for (auto& [suffix, bytes] : tile_files) {
            auto image = tile.to_bytes(kind_of(suffix), tile.alpha_format);
            if (!image) {
                std::printf("tile write failed: %s\n", image.error().message.c_str());
                std::exit(1);
            }
            bytes = *std::move(image);
        }
    }

    for (std::size_t i = 0; i < objects; ++i) {
        const std::string wmo_stem = fmt::format("world\\wmo\\bench\\object{}", i);
        files.push_back({wmo_stem + ".wmo", root_bytes});
        files.push_back({wmo_stem + "_000.wmo", group_bytes});
        files.push_back({wmo_stem + "_001.wmo", group_bytes});
        const std::string m2_stem = fmt::format("creature\\bench\\model{}", i);
        files.push_back({m2_stem + ".m2", model_bytes});
        files.push_back({m2_stem + "00.skin", view_bytes});
        files.push_back({fmt::format("textures\\bench\\texture{}.blp", i), texture_bytes});
        files.push_back({fmt::format("interface\\bench\\text{}.txt", i), Bytes(300, std::byte{'t'})});
        const std::string map_stem = fmt::format("world\\maps\\map{0}\\map{0}", i);
        files.push_back({map_stem + ".wdt", description_bytes});
        files.push_back({map_stem + ".wdl", low_bytes});
        if (i % 10 == 0)
            for (const auto& [suffix, bytes] : tile_files)
                files.push_back({fmt::format("{}_30_30{}.adt", map_stem, suffix), bytes});
    }
    return files;
}

// VOSTREL_AUDIT_BENCH_WRITTEN_TILES=1: the tiles as the tile's own write gives them.
bool written_tiles() { return std::getenv("VOSTREL_AUDIT_BENCH_WRITTEN_TILES") != nullptr; }

void sweep(const char* name, fs::FileSystem& client, ClientVersion version, const std::vector<File>& files) {
    std::size_t failures = 0, read_bytes = 0;
    for (const File& f : files) {
        const audit::RoundtripReport r = audit::Auditor::roundtrip(client, f.path, version);
        if (!r.ok) {
            if (failures++ == 0) std::printf("  %s: %s: %s\n", f.path.c_str(), r.stage.c_str(), r.error.c_str());
        }
    }
    const auto [t_read, t_audit] = bench::best_seconds_beside(
        3,
        [&] {
            read_bytes = 0;
            for (const File& f : files)
                if (auto r = client.read_file(f.path)) read_bytes += r->size();
        },
        [&] {
            for (const File& f : files) (void)audit::Auditor::roundtrip(client, f.path, version);
        });
    std::printf("%s%s: %zu files (%.1f MiB), %zu failed audits; reading their bytes %.1f ms, the audit sweep %.1f ms, "
                "ratio %.2f (bound <= 3)\n",
                name, written_tiles() ? " (tiles as written)" : "", files.size(), read_bytes / 1048576.0, failures,
                t_read * 1e3, t_audit * 1e3, t_audit / t_read);
    if (std::getenv("VOSTREL_AUDIT_BENCH_KINDS")) {
        for (const char* ext : {".wmo", ".m2", ".blp", ".wdt", ".wdl", ".adt"}) {
            std::vector<std::string> paths;
            for (const File& f : files) if (f.path.ends_with(ext)) paths.push_back(f.path);
            const auto [r, a] = bench::best_seconds_beside(3, [&] { for (auto& p : paths) (void)client.read_file(p); },
                [&] { for (auto& p : paths) (void)audit::Auditor::roundtrip(client, p, version); });
            std::printf("  %s: read %.1f ms, audit %.1f ms, ratio %.2f\n", ext, r * 1e3, a * 1e3, a / r);
        }
    }
}

void bench_mpq(std::size_t objects) {
    constexpr ClientVersion V = versions::wotlk;
    test::TempDir dir("vostrel-audit-bench");
    const std::vector<File> files = client_files<V>(objects, written_tiles());
    test::ChainOptions options;
    options.with_patches = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto host = dir / fmt::format("file{}", i);
        test::spit(host, std::string_view(reinterpret_cast<const char*>(files[i].bytes.data()), files[i].bytes.size()));
        options.samples.emplace_back(files[i].path, host);
    }
    const auto layout = test::build_standard_chain(dir / "client", V, options);
    auto opened = fs::FileSystem::open({.client_path = layout.client_path, .version = V});
    if (!opened) {
        std::printf("open failed: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    sweep("MPQ chain (3.3.5)", *opened, V, files);
}

// Clients ship their CASC content zlib-compressed; plain frames show the
// audit against a read that is little more than a copy.
void bench_casc(std::size_t objects, cw::FrameMode mode, const char* name) {
    constexpr ClientVersion V = versions::legion;
    cw::TempDir dir;
    const std::vector<File> files = client_files<V>(objects, written_tiles());
    std::vector<cw::FileSpec> stored;
    std::string listfile;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto fdid = static_cast<std::uint32_t>(1000 + i);
        stored.push_back({.fdid = fdid, .path = files[i].path, .content = files[i].bytes, .mode = mode});
        listfile += fmt::format("{};{}\n", fdid, files[i].path);
    }
    const cw::WrittenStorage storage = cw::write_storage(dir.path() / "client", stored);
    test::spit(dir.path() / "listfile.csv", listfile);
    auto opened = fs::FileSystem::open(
        {.client_path = storage.root, .version = V, .listfile_csv = dir.path() / "listfile.csv"});
    if (!opened) {
        std::printf("open failed: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    sweep(name, *opened, V, files);
}

// A world object of `groups` groups, each its own group file (a CASC root
// names them by id), audited with and without an unknown chunk in every group
// file: each group adds its chunk to the report's list, which must grow with
// the groups, not with their square. (A file listed again is audited once.)
void bench_many_groups(std::size_t groups) {
    constexpr ClientVersion V = versions::legion;
    const Bytes plain_group = written(wmo::group::WMOGroup<wmo::group::layout<V>>{});
    Bytes odd_group = plain_group;
    for (const char c : std::string_view("KNUX\4\0\0\0abcd", 12)) odd_group.push_back(static_cast<std::byte>(c));
    const auto root_listing = [&](std::uint32_t first_group_fdid) {
        wmo::root::WMORoot<wmo::root::layout<V>> root;
        root.group_infos.resize(groups);
        root.header.n_groups = static_cast<std::uint32_t>(groups);
        for (std::size_t g = 0; g < groups; ++g)
            root.group_fdids.push_back(first_group_fdid + static_cast<std::uint32_t>(g));
        return written(root);
    };
    const std::uint32_t plain_groups = 1000, odd_groups = plain_groups + static_cast<std::uint32_t>(groups);
    cw::TempDir dir;
    std::vector<cw::FileSpec> stored{
        {.fdid = 10, .path = "world\\wmo\\plain.wmo", .content = root_listing(plain_groups)},
        {.fdid = 20, .path = "world\\wmo\\odd.wmo", .content = root_listing(odd_groups)}};
    for (std::size_t g = 0; g < groups; ++g) {
        stored.push_back({.fdid = plain_groups + static_cast<std::uint32_t>(g), .path = "", .content = plain_group});
        stored.push_back({.fdid = odd_groups + static_cast<std::uint32_t>(g), .path = "", .content = odd_group});
    }
    const cw::WrittenStorage storage = cw::write_storage(dir.path() / "client", stored);
    test::spit(dir.path() / "listfile.csv", "10;world/wmo/plain.wmo\n20;world/wmo/odd.wmo\n");
    auto opened = fs::FileSystem::open(
        {.client_path = storage.root, .version = V, .listfile_csv = dir.path() / "listfile.csv"});
    if (!opened) {
        std::printf("open failed: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    const std::string plain = "world\\wmo\\plain.wmo", odd = "world\\wmo\\odd.wmo";
    for (const std::string* path : {&plain, &odd}) {
        const audit::RoundtripReport r = audit::Auditor::roundtrip(*opened, *path, V);
        if (!r.ok || r.unknown_chunks.size() != (path == &odd ? groups : 0)) {
            std::printf("  %s: unexpected audit (%s: %s, %zu unknown chunks)\n", path->c_str(), r.stage.c_str(),
                        r.error.c_str(), r.unknown_chunks.size());
            std::exit(1);
        }
    }
    const auto [t_plain, t_odd] =
        bench::best_seconds_beside(2, [&] { (void)audit::Auditor::roundtrip(*opened, plain, V); },
                                   [&] { (void)audit::Auditor::roundtrip(*opened, odd, V); });
    std::printf("world object of %zu groups (7.3.5): audit %.1f ms, with an unknown chunk in every group %.1f ms, "
                "ratio %.2f (bound <= 1.5)\n",
                groups, t_plain * 1e3, t_odd * 1e3, t_odd / t_plain);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t objects = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "mpq") bench_mpq(objects);
    if (only.empty() || only == "casc" || only == "zlib")
        bench_casc(objects, cw::FrameMode::Zlib, "CASC storage (7.3.5), zlib frames");
    if (only.empty() || only == "casc" || only == "plain")
        bench_casc(objects, cw::FrameMode::Plain, "CASC storage (7.3.5), plain frames");
    if (only.empty() || only == "groups") bench_many_groups(objects * 100);
    return 0;
}
