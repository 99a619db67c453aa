// CascStorage over written storages, the shim-directory fallback for
// installations without .build.info, and a CASC client through the gateway.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fs/casc_shim.hpp"
#include "fs/casc_storage.hpp"
#include "fs/file_system.hpp"
#include "tests/cpp/casc/casc_test_support.hpp"

namespace vostrel::fs {
namespace {

using namespace casc::testing;

// Wraps a bare number as an id-only key with no path, so reads through it exercise lookup by id
// alone.
FileKey by_id(std::uint32_t id) { return FileKey(FileDataID{id}); }

// Five entries, each standing for one situation: a plain named file, an encrypted named one, an
// empty one, an unnamed one, and one that is listed without local data. Each non-empty content is
// pattern(size, id), so a test can recompute what it expects; a changed size or seed here must be
// changed in those tests too.
std::vector<FileSpec> sample_files() {
    return {
        {10, "World\\Maps\\Test\\Test.wdt", pattern(700, 10)},
        {11, "Interface\\Secret.blp", pattern(900, 11), casc::testing::test_key_name, 0x2, 0, FrameMode::Frames},
        {12, "empty.txt", Bytes{}},
        {13, "", pattern(40, 13)},
        {14, "", pattern(40, 14), std::nullopt, 0x2, 0, FrameMode::Plain, false},  // not stored locally
    };
}

// Gives the writer the key for file 11. The reader is not given it: the tests below get
// EncryptedContent for that file until they import or add the key themselves.
WriterOptions keyed_options() {
    WriterOptions o;
    o.keys[casc::testing::test_key_name] = casc::testing::test_key;
    return o;
}

// Leaves the asked-for client version at its default, so these tests are not subject to the
// release check. The optional build number matters to the shim tests, which pass the build of the
// configuration they want opened.
Result<CascStorage> open_at(const std::filesystem::path& client, std::optional<std::uint32_t> build = std::nullopt) {
    return CascStorage::open(CascOptions{client, "wow", Locale::enUS, build});
}

// The build a storage's .build.info names for the product decides which
// releases it opens for: another release's is refused, naming both builds;
// a row without a version (as a shim writes) names none and opens for any.
TEST(CascStorage, OpensOnlyForTheReleaseItsBuildInformationNames) {
    // The second row shows that the match is by release and not by exact version: 8.0.1.27101
    // opens a storage that holds 8.3.7.35662. Legion and tww lie on either side of that release,
    // so both an older and a newer request are refused.
    struct Case {
        const char* written;
        std::optional<ClientVersion> asked;
        bool opens;
    } cases[] = {
        {"8.3.7.35662", versions::bfa, true},
        {"8.3.7.35662", ClientVersion{8, 0, 1, 27101}, true},
        {"8.3.7.35662", versions::legion, false},
        {"8.3.7.35662", versions::tww, false},
        {"8.3.7.35662", std::nullopt, true},
        {"", versions::legion, true},
        {"not a version", versions::legion, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriterOptions options = keyed_options();
        options.version = c.written;
        write_storage(dir.path(), sample_files(), options);
        // The last option is the version asked for; an absent one turns the comparison off, as the
        // fifth row expects.
        auto storage = CascStorage::open(CascOptions{dir.path(), "wow", Locale::enUS, std::nullopt, c.asked});
        // Has to be an ASSERT: the lines below dereference either the value or the error, and the
        // wrong one of the two must not be touched.
        ASSERT_EQ(storage.has_value(), c.opens) << c.written;
        if (c.opens) {
            EXPECT_TRUE(storage->has_name_hashes());
            continue;
        }
        EXPECT_EQ(storage.error().code, ErrorCode::StorageOpenFailed);
        // Dereferencing c.asked is sound because both refused rows set it, and both write
        // 8.3.7.35662, which is why that build can stand as fixed text in the expected message. A
        // new refused row with another written version would need the text built from c.written.
        EXPECT_EQ(storage.error().message,
                  fmt::format("the CASC storage at '{}' holds build 8.3.7.35662 of product 'wow' (its .build.info "
                              "names it), a build of another release than the {}.{}.{}.{} this FileSystem is opened "
                              "for; open it with the version of its own release",
                              dir.path().string(), c.asked->major, c.asked->minor, c.asked->patch, c.asked->build));
    }
}

// What a storage answers of itself: its features, and the version its
// .build.info row names.
TEST(CascStorage, StorageInformation) {
    TempDir dir;
    WriterOptions options = keyed_options();
    options.version = "7.3.5.26972";
    write_storage(dir.path(), sample_files(), options);
    casc::CASC_OPEN_STORAGE_ARGS args{};
    // The structure carries its own size, which has to be set before the open call.
    args.Size = sizeof args;
    // szLocalPath is a bare pointer, so the string needs a name and must outlive the open call;
    // c_str() of a temporary would dangle.
    const std::string where = dir.path().string();
    args.szLocalPath = where.c_str();
    casc::HANDLE h = nullptr;
    ASSERT_TRUE(casc::CascOpenStorageEx(nullptr, &args, false, &h));
    std::uint32_t features = 0;
    ASSERT_TRUE(casc::CascGetStorageInfo(h, casc::CascStorageFeatures, &features, sizeof features, nullptr));
    // Two of the five entries have no name.
    EXPECT_EQ(features, casc::CASC_FEATURE_FILE_DATA_IDS | casc::CASC_FEATURE_FNAME_HASHES_OPTIONAL);
    // Asking with too small a buffer must fail and still report the size wanted, so a caller can
    // size its buffer and ask again.
    std::size_t needed = 0;
    char small[4];
    EXPECT_FALSE(casc::CascGetStorageInfo(h, casc::CascStorageBuildVersion, small, sizeof small, &needed));
    EXPECT_EQ(casc::GetCascError(), casc::ERROR_INSUFFICIENT_BUFFER);
    // "7.3.5.26972" has 11 characters, and the terminating zero makes 12.
    ASSERT_EQ(needed, 12u);
    std::string version(needed, '\0');
    ASSERT_TRUE(casc::CascGetStorageInfo(h, casc::CascStorageBuildVersion, version.data(), needed, nullptr));
    // The length is passed explicitly so that the expected string keeps its terminating zero;
    // built from the literal alone it would stop at 11 characters and never equal the 12 returned.
    EXPECT_EQ(version, std::string("7.3.5.26972\0", 12));
    // An information class the reader does not answer must fail even though the buffer is valid.
    EXPECT_FALSE(casc::CascGetStorageInfo(h, static_cast<casc::CASC_STORAGE_INFO_CLASS>(4), &features, 4, nullptr));
    EXPECT_TRUE(casc::CascCloseStorage(h));
    // A closed handle must be refused with a plain false.
    EXPECT_FALSE(casc::CascGetStorageInfo(h, casc::CascStorageFeatures, &features, sizeof features, nullptr));
}

TEST(CascStorage, ListsExistsAndReads) {
    TempDir dir;
    write_storage(dir.path(), sample_files(), keyed_options());
    auto storage = open_at(dir.path());
    ASSERT_TRUE(storage) << storage.error().message;

    auto ids = storage->list_files();
    ASSERT_TRUE(ids);
    // File 14 is absent from the listing because its data is not stored, yet exists() below says
    // true for it: listing reports what is available, exists() what can be opened.
    EXPECT_EQ(*ids, (std::vector<FileDataID>{{10}, {11}, {12}, {13}}));

    EXPECT_EQ(*storage->read_file(by_id(10)), pattern(700, 10));
    // The stored name is "World\Maps\Test\Test.wdt"; lookup by name must ignore both letter case
    // and the direction of the slashes.
    EXPECT_EQ(*storage->read_file(FileKey("world/maps/test/test.wdt")), pattern(700, 10));
    // An empty file must come back as a successful read of no bytes, not as an error.
    EXPECT_EQ(*storage->read_file(by_id(12)), Bytes{});
    EXPECT_TRUE(storage->exists(by_id(14)));  // opens without data
    EXPECT_FALSE(storage->exists(by_id(15)));
    EXPECT_FALSE(storage->exists(FileKey{}));

    struct Case {
        FileKey key;
        ErrorCode code;
        std::string message;
        std::uint32_t native;
    };
    // In the first row the path names file 10 but the id is 99: the id decides, and there is no
    // falling back to the path. Failures by name quote the path in lower case with forward
    // slashes, however it was asked for. File 14 passes the open and fails when its size is asked,
    // so its message names that call. The escaped bytes are a dash in UTF-8.
    const Case cases[] = {
        {FileKey("World\\Maps\\Test\\Test.wdt", FileDataID{99}), ErrorCode::FileNotFound,
         "FileDataID 99 was not found in the CASC storage", casc::ERROR_FILE_NOT_FOUND},
        {FileKey{}, ErrorCode::InvalidPath, "empty FileKey", 0},
        {FileKey("No\\Such.file"), ErrorCode::PathNotResolvable,
         "'no/such.file' could not be opened by name \xE2\x80\x94 this client's root manifest names no file of this "
         "path",
         casc::ERROR_FILE_NOT_FOUND},
        {by_id(11), ErrorCode::EncryptedContent, "FileDataID 11 is behind an unknown TACT key",
         casc::ERROR_FILE_ENCRYPTED},
        {FileKey("interface/secret.blp"), ErrorCode::EncryptedContent,
         "'interface/secret.blp' is behind an unknown TACT key", casc::ERROR_FILE_ENCRYPTED},
        {by_id(14), ErrorCode::BackendError, "CascGetFileSize64 failed for FileDataID 14", casc::ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        auto r = storage->read_file(c.key);
        ASSERT_FALSE(r) << c.message;
        // Code, message and native error are all part of the expected value, so rewording a
        // message in the storage breaks this table.
        EXPECT_EQ(r.error(), make_error(c.code, c.message, c.native));
    }

    // An empty key list is an error, but it must leave the storage usable, as the import that
    // follows shows.
    auto rejected = storage->import_keys("");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().code, ErrorCode::BackendError);
    EXPECT_EQ(rejected.error().message, "CascLib rejected the TACT key list");
    // One line holds the key name in 16 hexadecimal digits and the key in 32. File 11, refused
    // above, now reads from the same open storage without reopening it.
    ASSERT_TRUE(storage->import_keys("1122334455667788 000102030405060708090a0b0c0d0e0f"));
    EXPECT_EQ(*storage->read_file(by_id(11)), pattern(900, 11));
}

TEST(CascStorage, ClosedAndMovedStorages) {
    TempDir dir;
    write_storage(dir.path(), sample_files(), keyed_options());
    auto opened = open_at(dir.path());
    ASSERT_TRUE(opened);
    // The result object still holds a CascStorage after the move, just one without a handle, which
    // is why calling through it on the next line is allowed and must give an error.
    CascStorage storage = std::move(*opened);
    EXPECT_FALSE(opened->read_file(by_id(10)));  // the source gave its handle away
    EXPECT_TRUE(storage.read_file(by_id(10)));
    ASSERT_TRUE(storage.add_key(casc::testing::test_key_name, casc::testing::test_key));
    EXPECT_TRUE(storage.read_file(by_id(11)));

    storage.close_storage();
    // Closing twice is deliberate: the second call finds nothing open and must do nothing.
    storage.close_storage();
    // The calls that return a result share this error once the storage is closed, with no native
    // code given. exists() has no error to return, so it answers false.
    const ErrorInfo not_open = make_error(ErrorCode::StorageNotOpen, "CASC storage is not open");
    EXPECT_EQ(storage.read_file(by_id(10)).error(), not_open);
    EXPECT_EQ(storage.list_files().error(), not_open);
    EXPECT_EQ(storage.import_keys("1 2").error(), not_open);
    EXPECT_FALSE(storage.exists(by_id(10)));
}

TEST(CascStorage, EmptyStorageListsNothing) {
    TempDir dir;
    write_storage(dir.path(), {});
    auto storage = open_at(dir.path());
    ASSERT_TRUE(storage) << storage.error().message;
    auto ids = storage->list_files();
    ASSERT_TRUE(ids) << ids.error().message;
    // Finding no first file must count as an empty list and not as a failed search.
    EXPECT_TRUE(ids->empty());
}

TEST(CascStorage, ShortAndOversizedReadsAreErrors) {
    TempDir dir;
    WriterOptions options;
    // With 100 bytes to a frame, the 300-byte file 1 is cut into three frames, so damage to the
    // second leaves exactly one readable frame before it.
    options.frame_size = 100;
    // A file whose frame table announces 4 GiB in two frames of small encoded size.
    Frame big{Bytes(std::size_t{2} << 20), 0x80000000u};
    // The first byte of an encoded frame gives its mode, and 'Z' stands for zlib. The other bytes
    // stay zero, as the size is meant to be refused before any decoding matters.
    big.encoded[0] = std::byte{'Z'};
    FileSpec huge{2, "", pattern(10, 2)};
    huge.blte = blte_table({big, big});
    // Two frames of 0x80000000 bytes make 1 << 32, so the size in the encoding table agrees with
    // the frame table and the file is not rejected as inconsistent. It is also one more than a
    // 32-bit byte count can hold.
    huge.claimed_size = std::uint64_t{1} << 32;
    const auto w = write_storage(dir.path(), {{1, "", pattern(300, 1), std::nullopt, 0x2, 0, FrameMode::Frames}, huge},
                                 options);
    const BlobPlace& p = w.files.at(1);
    const std::array<std::byte, 4> junk{std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}};
    // The offset skips the 12-byte header, three 24-byte frame rows, the first frame (a mode byte
    // and 100 content bytes) and the second frame's mode byte: 12 + 72 + 101 + 1 = 186 bytes into
    // the stream.
    patch_file(w.archive(p.archive), w.blte_offset(p) + 12 + 3 * 24 + 101 + 1, junk);  // the second frame's zlib stream

    auto storage = open_at(dir.path());
    ASSERT_TRUE(storage);
    auto short_read = storage->read_file(by_id(1));
    ASSERT_FALSE(short_read);
    // The first frame is delivered before the second fails to decode, hence 100 of 300. Such a
    // partial read must surface as an error and never as a shortened file.
    EXPECT_EQ(short_read.error(), make_error(ErrorCode::BackendError, "CascReadFile returned 100 of 300 bytes for FileDataID 1",
                                             casc::ERROR_FILE_CORRUPT));
    auto huge_read = storage->read_file(by_id(2));
    ASSERT_FALSE(huge_read);
    EXPECT_EQ(huge_read.error().code, ErrorCode::NotSupported);
}

TEST(CascShim, ScansAndOrdersBuildConfigs) {
    TempDir dir;
    // Places a file by the first two pairs of digits of its name, so "aa00...01" goes to
    // Data/config/aa/00/. The names are not hashes of the text, and the scan is expected to take
    // them as they are.
    const auto config = [&](const std::string& name, const std::string& text) {
        write_file(dir.path() / "Data" / "config" / name.substr(0, 2) / name.substr(2, 2) / name, as_bytes(text));
    };
    config("aa000000000000000000000000000001", "# Build Configuration\n\nroot = x\nbuild-name = WOW-30000patch8.3.0_Retail\n");
    // The same layout with CR LF line ends; the carriage return must spoil neither the banner nor
    // the build number.
    config("bb000000000000000000000000000002", "# Build Configuration\r\n\r\nbuild-name = WOW-45745patch9.2.7_Retail\r\n");
    config("cc000000000000000000000000000003", "# Build Configuration");  // exactly the banner, no build
    config("dd000000000000000000000000000004", "# Build Configuratio\n");  // 20 characters: not a candidate
    config("ee000000000000000000000000000005", "# CDN Configuration\n\narchives = x\n");
    config("ff000000000000000000000000000006",
           "# Build Configuration\nshort = 1\nbuild-name = Custom\nbuild-name = WOW-1patch\n");  // first line wins
    // The number does not fit in 32 bits. It counts as build 0, but the configuration stays a
    // candidate.
    config("ab000000000000000000000000000007", "# Build Configuration\nbuild-name = WOW-99999999999patch\n");
    config("ac000000000000000000000000000008", "# Build Configuration\nbuild-name = WOW-30000patch8.3.1\n");
    // Only names of 32 hexadecimal digits are configurations.
    for (const char* name : {"ad00000000000000000000000000000", "ae0000000000000000000000000000009x",
                             "af00000000000000000000000000000g", "buildconfig"})
        write_file(dir.path() / "Data" / "config" / "ad" / name, as_bytes("# Build Configuration\nbuild-name = WOW-7\n"));

    auto found = scan_build_configs(dir.path());
    // Collected into a map because the order in which a directory is walked is not fixed.
    std::map<std::string, std::uint32_t> builds;
    for (const auto& c : found) builds[c.key] = c.build;
    EXPECT_EQ(builds, (std::map<std::string, std::uint32_t>{{"aa000000000000000000000000000001", 30000},
                                                            {"bb000000000000000000000000000002", 45745},
                                                            {"cc000000000000000000000000000003", 0},
                                                            {"ff000000000000000000000000000006", 0},
                                                            {"ab000000000000000000000000000007", 0},
                                                            {"ac000000000000000000000000000008", 30000}}));

    // Higher builds come first and equal ones keep their given order: b and d (300), c (200), a
    // (100), e (0) give "bdcae". With 100 as the client's build, a moves to the front and the rest
    // stay as they were, giving "abdce".
    std::vector<BuildConfigCandidate> list = {{"a", 100}, {"b", 300}, {"c", 200}, {"d", 300}, {"e", 0}};
    auto by_build = list;
    order_build_configs(by_build, std::nullopt);
    auto keys = [](const auto& v) {
        std::string s;
        for (const auto& c : v) s += c.key;
        return s;
    };
    EXPECT_EQ(keys(by_build), "bdcae");
    auto client_first = list;
    order_build_configs(client_first, 100);
    EXPECT_EQ(keys(client_first), "abdce");
    // A missing directory yields no candidates and raises no error.
    EXPECT_TRUE(scan_build_configs(dir.path() / "nowhere").empty());

    // A configuration directory crowded with candidates yields no more than the cap.
    TempDir crowded;
    // Each name is the counter in 32 hexadecimal digits, so all of them qualify. They lie directly
    // in the config directory, which the scan accepts as well as the nested layout.
    for (std::size_t i = 0; i < max_build_config_candidates + 10; ++i)
        write_file(crowded.path() / "Data" / "config" / fmt::format("{:032x}", i), as_bytes("# Build Configuration\n"));
    EXPECT_EQ(scan_build_configs(crowded.path()).size(), max_build_config_candidates);
}

TEST(CascShim, OpensInstallationsWithoutBuildInfo) {
    TempDir dir;
    WriterOptions options = keyed_options();
    // Without a .build.info the direct open fails, which is what makes the fallback run.
    options.build_info = false;
    options.build_name = "WOW-54321patch10.0.0_Test";
    const auto w = write_storage(dir.path(), sample_files(), options);
    // A decoy configuration that does not open, tried after the real one.
    write_file(dir.path() / "Data" / "config" / "00" / "00" / "00000000000000000000000000000000",
               as_bytes("# Build Configuration\nbuild-name = WOW-1patch\n"));

    // 54321 is the build in the real configuration's build-name, so that candidate is put ahead of
    // the decoy.
    auto storage = open_at(dir.path(), 54321);
    ASSERT_TRUE(storage) << storage.error().message;

    // Every shim, the refused decoy's and the one that opened, is gone once
    // the open is over; the storage reads through the real Data directory.
    const auto shim = shim_directory(dir.path(), w.build_key);
    // symlink_status looks at the entry itself, so a dangling link left behind would also count as
    // present; a plain exists() would follow it and miss it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(shim)));
    EXPECT_FALSE(std::filesystem::exists(shim_directory(dir.path(), "00000000000000000000000000000000")));
    EXPECT_EQ(*storage->read_file(by_id(10)), pattern(700, 10));
    struct stat st{};
    // lstat does not follow a link, so the checks below describe the entry at the shim root
    // itself: open to its owner alone, and owned by the user running the test.
    ASSERT_EQ(::lstat(shim_root().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // A link planted where .build.info goes is replaced, never written through.
    TempDir elsewhere;
    const auto victim = elsewhere.path() / "victim.txt";
    write_file(victim, as_bytes("keep me"));
    // mkdir fails if the path exists, so this also confirms that the earlier open removed the shim
    // directory.
    ASSERT_EQ(::mkdir(shim.c_str(), 0700), 0);
    std::filesystem::create_symlink(victim, shim / ".build.info");
    auto again = open_at(dir.path(), 54321);
    ASSERT_TRUE(again) << again.error().message;
    // Had .build.info been written through the link, this file would now hold the table instead of
    // its own text.
    EXPECT_EQ(read_all(victim), to_bytes("keep me"));
    // A shim directory that was there before the open is removed afterwards too.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(shim)));
    EXPECT_EQ(*again->read_file(by_id(10)), pattern(700, 10));
}

TEST(CascShim, NoCandidateFailsWithTheDirectError) {
    TempDir dir;
    auto r = open_at(dir.path());
    ASSERT_FALSE(r);
    // The native error is the one from the direct open, so a caller sees why the installation
    // itself failed, with the count of candidates added in the message.
    EXPECT_EQ(r.error(), make_error(ErrorCode::StorageOpenFailed,
                                    fmt::format("CascOpenStorage failed for '{}' (product 'wow'; no .build.info and 0 "
                                                "build config candidate(s) tried)",
                                                dir.path().string()),
                                    casc::ERROR_FILE_NOT_FOUND));
    const std::string key = "12340000000000000000000000000000";
    // The banner alone makes this a candidate with build 0. It is tried and cannot open, so the
    // count rises from 0 to 1 and its shim is still cleaned up.
    write_file(dir.path() / "Data" / "config" / "12" / "34" / key, as_bytes("# Build Configuration\n"));
    r = open_at(dir.path());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("and 1 build config candidate(s) tried"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(shim_directory(dir.path(), key)));
}

TEST(CascShim, FallbackIsRefusedWhereAShimCannotHelp) {
    // Each installation holds a configuration a shim would open; none may be tried.
    struct Case {
        const char* name;
        const char* own_build_info;  // relative to the installation, or null
        const char* product;
        const char* reason;
        std::uint32_t native_error;
    };
    // A broken .build.info in the root is read by the direct open and gives ERROR_BAD_FORMAT. One
    // under Data is not seen by that open, hence ERROR_FILE_NOT_FOUND, but it still rules out the
    // fallback. The last two products would break the table a shim writes: '|' starts a new
    // column, and a line end would add a whole second row.
    const Case cases[] = {
        {"its own .build.info", ".build.info", "wow", "its own .build.info did not open", casc::ERROR_BAD_FORMAT},
        {"its Data directory's .build.info", "Data/.build.info", "wow", "its own .build.info did not open",
         casc::ERROR_FILE_NOT_FOUND},
        {"a product with a column separator", nullptr, "wow|x", "the product cannot be written into a .build.info",
         casc::ERROR_FILE_NOT_FOUND},
        {"a product with a line end", nullptr, "wow\n1|x|x|wow", "the product cannot be written into a .build.info",
         casc::ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriterOptions options = keyed_options();
        options.build_info = false;
        options.product = c.product;
        const auto w = write_storage(dir.path(), sample_files(), options);
        if (c.own_build_info) write_file(dir.path() / c.own_build_info, as_bytes("not a table\n"));
        auto r = CascStorage::open(CascOptions{dir.path(), c.product, Locale::enUS, std::nullopt});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), make_error(ErrorCode::StorageOpenFailed,
                                        fmt::format("CascOpenStorage failed for '{}' (product '{}'; {})",
                                                    dir.path().string(), c.product, c.reason),
                                        c.native_error));
        // The real configuration is present and could open, so a missing shim directory here goes
        // with the refusal reported above.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(shim_directory(dir.path(), w.build_key))));
    }
}

TEST(CascGateway, CascClientOpensThroughFileSystem) {
    TempDir dir;
    write_storage(dir.path(), sample_files(), keyed_options());
    // The settings give only a path and a version; which kind of storage lies there is left to the
    // gateway to find out.
    auto fs = FileSystem::open(FileSystemSettings{.client_path = dir.path(), .version = versions::legion});
    ASSERT_TRUE(fs) << fs.error().message;
    EXPECT_EQ(fs->kind(), StorageKind::Casc);
    EXPECT_EQ(*fs->read_file(FileDataID{10}), pattern(700, 10));
    EXPECT_EQ(*fs->read_file("World/Maps/Test/Test.wdt"), pattern(700, 10));
    EXPECT_EQ(fs->read_file(FileDataID{11}).error().code, ErrorCode::EncryptedContent);
    // The key is in capital letters and the line ends in a newline here, unlike the earlier
    // import; both spellings must be accepted.
    ASSERT_TRUE(fs->import_keys("1122334455667788 000102030405060708090A0B0C0D0E0F\n"));
    EXPECT_EQ(*fs->read_file(FileDataID{11}), pattern(900, 11));
}

}  // namespace
}  // namespace vostrel::fs
