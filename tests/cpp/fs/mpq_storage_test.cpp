/*
 * Runs MpqStorage against real archives on disk and compares what it reads, lists or reports. A
 * test builds a chain or single archives in a temporary directory, may then damage bytes in them,
 * opens the Data directory and checks contents or the error code and message. The tests by client
 * version share one chain per build, kept in a static map until the suite ends, so they must leave
 * its files alone; a test that changes files builds its own. Damage to a block, HET or BET table
 * entry goes through decrypting, editing and encrypting the table again, so StormLib still decodes
 * it. Error texts are compared literally, so rewording one in the storage code means changing it
 * here.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "fs/mpq_storage.hpp"
#include "tests/cpp/fs/fs_test_support.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::fs;
using test::slurp;
using test::spit;
using test::text;
using test::version_name;
namespace stdfs = std::filesystem;

namespace {

// Real sample files added to every chain when VOSTREL_SAMPLES is set.
std::vector<std::pair<std::string, stdfs::path>> sample_files() {
    // With the variable unset or empty the list is empty, and the chains are built from generated
    // files alone.
    const char* root = std::getenv("VOSTREL_SAMPLES");
    if (!root || !*root) return {};
    std::vector<std::pair<std::string, stdfs::path>> out;
    const stdfs::path dir = stdfs::path(root) / "3.3.5";
    const std::pair<const char*, const char*> files[] = {
        {"Creature\\Rabbit\\Rabbit.m2", "Rabbit.m2"},
        {"Creature\\Rabbit\\Rabbit00.skin", "Rabbit00.skin"},
        {"World\\Maps\\Azeroth\\Azeroth_38_46.adt", "Azeroth_38_46.adt"},
    };
    // A sample missing on the host is left out, so a partial sample directory still works.
    for (const auto& [client, host] : files)
        if (stdfs::exists(dir / host)) out.emplace_back(client, dir / host);
    return out;
}

// Shared per version: building a chain writes a few dozen archives.
struct ChainFixture {
    // The directory object sits beside the layout because the layout's paths point into it; the
    // two must live equally long.
    test::TempDir dir{"vostrel-mpq-chain"};
    test::ChainLayout layout;
};

// A function-local static, created on first use and shared by all tests of the suite. The key is
// the build number, so two versions with the same build would share one chain.
std::map<std::uint32_t, std::unique_ptr<ChainFixture>>& fixtures() {
    static std::map<std::uint32_t, std::unique_ptr<ChainFixture>> f;
    return f;
}

// Returns the chain of a build, made on the first request. Indexing the map inserts a null pointer
// for a new build, and that null is the sign that the chain has still to be built. The reference
// stays valid until TearDownTestSuite clears the map.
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
    // Drops the shared chains after the last test of the suite instead of at process exit.
    static void TearDownTestSuite() { fixtures().clear(); }
};

}  // namespace

// The layout names, for each path, the text held by the last archive of the chain that contains
// it. Reading an earlier copy would therefore give a different text and fail.
TEST_P(MpqChainByVersion, EveryFileComesFromTheLastMemberHoldingIt) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    for (const auto& [path, expected] : chain.layout.expected) {
        auto r = storage->read_file(FileKey(path));
        // Must stop the test on failure, as the next line dereferences the result.
        ASSERT_TRUE(r) << path << ": " << r.error().message;
        EXPECT_EQ(text(*r), expected) << path;
        EXPECT_TRUE(storage->exists(FileKey(path))) << path;
    }
    // Sample files are compared with the bytes of their host file, which the layout names instead
    // of repeating the content.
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
    // The message shows the normalized key, not the spelling the caller used.
    EXPECT_EQ(missing.error().message, "'no\\such\\file.m2' was not found in the MPQ chain");
    EXPECT_FALSE(storage->exists(FileKey("no/such/file.m2")));

    // A lookup by FileDataID has an error code of its own, so a caller can tell a wrong kind of
    // key from a missing file. The exists call has no such channel and answers false for both.
    auto by_id = storage->read_file(FileKey(FileDataID{123}));
    ASSERT_FALSE(by_id);
    EXPECT_EQ(by_id.error().code, ErrorCode::FdidNotResolvable);
    EXPECT_EQ(by_id.error().message,
              "MPQ storage is path-addressed: its files have no FileDataIDs (a listfile serves CASC clients "
              "only); read the file by its path");
    EXPECT_FALSE(storage->exists(FileKey(FileDataID{123})));
}

TEST_P(MpqChainByVersion, ListingIsCanonicalSortedAndFiltered) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::enUS);
    ASSERT_TRUE(storage);
    auto names = storage->list_files();
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
    // In a sorted list equal names are neighbours, so finding no equal pair proves that a path
    // held by several archives is listed once.
    EXPECT_EQ(std::adjacent_find(names->begin(), names->end()), names->end());
    std::vector<std::string> expected;
    for (const auto& [path, _] : chain.layout.expected) expected.push_back(path);
    for (const auto& [path, _] : chain.layout.expected_files) expected.push_back(path);
    // Two sorted maps were appended one after the other, so the joined list has to be sorted again
    // before the comparison.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*names, expected);
}

TEST_P(MpqChainByVersion, CloseReleasesEveryArchive) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::enUS);
    ASSERT_TRUE(storage);
    // Update archives attach to a base archive and are no members themselves. The standard chain
    // of an update-scheme client has three of them, hence the subtraction.
    EXPECT_EQ(storage->members().size(), chain.layout.archives.size() -
                                             (mpq_chain_table(GetParam())->patch_scheme == MpqPatchScheme::Updates ? 3 : 0));
    // Closing leaves the object usable: later reads and listings report StorageNotOpen, and exists
    // answers false.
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
    // Closing a second time must do no harm.
    storage->close_archives();
    EXPECT_FALSE(storage->is_open());
}

TEST_P(MpqChainByVersion, MissingLocaleDirectory) {
    const auto& chain = chain_for(GetParam());
    auto storage = MpqStorage::open(chain.layout.data_directory, GetParam(), Locale::frFR);
    // Only the 1.x client opens here. The enUS archives are on disk but must not be used for frFR,
    // which the exists check below confirms.
    if (GetParam().major == 1) {
        // 1.12.1 needs no locale directory: the Data archives alone open.
        ASSERT_TRUE(storage) << storage.error().message;
        // The text of this file names the archive it came from, here the last one in Data that
        // holds it.
        EXPECT_EQ(text(storage->read_file(FileKey("shared/data-only.txt"))), "patch-2.MPQ");
        EXPECT_FALSE(storage->exists(FileKey("vostrel/archives/locale-enus.txt")));
        return;
    }
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error().code, ErrorCode::StorageOpenFailed);
    EXPECT_EQ(storage.error().message,
              "locale directory 'frFR' not found under '" + chain.layout.data_directory.string() + "'");
}

// A client copied from a system that ignores letter case keeps whatever case
// its files were written in: every archive of the chain and the locale
// directory are found in any case, as the paths inside them are.
TEST_P(MpqChainByVersion, ArchivesAndTheLocaleDirectoryAreFoundInAnyLetterCase) {
    // Renames archives, so it works on a chain of its own instead of the shared one from
    // chain_for.
    test::TempDir dir("vostrel-mpq-case");
    test::ChainOptions options;
    const auto layout = test::build_standard_chain(dir.path(), GetParam(), options);
    // Alternates by index: even archives become lower case, odd ones upper case, so both
    // directions are covered in one chain.
    const auto respell = [](std::string name, std::size_t i) {
        for (char& c : name) c = static_cast<char>(i % 2 ? std::toupper(c) : std::tolower(c));
        return name;
    };
    std::size_t i = 0;
    for (const auto& rel : layout.archives) {
        const auto from = layout.data_directory / rel;
        if (!stdfs::exists(from)) continue;  // a directory renamed already
        // The counter moves on only when something is renamed, which keeps the alternation even if
        // entries are skipped.
        stdfs::rename(from, from.parent_path() / respell(from.filename().string(), i++));
    }
    // The locale directory is renamed after its archives, because the paths in layout.archives
    // still go through the name enUS.
    const auto locale = layout.data_directory / "enUS";
    if (stdfs::exists(locale)) stdfs::rename(locale, layout.data_directory / "enus");

    auto storage = MpqStorage::open(layout.data_directory, GetParam(), Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    for (const auto& [path, expected] : layout.expected) {
        auto r = storage->read_file(FileKey(path));
        ASSERT_TRUE(r) << path << ": " << r.error().message;
        EXPECT_EQ(text(*r), expected) << path;
    }
}

// Runs each TEST_P above once per client. A version added here needs a chain table, since
// CloseReleasesEveryArchive dereferences the one it looks up.
INSTANTIATE_TEST_SUITE_P(Clients, MpqChainByVersion,
                         ::testing::Values(versions::vanilla, versions::tbc, versions::wotlk, versions::cata, versions::mop),
                         version_name);

TEST(MpqStorage, RealSampleFilesReadBackExactly) {
    const auto samples = sample_files();
    // Also taken when the variable is set but none of the sample files exists.
    if (samples.empty()) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    test::TempDir dir;
    test::ChainOptions options;
    options.samples = samples;
    // Leaves the patch archives out, so the samples are read back from a plain chain.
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
    // The three rows share one directory and depend on their order: the second needs it without
    // archives, the third adds one.
    test::TempDir dir;
    const auto data = dir / "Data";
    // With the locale directory present, the rows below cannot fail for want of it, and the
    // missing table or archives are what gets reported.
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
    // One archive is sound, yet the open as a whole must fail. Carrying on without the broken one
    // would serve older copies of files without notice.
    ASSERT_FALSE(test::write_mpq(data / "common.MPQ", {{"a.txt", "a"}}));
    // 4096 bytes of 'x' hold no MPQ header. The message names SFileOpenArchive, so this failure
    // comes from StormLib itself, and its error number is passed on in native_error.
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
    // An update archive is opened by attaching it, so the failure names both the update and the
    // base archive it was meant for.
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
    // A directory named like a patch archive takes that archive's place in the chain. It is the
    // last locale patch, so its copy of shared/override.txt wins over the copies inside the
    // archives.
    const auto loose = layout.locale_directory / "patch-enUS-3.MPQ";
    spit(loose / "Shared/Override.TXT", "loose");
    spit(loose / "Loose/Only.txt", "only here");
    // Both spellings give the same key. Which one wins is left open, and the check below accepts
    // either; on a file system that ignores case the second write simply replaces the first.
    spit(loose / "Loose/Twin.txt", "first");
    spit(loose / "Loose/TWIN.txt", "second");
    // An empty file is a successful read of zero bytes, not an error.
    spit(loose / "Loose/Empty.txt", "");
    // outside.txt is never created, so the link leads nowhere and must not be offered as a file.
    stdfs::create_symlink(dir / "outside.txt", loose / "Loose/Dangling.txt");
    // Lies outside the loose directory: its content is reachable under the link's name, but
    // target.txt itself is no key.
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
    // Each name must appear exactly once, even where two spellings or several members supply it.
    for (auto n : {"loose\\only.txt", "loose\\twin.txt", "loose\\link.txt", "shared\\override.txt"})
        EXPECT_EQ(std::count(names->begin(), names->end(), n), 1) << n;

    // A loose file removed after the open cannot be read.
    stdfs::remove(loose / "Loose/Only.txt");
    auto gone = storage->read_file(FileKey("loose/only.txt"));
    ASSERT_FALSE(gone);
    // The key is still known from the open, so this is a BackendError rather than FileNotFound;
    // only opening the file on disk fails.
    EXPECT_EQ(gone.error().code, ErrorCode::BackendError);
    EXPECT_EQ(gone.error().message, "failed to open loose file '" + (loose / "Loose/Only.txt").string() + "'");
}

TEST(MpqStorage, OversizedLooseFileIsRefusedBeforeReading) {
    test::TempDir dir;
    const auto data = dir / "Data";
    // Writing a file below base.MPQ makes that name a directory, so the vanilla chain has one
    // loose member.
    spit(data / "base.MPQ" / "huge.bin", "");
    // One byte above the limit is the smallest size that must be refused. Resizing avoids writing
    // that much data.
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
    // Five blocks of 256 words. The block at 0x400 serves encryption; the mpq:: functions being
    // tested are not used here, so an error in them cannot cancel out.
    std::uint32_t table[0x500];
    // Fills the table from a running seed. The seed carries on from one entry to the next, so the
    // loop order, one low byte across all five blocks, is part of the result. Each entry takes two
    // steps and keeps 16 bits of each: the first steps give 0x2555C6 and 0x1036E2, so table[0] is
    // 0x55C636E2.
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
    // Decrypts in place; n counts 32-bit words, not bytes. The seed takes in each plain word, so a
    // word can be decoded only after those before it.
    void decrypt(std::uint32_t* data, std::size_t n, std::uint32_t key) const {
        std::uint32_t seed = 0xEEEEEEEE;
        for (std::size_t i = 0; i < n; ++i) {
            // The low byte of the key picks one of 256 words, so the index stays within 0x400 to
            // 0x4FF.
            seed += table[0x400 + (key & 0xFF)];
            const std::uint32_t plain = data[i] ^ (key + seed);
            key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
            seed = plain + seed + (seed << 5) + 3;
            data[i] = plain;
        }
    }
    // The mirror of decrypt, with the same key and seed steps in the same order, so that one
    // undoes the other.
    void encrypt(std::uint32_t* data, std::size_t n, std::uint32_t key) const {
        std::uint32_t seed = 0xEEEEEEEE;
        for (std::size_t i = 0; i < n; ++i) {
            seed += table[0x400 + (key & 0xFF)];
            // Keeps the plain word before it is overwritten. The seed must be fed plain text in
            // both directions; with the encrypted word the two would drift apart after the first
            // word.
            const std::uint32_t plain = data[i];
            data[i] = plain ^ (key + seed);
            key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
            seed = plain + seed + (seed << 5) + 3;
        }
    }
};

// Copied straight from and to the archive, so the four fields must keep this order and size: 16
// bytes, or four cipher words, for each entry.
struct BlockEntry {
    std::uint32_t offset, compressed_size, file_size, flags;
};

// Applies `edit` to the block entry of the one file whose size is `file_size`,
// and gives `archive_bytes` access to the raw archive for data damage.
template <class Edit>
void edit_block(const stdfs::path& archive, std::uint32_t file_size, Edit&& edit) {
    std::string bytes = slurp(archive);
    std::uint32_t block_pos, block_count;
    // The header holds the block table's position at byte 20 and its entry count at byte 28. Both
    // are used as they stand, so the archive must start at byte 0 of the file, without user data
    // in front.
    std::memcpy(&block_pos, bytes.data() + 20, 4);
    std::memcpy(&block_count, bytes.data() + 28, 4);
    std::vector<BlockEntry> blocks(block_count);
    std::memcpy(blocks.data(), bytes.data() + block_pos, block_count * sizeof(BlockEntry));
    static const MpqCipher cipher;
    // The key is the hash of "(block table)", which KnownKeysOfTheTables checks. The length is in
    // words, four per entry.
    cipher.decrypt(reinterpret_cast<std::uint32_t*>(blocks.data()), block_count * 4, 0xEC83B3A3);
    int hits = 0;
    for (auto& b : blocks)
        if (b.file_size == file_size) {
            // The edit may change the entry, the raw bytes or both. Changes it makes to the raw
            // block table are lost, because the edited entries are copied over it below.
            edit(b, bytes);
            ++hits;
        }
    // The size stands in for the file's name, so it must be unique in the archive. On a mismatch
    // the function returns before writing and the archive stays as it was; the calling test itself
    // runs on.
    ASSERT_EQ(hits, 1);
    cipher.encrypt(reinterpret_cast<std::uint32_t*>(blocks.data()), block_count * 4, 0xEC83B3A3);
    std::memcpy(bytes.data() + block_pos, blocks.data(), block_count * sizeof(BlockEntry));
    spit(archive, bytes);
}

}  // namespace

// A claimed size of 2 GiB or more is one StormLib will not even open; the
// member is still there and damaged, not absent.
TEST(MpqStorageDamage, AbsurdSizeIsRefusedBeforeAllocating) {
    // Covers sizes above 1 GiB, both sides of the signed 32-bit limit (0x7FFFFFFF and 0x80000000)
    // and the two highest values. All must give the same message with the claimed number.
    for (const std::uint32_t claimed : {0x41000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claimed);
        test::TempDir dir;
        const auto data = dir / "Data";
        ASSERT_FALSE(test::write_mpq(data / "base.MPQ", {{"big.bin", std::string(1777, 'b')}, {"ok.txt", "ok"}}));
        // 1777 is the true size of big.bin and picks its entry. Only the claim changes; the stored
        // data stays intact.
        edit_block(data / "base.MPQ", 1777, [&](BlockEntry& b, std::string&) { b.file_size = claimed; });
        auto storage = MpqStorage::open(data, versions::vanilla, Locale::enUS);
        ASSERT_TRUE(storage) << storage.error().message;
        auto r = storage->read_file(FileKey("big.bin"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::BackendError) << r.error().message;
        EXPECT_EQ(r.error().message, fmt::format("'big.bin' in '{}' claims an implausible size of {} bytes",
                                                 (data / "base.MPQ").string(), claimed));
        // The file is damaged, not absent, so exists still says yes and a caller does not mistake
        // it for a missing file.
        EXPECT_TRUE(storage->exists(FileKey("big.bin")));
        EXPECT_EQ(text(storage->read_file(FileKey("ok.txt"))), "ok");
    }
}

TEST(MpqStorageDamage, CorruptDataIsABackendError) {
    test::TempDir dir;
    const auto data = dir / "Data";
    std::string content;
    // Seven repeating letters compress well, so the file is stored compressed and damage to its
    // data breaks decompression.
    for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 7);
    ASSERT_FALSE(test::write_mpq(data / "base.MPQ", {{"bad.bin", content}, {"good.bin", "fine"}}));
    // The first 8 bytes are two 4-byte offsets, the start and end of the only sector. They are
    // kept, so the offsets still look right and the failure comes from StormLib while reading.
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

// The four bracketed names must match in full. A generated name is "file", exactly eight digits
// and a dot: seven digits, a letter among them or a missing dot make it an ordinary name, while
// nothing needs to follow the dot.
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
    // Four archives give two members: each update is attached to the base archive of its own
    // directory.
    ASSERT_EQ(storage->members().size(), 2u);
    EXPECT_TRUE(storage->members()[0].has_patches);
    EXPECT_TRUE(storage->members()[1].has_patches);

    // y.txt is missing from the patched locale member: the search goes on.
    EXPECT_EQ(text(storage->read_file(FileKey("y.txt"))), "base y");
    // This update holds l.txt as a whole file, without the patch flag, so it simply replaces the
    // base copy.
    EXPECT_EQ(text(storage->read_file(FileKey("l.txt"))), "patched locale");
    EXPECT_FALSE(storage->exists(FileKey("z.txt")));
    EXPECT_EQ(storage->read_file(FileKey("z.txt")).error().code, ErrorCode::FileNotFound);

    // The base archive has a readable x.txt, but returning it would hide that the newer version is
    // broken. The read must fail instead.
    auto broken = storage->read_file(FileKey("x.txt"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, ErrorCode::BackendError);
    EXPECT_EQ(broken.error().message, "SFileReadFile failed for 'x.txt'");
    EXPECT_NE(broken.error().native_error, 0u);
}

// ---- hostile archives: refused before StormLib trusts them ----

namespace {

// Overwrites sizeof(T) bytes without changing the file's length. Callers name T outright, because
// the width matters: the literal 31 would otherwise be written as four bytes and spill into the
// next header field. A position past the end fails the assertion and nothing is written.
template <class T>
void patch_at(const stdfs::path& archive, std::size_t offset, T value) {
    std::string bytes = slurp(archive);
    ASSERT_LE(offset + sizeof value, bytes.size());
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    spit(archive, bytes);
}

// A 1.12.1 chain of one archive: a compressed file of several sectors, a
// one-sector file and an uncompressed single-unit file.
struct HostileArchive {
    // Members are initialized in the order declared: data is made from dir and archive from data,
    // so they must not be reordered.
    test::TempDir dir{"vostrel-mpq-hostile"};
    stdfs::path data = dir / "Data";
    stdfs::path archive = data / "base.MPQ";
    std::string sectors = test::filler(3, 9000);

    // The sizes 9000, 5 and 1234 all differ, so edit_block can pick a file by its size. EXPECT is
    // used because the ASSERT macros cannot be used in a constructor.
    HostileArchive() {
        EXPECT_FALSE(test::write_mpq(archive, {{"sectors.bin", sectors},
                                               {"small.txt", "small"},
                                               {"plain.bin", std::string(1234, 'p'), MPQ_FILE_SINGLE_UNIT, false}}));
    }
    // The start shared by the open errors below; the tests append the part that names the damage.
    std::string where() const { return "'" + archive.string() + "' is not a sound MPQ archive: "; }
};

}  // namespace

TEST(MpqHashing, KnownKeysOfTheTables) {
    // The same two values are written out as keys in the helpers that damage tables.
    EXPECT_EQ(mpq::hash_string("(block table)", mpq::HashType::FileKey), 0xEC83B3A3u);
    EXPECT_EQ(mpq::hash_string("(hash table)", mpq::HashType::FileKey), 0xC3AF3770u);
    // Case and separators do not matter to the hash.
    EXPECT_EQ(mpq::hash_string("a/B.txt", mpq::HashType::NameA), mpq::hash_string("A\\b.TXT", mpq::HashType::NameA));
    // A round trip with small, mixed and all-ones words. Checking that the encrypted copy differs
    // rules out a pair of functions that do nothing.
    std::uint32_t words[] = {1, 2, 0xFFFFFFFF, 0x12345678};
    std::uint32_t copy[4];
    std::memcpy(copy, words, sizeof words);
    mpq::encrypt_block(copy, 0xEC83B3A3);
    EXPECT_NE(std::memcmp(copy, words, sizeof words), 0);
    mpq::decrypt_block(copy, 0xEC83B3A3);
    EXPECT_EQ(std::memcmp(copy, words, sizeof words), 0);
}

TEST(MpqStorageHostile, MalformedArchivesAreRefusedAtOpen) {
    struct Case {
        const char* name;
        std::function<void(const HostileArchive&)> damage;
        std::string message;  // after the archive's name
    };
    // Names in braces stand for numbers that depend on the archive built and are filled in below.
    // The damage goes to header fields: byte 4 header size, 12 format, 14 sector shift, 16 and 20
    // table positions, 24 and 28 entry counts. A table entry takes 16 bytes, so 0x7FFFFFFF entries
    // come to 34359738352 bytes, which needs 64-bit arithmetic. The format is stored counting from
    // zero, so a stored 9 is reported as format 10.
    const Case cases[] = {
        {"sector shift 31", [](const HostileArchive& a) { patch_at<std::uint16_t>(a.archive, 14, 31); },
         "sector size shift 31 is outside 0 to 15"},
        {"hash count 0x7fffffff",
         [](const HostileArchive& a) { patch_at<std::uint32_t>(a.archive, 24, 0x7FFFFFFF); },
         "the hash table of 2147483647 entries (34359738352 bytes at {HASH}) runs past the end of the {SIZE}-byte file"},
        {"block count 0x7fffffff",
         [](const HostileArchive& a) { patch_at<std::uint32_t>(a.archive, 28, 0x7FFFFFFF); },
         "the block table of 2147483647 entries (34359738352 bytes at {BLOCK}) runs past the end of the {SIZE}-byte file"},
        {"unknown format", [](const HostileArchive& a) { patch_at<std::uint16_t>(a.archive, 12, 9); },
         "format version 10 is unknown"},
        {"short format 2 header",
         [](const HostileArchive& a) {
             // A stored 1 means format 2, whose header needs 44 bytes, while the header size is
             // set to 0x20, or 32.
             patch_at<std::uint16_t>(a.archive, 12, 1);
             patch_at<std::uint32_t>(a.archive, 4, 0x20);
         },
         "a format 2 header of 32 bytes, 44 needed"},
        {"hash table moved past the end",
         [](const HostileArchive& a) { patch_at<std::uint32_t>(a.archive, 16, 0xFFFFFF00u); },
         "the hash table of {HCOUNT} entries ({HBYTES} bytes at 0xffffff00) runs past the end of the {SIZE}-byte file"},
        {"uncompressed single unit storing more than its size",
         [](const HostileArchive& a) {
             edit_block(a.archive, 1234, [](BlockEntry& b, std::string&) {
                 // Keeps the flags for an existing file stored as a single unit, with none for
                 // compression. Stored and real size must then agree, and 1300 against 1234 does
                 // not.
                 b.flags = 0x81000000;
                 b.compressed_size = 1300;
             });
         },
         "block {PLAIN} stores 1300 bytes for an uncompressed file of 1234 bytes"},
        {"block moved past the end",
         [](const HostileArchive& a) {
             edit_block(a.archive, 9000, [](BlockEntry& b, std::string&) { b.offset = 0xFFFFFF00u; });
         },
         "block {SECTORS} spans [0xffffff00, {END}) beyond the {SIZE}-byte file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new archive for each case, so that one kind of damage never adds to another.
        HostileArchive a;
        // Read before the damage is done, because the damaged header or table no longer gives
        // these values.
        const std::string bytes = slurp(a.archive);
        std::uint32_t hash_pos, block_pos, hash_count, block_count;
        std::memcpy(&hash_pos, bytes.data() + 16, 4);
        std::memcpy(&hash_count, bytes.data() + 24, 4);
        std::memcpy(&block_pos, bytes.data() + 20, 4);
        std::memcpy(&block_count, bytes.data() + 28, 4);
        // Block indices of the two files the cases damage.
        std::vector<BlockEntry> blocks(block_count);
        std::memcpy(blocks.data(), bytes.data() + block_pos, block_count * sizeof(BlockEntry));
        // The span counts 32-bit words, so the number of entries is multiplied by four.
        mpq::decrypt_block({reinterpret_cast<std::uint32_t*>(blocks.data()), block_count * 4u}, 0xEC83B3A3);
        std::size_t plain = 0, sectors = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].file_size == 1234) plain = i;
            if (blocks[i].file_size == 9000) sectors = i;
        }
        c.damage(a);
        std::string expected = c.message;
        // Replaces the first occurrence only, which is enough as no message repeats a name. A name
        // the message lacks is passed over, so the calls below can run for each case.
        const auto put = [&](std::string_view key, const std::string& value) {
            if (const auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
        };
        put("{SIZE}", std::to_string(bytes.size()));
        put("{HASH}", fmt::format("{:#x}", hash_pos));
        put("{HCOUNT}", std::to_string(hash_count));
        put("{HBYTES}", std::to_string(hash_count * 16));
        put("{BLOCK}", fmt::format("{:#x}", block_pos));
        put("{PLAIN}", std::to_string(plain));
        put("{SECTORS}", std::to_string(sectors));
        // Added in 64 bits, as the check must do it: in 32 bits, a stored size of 0x100 or more
        // would wrap the end round to a small offset that seems to lie inside the file.
        put("{END}", fmt::format("{:#x}", 0xFFFFFF00ull + blocks[sectors].compressed_size));

        auto storage = MpqStorage::open(a.data, versions::vanilla, Locale::enUS);
        ASSERT_FALSE(storage);
        EXPECT_EQ(storage.error().code, ErrorCode::ArchiveOpenFailed);
        EXPECT_EQ(storage.error().message, a.where() + expected);
    }
}

// Damage confined to one member must not block the archive: the open succeeds, the read of
// sectors.bin fails, and small.txt still reads.
TEST(MpqStorageHostile, MalformedMembersFailTheirReadOnly) {
    struct Case {
        const char* name;
        std::function<void(BlockEntry&, std::string&)> damage;
        std::string message;  // after "'sectors.bin' in '<archive>' is malformed: "
    };
    // 0x3FF00000 stays just below 1 GiB and passes the plausibility check on sizes, so the
    // comparison with the stored bytes has to catch it. With 4096-byte sectors it means 261888
    // sectors and one more offset than that, 261889 * 4 = 1047556 bytes of table, far more than
    // the member stores.
    const Case cases[] = {
        // The table is then read from the bytes before the member.
        {"block offset moved back", [](BlockEntry& b, std::string&) { b.offset -= 16; }, "the sector-offset table"},
        {"claimed size of a gigabyte minus a bit",
         [](BlockEntry& b, std::string&) { b.file_size = 0x3FF00000; },
         "a sector-offset table of 1047556 bytes in"},
        {"compressed single unit claiming a gigabyte minus a bit",
         [](BlockEntry& b, std::string&) {
             // A single unit has no sector-offset table, so the claimed size itself is held
             // against the stored bytes.
             b.flags |= MPQ_FILE_SINGLE_UNIT;
             b.file_size = 0x3FF00000;
         },
         "1072693248 bytes claimed from"},
        {"sector beyond the stored bytes",
         [](BlockEntry& b, std::string& bytes) {
             // 9000 bytes fill three sectors of 4096, so the table has four offsets. The one at
             // byte 12 is the end of sector 2, counted from zero, and it now lies 64 bytes past
             // the stored data.
             std::uint32_t last = b.compressed_size + 64;
             std::memcpy(bytes.data() + b.offset + 12, &last, 4);
         },
         "sector 2 spans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileArchive a;
        edit_block(a.archive, 9000, c.damage);
        auto storage = MpqStorage::open(a.data, versions::vanilla, Locale::enUS);
        ASSERT_TRUE(storage) << storage.error().message;
        auto r = storage->read_file(FileKey("sectors.bin"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::BackendError);
        const std::string prefix = "'sectors.bin' in '" + a.archive.string() + "' is malformed: ";
        // Only the start of the message is compared; what follows holds numbers that depend on how
        // well the data compressed.
        EXPECT_EQ(r.error().message.substr(0, prefix.size() + c.message.size()), prefix + c.message)
            << r.error().message;
        EXPECT_EQ(text(storage->read_file(FileKey("small.txt"))), "small");
    }
}

TEST(MpqStorageHostile, SoundMembersOfEveryShapeStillRead) {
    HostileArchive a;
    const std::string large = test::filler(9, (5u << 20) / 2 + 77);  // more than two read pieces
    // Encrypted sector tables are checked after decryption with the file's key.
    const std::string other = test::filler(11, 10000);
    // dbc.MPQ joins base.MPQ in the vanilla chain, so the reads below draw on two members. The
    // files cover encryption with and without a key adjusted to the block, sector checksums, and
    // storage without compression, which the last argument turns off. A file's key comes from its
    // name without the directory, which is why the encrypted ones lie in one.
    ASSERT_FALSE(test::write_mpq(a.data / "dbc.MPQ",
                                 {{"large.bin", large},
                                  {"dir\\encrypted.bin", other, MPQ_FILE_ENCRYPTED},
                                  {"dir\\fixed-key.bin", other, MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY},
                                  {"checksums.bin", other, MPQ_FILE_SECTOR_CRC},
                                  {"plain-sectors.bin", other, 0, false},
                                  {"plain-checksums.bin", other, MPQ_FILE_SECTOR_CRC, false}}));
    auto storage = MpqStorage::open(a.data, versions::vanilla, Locale::enUS);
    ASSERT_TRUE(storage) << storage.error().message;
    EXPECT_EQ(text(storage->read_file(FileKey("sectors.bin"))), a.sectors);
    EXPECT_EQ(text(storage->read_file(FileKey("plain.bin"))), std::string(1234, 'p'));
    EXPECT_EQ(text(storage->read_file(FileKey("large.bin"))), large);
    for (const char* name : {"dir\\encrypted.bin", "dir\\fixed-key.bin", "checksums.bin", "plain-sectors.bin",
                             "plain-checksums.bin"}) {
        const auto r = storage->read_file(FileKey(name));
        ASSERT_TRUE(r) << name << ": " << r.error().message;
        // Compares inside EXPECT_TRUE so that a failure does not print both 10000-byte strings.
        EXPECT_TRUE(text(*r) == other) << name << " reads back different bytes";
    }
}

namespace {

// Rewrites word `index` of the decrypted data of an archive's HET (`het`) or
// BET table, found through the header of a StormLib-made format 3 or 4 archive.
void patch_ext_table(const stdfs::path& archive, bool het, std::size_t index, std::uint32_t value) {
    std::string bytes = slurp(archive);
    std::uint64_t pos = 0;
    // The header stores both positions as 64-bit values: the BET table's at 0x34 and the HET
    // table's at 0x3C.
    std::memcpy(&pos, bytes.data() + (het ? 0x3C : 0x34), 8);
    std::uint32_t data_size = 0;
    // Each table starts with 12 bytes that are not encrypted: signature, version and data size.
    // The encrypted data follows them.
    std::memcpy(&data_size, bytes.data() + pos + 8, 4);
    // Only whole words are encrypted; up to three bytes left over at the end stay as they are.
    std::vector<std::uint32_t> words(data_size / 4);
    std::memcpy(words.data(), bytes.data() + pos + 12, words.size() * 4);
    static const MpqCipher cipher;
    // The HET table uses the key of the hash table, the BET table that of the block table.
    const std::uint32_t key = het ? 0xC3AF3770 : 0xEC83B3A3;
    cipher.decrypt(words.data(), words.size(), key);
    // Throws if the index lies beyond the table, instead of writing outside it.
    words.at(index) = value;
    cipher.encrypt(words.data(), words.size(), key);
    std::memcpy(bytes.data() + pos + 12, words.data(), words.size() * 4);
    spit(archive, bytes);
}

}  // namespace

TEST(MpqStorageHostile, EveryFormatVersionIsCheckedAndStillReads) {
    struct Damage {
        const char* name;
        int first_format;  // the damage applies from this format on
        std::function<void(const stdfs::path&)> apply;
        std::string message;  // the start of what follows the archive's name
    };
    // In the decrypted BET data, word 1 is the number of entries, word 3 the bits in an entry and
    // word 9 the width of the first field; word 2 of the HET data sets the size of its hash array.
    // The expected count of 4 is made up of the two files written below, the listfile and the
    // attributes.
    const Damage damages[] = {
        {"block count 0x7fffffff", 1, [](const stdfs::path& a) { patch_at<std::uint32_t>(a, 28, 0x7FFFFFFF); },
         "the block table of 2147483647 entries"},
        // StormLib asserts that the two tables agree, ending the process.
        {"block table emptied beside the BET table", 3, [](const stdfs::path& a) { patch_at<std::uint32_t>(a, 28, 0); },
         "the BET table holds 4 entries for a block table of 0"},
        {"BET entry count", 3, [](const stdfs::path& a) { patch_ext_table(a, false, 1, 0x7FFFFFFF); },
         "the BET table holds 2147483647 entries for a block table of 4"},
        {"BET entry width", 3, [](const stdfs::path& a) { patch_ext_table(a, false, 3, 0xFFFFFFFF); },
         "the BET table's arrays need"},
        {"BET field past its entry", 3, [](const stdfs::path& a) { patch_ext_table(a, false, 9, 200); },
         "the BET table's field at bit 0 of 200 bits"},
        {"HET hash array", 3, [](const stdfs::path& a) { patch_ext_table(a, true, 2, 0x7FFFFFFF); },
         "the HET table's arrays need"},
    };
    struct Case {
        const char* name;
        int format;
        DWORD create_flag;
    };
    // The archives are made with StormLib directly, because the format version has to be chosen
    // for each case.
    for (const Case& c : {Case{"format 1", 1, MPQ_CREATE_ARCHIVE_V1}, Case{"format 2", 2, MPQ_CREATE_ARCHIVE_V2},
                          Case{"format 3", 3, MPQ_CREATE_ARCHIVE_V3}, Case{"format 4", 4, MPQ_CREATE_ARCHIVE_V4}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto data = dir / "Data";
        const auto archive = data / "base.MPQ";
        stdfs::create_directories(data);
        const std::string sectors = test::filler(5, 20000);
        // Writes the same archive anew each time. The old file is removed first, since
        // SFileCreateArchive refuses a path that exists. An ASSERT in here leaves only the lambda,
        // not the test.
        const auto write = [&] {
            stdfs::remove(archive);
            HANDLE mpq = nullptr;
            ASSERT_TRUE(SFileCreateArchive(archive.string().c_str(),
                                           MPQ_CREATE_LISTFILE | MPQ_CREATE_ATTRIBUTES | c.create_flag, 16, &mpq));
            for (const auto& [name, content] :
                 {std::pair{"sectors.bin", sectors}, std::pair{"small.txt", std::string("small")}}) {
                HANDLE file = nullptr;
                ASSERT_TRUE(SFileCreateFile(mpq, name, 0, static_cast<DWORD>(content.size()), 0, MPQ_FILE_COMPRESS, &file));
                ASSERT_TRUE(SFileWriteFile(file, content.data(), static_cast<DWORD>(content.size()), MPQ_COMPRESSION_ZLIB));
                ASSERT_TRUE(SFileFinishFile(file));
            }
            ASSERT_TRUE(SFileCloseArchive(mpq));
        };
        write();

        // The undamaged archive has to pass first; otherwise the refusals below could come from a
        // check that refuses everything.
        const auto shape = mpq::check_archive(archive);
        ASSERT_TRUE(shape) << shape.error().message;
        std::uint16_t shift = 0;
        std::memcpy(&shift, slurp(archive).data() + 14, 2);
        // The header stores the sector size as a shift of 512: a shift of 3 gives 4096.
        EXPECT_EQ(shape->sector_size, 512u << shift);
        {
            // The inner scope closes the storage before the archive is removed and rewritten,
            // which Windows would refuse for a file still open.
            auto storage = MpqStorage::open(data, versions::vanilla, Locale::enUS);
            ASSERT_TRUE(storage) << storage.error().message;
            EXPECT_EQ(text(storage->read_file(FileKey("sectors.bin"))), sectors);
            EXPECT_EQ(text(storage->read_file(FileKey("small.txt"))), "small");
        }

        for (const auto& d : damages) {
            // Formats 1 and 2 have no HET or BET table to damage, so only the first row applies to
            // them.
            if (c.format < d.first_format) continue;
            SCOPED_TRACE(d.name);
            // Starts again from a sound archive, so each refusal is due to this damage alone.
            write();
            d.apply(archive);
            auto refused = MpqStorage::open(data, versions::vanilla, Locale::enUS);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().code, ErrorCode::ArchiveOpenFailed);
            const std::string expected = "'" + archive.string() + "' is not a sound MPQ archive: " + d.message;
            EXPECT_EQ(refused.error().message.substr(0, expected.size()), expected) << refused.error().message;
        }
    }
}

TEST(MpqStorageHostile, ArchivesBehindUserDataAreCheckedWhereTheirHeaderIs) {
    HostileArchive a;
    // A user data block in front moves the MPQ header; the archive's own
    // offsets stay relative to that header.
    std::string prefixed(0x200, '\0');
    // The "MPQ\x1B" signature, the size of the user data, the distance to the MPQ header and the
    // size of the user data header. The third word must equal the length of the prefix, 0x200, or
    // the header is not found.
    const std::uint32_t user_data[4] = {0x1B51504D, 0x100, 0x200, 0x10};
    std::memcpy(prefixed.data(), user_data, sizeof user_data);
    prefixed += slurp(a.archive);
    spit(a.archive, prefixed);
    {
        auto storage = MpqStorage::open(a.data, versions::vanilla, Locale::enUS);
        ASSERT_TRUE(storage) << storage.error().message;
        // The offset found is kept with the member, since table and block positions count from
        // there and not from the start of the file.
        EXPECT_EQ(storage->members()[0].mpq_offset, 0x200u);
        EXPECT_EQ(text(storage->read_file(FileKey("sectors.bin"))), a.sectors);
    }
    // The sector shift is at byte 14 of the moved header. A check that read byte 14 of the file
    // would look into the user data and miss it.
    patch_at<std::uint16_t>(a.archive, 0x200 + 14, 31);
    auto refused = MpqStorage::open(a.data, versions::vanilla, Locale::enUS);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, a.where() + "sector size shift 31 is outside 0 to 15");

    // Byte 8 is the distance to the MPQ header, now far past the end of the file. The bad shift is
    // still in place, so the message also shows that the header is located before its fields are
    // checked.
    patch_at<std::uint32_t>(a.archive, 8, 0xFFFFF000u);
    refused = MpqStorage::open(a.data, versions::vanilla, Locale::enUS);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, a.where() + "the user data header points at no MPQ header (offset 0xfffff000)");
}
