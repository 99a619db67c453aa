#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fs/mpq_storage.hpp"
#include "tests/cpp/fs/fs_test_support.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::fs;
using test::slurp;
using test::spit;
using test::text;
namespace stdfs = std::filesystem;

namespace {


// Real sample files added to every chain when VOSTREL_SAMPLES is set.
std::vector<std::pair<std::string, stdfs::path>> sample_files() {
    const char* root = std::getenv("VOSTREL_SAMPLES");
    if (!root || !*root) return {};
    std::vector<std::pair<std::string, stdfs::path>> out;
    const stdfs::path dir = stdfs::path(root) / "3.3.5";
    const std::pair<const char*, const char*> files[] = {
        {"Creature\\Rabbit\\Rabbit.m2", "Rabbit.m2"},
        {"Creature\\Rabbit\\Rabbit00.skin", "Rabbit00.skin"},
        {"World\\Maps\\Azeroth\\Azeroth_38_46.adt", "Azeroth_38_46.adt"},
    };
    for (const auto& [client, host] : files)
        if (stdfs::exists(dir / host)) out.emplace_back(client, dir / host);
    return out;
}

// Shared per version: building a chain writes a few dozen archives.
struct ChainFixture {
    test::TempDir dir{"vostrel-mpq-chain"};
    test::ChainLayout layout;
};

std::map<std::uint32_t, std::unique_ptr<ChainFixture>>& fixtures() {
    static std::map<std::uint32_t, std::unique_ptr<ChainFixture>> f;
    return f;
}

const ChainFixture& chain_for(ClientVersion v) {
    auto& slot = fixtures()[v.build];
    if (!slot) {
        slot = std::make_unique<ChainFixture>();
        test::ChainOptions options;
        options.samples = sample_files();
        slot->layout = test::build_standard_chain(slot->dir.path(), v, options);
    }
    return *slot;
}

class MpqChainByVersion : public ::testing::TestWithParam<ClientVersion> {
protected:
    static void TearDownTestSuite() { fixtures().clear(); }
};

std::string version_name(const ::testing::TestParamInfo<ClientVersion>& info) {
    return fmt::format("v{}_{}_{}", info.param.major, info.param.minor, info.param.patch);
}

}  // namespace

TEST_P(MpqChainByVersion, EveryFileComesFromTheLastMemberHoldingIt) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    for (const auto& [path, expected] : chain.layout.expected) {
        auto r = storage->read_file(FileKey(path));
        ASSERT_TRUE(r) << path << ": " << r.error().message;
        EXPECT_EQ(text(*r), expected) << path;
        EXPECT_TRUE(storage->exists(FileKey(path))) << path;
    }
    for (const auto& [path, host] : chain.layout.expected_files) {
        auto r = storage->read_file(FileKey(path));
        ASSERT_TRUE(r) << path << ": " << r.error().message;
        EXPECT_EQ(text(*r), slurp(host)) << path;
    }
    // Any spelling of a key reaches the same file.
    EXPECT_EQ(text(storage->read_file(FileKey("SHARED/Override.txt"))), chain.layout.expected.at("shared\\override.txt"));
}

TEST_P(MpqChainByVersion, MissingAndUnaddressableFiles) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::enUS);
    ASSERT_TRUE(storage);

    auto missing = storage->read_file(FileKey("No/Such/File.m2"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::FileNotFound);
    EXPECT_EQ(missing.error().message, "'no\\such\\file.m2' was not found in the MPQ chain");
    EXPECT_FALSE(storage->exists(FileKey("no/such/file.m2")));

    auto by_id = storage->read_file(FileKey(FileDataID{123}));
    ASSERT_FALSE(by_id);
    EXPECT_EQ(by_id.error().code, ErrorCode::FdidNotResolvable);
    EXPECT_EQ(by_id.error().message,
              "MPQ storage is path-addressed; resolve the FileDataID to a path through a listfile first");
    EXPECT_FALSE(storage->exists(FileKey(FileDataID{123})));
}

TEST_P(MpqChainByVersion, ListingIsCanonicalSortedAndFiltered) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::enUS);
    ASSERT_TRUE(storage);
    auto names = storage->list_files();
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
    EXPECT_EQ(std::adjacent_find(names->begin(), names->end()), names->end());
    std::vector<std::string> expected;
    for (const auto& [path, _] : chain.layout.expected) expected.push_back(path);
    for (const auto& [path, _] : chain.layout.expected_files) expected.push_back(path);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*names, expected);
}

TEST_P(MpqChainByVersion, CloseReleasesEveryArchive) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::enUS);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->members().size(), chain.layout.archives.size() -
                                             (mpq_chain_table(GetParam())->patch_scheme == MpqPatchScheme::Updates ? 3 : 0));
    storage->close_archives();
    for (auto r : {storage->read_file(FileKey("shared/override.txt"))}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::StorageNotOpen);
        EXPECT_EQ(r.error().message, "MPQ storage is not open");
    }
    auto listed = storage->list_files();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, ErrorCode::StorageNotOpen);
    EXPECT_FALSE(storage->exists(FileKey("shared/override.txt")));
    storage->close_archives();
    EXPECT_FALSE(storage->is_open());
}

TEST_P(MpqChainByVersion, MissingLocaleDirectory) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::frFR);
    if (GetParam().major == 1) {
        // 1.12.1 needs no locale directory: the Data archives alone open.
        ASSERT_TRUE(storage) << storage.error().message;
        EXPECT_EQ(text(storage->read_file(FileKey("shared/data-only.txt"))), "patch-2.MPQ");
        EXPECT_FALSE(storage->exists(FileKey("vostrel/archives/locale-enus.txt")));
        return;
    }
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().code, ErrorCode::StorageOpenFailed);
    EXPECT_EQ(storage.error().message,
              "locale directory 'frFR' not found under '" + chain.layout.data_directory.string() + "'");
}

INSTANTIATE_TEST_SUITE_P(Clients, MpqChainByVersion,
                         ::testing::Values(versions::vanilla, versions::tbc, versions::wotlk, versions::cata, versions::mop),
                         version_name);

TEST(MpqStorage, RealSampleFilesReadBackExactly) {
    const auto samples = sample_files();
    if (samples.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    test::TempDir dir;
    test::ChainOptions options;
    options.samples = samples;
    options.with_patches = false;
    const auto layout = test::build_standard_chain(dir.path(), versions::wotlk, options);
    auto storage = MpqStorage::open(layout.data_directory, versions::wotlk, Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    for (const auto& [client, host] : samples) {
        auto r = storage->read_file(FileKey(client));
        ASSERT_TRUE(r) << client << ": " << r.error().message;
        EXPECT_EQ(text(*r), slurp(host)) << client;
    }
}

// ---- open failures ----

TEST(MpqStorageOpen, FailureRows) {
    test::TempDir dir;
    const auto data = dir / "Data";
    stdfs::create_directories(data / "enUS");

    auto no_table = MpqStorage::open(data, {3, 3, 0, 11159}, Locale::enUS);
    ASSERT_FALSE(no_table);
    EXPECT_EQ(no_table.error().code, ErrorCode::StorageOpenFailed);
    EXPECT_EQ(no_table.error().message, "no MPQ chain table for client 3.3.0 (build 11159)");

    auto nothing = MpqStorage::open(data, versions::wotlk, Locale::enUS);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().code, ErrorCode::StorageOpenFailed);
    EXPECT_EQ(nothing.error().message, "no archives of the 3.3.5 chain exist under '" + data.string() + "'");

    // Update archives with no base archive of their directory attach to
    // nothing: the chain has no member and the open fails at once.
    ASSERT_FALSE(test::write_mpq(data / "wow-update-13164.MPQ", {{"a.txt", "a"}}));
    auto only_updates = MpqStorage::open(data, versions::cata, Locale::enUS);
    ASSERT_FALSE(only_updates);
    EXPECT_EQ(only_updates.error().code, ErrorCode::StorageOpenFailed);
    EXPECT_EQ(only_updates.error().message, "no archives of the 4.3.4 chain exist under '" + data.string() + "'");
}

TEST(MpqStorageOpen, BrokenArchiveFailsTheWholeChain) {
    test::TempDir dir;
    const auto data = dir / "Data";
    ASSERT_FALSE(test::write_mpq(data / "common.MPQ", {{"a.txt", "a"}}));
    spit(data / "enUS" / "locale-enUS.MPQ", std::string(4096, 'x'));
    auto storage = MpqStorage::open(data, versions::wotlk, Locale::enUS);
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().code, ErrorCode::ArchiveOpenFailed);
    EXPECT_EQ(storage.error().message, "SFileOpenArchive failed for '" + (data / "enUS" / "locale-enUS.MPQ").string() + "'");
    EXPECT_NE(storage.error().native_error, 0u);
}

TEST(MpqStorageOpen, BrokenUpdateArchiveFailsTheWholeChain) {
    test::TempDir dir;
    const auto data = dir / "Data";
    ASSERT_FALSE(test::write_mpq(data / "base-Win.MPQ", {{"a.txt", "a"}}));
    stdfs::create_directories(data / "enUS");
    spit(data / "wow-update-13164.MPQ", std::string(4096, 'x'));
    auto storage = MpqStorage::open(data, versions::cata, Locale::enUS);
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().code, ErrorCode::ArchiveOpenFailed);
    EXPECT_EQ(storage.error().message, "SFileOpenPatchArchive failed attaching '" +
                                           (data / "wow-update-13164.MPQ").string() + "' to '" +
                                           (data / "base-Win.MPQ").string() + "'");
    EXPECT_NE(storage.error().native_error, 0u);
}

// ---- loose members ----

TEST(MpqStorage, LooseDirectoriesAreMembersOfTheChain) {
    test::TempDir dir;
    auto layout = test::build_standard_chain(dir.path(), versions::wotlk);
    const auto loose = layout.locale_directory / "patch-enUS-3.MPQ";
    spit(loose / "Shared/Override.TXT", "loose");
    spit(loose / "Loose/Only.txt", "only here");
    spit(loose / "Loose/Twin.txt", "first");
    spit(loose / "Loose/TWIN.txt", "second");
    spit(loose / "Loose/Empty.txt", "");
    stdfs::create_symlink(dir / "outside.txt", loose / "Loose/Dangling.txt");
    spit(dir / "target.txt", "via link");
    stdfs::create_symlink(dir / "target.txt", loose / "Loose/Link.txt");

    auto storage = MpqStorage::open(layout.data_directory, versions::wotlk, Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    EXPECT_EQ(text(storage->read_file(FileKey("shared/override.txt"))), "loose");
    EXPECT_EQ(text(storage->read_file(FileKey("loose/only.txt"))), "only here");
    EXPECT_EQ(text(storage->read_file(FileKey("loose/link.txt"))), "via link");
    EXPECT_TRUE(storage->read_file(FileKey("loose/empty.txt"))->empty());
    const auto twin = text(storage->read_file(FileKey("loose/twin.txt")));
    EXPECT_TRUE(twin == "first" || twin == "second");
    EXPECT_FALSE(storage->exists(FileKey("loose/dangling.txt")));
    EXPECT_FALSE(storage->exists(FileKey("target.txt")));

    auto names = storage->list_files();
    ASSERT_TRUE(names);
    for (auto n : {"loose\\only.txt", "loose\\twin.txt", "loose\\link.txt", "shared\\override.txt"})
        EXPECT_EQ(std::count(names->begin(), names->end(), n), 1) << n;

    // A loose file removed after the open cannot be read.
    stdfs::remove(loose / "Loose/Only.txt");
    auto gone = storage->read_file(FileKey("loose/only.txt"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ErrorCode::BackendError);
    EXPECT_EQ(gone.error().message, "failed to open loose file '" + (loose / "Loose/Only.txt").string() + "'");
}

TEST(MpqStorage, OversizedLooseFileIsRefusedBeforeReading) {
    test::TempDir dir;
    const auto data = dir / "Data";
    spit(data / "base.MPQ" / "huge.bin", "");
    stdfs::resize_file(data / "base.MPQ" / "huge.bin", max_mpq_file_size + 1);  // sparse
    auto storage = MpqStorage::open(data, versions::vanilla, Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    auto r = storage->read_file(FileKey("huge.bin"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::BackendError);
    EXPECT_EQ(r.error().message, "failed to size loose file '" + (data / "base.MPQ" / "huge.bin").string() + "'");
}

// ---- damaged archive metadata ----

namespace {

// The archive's block table is encrypted with the classic MPQ cipher; these
// tests decrypt it, damage one entry and encrypt it again.
struct MpqCipher {
    std::uint32_t table[0x500];
    MpqCipher() {
        std::uint32_t seed = 0x00100001;
        for (std::uint32_t i = 0; i < 0x100; ++i)
            for (std::uint32_t j = 0, k = i; j < 5; ++j, k += 0x100) {
                seed = (seed * 125 + 3) % 0x2AAAAB;
                const std::uint32_t hi = (seed & 0xFFFF) << 16;
                seed = (seed * 125 + 3) % 0x2AAAAB;
                table[k] = hi | (seed & 0xFFFF);
            }
    }
    void decrypt(std::uint32_t* data, std::size_t n, std::uint32_t key) const {
        std::uint32_t seed = 0xEEEEEEEE;
        for (std::size_t i = 0; i < n; ++i) {
            seed += table[0x400 + (key & 0xFF)];
            const std::uint32_t plain = data[i] ^ (key + seed);
            key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
            seed = plain + seed + (seed << 5) + 3;
            data[i] = plain;
        }
    }
    void encrypt(std::uint32_t* data, std::size_t n, std::uint32_t key) const {
        std::uint32_t seed = 0xEEEEEEEE;
        for (std::size_t i = 0; i < n; ++i) {
            seed += table[0x400 + (key & 0xFF)];
            const std::uint32_t plain = data[i];
            data[i] = plain ^ (key + seed);
            key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
            seed = plain + seed + (seed << 5) + 3;
        }
    }
};

struct BlockEntry {
    std::uint32_t offset, compressed_size, file_size, flags;
};

// Applies `edit` to the block entry of the one file whose size is `file_size`,
// and gives `archive_bytes` access to the raw archive for data damage.
template <class Edit>
void edit_block(const stdfs::path& archive, std::uint32_t file_size, Edit&& edit) {
    std::string bytes = slurp(archive);
    std::uint32_t block_pos, block_count;
    std::memcpy(&block_pos, bytes.data() + 20, 4);
    std::memcpy(&block_count, bytes.data() + 28, 4);
    std::vector<BlockEntry> blocks(block_count);
    std::memcpy(blocks.data(), bytes.data() + block_pos, block_count * sizeof(BlockEntry));
    static const MpqCipher cipher;
    cipher.decrypt(reinterpret_cast<std::uint32_t*>(blocks.data()), block_count * 4, 0xEC83B3A3);
    int hits = 0;
    for (auto& b : blocks)
        if (b.file_size == file_size) {
            edit(b, bytes);
            ++hits;
        }
    ASSERT_EQ(hits, 1);
    cipher.encrypt(reinterpret_cast<std::uint32_t*>(blocks.data()), block_count * 4, 0xEC83B3A3);
    std::memcpy(bytes.data() + block_pos, blocks.data(), block_count * sizeof(BlockEntry));
    spit(archive, bytes);
}

}  // namespace

TEST(MpqStorageDamage, AbsurdSizeIsRefusedBeforeAllocating) {
    test::TempDir dir;
    const auto data = dir / "Data";
    ASSERT_FALSE(test::write_mpq(data / "base.MPQ", {{"big.bin", std::string(1777, 'b')}}));
    edit_block(data / "base.MPQ", 1777, [](BlockEntry& b, std::string&) { b.file_size = 0x41000000u; });
    auto storage = MpqStorage::open(data, versions::vanilla, Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    auto r = storage->read_file(FileKey("big.bin"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::BackendError);
    EXPECT_EQ(r.error().message,
              "'big.bin' in '" + (data / "base.MPQ").string() + "' claims an implausible size of 1090519040 bytes");
}

TEST(MpqStorageDamage, CorruptDataIsABackendError) {
    test::TempDir dir;
    const auto data = dir / "Data";
    std::string content;
    for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 7);
    ASSERT_FALSE(test::write_mpq(data / "base.MPQ", {{"bad.bin", content}, {"good.bin", "fine"}}));
    edit_block(data / "base.MPQ", 3000, [](BlockEntry& b, std::string& bytes) {
        // Past the sector offset table, overwrite the compressed sector.
        for (std::uint32_t i = 8; i < b.compressed_size; ++i) bytes[b.offset + i] = '\xFF';
    });
    auto storage = MpqStorage::open(data, versions::vanilla, Locale::enUS);
    ASSERT_TRUE(storage);
    auto r = storage->read_file(FileKey("bad.bin"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::BackendError);
    EXPECT_EQ(r.error().message, "SFileReadFile failed for 'bad.bin'");
    EXPECT_NE(r.error().native_error, 0u);
    EXPECT_EQ(text(storage->read_file(FileKey("good.bin"))), "fine");
}

TEST(MpqStorage, InternalNamesAreFiltered) {
    struct Case {
        std::string_view name;
        bool internal;
    } cases[] = {
        {"(listfile)", true},     {"(signature)", true},    {"(attributes)", true}, {"(patch_metadata)", true},
        {"file00000012.blp", true}, {"file0000001.blp", false}, {"file12345678x", false}, {"file1234567a.blp", false},
        {"file00000012.", true},
        {"(listfile)x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_internal_mpq_name(c.name), c.internal) << c.name;
}


TEST(MpqStorageDamage, PatchedMemberPassesMissingFilesOnAndReportsBrokenPatches) {
    test::TempDir dir;
    const auto data = dir / "Data";
    ASSERT_FALSE(test::write_mpq(data / "base-Win.MPQ", {{"x.txt", "base x"}, {"y.txt", "base y"}}));
    ASSERT_FALSE(test::write_mpq(data / "enUS" / "locale-enUS.MPQ", {{"l.txt", "locale"}}));
    // An incremental patch of x.txt whose data is no patch at all.
    ASSERT_FALSE(test::write_mpq(data / "wow-update-13164.MPQ", {{"x.txt", std::string(300, 'g'), MPQ_FILE_PATCH_FILE}}));
    ASSERT_FALSE(test::write_mpq(data / "enUS" / "wow-update-enUS-13164.MPQ", {{"l.txt", "patched locale"}}));
    auto storage = MpqStorage::open(data, versions::cata, Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    ASSERT_EQ(storage->members().size(), 2u);
    EXPECT_TRUE(storage->members()[0].has_patches);
    EXPECT_TRUE(storage->members()[1].has_patches);

    // y.txt is missing from the patched locale member: the search goes on.
    EXPECT_EQ(text(storage->read_file(FileKey("y.txt"))), "base y");
    EXPECT_EQ(text(storage->read_file(FileKey("l.txt"))), "patched locale");
    EXPECT_FALSE(storage->exists(FileKey("z.txt")));
    EXPECT_EQ(storage->read_file(FileKey("z.txt")).error().code, ErrorCode::FileNotFound);

    auto broken = storage->read_file(FileKey("x.txt"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, ErrorCode::BackendError);
    EXPECT_EQ(broken.error().message, "SFileReadFile failed for 'x.txt'");
    EXPECT_NE(broken.error().native_error, 0u);
}
