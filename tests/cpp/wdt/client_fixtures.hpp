#pragma once
// Client file systems for the whole-map tests: an MPQ client and a CASC
// client, each opened with a project directory to add files to (or without
// one), and maps whose every file holds something, as a read of their files
// holds them (every file journaled).

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.hpp"
#include "fs/file_system.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"

namespace wdt_test {

namespace cw = vostrel::fs::casc::testing;
namespace stdfs = std::filesystem;
using vostrel::fs::FileKey;
using vostrel::fs::FileSystem;
using vostrel::fs::FileSystemSettings;

inline std::optional<stdfs::path> project_path(const test::TempDir& dir, std::optional<std::string_view> project) {
    if (!project) return std::nullopt;
    return dir / *project;
}

struct MpqClient {
    test::TempDir dir{"vostrel-wdt-mpq"};
    test::ChainLayout layout;
    explicit MpqClient(const test::ChainOptions& options = {}) {
        layout = test::build_standard_chain(dir / "WoW", versions::wotlk, options);
    }
    FileSystem open(std::optional<std::string_view> project = "project") {
        auto fs = FileSystem::open(FileSystemSettings{.client_path = layout.client_path,
                                                      .version = versions::wotlk,
                                                      .project_directory = project_path(dir, project)});
        EXPECT_TRUE(fs) << fs.error().message;
        return std::move(*fs);
    }
};

struct CascClient {
    test::TempDir dir{"vostrel-wdt-casc"};
    cw::WrittenStorage storage;
    ClientVersion version;
    explicit CascClient(const std::vector<cw::FileSpec>& files = {}, std::string_view listfile = "",
                        ClientVersion client_version = versions::bfa)
        : version(client_version) {
        storage = cw::write_storage(dir / "client", files);
        test::spit(dir / "listfile.csv", listfile);
    }
    FileSystem open(std::optional<std::string_view> project = "project") {
        auto fs = FileSystem::open(FileSystemSettings{.client_path = storage.root,
                                                      .version = version,
                                                      .project_directory = project_path(dir, project),
                                                      .listfile_csv = dir / "listfile.csv"});
        EXPECT_TRUE(fs) << fs.error().message;
        return std::move(*fs);
    }
};

using vostrel::test::files_below;

// The part as a read of its written image holds it.
template <class P>
P reread(const P& built) {
    P part;
    EXPECT_TRUE(part.read(write_ok(built)));
    return part;
}

// A map whose main file and every satellite hold something, read from their
// images, so that each is journaled as a client's would be; its MAIN table
// covers the grid, as a save asks.
template <class W>
W filled_map() {
    W map;
    auto root = filled<typename W::Root>();
    root.tiles.resize(wdt::root::grid_entries);
    map.root = reread(root);
    map.root.mver = 18;
    W::each_satellite(map, [](auto& part, wdt::Satellite) -> Result<void> {
        part = reread(filled<std::remove_cvref_t<decltype(part)>>());
        return {};
    });
    return map;
}

// The satellite files of a map at `stem`, in saving order, as far as W has them.
template <class W>
std::vector<std::string> satellite_files(std::string_view stem) {
    std::vector<std::string> out;
    W map;
    W::each_satellite(map, [&](auto&, wdt::Satellite s) -> Result<void> {
        out.push_back(fmt::format("{}_{}.wdt", stem, wdt::suffix_of(s)));
        return {};
    });
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace wdt_test
