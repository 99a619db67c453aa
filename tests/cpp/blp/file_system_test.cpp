/*
 * Checks that reading and writing a BLP through a FileSystem gives the same result as working on
 * raw bytes. Suite setup builds one texture, stores it in a client archive and keeps its bytes, so
 * tests can compare both routes. open() gives a test its own FileSystem over that shared client,
 * with a project directory where the test has to write. Expected errors are mostly taken from the
 * lower-level call and compared with what the BLP call hands back.
 */
#include <gtest/gtest.h>

#include "formats/blp/blp.hpp"
#include "fs/file_system.hpp"
#include "tests/support/blp_builder.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats::blp;
namespace chain = vostrel::test;
namespace build = vostrel::formats::blp::test;
namespace stdfs = std::filesystem;

namespace {

// The explicit length keeps zero bytes, where a plain C-string constructor would stop.
std::string as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// One 3.3.5 client whose first archive holds a texture, opened with and without a project directory.
class BlpThroughFileSystem : public ::testing::Test {
protected:
    // Runs once before the first test, and the order matters: the directory must exist before the
    // skin is written into it, and the skin must be on disk before the chain builder is given its
    // path.
    static void SetUpTestSuite() {
        dir_ = new chain::TempDir("vostrel-blp-fs");
        file_ = build::BlpFile{}.append_level(0, build::filled(16, 0x42)).put(1200, build::filled(3, 7)).bytes();
        chain::spit(*dir_ / "skin.blp", as_text(file_));
        chain::ChainOptions options;
        options.samples = {{"Creature\\Rabbit\\Skin.blp", *dir_ / "skin.blp"}};
        client_ = chain::build_standard_chain(*dir_ / "WoW", versions::wotlk, options).client_path;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
    // value; gtest reports the exception as a failed test.
    static fs::FileSystem open(bool with_project) {
        std::optional<stdfs::path> project;
        if (with_project) project = *dir_ / "project";
        auto opened = fs::FileSystem::open({.client_path = client_, .version = versions::wotlk,
                                            .project_directory = project});
        if (!opened) throw std::runtime_error(opened.error().message);
        return std::move(*opened);
    }

    static inline chain::TempDir* dir_ = nullptr;
    static inline Bytes file_;
    static inline stdfs::path client_;
};

}  // namespace

TEST_F(BlpThroughFileSystem, ReadsFromTheChainAndPassesReadFailuresOn) {
    fs::FileSystem fs = open(false);
    BLP from_fs;
    // The key differs in case from the archived name, so this also needs a lookup that ignores
    // case.
    auto loaded = from_fs.read(fs, fs::FileKey("creature\\rabbit\\SKIN.BLP"));
    ASSERT_TRUE(loaded) << loaded.error().message;
    BLP from_bytes;
    ASSERT_TRUE(from_bytes.read(file_));
    EXPECT_EQ(from_fs, from_bytes);

    const fs::FileKey missing("creature/rabbit/none.blp");
    const auto expected = fs.read_file(missing);
    ASSERT_FALSE(expected);
    auto r = from_fs.read(fs, missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), expected.error());
    EXPECT_EQ(from_fs, from_bytes);  // a failed read of the bytes changes nothing
}

TEST_F(BlpThroughFileSystem, WritesIntoTheProjectDirectory) {
    fs::FileSystem fs = open(true);
    BLP blp;
    ASSERT_TRUE(blp.read(fs, fs::FileKey("Creature/Rabbit/Skin.blp")));
    blp.width = 64;
    ASSERT_TRUE(blp.write(fs, fs::FileKey("Creature/Rabbit/Edited.blp")));
    const auto written = blp.write();
    ASSERT_TRUE(written);
    // The mixed-case key must end up as a lower-case path on disk, holding the same bytes that
    // write() without arguments returns.
    EXPECT_EQ(chain::slurp(*dir_ / "project/creature/rabbit/edited.blp"), as_text(*written));
    BLP again;
    ASSERT_TRUE(again.read(fs, fs::FileKey("creature/rabbit/edited.blp")));
    EXPECT_EQ(again.width, 64u);
}

TEST_F(BlpThroughFileSystem, WriteFailures) {
    fs::FileSystem with_project = open(true);
    fs::FileSystem without_project = open(false);
    BLP blp;
    ASSERT_TRUE(blp.read(file_));

    // A key made from a bare id carries no path to save under, so this fails even though a project
    // directory is there.
    auto by_id = blp.write(with_project, fs::FileKey(FileDataID{12345}));
    ASSERT_FALSE(by_id);
    EXPECT_EQ(by_id.error().code, ErrorCode::PathNotResolvable);
    EXPECT_EQ(by_id.error().message, "saving a BLP needs a path for the file key");

    // The failures of add_file and of write() come back unchanged.
    const auto add_failure = without_project.add_file("a.blp", file_);
    ASSERT_FALSE(add_failure);
    auto no_project = blp.write(without_project, fs::FileKey("a.blp"));
    ASSERT_FALSE(no_project);
    EXPECT_EQ(no_project.error(), add_failure.error());

    BLP too_many = blp;
    // The header has 16 mip slots, so 17 levels cannot be written. The failure has to come before
    // a file lands in the project directory.
    too_many.mips.resize(17, build::filled(1, 1));
    const auto write_failure = too_many.write();
    ASSERT_FALSE(write_failure);
    auto r = too_many.write(with_project, fs::FileKey("b.blp"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), write_failure.error());
    EXPECT_FALSE(stdfs::exists(*dir_ / "project/b.blp"));
}
