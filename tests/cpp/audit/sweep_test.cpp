// A sweep over one test client of each storage kind, as a script walks a
// client's files: every path gets its report, clean, skipped or failed, and a
// file the client keeps behind a key it lacks is skipped, never failed. A
// closed file system fails every read instead of passing it, a tile's map
// description included.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients.hpp"
#include "formats/adt/file_kinds.hpp"
#include "formats/wdl/eras.hpp"
#include "formats/wdl/wdl.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"
#include "formats/wmo/eras.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "tests/cpp/adt/tile_builder.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;

struct Sweep {
    std::vector<std::pair<std::string, Bytes>> files;  // stored in the project directory
    std::vector<std::pair<std::string, RoundtripReport>> expected;
};

// The files of one small map with a world object, as release V writes them.
template <ClientVersion V>
Sweep map_sweep() {
    namespace wmo = formats::wmo;
    wmo::root::WMORoot<wmo::root::layout<V>> root;
    root.group_infos.resize(1);
    wmo::group::WMOGroup<wmo::group::layout<V>> group;
    group.body.vertices.resize(3);
    formats::wdt::root::WDTRoot<formats::wdt::root::layout<V>> description;
    description.header.flags = 0x4;
    description.tiles.resize(64 * 64);
    description.tiles[0].flags = 1;
    formats::wdl::WDL<formats::wdl::layout<V>> low;
    low.tile_offsets.assign(64 * 64, 0);
    low.tile_offsets[0] = 1;
    low.heightmaps.resize(1);

    Sweep sweep;
    sweep.files = {{"world\\wmo\\sweep\\keep.wmo", written(root)},
                   {"world\\wmo\\sweep\\keep_000.wmo", written(group)},
                   {"world\\maps\\sweep\\sweep.wdt", written(description)},
                   {"world\\maps\\sweep\\sweep_occ.wdt", Bytes(16, std::byte{1})},
                   {"world\\maps\\sweep\\sweep.wdl", written(low)},
                   {"world\\maps\\sweep\\hollow.wdt", {}},
                   {"world\\maps\\sweep\\hollow.wdl", {}},
                   {"world\\maps\\sweep\\sweep_0_0_lod.adt", Bytes(4, std::byte{1})},
                   {"world\\maps\\sweep\\sweep_9_9.adt", {}}};
    using formats::adt::FileKind;
    const auto tile = [](FileKind kind) { return adt_tile::tile_file({}, kind).bytes; };
    if (V.major < 4) {
        sweep.files.push_back({"world\\maps\\sweep\\sweep_0_0.adt", tile(FileKind::monolithic)});
    } else {
        sweep.files.push_back({"world\\maps\\sweep\\sweep_0_0.adt", tile(FileKind::root)});
        sweep.files.push_back({"world\\maps\\sweep\\sweep_0_0_tex0.adt", tile(FileKind::tex0)});
        sweep.files.push_back({"world\\maps\\sweep\\sweep_0_0_obj0.adt", tile(FileKind::obj0)});
    }
    const RoundtripReport clean{}, empty{true, "skipped:empty-file", "", {}};
    // The builder's single file holds two chunks of the split layouts, which a 3.3.5 tile keeps.
    const RoundtripReport tile_clean =
        V.major < 4 ? RoundtripReport{true, "", "", {"MAMP", "MTXP"}} : RoundtripReport{};
    sweep.expected = {{"World/WMO/Sweep/Keep.wmo", clean},
                      {"world\\wmo\\sweep\\keep_000.wmo", {true, "skipped:wmo-group", "", {}}},
                      {"World/Maps/Sweep/Sweep.wdt", clean},
                      {"world\\maps\\sweep\\sweep_occ.wdt", {true, "skipped:aux-wdt", "", {}}},
                      {"World/Maps/Sweep/Sweep.wdl", clean},
                      {"world\\maps\\sweep\\hollow.wdt", empty},
                      {"world\\maps\\sweep\\hollow.wdl", empty},
                      {"World/Maps/Sweep/Sweep_0_0.adt", tile_clean},
                      {"world\\maps\\sweep\\sweep_0_0_lod.adt", {true, "skipped:adt-split-file", "", {}}},
                      {"world\\maps\\sweep\\sweep_9_9.adt", empty},
                      {"world\\maps\\elsewhere\\elsewhere_0_0.adt", {true, "skipped:no-map-wdt", "", {}}}};
    return sweep;
}

void run(Client& client, const Sweep& sweep) {
    for (const auto& [path, bytes] : sweep.files) client.add(path, bytes);
    for (const auto& [path, expected] : sweep.expected) {
        const RoundtripReport report = client.audit(path);
        EXPECT_EQ(report, expected) << path << ": " << describe(report);
    }
}

TEST(Sweep, MpqClient) {
    Client& client = Client::of(versions::wotlk);
    run(client, map_sweep<versions::wotlk>());
    // Missing files fail at their read, naming the path the chain was asked for.
    for (const char* path : {"world\\maps\\sweep\\gone.wdt", "world\\maps\\sweep\\gone.wdl"}) {
        const RoundtripReport report = client.audit(path);
        const std::string message = fmt::format("'{}' was not found in the MPQ chain", path);
        EXPECT_EQ(report, (RoundtripReport{false, "read", message, {}})) << describe(report);
    }
}

TEST(Sweep, CascClient) {
    Client& client = Client::of(versions::legion);
    Sweep sweep = map_sweep<versions::legion>();
    // A 7.x map reads its occlusion satellite, and the sweep's is no such file.
    for (auto& [path, expected] : sweep.expected)
        if (path == "World/Maps/Sweep/Sweep.wdt")
            expected = {false, "parse",
                        "_occ satellite: chunk \\x01\\x01\\x01\\x01 at offset 0x0: size 16843009 overruns the buffer",
                        {}};
    const RoundtripReport encrypted{true, "skipped:encrypted", "", {}};
    sweep.expected.push_back({std::string(locked_map), encrypted});
    sweep.expected.push_back({std::string(locked_low), encrypted});
    sweep.files.push_back({"world\\maps\\vault\\vault.wdt", sweep.files[2].second});
    sweep.expected.push_back({std::string(locked_tile), encrypted});
    run(client, sweep);
    // A path the client cannot name fails at its read.
    const RoundtripReport gone = client.audit("world\\maps\\sweep\\gone.wdl");
    EXPECT_EQ(gone.stage, "read") << describe(gone);
    EXPECT_FALSE(gone.ok);
}

// Closing the file system is no pass: every audited read fails with its message.
TEST(Sweep, ClosedFileSystemFailsEveryRead) {
    for (const ClientVersion v : {versions::wotlk, versions::legion}) {
        Client client(v);
        const Sweep sweep = map_sweep<versions::wotlk>();
        for (const auto& [path, bytes] : sweep.files) client.add(path, bytes);
        client.close();
        const std::pair<const char*, const char*> cases[] = {{"world\\wmo\\sweep\\keep.wmo", "root read"},
                                                             {"world\\maps\\sweep\\sweep.wdt", "read"},
                                                             {"world\\maps\\sweep\\sweep.wdl", "read"},
                                                             {"world\\maps\\sweep\\sweep_0_0.adt", "wdt read"}};
        for (const auto& [path, stage] : cases) {
            const RoundtripReport report = client.audit(path);
            EXPECT_EQ(report, (RoundtripReport{false, stage, "the filesystem is closed", {}}))
                << path << ": " << describe(report);
        }
    }
}

}  // namespace
}  // namespace vostrel::audit_test
