/*
 * Builds a throwaway client on disk and opens a FileSystem over it, so tile tests read and write
 * through the same layer as real client files. Each struct works in its constructor: it makes the
 * directory, writes the client's data there, then opens it through its own open. A failed open
 * throws, so a constructed client has a usable fs.
 */
#pragma once
// Client file systems for the tile tests: an MPQ-era client and a CASC
// storage, each with a project directory to add files to.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fs/file_system.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"
#include "tile_builder.hpp"

namespace adt_tile {

namespace cw = vostrel::fs::casc::testing;
namespace test = vostrel::test;
using vostrel::fs::FileKey;
using vostrel::fs::FileSystem;
using vostrel::fs::FileSystemSettings;

// A file that can't be opened gives the same empty result as a file of zero length.
inline Bytes read_host_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Bytes(as_bytes(text).begin(), as_bytes(text).end());
}

// The length comes from the span, so zero bytes inside the data are kept.
inline std::string text_of(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// An MPQ-era client with a project directory to add files to.
struct MpqClient {
    test::TempDir dir{"vostrel-adt-read"};
    test::ChainLayout layout;
    // Must stay declared after dir and layout: members initialise in declaration order, and open
    // reads both.
    FileSystem fs;
    explicit MpqClient(ClientVersion v, const test::ChainOptions& options = {})
        : layout(test::build_standard_chain(dir / "WoW", v, options)), fs(open(v)) {}
    FileSystem open(ClientVersion v) {
        auto opened = FileSystem::open(
            FileSystemSettings{.client_path = layout.client_path, .version = v, .project_directory = dir / "project"});
        // Thrown because ASSERT macros can't be used in a function that returns a value.
        if (!opened) throw std::runtime_error(opened.error().message);
        return std::move(*opened);
    }
    // A failed ASSERT returns from add alone; the calling test runs on with the failure recorded.
    void add(std::string_view path, ByteSpan bytes) { ASSERT_TRUE(fs.add_file(path, bytes)) << path; }
};

// A CASC storage of a client of `version` with a listfile.
struct CascClient {
    test::TempDir dir{"vostrel-adt-casc"};
    cw::WrittenStorage storage;
    // Declared last because open uses dir and storage.root.
    FileSystem fs;
    CascClient(const std::vector<cw::FileSpec>& files, std::string_view listfile, const cw::WriterOptions& options = {},
               ClientVersion version = versions::bfa)
        : storage(cw::write_storage(dir / "client", files, options)), fs(open(listfile, version)) {}
    FileSystem open(std::string_view listfile, ClientVersion version) {
        // Written before the open, whose settings name this file.
        test::spit(dir / "listfile.csv", listfile);
        auto opened = FileSystem::open(FileSystemSettings{.client_path = storage.root,
                                                          .version = version,
                                                          .project_directory = dir / "project",
                                                          .listfile_csv = dir / "listfile.csv"});
        if (!opened) throw std::runtime_error(opened.error().message);
        return std::move(*opened);
    }
};

using vostrel::test::files_below;

}  // namespace adt_tile
