// The reader's calls against storages laid out by the test writer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/casc/casc_test_support.hpp"

namespace vostrel::fs::casc {
namespace {

using namespace testing;

// Lays out storages in temporary directories with write_storage, opens them through the Casc calls
// and compares listings, contents and error codes with what was planned. Most tests plan
// FileSpecs, write them, open a storage handle, then open and read files through it; GetCascError
// is asked right after the call it belongs to. Each test owns its directory, so no storage is
// shared. This list serves the root format tests and mixes the frame modes, files with and without
// a path, an empty file and the FileDataID 0xFFFFFFFE.
std::vector<FileSpec> mixed_files() {
    return {
        {100, "World\\Maps\\Azeroth\\Azeroth.wdt", pattern(5000, 1), std::nullopt, 0x2, 0, FrameMode::Plain},
        {7, "Interface\\Icons\\INV_Misc_QuestionMark.blp", pattern(20000, 2), std::nullopt, 0x2, 0, FrameMode::Zlib},
        {2000000, "", pattern(12345, 3), std::nullopt, 0x2, 0, FrameMode::Frames},
        {55, "DBFilesClient\\Map.db2", pattern(9000, 4), std::nullopt, 0, 0x8, FrameMode::Nested},
        {56, "empty.txt", Bytes{}, std::nullopt, 0x2, 0, FrameMode::Plain},
        {0xFFFFFFFE, "", pattern(10, 5), std::nullopt, 0x2, 0, FrameMode::Plain},
    };
}

// Holds no state; it only carries the root format, and the test body writes a new storage for each
// value.
class CascRootFormats : public ::testing::TestWithParam<RootFormat> {};

TEST_P(CascRootFormats, ListsAndReadsEveryFile) {
    TempDir dir;
    const auto files = mixed_files();
    WriterOptions options;
    options.root_format = GetParam();
    // Small frames split the larger contents many times: in Frames mode the 12345 bytes become
    // twelve frames of 1000 and one of 345.
    options.frame_size = 1000;
    write_storage(dir.path(), files, options);
    auto storage = open_storage(dir.path());
    ASSERT_TRUE(storage);

    CASC_FIND_DATA fd{};
    HANDLE find = CascFindFirstFile(storage.get(), "*", &fd, nullptr);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::uint32_t> ids;
    // CascFindFirstFile has already filled fd with the first entry, so the body has to run before
    // the first CascFindNextFile.
    do {
        ids.push_back(fd.dwFileDataId);
        // The listing gives names made from the ID even for files that have a path: ID 100 appears
        // as FILE00000064.dat.
        EXPECT_EQ(std::string(fd.szFileName), fmt::format("FILE{:08X}.dat", fd.dwFileDataId));
        EXPECT_EQ(fd.NameType, CascNameDataId);
        EXPECT_EQ(fd.bFileAvailable, 1u);
        const auto& planned = *std::find_if(files.begin(), files.end(), [&](auto& f) { return f.fdid == fd.dwFileDataId; });
        EXPECT_EQ(fd.FileSize, planned.content.size());
        EXPECT_EQ(fd.dwContentFlags, planned.content_flags);
        EXPECT_EQ(fd.dwLocaleFlags, planned.locale_flags);
    } while (CascFindNextFile(find, &fd));
    EXPECT_TRUE(CascFindClose(find));
    // The files were planned in another order, so this also pins the listing to ascending
    // FileDataIDs, each given once.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{7, 55, 56, 100, 2000000, 0xFFFFFFFE}));

    for (const FileSpec& f : files) {
        auto r = read_fdid(storage.get(), f.fdid, CASC_STRICT_DATA_CHECK);
        ASSERT_TRUE(r.ok) << f.fdid << " error " << r.error;
        EXPECT_EQ(r.data, f.content) << f.fdid;
        // A file without a path has no name to be opened by; for it the read by FileDataID is the
        // whole check.
        if (f.path.empty()) continue;
        // The altered spelling, such as "dbfilesclient/map.db2" for "DBFilesClient\\Map.db2", must
        // lead to the same file, since names are looked up without regard to case or slash
        // direction.
        std::string other_spelling = f.path;
        for (char& ch : other_spelling) ch = ch == '\\' ? '/' : static_cast<char>(std::tolower(ch));
        HANDLE h = nullptr;
        ASSERT_TRUE(CascOpenFile(storage.get(), other_spelling.c_str(), 0, CASC_OPEN_BY_NAME, &h)) << other_spelling;
        FileHandle file(h);
        EXPECT_EQ(read_whole(h).data, f.content);
    }
}

std::string root_format_name(const ::testing::TestParamInfo<RootFormat>& info) {
    // The enumerator's number is the index, so this list has to follow the order of RootFormat and
    // grow with it. The strings become part of the test names, for which googletest takes only
    // letters, digits and underscores.
    constexpr const char* names[] = {"Legacy", "Mfst82", "Mfst1017", "Mfst1017Wide"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(AllForms, CascRootFormats,
                         ::testing::Values(RootFormat::Legacy, RootFormat::Mfst82, RootFormat::Mfst1017,
                                           RootFormat::Mfst1017Wide),
                         root_format_name);

TEST(CascReader, LocaleMaskChoosesTheVariant) {
    TempDir dir;
    // Each content has its own pattern, so the bytes read back tell which variant the reader
    // chose.
    const Bytes us = pattern(100, 1), de = pattern(100, 2), neutral = pattern(50, 3), skipped = pattern(60, 4);
    write_storage(dir.path(), {
                                  {100, "", us, std::nullopt, 0x2},
                                  {100, "", de, std::nullopt, 0x20},
                                  {200, "", de, std::nullopt, 0x20},
                                  {300, "", neutral, std::nullopt, 0},
                                  {400, "", skipped, std::nullopt, 0x2, 0x100},  // DoNotLoad
                                  {500, "", skipped, std::nullopt, 0x2, 0x80},   // LowViolence
                              });
    struct Case {
        std::uint32_t mask;
        std::vector<std::uint32_t> ids;
        Bytes content_100;
    };
    // File 300 has no locale flags and shows up under each mask. Files 400 and 500 match enUS but
    // stay hidden because of their content flags. Under 0x4 file 100 has no fitting variant, and
    // its empty content here stands for a read that must fail.
    const Case cases[] = {
        {0, {100, 300}, us},              // the tags name enUS
        {0x20, {100, 200, 300}, de},
        {0x200, {100, 300}, us},          // enGB falls back to enUS
        {0x22, {100, 200, 300}, us},      // first accepted block wins
        {0x4, {300}, {}},
    };
    for (const Case& c : cases) {
        auto storage = open_storage(dir.path(), c.mask);
        std::vector<std::uint32_t> ids;
        CASC_FIND_DATA fd{};
        HANDLE find = CascFindFirstFile(storage.get(), nullptr, &fd, nullptr);
        // An invalid handle means nothing was found, so the loop then never starts and there is
        // nothing to close.
        for (bool more = find != INVALID_HANDLE_VALUE; more; more = CascFindNextFile(find, &fd))
            ids.push_back(fd.dwFileDataId);
        if (find != INVALID_HANDLE_VALUE) CascFindClose(find);
        EXPECT_EQ(ids, c.ids) << "mask " << c.mask;
        auto r = read_fdid(storage.get(), 100);
        EXPECT_EQ(r.ok, !c.content_100.empty()) << "mask " << c.mask;
        if (r.ok) {
            EXPECT_EQ(r.data, c.content_100) << "mask " << c.mask;
        }
    }
}

TEST(CascReader, OpensFromEveryPathForm) {
    TempDir dir;
    WriterOptions options;
    // Adds a second row to .build.info, which the checks below use for a product that is listed
    // but cannot be opened.
    options.other_products = {"wow_classic"};
    write_storage(dir.path(), {{1, "", pattern(10, 1)}}, options);
    EXPECT_EQ(open_error(dir.path()), 0u);
    EXPECT_EQ(open_error(dir.path() / "Data" / "data"), 0u);  // .build.info is searched upward
    EXPECT_EQ(open_error(dir.path() / ".build.info"), 0u);
    EXPECT_EQ(open_error(dir.path(), "WOW"), 0u);                       // product codes ignore case
    EXPECT_EQ(open_error(dir.path(), "wow_classic"), ERROR_FILE_NOT_FOUND);  // its build config is missing
    EXPECT_EQ(open_error(dir.path(), "wowt"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(open_error(dir.path() / "Data"), 0u);

    // The parameter string joins the path and the product code with '*'.
    const std::string params = dir.path().string() + "*wow";
    HANDLE h = nullptr;
    EXPECT_TRUE(CascOpenStorageEx(params.c_str(), nullptr, false, &h));
    EXPECT_TRUE(CascCloseStorage(h));
    const std::string p = dir.path().string();
    // The path may come from the string or from the arguments. Giving both is an invalid
    // parameter, while asking for an online storage, the third argument, is refused as not
    // supported.
    auto args = open_args(p);
    EXPECT_FALSE(CascOpenStorageEx(params.c_str(), &args, false, &h));  // two paths
    EXPECT_EQ(GetCascError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CascOpenStorageEx(nullptr, &args, true, &h));
    EXPECT_EQ(GetCascError(), ERROR_NOT_SUPPORTED);

    // An empty directory has no .build.info to find, so the open fails with the same code as an
    // unknown product.
    TempDir bare;
    EXPECT_EQ(open_error(bare.path()), ERROR_FILE_NOT_FOUND);
}

TEST(CascReader, OpenArgumentsAndCallbacks) {
    TempDir dir;
    WriterOptions options;
    options.other_products = {"wow_classic"};
    // File 1 is German (0x20) and file 2 is enUS (0x2), while these tags name deDE. The first ID
    // listed therefore tells which locale was in force: 1 for the tags, 2 for the mask in the
    // arguments.
    options.tags = "Windows x86_64 EU? deDE speech?:deDE text?";
    write_storage(dir.path(), {{1, "", pattern(10, 1), std::nullopt, 0x20}, {2, "", pattern(10, 2), std::nullopt, 0x2}},
                  options);
    const std::string p = dir.path().string();
    // Returns the first FileDataID the storage lists, or CASC_INVALID_ID when it lists none.
    const auto first_id = [](HANDLE storage) {
        CASC_FIND_DATA fd{};
        HANDLE find = CascFindFirstFile(storage, "*", &fd, nullptr);
        if (find == INVALID_HANDLE_VALUE) return CASC_INVALID_ID;
        CascFindClose(find);
        return fd.dwFileDataId;
    };

    // Fields past Size are absent: here the locale mask, so the tags' deDE applies.
    auto args = open_args(p, "wow", 0x2);
    args.Size = offsetof(CASC_OPEN_STORAGE_ARGS, dwLocaleMask);
    HANDLE h = nullptr;
    ASSERT_TRUE(CascOpenStorageEx(nullptr, &args, false, &h));
    EXPECT_EQ(first_id(h), 1u);
    CascCloseStorage(h);
    // With the full size the mask 0x2 counts again and overrides the tags, so file 2 comes first.
    args.Size = sizeof args;
    ASSERT_TRUE(CascOpenStorageEx(nullptr, &args, false, &h));
    EXPECT_EQ(first_id(h), 2u);
    CascCloseStorage(h);

    // Returning true from the progress callback cancels the open. The product callback further
    // down works the other way round: there false cancels.
    args.PfnProgressCallback = [](void*, const char*, const char*, std::uint32_t, std::uint32_t) { return true; };
    EXPECT_FALSE(CascOpenStorageEx(nullptr, &args, false, &h));
    EXPECT_EQ(GetCascError(), ERROR_CANCELLED);

    // Without a product code the caller chooses among the active rows.
    args = open_args(p, nullptr, 0x20);
    // args has just been replaced as a whole, which also drops the cancelling progress callback.
    // The callback below captures nothing and reports its count through the param pointer.
    std::size_t offered = 0;
    args.PtrProductParam = &offered;
    args.PfnProductCallback = [](void* param, const char** products, std::size_t count, std::size_t* selected) {
        *static_cast<std::size_t*>(param) = count;
        // Selects by name and not by position, so the test does not depend on the order of the
        // rows.
        for (std::size_t i = 0; i < count; ++i)
            if (std::string_view(products[i]) == "wow") *selected = i;
        return true;
    };
    // The count is 2 because the row of wow_classic is offered too, although its build
    // configuration is missing.
    ASSERT_TRUE(CascOpenStorageEx(nullptr, &args, false, &h));
    EXPECT_EQ(offered, 2u);
    CascCloseStorage(h);
    args.PfnProductCallback = [](void*, const char**, std::size_t, std::size_t*) { return false; };
    EXPECT_FALSE(CascOpenStorageEx(nullptr, &args, false, &h));
    EXPECT_EQ(GetCascError(), ERROR_CANCELLED);
}

TEST(CascReader, OpenByNameForms) {
    TempDir dir;
    const Bytes content = pattern(300, 9);
    const auto w = write_storage(dir.path(), {{0x1234, "Sound\\Music\\Theme.mp3", content}});
    auto storage = open_storage(dir.path());
    const BlobPlace& place = w.files.at(0x1234);
    struct Case {
        std::string name;
        std::uint32_t error;  // 0: opens
    };
    // Six spellings lead to the same file. FILE with eight digits is read as hexadecimal and
    // File4660 as decimal, 0x1234 being 4660, with the extension optional or free. The hex text of
    // either key works as a name too. The 32 zeros have the form of a key but match no file,
    // whereas an empty name is an invalid parameter.
    const Case cases[] = {
        {"sound/music/THEME.MP3", 0},
        {"FILE00001234.dat", 0},
        {"File4660.ogg", 0},
        {"FILE00001234", 0},
        {hex(place.ckey), 0},
        {hex(place.ekey), 0},
        {"Sound\\Music\\Other.mp3", ERROR_FILE_NOT_FOUND},
        {"FILE00009999.dat", ERROR_FILE_NOT_FOUND},
        {std::string(32, '0'), ERROR_FILE_NOT_FOUND},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that the check after a failed open sees whether the handle
        // stayed null.
        HANDLE h = nullptr;
        const bool ok = CascOpenFile(storage.get(), c.name.c_str(), 0, CASC_OPEN_BY_NAME, &h);
        EXPECT_EQ(ok, c.error == 0) << c.name;
        if (!ok) {
            EXPECT_EQ(GetCascError(), c.error) << c.name;
            EXPECT_EQ(h, nullptr);
            continue;
        }
        FileHandle f(h);
        EXPECT_EQ(read_whole(h).data, content) << c.name;
    }
    HANDLE h = nullptr;
    // These two modes take a pointer to the raw key bytes, not the hex text used in the cases
    // above.
    EXPECT_TRUE(CascOpenFile(storage.get(), place.ckey.data(), 0, CASC_OPEN_BY_CKEY, &h));
    CascCloseFile(h);
    EXPECT_TRUE(CascOpenFile(storage.get(), place.ekey.data(), 0, CASC_OPEN_BY_EKEY, &h));
    CascCloseFile(h);
}

TEST(CascReader, EncryptedFilesNeedTheCallersKey) {
    TempDir dir;
    WriterOptions options;
    options.keys[test_key_name] = test_key;
    const Bytes secret = pattern(9000, 5);
    write_storage(dir.path(), {{10, "", secret, test_key_name, 0x2, 0, FrameMode::Frames}}, options);
    auto storage = open_storage(dir.path());
    auto before = open_fdid(storage.get(), 10);  // opened before the key is known
    ASSERT_TRUE(before);
    std::uint64_t size = 0;
    // The size is available without the key, because it does not depend on decrypting the frames;
    // only the read fails.
    EXPECT_TRUE(CascGetFileSize64(before.get(), &size));
    EXPECT_EQ(size, secret.size());
    auto r = read_whole(before.get());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_FILE_ENCRYPTED);

    // With this flag the unreadable frames come back as zeros and the length stays right, so the
    // caller gets a success and has to know that the data is blank.
    auto zeros = read_fdid(storage.get(), 10, CASC_OVERCOME_ENCRYPTED);
    EXPECT_TRUE(zeros.ok);
    EXPECT_EQ(zeros.data, Bytes(secret.size()));

    // A wrong key registered first stays: the later right one is ignored.
    auto other = open_storage(dir.path());
    // Both registrations report success, so the return value does not tell that the second key was
    // dropped; only the failing read shows it. The separate storage handle keeps the wrong key
    // away from the one used below.
    const std::uint8_t wrong[16] = {1};
    EXPECT_TRUE(CascAddEncryptionKey(other.get(), test_key_name, wrong));
    EXPECT_TRUE(CascAddEncryptionKey(other.get(), test_key_name, test_key.data()));
    EXPECT_FALSE(read_fdid(other.get(), 10).ok);

    // The handle opened before the import now reads everything: the key is looked up when data is
    // read, not when the file is opened, and the earlier failure must not stick to the handle.
    ASSERT_TRUE(CascImportKeysFromString(storage.get(), "1122334455667788 000102030405060708090a0b0c0d0e0f\n"));
    r = read_whole(before.get());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.data, secret);
}

TEST(CascReader, KeyListParsing) {
    TempDir dir;
    WriterOptions options;
    options.keys[test_key_name] = test_key;
    // File 10 is the probe: it can be read only if the list under test registered its key.
    write_storage(dir.path(), {{10, "", pattern(100, 5), test_key_name}}, options);
    const std::string key = "000102030405060708090A0B0C0D0E0F";
    struct Case {
        std::string text;
        bool accepted;
        bool key_known;
        std::uint32_t error;
    };
    // A line is a 16-digit name, a blank or tab, and a 32-digit key; what follows the key is
    // ignored, and hex digits may be upper case. A name without a key is accepted but registers
    // nothing, while a short key, a short name or another separator is a format error.
    const Case cases[] = {
        {"1122334455667788 " + key, true, true, 0},
        {"1122334455667788\t" + key + " trailing words\r\n", true, true, 0},
        {"FA505078126ACB3E BDC51862ABED79B2DE48C8E7E66C6200\r\n1122334455667788 " + key, true, true, 0},
        {"0000000000000000 " + key + "\n1122334455667788 " + key, true, false, 0},  // name 0 ends the list
        {"1122334455667788\n", true, false, 0},
        {"1122334455667788 " + key + "\n0x1 " + key, false, true, ERROR_BAD_FORMAT},  // earlier keys stay
        {"1122334455667788 0001", false, false, ERROR_BAD_FORMAT},
        {"1122334455667788;" + key, false, false, ERROR_BAD_FORMAT},
        {"", false, false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // A new storage handle per case keeps a key accepted in one case from making the next one
        // readable.
        auto storage = open_storage(dir.path());
        EXPECT_EQ(CascImportKeysFromString(storage.get(), c.text.c_str()), c.accepted) << c.text;
        if (!c.accepted) {
            EXPECT_EQ(GetCascError(), c.error) << c.text;
        }
        EXPECT_EQ(read_fdid(storage.get(), 10).ok, c.key_known) << c.text;
    }
    // A null storage is turned down before the text matters.
    EXPECT_FALSE(CascImportKeysFromString(nullptr, "1 2"));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_PARAMETER);
}

TEST(CascReader, SequentialReadsAcrossFrames) {
    TempDir dir;
    WriterOptions options;
    // 1000 bytes make ten frames of 97 and one of 30.
    options.frame_size = 97;
    const Bytes content = pattern(1000, 3);
    write_storage(dir.path(), {{1, "", content, std::nullopt, 0x2, 0, FrameMode::Frames}}, options);
    auto storage = open_storage(dir.path());
    // The steps cover single bytes, reads that straddle frames (7 does not divide 97), reads the
    // size of a frame, reads over several frames, and one larger than the file.
    for (std::uint32_t step : {1u, 7u, 97u, 200u, 5000u}) {
        auto f = open_fdid(storage.get(), 1);
        Bytes got;
        std::vector<std::byte> buf(step);
        // The loop below ends on a successful read of 0 bytes, which is how the end of the file
        // shows.
        std::uint32_t n = 0;
        while (CascReadFile(f.get(), buf.data(), step, &n) && n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
        EXPECT_EQ(got, content) << "step " << step;
    }
    auto f = open_fdid(storage.get(), 1);
    // Starts at 99 so that the check proves the call stores 0 and does not just leave n alone.
    std::uint32_t n = 99;
    std::byte b;
    EXPECT_TRUE(CascReadFile(f.get(), &b, 0, &n));
    EXPECT_EQ(n, 0u);
}

TEST(CascReader, FailedFrameAfterDeliveredBytesShortensTheRead) {
    TempDir dir;
    WriterOptions options;
    options.frame_size = 100;
    const auto w = write_storage(dir.path(), {{1, "", pattern(300, 3), std::nullopt, 0x2, 0, FrameMode::Frames}},
                                 options);
    // Frames N(100) Z(100) N(100): break the zlib stream of the second.
    const BlobPlace& p = w.files.at(1);
    // The BLTE header takes 12 bytes, the table 24 for each of the three frames, and the first
    // frame 101: its mode byte and 100 plain bytes. The second frame thus starts 12 + 72 + 101 =
    // 185 bytes into the stream.
    const std::uint64_t second_frame = w.blte_offset(p) + 12 + 3 * 24 + 101;
    const std::array<std::byte, 4> junk{std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}};
    // One byte further on lies the zlib header, behind the mode byte. Leaving that byte intact
    // makes the frame fail in decompression and not as an unknown mode.
    patch_file(w.archive(p.archive), second_frame + 1, junk);
    auto storage = open_storage(dir.path());
    auto f = open_fdid(storage.get(), 1);
    Bytes buf(300);
    std::uint32_t n = 0;
    // The read succeeds with the 100 bytes before the bad frame, yet the error code is already
    // set. A caller has to compare n with the size it asked for.
    EXPECT_TRUE(CascReadFile(f.get(), buf.data(), 300, &n));
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(GetCascError(), ERROR_FILE_CORRUPT);
    // With nothing left to deliver ahead of the bad frame, the next read fails outright, so the
    // damage cannot pass for the end of the file.
    EXPECT_FALSE(CascReadFile(f.get(), buf.data(), 300, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetCascError(), ERROR_FILE_CORRUPT);
}

TEST(CascReader, HandleMisuseGivesErrorValues) {
    TempDir dir;
    write_storage(dir.path(), {{1, "", pattern(10, 1)}, {2, "", Bytes{}}});
    auto storage = open_storage(dir.path());
    // An address that no call handed out. The reader has to recognise it as foreign without
    // following it.
    HANDLE bogus = reinterpret_cast<HANDLE>(std::uintptr_t{0x1234});
    HANDLE h = nullptr;
    std::uint64_t size;
    std::uint32_t n;
    std::byte buf[16];
    CASC_FIND_DATA fd;

    EXPECT_FALSE(CascOpenFile(bogus, "x", 0, 0, &h));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CascOpenFile(storage.get(), "x", 0, 0, nullptr));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_PARAMETER);
    // In this mode the pointer is not an address: its value 3 is the FileDataID itself, and the
    // storage holds only 1 and 2.
    EXPECT_FALSE(CascOpenFile(storage.get(), reinterpret_cast<const void*>(std::uintptr_t{3}), 0, 3, &h));
    EXPECT_EQ(GetCascError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CascGetFileSize64(bogus, &size));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CascReadFile(bogus, buf, 1, &n));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CascCloseFile(bogus));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_HANDLE);
    // Closing a storage and closing a search report a bad handle as an invalid parameter, unlike
    // the file calls above, which report an invalid handle.
    EXPECT_FALSE(CascCloseStorage(bogus));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CascFindFirstFile(bogus, "*", &fd, nullptr), INVALID_HANDLE_VALUE);
    // The mask is refused even though the listed names begin with FILE; the listings elsewhere
    // pass "*" or null.
    EXPECT_EQ(CascFindFirstFile(storage.get(), "FILE*", &fd, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CascFindNextFile(bogus, &fd));
    EXPECT_FALSE(CascFindClose(bogus));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_PARAMETER);
    // A storage handle is no file handle and the other way round.
    EXPECT_FALSE(CascReadFile(storage.get(), buf, 1, &n));
    auto file = open_fdid(storage.get(), 1);
    // The refused close must leave the file usable, since the same handle is read further down.
    EXPECT_FALSE(CascCloseStorage(file.get()));

    // An empty file needs no data; a file outlives its storage handle.
    auto empty = open_fdid(storage.get(), 2);
    EXPECT_TRUE(CascGetFileSize64(empty.get(), &size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(CascReadFile(empty.get(), buf, 16, &n));
    EXPECT_EQ(n, 0u);
    // release() gives up ownership, so the wrapper does not close the storage a second time at the
    // end of the test.
    CascCloseStorage(storage.release());
    auto r = read_whole(file.get());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, pattern(10, 1));
    // The file is valid here, so the error is about the null buffer with a length above zero.
    EXPECT_FALSE(CascReadFile(file.get(), nullptr, 1, &n));
    EXPECT_EQ(GetCascError(), ERROR_INVALID_PARAMETER);
}

TEST(CascReader, FilesSpreadOverArchivesAndUnindexedFiles) {
    TempDir dir;
    WriterOptions options;
    // The twenty files hold about 30,000 bytes against this limit, so they have to spread over
    // several archives. The check on file 20 makes sure that they do.
    options.archive_limit = 4000;
    std::vector<FileSpec> files;
    for (std::uint32_t i = 1; i <= 20; ++i) files.push_back({i, "", pattern(1500 + i, i)});
    files.push_back({99, "", pattern(10, 99)});
    // The file stays in the root but has no index entry, so it has an ID and can be listed while
    // its data cannot be located.
    files.back().indexed = false;
    const auto w = write_storage(dir.path(), files, options);
    EXPECT_GT(w.files.at(20).archive, 3);
    auto storage = open_storage(dir.path());
    for (std::uint32_t i = 1; i <= 20; ++i) EXPECT_EQ(read_fdid(storage.get(), i).data, pattern(1500 + i, i));

    CASC_FIND_DATA fd{};
    HANDLE find = CascFindFirstFile(storage.get(), "*", &fd, nullptr);
    // Stops at ID 99 or when the listing runs out; the checks after it tell the two apart.
    while (fd.dwFileDataId != 99 && CascFindNextFile(find, &fd)) {
    }
    CascFindClose(find);
    EXPECT_EQ(fd.dwFileDataId, 99u);
    EXPECT_EQ(fd.bFileAvailable, 0u);
    auto f = open_fdid(storage.get(), 99);
    ASSERT_TRUE(f);  // opening touches no data
    EXPECT_EQ(read_whole(f.get()).error, ERROR_FILE_NOT_FOUND);

    // Losing one archive must not stop the storage from opening: reads fail just for files inside
    // it, and file 20, which lies elsewhere, still comes back.
    std::filesystem::remove(w.archive(w.files.at(1).archive));  // root and encoding live in the last one
    storage = open_storage(dir.path());
    EXPECT_EQ(read_fdid(storage.get(), 1).error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(read_fdid(storage.get(), 20).ok);
}

}  // namespace
}  // namespace vostrel::fs::casc

namespace vostrel::fs::casc {
namespace {

using namespace testing;

// Streams past the size read in one call are read header first, then frame by frame.
TEST(CascReader, LargeStreamsReadFrameByFrame) {
    TempDir dir;
    WriterOptions options;
    // 200000 bytes make six frames of 30000 and one of 20000, hence the seven table entries
    // counted in the offset further down.
    options.frame_size = 30000;
    options.keys[test_key_name] = test_key;
    const std::vector<FileSpec> files = {
        {1, "", pattern(200000, 1), std::nullopt, 0x2, 0, FrameMode::Plain},
        {2, "", pattern(200000, 2), std::nullopt, 0x2, 0, FrameMode::Frames},
        {3, "", pattern(200000, 3), std::nullopt, 0x2, 0, FrameMode::Nested},
        {4, "", pattern(200000, 4), test_key_name, 0x2, 0, FrameMode::Frames},
        {5, "", pattern(200000, 5), std::nullopt, 0x2, 0, FrameMode::Zlib},
    };
    const auto w = write_storage(dir.path(), files, options);
    auto storage = open_storage(dir.path());
    // Registered before the loop, because file 4 is encrypted and goes through the same checks as
    // the others.
    ASSERT_TRUE(CascAddEncryptionKey(storage.get(), test_key_name, test_key.data()));
    for (const FileSpec& f : files) {
        for (std::uint32_t flags : {0u, CASC_STRICT_DATA_CHECK}) {
            auto r = read_fdid(storage.get(), f.fdid, flags);
            EXPECT_TRUE(r.ok) << f.fdid << " error " << r.error;
            EXPECT_TRUE(r.data == f.content) << f.fdid;
        }
        // Reads of 7777 bytes do not line up with the frames: the fourth covers bytes 23331 to
        // 31107 and so crosses the edge at 30000.
        auto file = open_fdid(storage.get(), f.fdid);
        Bytes got;
        std::vector<std::byte> buf(7777);
        std::uint32_t n = 0;
        while (CascReadFile(file.get(), buf.data(), 7777, &n) && n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
        EXPECT_TRUE(got == f.content) << f.fdid;
    }

    // The archive cut short under a large file: the frames past the cut fail, the ones before are delivered.
    const BlobPlace& p = w.files.at(2);
    // 12 + 24 * 7 skips the header and its table. The storage handle was opened before the cut, so
    // the shorter archive is only noticed when the frames are read.
    stdfs::resize_file(w.archive(p.archive), w.blte_offset(p) + 12 + 24 * 7 + 70000);  // inside the third frame
    auto file = open_fdid(storage.get(), 2);
    Bytes buf(200000);
    std::uint32_t n = 0;
    EXPECT_TRUE(CascReadFile(file.get(), buf.data(), 200000, &n));
    // Two whole frames of 30000 bytes arrive. As with a damaged frame, the call succeeds with a
    // short count and leaves the error code set.
    EXPECT_EQ(n, 60000u);
    EXPECT_EQ(GetCascError(), ERROR_FILE_CORRUPT);
}

}  // namespace
}  // namespace vostrel::fs::casc
