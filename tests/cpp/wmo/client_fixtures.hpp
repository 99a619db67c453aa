#pragma once
// Client file systems for the whole-object tests: an MPQ client and a CASC
// client, each opened with a project directory to add files to (or without
// one), so that files added there are found before the client's own.

#include <optional>
#include <string_view>
#include <vector>

#include "fs/file_system.hpp"
#include "root_fixtures.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"

namespace wmo_test {

namespace cw = vostrel::fs::casc::testing;
using vostrel::fs::FileKey;
using vostrel::fs::FileSystem;
using vostrel::fs::FileSystemSettings;

// `project` names the project directory below the client's temporary
// folder; none opens a file system without one.
inline std::optional<std::filesystem::path> project_path(const test::TempDir& dir,
                                                         std::optional<std::string_view> project) {
    if (!project) return std::nullopt;
    return dir / *project;
}

struct MpqClient {
    test::TempDir dir{"vostrel-wmo-read"};
    test::ChainLayout layout;
    explicit MpqClient(ClientVersion v, const test::ChainOptions& options = {}) {
        layout = test::build_standard_chain(dir / "WoW", v, options);
    }
    FileSystem open(ClientVersion v, std::optional<std::string_view> project = "project") {
        auto fs = FileSystem::open(FileSystemSettings{
            .client_path = layout.client_path, .version = v, .project_directory = project_path(dir, project)});
        EXPECT_TRUE(fs) << fs.error().message;
        return std::move(*fs);
    }
};

struct CascClient {
    test::TempDir dir{"vostrel-wmo-casc"};
    cw::WrittenStorage storage;
    explicit CascClient(const std::vector<cw::FileSpec>& files, std::string_view listfile) {
        storage = cw::write_storage(dir / "client", files);
        test::spit(dir / "listfile.csv", listfile);
    }
    FileSystem open(std::optional<std::string_view> project = "project") {
        auto fs = FileSystem::open(FileSystemSettings{.client_path = storage.root,
                                                      .version = versions::legion,
                                                      .project_directory = project_path(dir, project),
                                                      .listfile_csv = dir / "listfile.csv"});
        EXPECT_TRUE(fs) << fs.error().message;
        return std::move(*fs);
    }
};

}  // namespace wmo_test
