#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include "fs/file_key.hpp"
#include "fs/listfile.hpp"
#include "tests/support/allocation_meter.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using fs::Listfile;
using test::slurp;
using test::spit;

namespace {

constexpr FileDataID first_custom{1000000000};

Result<Listfile> load_text(const test::TempDir& dir, std::string_view text, FileDataID first = first_custom) {
    const auto path = dir / "listfile.csv";
    spit(path, text);
    return Listfile::load(path, first);
}

}  // namespace

TEST(Listfile, LoadsEntriesAndLineEnds) {
    test::TempDir dir;
    auto lf = load_text(dir, "1;World/Maps/X.wdt\r\n\r\n\n007;a;b\n5;/\n12;Sound\\Music\\ZoneMusic.MP3");
    ASSERT_TRUE(lf) << lf.error().message;
    EXPECT_EQ(lf->size(), 4u);
    EXPECT_EQ(lf->find_fdid("WORLD\\maps//x.WDT"), FileDataID{1});
    EXPECT_EQ(lf->find_path(FileDataID{1}), "world\\maps\\x.wdt");
    EXPECT_EQ(lf->find_path(FileDataID{7}), "a;b");
    EXPECT_EQ(lf->find_path(FileDataID{5}), "");
    EXPECT_EQ(lf->find_fdid("sound/music/zonemusic.mp3"), FileDataID{12});
    EXPECT_TRUE(lf->contains("A;B"));
    EXPECT_FALSE(lf->contains("missing"));
    EXPECT_FALSE(lf->find_path(FileDataID{2}));
}

TEST(Listfile, EmptyFilesLoadEmpty) {
    for (std::string_view text : {"", "\n\n\r\n"}) {
        test::TempDir dir;
        auto lf = load_text(dir, text, FileDataID{77});
        ASSERT_TRUE(lf);
        EXPECT_EQ(lf->size(), 0u);
        EXPECT_EQ(lf->register_path("x"), FileDataID{77});
    }
}

TEST(Listfile, MalformedLinesNameTheirLine) {
    struct Case {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"\n\r\n123;\n", "listfile line 3: expected 'fileDataId;filepath'"},
        {";a\n", "listfile line 1: expected 'fileDataId;filepath'"},
        {"1;a\nno semicolon\n", "listfile line 2: expected 'fileDataId;filepath'"},
        {"12a;x\n", "listfile line 1: bad fileDataId '12a'"},
        {" 12;x\n", "listfile line 1: bad fileDataId ' 12'"},
        {"12 ;x\n", "listfile line 1: bad fileDataId '12 '"},
        {"4294967296;x\n", "listfile line 1: bad fileDataId '4294967296'"},
        {"-1;x\n", "listfile line 1: bad fileDataId '-1'"},
        {"\xEF\xBB\xBF" "1;x\n", "listfile line 1: bad fileDataId '\xEF\xBB\xBF" "1'"},
        // A CR inside a line (old Mac line ends) or a NUL would become part of a path.
        {"1;a\r2;b\r", "listfile line 1: path holds a CR or NUL byte"},
        {std::string_view("1;a\0b\n", 6), "listfile line 1: path holds a CR or NUL byte"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto lf = load_text(dir, c.text);
        ASSERT_FALSE(lf) << c.text;
        EXPECT_EQ(lf.error().code, ErrorCode::ListfileParseError);
        EXPECT_EQ(lf.error().message, c.message);
        EXPECT_EQ(lf.error().native_error, 0u);
    }
}

TEST(Listfile, AFileThatCannotBeReadSaysWhy) {
    // A directory opens for reading on most systems, and its size is no count
    // of bytes: it is refused as what it is, not read.
    struct Case {
        const char* name;
        int error_number;
        std::string_view reason;
    } cases[] = {{"absent.csv", ENOENT, "No such file or directory"}, {"folder.csv", EISDIR, "Is a directory"}};
    test::TempDir dir;
    std::filesystem::create_directory(dir / "folder.csv");
    for (const auto& c : cases) {
        auto lf = Listfile::load(dir / c.name, first_custom);
        ASSERT_FALSE(lf) << c.name;
        EXPECT_EQ(lf.error().code, ErrorCode::ListfileIoError);
        EXPECT_EQ(lf.error().message, fmt::format("cannot open listfile '{}': {}", (dir / c.name).string(), c.reason));
        EXPECT_EQ(lf.error().native_error, static_cast<std::uint32_t>(c.error_number));
    }
}

TEST(Listfile, DuplicatesKeepTheDocumentedHalves) {
    test::TempDir dir;
    auto lf = load_text(dir, "5;a\n5;b\n6;c\n7;C\n");
    ASSERT_TRUE(lf);
    EXPECT_EQ(lf->find_path(FileDataID{5}), "b");
    EXPECT_EQ(lf->find_fdid("a"), FileDataID{5});
    EXPECT_EQ(lf->find_fdid("b"), FileDataID{5});
    EXPECT_EQ(lf->find_fdid("c"), FileDataID{7});
    EXPECT_EQ(lf->find_path(FileDataID{6}), "c");
    EXPECT_EQ(lf->find_path(FileDataID{7}), "c");
}

// Many lines, with FileDataIDs spread over the whole range, the same ids and
// paths named again by later lines, and registrations that outgrow the
// tables the load sized: every lookup agrees with a plain model of the
// lines, and the save writes each FileDataID's last path.
TEST(Listfile, ManyEntriesAgreeWithTheirLines) {
    test::TempDir dir;
    std::map<std::uint32_t, std::string> path_of;
    std::map<std::string, std::uint32_t> id_of;
    std::string text;
    for (std::uint32_t i = 0; i < 6000; ++i) {
        const std::uint32_t id = i % 3 == 0 ? i << 20 : i * 7919;  // the first, stride 2^20, aliases in any table
        const std::string path = "world/" + std::to_string(i % 5000) + ".m2";
        text += std::to_string(id) + ";" + path + "\n";
        path_of[id] = path;
        id_of[path] = id;
    }
    auto lf = load_text(dir, text, FileDataID{4000000000u});
    ASSERT_TRUE(lf);
    for (std::uint32_t i = 0; i < 3000; ++i) {
        const std::string path = "new/" + std::to_string(i) + ".blp";
        const auto id = lf->register_path(path);
        ASSERT_TRUE(id) << path;
        path_of[id->value] = path;
        id_of[path] = id->value;
    }
    EXPECT_EQ(lf->size(), id_of.size());
    // Paths come back in the client's form, with backslashes; the file has slashes.
    const auto client_form = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    for (const auto& [id, path] : path_of) ASSERT_EQ(lf->find_path(FileDataID{id}), client_form(path)) << id;
    for (const auto& [path, id] : id_of) ASSERT_EQ(lf->find_fdid(path), FileDataID{id}) << path;
    EXPECT_FALSE(lf->find_path(FileDataID{1}));
    EXPECT_FALSE(lf->contains("world/5000.m2"));
    ASSERT_TRUE(lf->save());
    std::string expected;
    for (const auto& [id, path] : path_of) expected += std::to_string(id) + ";" + path + "\n";
    EXPECT_EQ(slurp(lf->file()), expected);
}

// Lines chosen to fall into one probe run of a table hashed without a
// secret (a multiplicative hash of the id, std::hash of the path, each folded
// as such a table would): the tables keep every entry near its home slot, so
// neither the load nor a look-up walks a run the file made.
TEST(Listfile, NoLinesCanCrowdOneProbeRun) {
    constexpr std::size_t entries = 3000;
    constexpr std::uint64_t slots = 8192;  // a table at half load for `entries`
    std::string crowded_ids, crowded_paths;
    std::vector<std::uint32_t> ids;
    for (std::uint64_t id = 1; ids.size() < entries; ++id) {
        if ((((id * 0x9E3779B97F4A7C15ull) >> 17) & (slots - 1)) >= 16) continue;
        ids.push_back(static_cast<std::uint32_t>(id));
        crowded_ids += std::to_string(id) + ";i/" + std::to_string(ids.size()) + "\n";
    }
    std::vector<std::string> paths;
    for (std::uint64_t n = 0; paths.size() < entries; ++n) {
        std::string path = "p\\" + std::to_string(n);
        const auto h = static_cast<std::uint64_t>(std::hash<std::string_view>{}(path));
        if (((static_cast<std::uint32_t>(h ^ (h >> 32)) | 1u) & (slots - 1)) >= 16) continue;
        crowded_paths += std::to_string(paths.size() + 1) + ";" + path + "\n";
        paths.push_back(std::move(path));
    }
    for (const auto* text : {&crowded_ids, &crowded_paths}) {
        test::TempDir dir;
        auto lf = load_text(dir, *text);
        ASSERT_TRUE(lf) << lf.error().message;
        EXPECT_EQ(lf->size(), entries);
        EXPECT_LT(lf->longest_probe(), 64u);
        // Registrations keep the bound too, and every entry stays reachable.
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(lf->register_path("new/" + std::to_string(i)));
        EXPECT_LT(lf->longest_probe(), 64u);
        if (text == &crowded_ids) {
            for (std::size_t i = 0; i < entries; ++i)
                ASSERT_EQ(lf->find_path(FileDataID{ids[i]}), "i\\" + std::to_string(i + 1));
        } else {
            for (std::size_t i = 0; i < entries; ++i)
                ASSERT_EQ(lf->find_fdid(paths[i]), FileDataID{static_cast<std::uint32_t>(i + 1)});
        }
    }
}

// Lines that hold no entry make no room in the tables: a file of empty
// lines, or of lines that fail at the first, costs a small multiple of its
// size however many lines it has.
TEST(Listfile, ShortLinesCostASmallMultipleOfTheirBytes) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    const Case cases[] = {
        {"empty lines", std::string(400000, '\n'), true},
        {"lines without an id", [] {
             std::string t;
             for (int i = 0; i < 200000; ++i) t += ";\n";
             return t;
         }(), false},
    };
    for (const Case& c : cases) {
        vostrel::testing::AllocationMeter meter;
        const auto lf = load_text(dir, c.text);
        EXPECT_EQ(lf.has_value(), c.loads) << c.name;
        EXPECT_LE(meter.peak(), 8 * c.text.size()) << c.name;
    }
}

TEST(Listfile, CustomRangeContinuesAboveLoadedIds) {
    struct Case {
        std::string_view text;
        std::uint32_t next;
    } cases[] = {
        {"1000000005;x\n3;y\n", 1000000006},
        {"999999999;x\n", 1000000000},
        {"4294967295;x\n", 1000000000},  // above the custom range: leaves the counter alone
        {"1000000010;x\n1000000002;y\n", 1000000011},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto lf = load_text(dir, c.text);
        ASSERT_TRUE(lf);
        EXPECT_EQ(lf->register_path("new/file.m2"), FileDataID{c.next}) << c.text;
    }
}

TEST(Listfile, ExhaustedCustomRange) {
    test::TempDir dir;
    auto lf = load_text(dir, "4294967294;last\n");
    ASSERT_TRUE(lf);
    auto r = lf->register_path("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::FdidSpaceExhausted);
    EXPECT_EQ(r.error().message, "custom FileDataID space exhausted at 4294967294");
    EXPECT_FALSE(lf->contains("x"));
}

TEST(Listfile, RegisterAppendsAndReloads) {
    for (std::string_view initial : {"1;a", "1;a\n", ""}) {
        test::TempDir dir;
        auto lf = load_text(dir, initial);
        ASSERT_TRUE(lf);
        auto id = lf->register_path("World/Maps/X.wdt");
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, first_custom);
        EXPECT_EQ(lf->find_fdid("world\\maps\\x.wdt"), first_custom);
        EXPECT_EQ(lf->find_path(first_custom), "world\\maps\\x.wdt");
        const std::string prefix = initial.empty() ? "" : "1;a\n";
        EXPECT_EQ(slurp(dir / "listfile.csv"), prefix + "1000000000;world/maps/x.wdt\n");

        auto again = Listfile::load(dir / "listfile.csv", first_custom);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->find_path(first_custom), "world\\maps\\x.wdt");
        EXPECT_EQ(again->register_path("next"), FileDataID{first_custom.value + 1});
    }
}

TEST(Listfile, RegisterRefusals) {
    test::TempDir dir;
    auto lf = load_text(dir, "9;World/Known.wdt\n");
    ASSERT_TRUE(lf);
    struct Case {
        std::string_view path;
        ErrorCode code;
        std::string_view message;
    } cases[] = {
        {"WORLD//KNOWN.WDT", ErrorCode::DuplicatePath, "path 'world\\known.wdt' already has a FileDataID"},
        {"", ErrorCode::InvalidPath, "cannot register an empty path"},
        {"//\\", ErrorCode::InvalidPath, "cannot register an empty path"},
        {"a\nb", ErrorCode::InvalidPath, "cannot register a path holding a CR, LF or NUL byte"},
        {"a\rb", ErrorCode::InvalidPath, "cannot register a path holding a CR, LF or NUL byte"},
        {std::string_view("a\0b", 3), ErrorCode::InvalidPath, "cannot register a path holding a CR, LF or NUL byte"},
    };
    for (const auto& c : cases) {
        auto r = lf->register_path(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(slurp(dir / "listfile.csv"), "9;World/Known.wdt\n");
    // Nothing was used up by the refusals.
    EXPECT_EQ(lf->register_path("fresh"), first_custom);
}

TEST(Listfile, AFileThatCannotBeAppendedToSaysWhy) {
    test::TempDir dir;
    auto lf = load_text(dir, "1;a\n");
    ASSERT_TRUE(lf);
    std::filesystem::remove(dir / "listfile.csv");
    std::filesystem::create_directory(dir / "listfile.csv");
    auto r = lf->register_path("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ListfileIoError);
    EXPECT_EQ(r.error().message, "cannot append to listfile '" + (dir / "listfile.csv").string() + "': Is a directory");
    EXPECT_EQ(r.error().native_error, static_cast<std::uint32_t>(EISDIR));
    EXPECT_FALSE(lf->contains("x"));
    // Nothing reached a file, so nothing was used up.
    std::filesystem::remove(dir / "listfile.csv");
    spit(dir / "listfile.csv", "1;a\n");
    EXPECT_EQ(lf->register_path("y"), first_custom);
    EXPECT_EQ(slurp(dir / "listfile.csv"), "1;a\n1000000000;y\n");
}

// A listfile that was there at the load and is gone at a registration is
// refused, not made anew: a new file would hold this writer's lines only,
// every other line (the client's names, other writers' ids) lost.
TEST(Listfile, AFileGoneSinceTheLoadIsRefusedNotMade) {
    test::TempDir dir;
    auto lf = load_text(dir, "1;a\n1000000000;b\n");
    ASSERT_TRUE(lf);
    std::filesystem::remove(dir / "listfile.csv");
    for (auto attempt : {std::function<Result<void>()>([&]() -> Result<void> {
                             VOSTREL_TRY(lf->register_path("x"));
                             return {};
                         }),
                         std::function<Result<void>()>([&]() -> Result<void> {
                             VOSTREL_TRY(lf->lock_file());
                             return {};
                         })}) {
        auto r = attempt();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::ListfileIoError);
        EXPECT_EQ(r.error().message,
                  "cannot append to listfile '" + (dir / "listfile.csv").string() + "': No such file or directory");
        EXPECT_EQ(r.error().native_error, static_cast<std::uint32_t>(ENOENT));
        EXPECT_FALSE(std::filesystem::exists(dir / "listfile.csv"));
    }
    EXPECT_FALSE(lf->contains("x"));
}

// A FIFO, a device or a socket as the listfile is refused at once, at the
// load and at every lock: reading one blocks, or never ends.
TEST(Listfile, AFileThatIsNotARegularFileIsRefusedAtOnce) {
    test::TempDir dir;
    const auto fifo = dir / "fifo.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.csv");
    struct Case {
        std::filesystem::path file;
        const char* kind;
    } cases[] = {{fifo, "a FIFO"}, {dir / "zero.csv", "a character device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto loaded = Listfile::load(c.file, first_custom);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message,
                  fmt::format("cannot open listfile '{}': it is {}, not a regular file", c.file.string(), c.kind));
        EXPECT_EQ(loaded.error().native_error, static_cast<std::uint32_t>(EINVAL));

        auto lf = load_text(dir, "1;a\n");
        ASSERT_TRUE(lf);
        std::filesystem::remove(dir / "listfile.csv");
        std::filesystem::create_symlink(c.file, dir / "listfile.csv");
        auto r = lf->register_path("x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("cannot append to listfile '{}': it is {}, not a regular file",
                                                 (dir / "listfile.csv").string(), c.kind));
        EXPECT_FALSE(lf->contains("x"));
        std::filesystem::remove(dir / "listfile.csv");
    }
}

// Another program rewrites the file in place (open(path, "w"), as cp does),
// longer, shorter or as long: the next lock reads it whole, and the tables
// are what it says, not what it said merged with what it says now. Reading
// on from the byte reached before would take "1234;..." as id 234.
TEST(Listfile, AFileRewrittenInPlaceIsReadWhole) {
    struct Case {
        const char* name;
        std::string before, after;
        std::map<std::string, std::uint32_t> named;  // what the file says after
        std::vector<std::string> gone;
    } cases[] = {
        {"longer", "1000;a/old.skin\n", "1000;a/old.skin\n1234;creature/mm/mm00.skin\n"
                                        "1235;creature/mm/mm01.skin\n",
         {{"creature/mm/mm00.skin", 1234}, {"creature/mm/mm01.skin", 1235}, {"a/old.skin", 1000}}, {}},
        {"longer, first line changed", "1;aa\n", "12;aab\n3;c\n", {{"aab", 12}, {"c", 3}}, {"aa"}},
        {"as long", "11;aa\n", "22;bb\n", {{"bb", 22}}, {"aa"}},
        {"as long, one byte", "11;aa\n12;ab\n", "11;aa\n13;ab\n", {{"aa", 11}, {"ab", 13}}, {}},
        {"shorter", "123456;long/path\n7;y\n", "7;x\n", {{"x", 7}}, {"long/path", "y"}},
        {"emptied", "5;a\n", "", {}, {"a"}},
        {"a line more, the rest as it was", "5;a\n", "5;a\n6;b\n", {{"a", 5}, {"b", 6}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto lf = load_text(dir, c.before);
        ASSERT_TRUE(lf);
        struct stat before{}, after{};
        ASSERT_EQ(::stat((dir / "listfile.csv").c_str(), &before), 0);
        spit(dir / "listfile.csv", c.after);  // in place: the same file, truncated and written
        ASSERT_EQ(::stat((dir / "listfile.csv").c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        auto lock = lf->lock_file();
        ASSERT_TRUE(lock) << lock.error().message;
        for (const auto& [path, id] : c.named) {
            EXPECT_EQ(lf->find_fdid(path), FileDataID{id}) << path;
            EXPECT_EQ(lf->find_path(FileDataID{id}), normalize_path(path)) << path;
        }
        for (const auto& path : c.gone) EXPECT_FALSE(lf->contains(path)) << path;
        EXPECT_EQ(lf->size(), c.named.size());
        // And reading on from there takes what is appended next.
        *lock = fs::ListfileLock{};
        {
            std::ofstream out(dir / "listfile.csv", std::ios::app | std::ios::binary);
            out << "77;later\n";
        }
        ASSERT_TRUE(lf->register_path("mine"));
        EXPECT_EQ(lf->find_fdid("later"), FileDataID{77});
        EXPECT_EQ(lf->size(), c.named.size() + 2);
    }
}

// A path this listfile gave an id to, where the file now gives that id to
// another path or no longer names the path: the path has no id a save may
// list, and it is given a new one past every line, never one given before.
TEST(Listfile, APathWhoseIdTheFileGivesAnotherIsNewAgain) {
    test::TempDir dir;
    auto lf = load_text(dir, "");
    ASSERT_TRUE(lf);
    const FileDataID mine{first_custom.value}, next{first_custom.value + 1}, after{first_custom.value + 2};
    ASSERT_EQ(lf->register_path("world/maps/aa/aa_lgt.wdt"), mine);
    EXPECT_EQ(lf->fdid_named_once("World\\Maps\\AA\\aa_lgt.wdt"), mine);

    // Replaced by a file (another writer's) that gives the id to its own path.
    spit(dir / "listfile.tmp", fmt::format("{};world/maps/zz/zz_lgt.wdt\n", mine.value));
    std::filesystem::rename(dir / "listfile.tmp", dir / "listfile.csv");
    ASSERT_TRUE(lf->lock_file());
    EXPECT_EQ(lf->find_path(mine), normalize_path("world/maps/zz/zz_lgt.wdt"));
    EXPECT_EQ(lf->fdid_named_once("world/maps/aa/aa_lgt.wdt"), std::nullopt);
    EXPECT_EQ(lf->upcoming_fdid(0), next);
    EXPECT_EQ(lf->register_path("world/maps/aa/aa_lgt.wdt"), next);

    // Cut: the file no longer names the path; the range does not go back.
    spit(dir / "listfile.csv", "");
    EXPECT_EQ(lf->register_path("world/maps/bb/bb_lgt.wdt"), after);
    EXPECT_FALSE(lf->contains("world/maps/aa/aa_lgt.wdt"));
    EXPECT_EQ(lf->fdid_named_once("world/maps/bb/bb_lgt.wdt"), after);

    // Two lines naming one id: the path of the earlier has none a save may list.
    spit(dir / "listfile.csv", "40;first\n40;second\n");
    ASSERT_TRUE(lf->lock_file());
    EXPECT_EQ(lf->find_fdid("first"), FileDataID{40});
    EXPECT_EQ(lf->fdid_named_once("first"), std::nullopt);
    EXPECT_EQ(lf->fdid_named_once("second"), FileDataID{40});
    EXPECT_EQ(lf->register_path("first"), FileDataID{after.value + 1});
    EXPECT_EQ(lf->fdid_named_once("first"), FileDataID{after.value + 1});
}

// The digest that decides whether to read on covers every byte read before,
// however the bytes came in (one read, pieces read on, lines this listfile
// appended itself): a change of one byte anywhere among them is caught.
TEST(Listfile, AChangedByteAnywhereBeforeIsCaught) {
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 200; ++i) text += fmt::format("{};dir/file{:03}\n", 10 + i, i);
    auto lf = load_text(dir, text);
    ASSERT_TRUE(lf);
    ASSERT_TRUE(lf->register_path("mine/a"));  // appended by this listfile
    {
        std::ofstream out(dir / "listfile.csv", std::ios::app | std::ios::binary);
        out << "900;other/b\n";  // appended by another, read on
    }
    ASSERT_TRUE(lf->register_path("mine/c"));
    const std::string whole = slurp(dir / "listfile.csv");
    // Each place a digit of a FileDataID stands, in every part of the file.
    int changes = 0;
    for (std::size_t at = 0; at < whole.size(); at += 7) {
        const auto line_start = at == 0 || whole.rfind('\n', at - 1) == std::string::npos ? 0 : whole.rfind('\n', at - 1) + 1;
        const auto semi = whole.find(';', line_start);
        if (at >= semi || whole[at] > '8') continue;
        SCOPED_TRACE(at);
        std::string changed = whole;
        ++changed[at];
        spit(dir / "listfile.csv", changed);
        ASSERT_TRUE(lf->lock_file());
        const auto path = changed.substr(semi + 1, changed.find('\n', semi) - semi - 1);
        EXPECT_EQ(lf->find_fdid(path),
                  FileDataID{static_cast<std::uint32_t>(std::stoul(changed.substr(line_start, semi - line_start)))})
            << path;
        spit(dir / "listfile.csv", whole);
        ++changes;
    }
    EXPECT_GT(changes, 50);
}

TEST(Listfile, AFailedWriteUsesUpTheId) {
    test::TempDir dir;
    auto lf = load_text(dir, "1;a\n");
    ASSERT_TRUE(lf);
    // A file that may grow no further: the append fails as on a full disk.
    struct rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit capped = before;
    capped.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    auto r = lf->register_path("x");
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot append to listfile '" + (dir / "listfile.csv").string() + "': File too large");
    EXPECT_EQ(r.error().native_error, static_cast<std::uint32_t>(EFBIG));
    EXPECT_FALSE(lf->contains("x"));
    // The write may have reached the file in part: its id is not given again.
    EXPECT_EQ(lf->register_path("y"), FileDataID{first_custom.value + 1});
}

// Listfiles loaded from one file at once (two FileSystems, two scripts):
// each registration reads what the others appended first, so an id is given
// once, and a path another listed keeps its id.
TEST(Listfile, ListfilesOverOneFileGiveEachIdOnce) {
    test::TempDir dir;
    auto a = load_text(dir, "5;base\n");
    auto b = Listfile::load(dir / "listfile.csv", first_custom);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->register_path("from/a"), first_custom);
    EXPECT_EQ(b->register_path("from/b"), FileDataID{first_custom.value + 1});
    EXPECT_EQ(b->find_fdid("from/a"), first_custom);
    // A's table learns B's line at its next registration, not before.
    EXPECT_FALSE(a->contains("from/b"));
    auto again = a->register_path("from/b");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ErrorCode::DuplicatePath);
    EXPECT_EQ(a->find_fdid("from/b"), FileDataID{first_custom.value + 1});
    EXPECT_EQ(a->register_path("from/a2"), FileDataID{first_custom.value + 2});
    EXPECT_EQ(slurp(dir / "listfile.csv"), "5;base\n1000000000;from/a\n1000000001;from/b\n1000000002;from/a2\n");

    // A save by one writes the other's lines too, and the other reads the
    // file it put in place whole.
    ASSERT_TRUE(b->register_path("from/b2"));
    ASSERT_TRUE(a->save());
    EXPECT_EQ(a->find_fdid("from/b2"), FileDataID{first_custom.value + 3});
    EXPECT_EQ(b->register_path("from/b3"), FileDataID{first_custom.value + 4});
    auto reloaded = Listfile::load(dir / "listfile.csv", first_custom);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->size(), 6u);
    EXPECT_EQ(reloaded->find_fdid("from/b3"), FileDataID{first_custom.value + 4});
}

TEST(Listfile, ALineAnotherWriterAppendedThatCannotBeReadRefusesTheRegistration) {
    test::TempDir dir;
    auto lf = load_text(dir, "1;a");  // a last line without its line end is read again once ended
    ASSERT_TRUE(lf);
    {
        std::ofstream out(dir / "listfile.csv", std::ios::app | std::ios::binary);
        out << "\n2;b\nnot a line\n";
    }
    auto r = lf->register_path("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ListfileParseError);
    EXPECT_EQ(r.error().message, "listfile line 3: expected 'fileDataId;filepath'");
    EXPECT_FALSE(lf->contains("b"));
    spit(dir / "listfile.csv", "1;a\n2;b\n3;c\n");
    EXPECT_EQ(lf->register_path("x"), first_custom);
    EXPECT_EQ(lf->find_fdid("c"), FileDataID{3});
}

TEST(Listfile, ARegistrationWaitsForTheLockAnotherHolds) {
    test::TempDir dir;
    auto holder = load_text(dir, "");
    auto waiter = Listfile::load(dir / "listfile.csv", first_custom);
    ASSERT_TRUE(holder && waiter);
    auto lock = holder->lock_file();
    ASSERT_TRUE(lock) << lock.error().message;
    ASSERT_TRUE(lock->held());
    // What the holder tells from upcoming_fdid() under its lock is what it is given.
    EXPECT_EQ(holder->upcoming_fdid(0), first_custom);
    std::atomic<bool> done{false};
    Result<FileDataID> waited = FileDataID{0};
    std::thread other([&] {
        waited = waiter->register_path("waiter");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(holder->register_path("holder", *lock), first_custom);
    *lock = fs::ListfileLock{};
    other.join();
    EXPECT_EQ(waited, FileDataID{first_custom.value + 1});
}

TEST(Listfile, ThreadsOfListfilesOverOneFileNeverRepeatAnId) {
    test::TempDir dir;
    spit(dir / "listfile.csv", "");
    constexpr int writers = 4, each = 40;
    std::vector<Listfile> listfiles;
    for (int w = 0; w < writers; ++w) listfiles.push_back(*Listfile::load(dir / "listfile.csv", first_custom));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < each; ++i)
                if (!listfiles[static_cast<std::size_t>(w)].register_path(fmt::format("w{}/{}", w, i))) ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::map<std::string, int> seen;
    std::istringstream lines(slurp(dir / "listfile.csv"));
    for (std::string line; std::getline(lines, line);) ++seen[line.substr(0, line.find(';'))];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(writers * each));
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
}

TEST(Listfile, InMemoryRegistersWithoutAFile) {
    Listfile lf;
    EXPECT_EQ(lf.register_path("a"), first_custom);
    EXPECT_EQ(lf.register_path("b"), FileDataID{first_custom.value + 1});
    EXPECT_EQ(lf.find_fdid("B"), FileDataID{first_custom.value + 1});
    auto saved = lf.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::ListfileIoError);
    EXPECT_EQ(saved.error().message, "this listfile is in-memory only; nothing to save to");
}

TEST(Listfile, SaveWritesSortedSlashLinesAtomically) {
    test::TempDir dir;
    auto lf = load_text(dir, "30;C\\x\n10;a/B\n10;a/b2\n20;z\n");
    ASSERT_TRUE(lf);
    ASSERT_TRUE(lf->register_path("New\\File.m2"));
    ASSERT_TRUE(lf->save());
    EXPECT_EQ(slurp(dir / "listfile.csv"), "10;a/b2\n20;z\n30;c/x\n1000000000;new/file.m2\n");
    // No temporary file stays beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    auto reloaded = Listfile::load(dir / "listfile.csv", first_custom);
    ASSERT_TRUE(reloaded);
    for (std::uint32_t id : {10u, 20u, 30u, 1000000000u})
        EXPECT_EQ(reloaded->find_path(FileDataID{id}), lf->find_path(FileDataID{id}));
}

TEST(Listfile, FailedSaveLeavesTheFileUntouched) {
    test::TempDir dir;
    const auto sub = dir / "sub";
    spit(sub / "listfile.csv", "1;a\n");
    auto lf = Listfile::load(sub / "listfile.csv", first_custom);
    ASSERT_TRUE(lf);
    // Replace the target with a directory: the save is refused, and no
    // half-written file may take its place.
    std::filesystem::remove(sub / "listfile.csv");
    std::filesystem::create_directory(sub / "listfile.csv");
    spit(sub / "listfile.csv" / "keep", "x");
    auto saved = lf->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::ListfileIoError);
    EXPECT_EQ(saved.error().message, "cannot write listfile '" + (sub / "listfile.csv").string() + "': Is a directory");
    EXPECT_EQ(saved.error().native_error, static_cast<std::uint32_t>(EISDIR));
    EXPECT_EQ(slurp(sub / "listfile.csv" / "keep"), "x");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), std::filesystem::directory_iterator()), 1);
}

TEST(Listfile, MoveKeepsEntriesAndEmptiesTheSource) {
    test::TempDir dir;
    auto lf = load_text(dir, "5;a\n");
    ASSERT_TRUE(lf);
    Listfile moved(std::move(*lf));
    EXPECT_EQ(moved.find_fdid("a"), FileDataID{5});
    EXPECT_EQ(lf->size(), 0u);
    Listfile assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.find_fdid("a"), FileDataID{5});
    EXPECT_EQ(assigned.register_path("b"), first_custom);
    EXPECT_EQ(slurp(dir / "listfile.csv"), "5;a\n1000000000;b\n");
}
