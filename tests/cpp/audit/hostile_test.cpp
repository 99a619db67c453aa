// Audits of hostile files: every prefix and seeded corruptions of full
// synthetic files (a world-object root and group, a model body and its view,
// a texture, a map description, a low-resolution map, terrain tiles). Each
// outcome is a report of the audit's own stages with a diagnostic, never an
// escaped exception, and what an audit holds stays a small multiple of the
// bytes it was given.
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clients.hpp"
#include "formats/m2/m2.hpp"
#include "formats/wdl/wdl.hpp"
#include "formats/wdt/root.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "tests/support/allocation_meter.hpp"
#include "tests/cpp/adt/tile_builder.hpp"
#include "tests/support/blp_builder.hpp"
#include "tests/support/damage_sweep.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;
using fs::FileKey;
namespace m2 = formats::m2;
namespace wmo = formats::wmo;
constexpr ClientVersion V = versions::wotlk;

// The stages an audit of one format may end at (the number of a group or a
// view stands as {}).
bool known_stage(const std::string& stage, const std::set<std::string>& stages) {
    std::string pattern = stage;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] >= '0' && pattern[i] <= '9') {
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') ++j;
            pattern.replace(i, j - i, "{}");
        }
    return stages.contains(pattern);
}

struct Target {
    std::string audited;  // the path handed to the audit
    std::string damaged;  // the file that is damaged
    Bytes original;
    std::set<std::string> stages;
    std::size_t other_bytes{0};  // the bytes of the object's other files
    std::vector<std::string> unknown{};  // what the undamaged object lists as unknown chunks
};

void expect_sane(const RoundtripReport& r, const Target& t, std::size_t size, std::size_t peak, const char* what,
                 std::size_t n) {
    if (r.ok) {
        EXPECT_TRUE(r.error.empty()) << what << " " << n;
        EXPECT_TRUE(r.stage.empty() || r.stage == "skipped:empty-file") << what << " " << n << ": " << describe(r);
    } else {
        EXPECT_TRUE(known_stage(r.stage, t.stages)) << what << " " << n << ": " << describe(r);
        EXPECT_FALSE(r.error.empty()) << what << " " << n;
    }
    // A hostile count never costs more than a small multiple of the bytes read.
    EXPECT_LT(peak, 64 * (size + t.other_bytes) + (256u << 10)) << what << " " << n << ": " << describe(r);
}

void sweep(Client& client, const Target& t) {
    SCOPED_TRACE(t.damaged);
    // Every prefix (all of a small file, evenly spread over a larger one).
    const std::size_t step = std::max<std::size_t>(1, t.original.size() / 600);
    vostrel::testing::for_each_prefix(
        t.original,
        [&](ByteSpan prefix, const std::string&) {
            client.add(t.damaged, prefix);
            vostrel::testing::AllocationMeter meter;
            const RoundtripReport r = client.audit(t.audited);
            expect_sane(r, t, prefix.size(), meter.peak(), "prefix", prefix.size());
        },
        {.whole = false, .step = step});
    // Seeded corruptions: a few bytes set to values that stress counts and offsets.
    std::mt19937 rng(0xA0D17);
    const std::uint8_t stress[] = {0x00, 0xFF, 0x7F, 0x80, 0x10, 0x01};
    for (std::size_t n = 0; n < 300; ++n) {
        Bytes damaged = t.original;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = rng() % damaged.size();
            damaged[at] = std::byte(rng() % 2 ? stress[rng() % std::size(stress)] : static_cast<std::uint8_t>(rng()));
        }
        client.add(t.damaged, damaged);
        vostrel::testing::AllocationMeter meter;
        const RoundtripReport r = client.audit(t.audited);
        expect_sane(r, t, damaged.size(), meter.peak(), "corruption", n);
    }
    client.add(t.damaged, t.original);
    EXPECT_EQ(client.audit(t.audited), (RoundtripReport{true, "", "", t.unknown}))
        << "the undamaged object audits clean";
}

TEST(HostileFiles, WorldObjectRootAndGroup) {
    Client& client = Client::of(V);
    wmo::root::WMORoot<wmo::root::layout<V>> root;
    root.group_infos.resize(1);
    root.materials.resize(2);
    ASSERT_TRUE(root.group_names.add("hall"));
    root.doodad_sets.resize(1);
    root.portal_vertices.resize(4);
    root.lights.resize(1);
    wmo::group::WMOGroup<wmo::group::layout<V>> group;
    group.body.vertices.resize(6);
    group.body.normals.resize(6);
    group.body.indices = {0, 1, 2, 3, 4, 5};
    group.body.texcoords.items[0].resize(6);
    group.body.texcoords.count = 1;
    group.body.batches.resize(1);
    const Bytes root_bytes = written(root), group_bytes = written(group);
    client.add("world\\wmo\\hostile.wmo", root_bytes);
    client.add("world\\wmo\\hostile_000.wmo", group_bytes);
    const std::set<std::string> stages{"root parse", "root compare", "root write", "group {} read", "group {} parse",
                                       "group {} write", "group {} compare"};
    sweep(client, {"world\\wmo\\hostile.wmo", "world\\wmo\\hostile.wmo", root_bytes, stages, group_bytes.size()});
    sweep(client, {"world\\wmo\\hostile.wmo", "world\\wmo\\hostile_000.wmo", group_bytes, stages, root_bytes.size()});
}

TEST(HostileFiles, ModelBodyAndView) {
    Client& client = Client::of(V);
    m2::M2<V> model;
    model.root.name = "hostile";
    model.root.vertices.resize(4);
    model.root.bones.resize(2);
    model.root.sequences.resize(3);
    model.root.sequences[1].flags = 0x20;
    model.root.bones[1].translation.timestamps = {{0, 10}, {5}, {}};
    model.root.bones[1].translation.values = {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}}, {}};
    model.root.textures.resize(1);
    model.skins.resize(1);
    model.skins[0].profile.vertices = {0, 1, 2, 3};
    model.skins[0].profile.indices = {0, 1, 2};
    model.skins[0].profile.submeshes.resize(1);
    model.skins[0].profile.batches.resize(1);
    model.root.num_skin_profiles = 1;
    ASSERT_TRUE(model.write(client.fs(), FileKey("creature\\hostile\\hostile.m2")));
    const Bytes body = client.fs().read_file(FileKey("creature\\hostile\\hostile.m2")).value();
    const Bytes view = client.fs().read_file(FileKey("creature\\hostile\\hostile00.skin")).value();
    const std::set<std::string> stages{"read", "body write", "body reparse", "body rewrite", "body compare",
                                       "body anim compare", "anim read", "skin {} write", "skin {} reparse",
                                       "skin {} rewrite", "skin {} compare"};
    // The sequence that owns an .anim file keeps its data there.
    const std::size_t anims = client.fs().read_file(FileKey("creature\\hostile\\hostile0000-00.anim")).value().size();
    const std::string model_path = "creature\\hostile\\hostile.m2";
    sweep(client, {model_path, model_path, body, stages, view.size() + anims});
    sweep(client, {model_path, "creature\\hostile\\hostile00.skin", view, stages, body.size() + anims});
}

TEST(HostileFiles, Texture) {
    Client& client = Client::of(V);
    formats::blp::test::BlpFile file;
    file.append_level(0, formats::blp::test::filled(16, 0x11)).append_level(1, formats::blp::test::filled(16, 0x22));
    file.append_level(2, formats::blp::test::filled(16, 0x33));
    const Bytes bytes = file.bytes();
    client.add("textures\\hostile.blp", bytes);
    sweep(client, {"textures\\hostile.blp", "textures\\hostile.blp", bytes, {"parse", "write", "compare"}});
}

TEST(HostileFiles, MapDescriptionAndLowResolutionMap) {
    Client& client = Client::of(V);
    formats::wdt::root::WDTRoot<versions::vanilla> root;
    root.header.flags = 0x84;
    root.tiles.resize(64 * 64);
    root.tiles[100].flags = 1;
    ASSERT_TRUE(root.global_wmo_name.add("world\\wmo\\keep.wmo"));
    root.global_wmo.resize(1);
    const Bytes description = written(root);
    client.add("world\\maps\\hostile\\hostile.wdt", description);
    const std::set<std::string> stages{"read", "parse", "write", "compare"};
    sweep(client, {"world\\maps\\hostile\\hostile.wdt", "world\\maps\\hostile\\hostile.wdt", description, stages});

    formats::wdl::WDL<formats::wdl::layout<V>> map;
    map.tile_offsets.assign(64 * 64, 0);
    map.tile_offsets[5] = map.tile_offsets[700] = 1;
    map.heightmaps.resize(2);
    map.holes.resize(2);
    map.occlusion_meshes.resize(1);
    map.occlusion_meshes[0].data = Bytes(20, std::byte{3});
    ASSERT_TRUE(map.wmo_filenames.add("world\\wmo\\far.wmo"));
    map.wmo_filename_offsets = {0};
    map.wmo_placements.resize(1);
    const Bytes low = written(map);
    client.add("world\\maps\\hostile\\hostile.wdl", low);
    sweep(client, {"world\\maps\\hostile\\hostile.wdl", "world\\maps\\hostile\\hostile.wdl", low, stages});
}

TEST(HostileFiles, TerrainTiles) {
    using formats::adt::FileKind;
    formats::wdt::root::WDTRoot<versions::vanilla> root;
    root.header.flags = 0x4;
    root.tiles.resize(64 * 64);
    const Bytes description = written(root);
    // A few cells with their layers and a little liquid, the rest of the
    // grid bare (only a header where the file kind has one), so that the
    // tile is whole and yet small enough to damage a thousand times.
    const adt_tile::TileShape shape{.cells = 6, .layers = 3, .liquid_cells = 2};
    const auto whole_tile = [&](FileKind kind) {
        return adt_tile::tile_file(shape, kind).bytes;
    };
    const std::set<std::string> single{"read", "structure", "write", "reparse", "rewrite", "compare"};
    Client& client = Client::of(V);
    client.add("world\\maps\\rough\\rough.wdt", description);
    const Bytes tile = whole_tile(FileKind::monolithic);
    client.add("world\\maps\\rough\\rough_1_1.adt", tile);
    // The builder's single file holds two chunks of the split layouts, which a 3.3.5 tile keeps.
    sweep(client, {"world\\maps\\rough\\rough_1_1.adt", "world\\maps\\rough\\rough_1_1.adt", tile, single,
                   description.size(), {"MAMP", "MTXP"}});

    Client& split = Client::of(versions::cata);
    split.add("world\\maps\\rough\\rough.wdt", description);
    const Bytes root_file = whole_tile(FileKind::root);
    const Bytes tex0 = whole_tile(FileKind::tex0);
    const Bytes obj0 = whole_tile(FileKind::obj0);
    split.add("world\\maps\\rough\\rough_1_1.adt", root_file);
    split.add("world\\maps\\rough\\rough_1_1_tex0.adt", tex0);
    split.add("world\\maps\\rough\\rough_1_1_obj0.adt", obj0);
    std::set<std::string> stages{"read"};
    for (const char* step : {"structure", "write", "reparse", "rewrite", "compare"})
        for (const char* label : {"root", "_tex{}", "_obj{}"}) stages.insert(fmt::format("{} ({})", step, label));
    const std::size_t all = description.size() + root_file.size() + tex0.size() + obj0.size();
    const std::string path = "world\\maps\\rough\\rough_1_1.adt";
    sweep(split, {path, path, root_file, stages, all - root_file.size()});
    sweep(split, {path, "world\\maps\\rough\\rough_1_1_tex0.adt", tex0, stages, all - tex0.size()});
    sweep(split, {path, "world\\maps\\rough\\rough_1_1_obj0.adt", obj0, stages, all - obj0.size()});
}

}  // namespace
}  // namespace vostrel::audit_test
