/*
 * Fixes how a file request is named: what spelling of a client path counts as canonical, which
 * half of a key each constructor fills, and which strings are refused. Each table runs its strings
 * through normalize_path, the plain FileKey constructor, FileKey::checked or a predicate of fs, so
 * one change to the canonical form can show in several tests. The plain constructors have no way
 * to report a refusal, while checked returns a result whose code and whole message are compared.
 */
#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "fs/file_key.hpp"

using namespace vostrel;

// Both separators count alike: a run of them becomes one backslash, and those at either end go, so
// a string of nothing but separators ends up empty. Only ASCII letters are lowered; spaces stay
// where they are.
TEST(NormalizePath, CanonicalForm) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"///", ""},
        {"\\/\\", ""},
        {"World/Maps//Test\\Test.WDT", "world\\maps\\test\\test.wdt"},
        {"\\Interface\\Glues\\", "interface\\glues"},
        {"a/./b", "a\\.\\b"},
        {"a\\/\\b", "a\\b"},
        {"a//", "a"},
        {"ABC.M2", "abc.m2"},
        {"\xC3\x84" "B", "\xC3\x84" "b"},  // non-ASCII capitals keep their case
        {" x /y", " x \\y"},
        {"..\\C:/x", "..\\c:\\x"},  // dot segments and drive colons are kept verbatim
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_path(c.in), c.out) << "input: " << c.in;
        // A second pass must change nothing, so a path that is already canonical can go through
        // again and still name the same file.
        EXPECT_EQ(normalize_path(normalize_path(c.in)), c.out) << "idempotence: " << c.in;
    }
}

TEST(NormalizePath, ToForwardSlashes) {
    EXPECT_EQ(to_forward_slashes("world\\maps\\x.wdt"), "world/maps/x.wdt");
    // Only backslashes are replaced. Letter case stays as given, so the spelling that
    // normalize_path was handed cannot be recovered this way.
    EXPECT_EQ(to_forward_slashes("no/backslash"), "no/backslash");
    EXPECT_EQ(to_forward_slashes(""), "");
}

TEST(FileKey, ConstructorsFillTheirHalves) {
    const FileKey none;
    EXPECT_FALSE(none.fdid);
    EXPECT_FALSE(none.path);

    // An empty path is still a path: the optional holds "" instead of nothing, which sets this key
    // apart from the default one above.
    const FileKey empty_path{std::string_view{}};
    ASSERT_TRUE(empty_path.path);
    EXPECT_EQ(*empty_path.path, "");
    EXPECT_FALSE(empty_path.fdid);

    const FileKey by_id{FileDataID{42}};
    EXPECT_EQ(by_id.fdid, FileDataID{42});
    EXPECT_FALSE(by_id.path);

    const FileKey both{"Sound\\Music\\ZoneMusic.MP3", FileDataID{7}};
    EXPECT_EQ(both.fdid, FileDataID{7});
    EXPECT_EQ(both.path, "sound\\music\\zonemusic.mp3");
}

TEST(FileKey, CheckedConstructionRefusesAPathHoldingANul) {
    // The position in the message counts bytes from 0, so a NUL after the five bytes of "x.wdl" is
    // reported at 5. The views in the table carry explicit lengths because one made from a bare
    // literal would end at the first NUL.
    struct Case {
        std::string_view path;
        std::optional<FileDataID> fdid;
        std::string_view message;  // empty: accepted
    } cases[] = {
        {"World/Maps/X.wdl", std::nullopt, ""},
        {"World/Maps/X.wdl", FileDataID{9}, ""},
        {"", std::nullopt, ""},
        {std::string_view("a\0b.wdl", 7), std::nullopt, "the path holds a NUL byte at 1; no file can be named by it"},
        {std::string_view("\0", 1), FileDataID{9}, "the path holds a NUL byte at 0; no file can be named by it"},
        {std::string_view("x.wdl\0", 6), std::nullopt, "the path holds a NUL byte at 5; no file can be named by it"},
    };
    for (const auto& c : cases) {
        const auto key = c.fdid ? FileKey::checked(c.path, *c.fdid) : FileKey::checked(c.path);
        if (c.message.empty()) {
            // This has to be an ASSERT: the lines below read through key, which holds no value
            // when the path was refused.
            ASSERT_TRUE(key) << key.error().message;
            EXPECT_EQ(key->path, normalize_path(c.path));
            EXPECT_EQ(key->fdid, c.fdid);
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().code, ErrorCode::InvalidPath);
            EXPECT_EQ(key.error().message, c.message);
        }
    }
}

TEST(FileKey, DescriptionNamesMembersAndDocs) {
    constexpr auto d = describe::description_v<FileKey>;
    // The checks below reach fields by position, so this count stops the build when a field comes
    // or goes. The doc texts are compared with their line breaks, so rewrapping one fails the test
    // as well.
    static_assert(describe::field_count<FileKey> == 2);
    EXPECT_EQ(d.name, "FileKey");
    EXPECT_EQ(describe::get<0>(d.field_list).name, "fdid");
    EXPECT_EQ(describe::get<0>(d.field_list).doc, "The numeric identifier, if known.");
    EXPECT_EQ(describe::get<1>(d.field_list).name, "path");
    EXPECT_TRUE(describe::get<1>(d.field_list).doc.starts_with("The client-internal path, if known: canonical as the "
                                                                 "constructors store\nit; a path assigned here is kept "
                                                                 "as given"));
    EXPECT_FALSE(d.is(describe::aggregate));
    EXPECT_EQ(decltype(d.ctor_list)::size, 4u);
    EXPECT_TRUE(d.doc.starts_with("A file request: by client-internal path, by FileDataID, or both. The\ngeneric"));
}

TEST(StaysInside, RefusesTraversalDrivesAndNul) {
    // A part that is exactly ".." refuses the path wherever it stands, even in "a\..", which would
    // not climb out. Names that merely begin or end in dots, such as "..a", pass.
    struct Case {
        std::string_view path;
        bool inside;
    } cases[] = {
        {"textures\\wall.blp", true},
        {"a\\.\\b", true},
        {"..a\\b..", true},
        {"", false},
        {"..", false},
        {"..\\x", false},
        {"a\\..\\..\\x", false},
        {"a\\..", false},
        {"c:\\windows", false},
        {"c:x", false},
        {std::string_view("a\0b", 3), false},
        {"a\\b:c", true},  // only the first part names a drive
    };
    for (const auto& c : cases) EXPECT_EQ(fs::stays_inside(c.path), c.inside) << c.path;
}

// A path of the host is no client path: the checked constructors refuse it,
// and the plain ones keep it as given (canonical form would drop the root and
// make "/home/me/x" the client path "home\me\x"), for the file system to refuse.
TEST(FileKey, AHostPathIsRefusedAndKeptAsGiven) {
    // A host path starts with a slash, with two backslashes, or with a single letter and a colon.
    // "ab:c/x.wmo" has its colon one place too late and "1:/x.wmo" has no letter, so both remain
    // client paths.
    struct Case {
        std::string_view path;
        bool host;
    } cases[] = {
        {"/home/me/project/world/wmo/x.wmo", true},
        {"//server/share/x.wmo", true},
        {"\\\\server\\share\\x.wmo", true},
        {"C:\\Games\\x.wmo", true},
        {"c:/x.wmo", true},
        {"z:x.wmo", true},
        {"World/wmo/x.wmo", false},
        {"\\World\\wmo\\x.wmo", false},  // one leading backslash: names in client files carry it
        {"ab:c/x.wmo", false},
        {"a:b/x.wmo", true},  // drive-relative
        {"1:/x.wmo", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs::is_host_path(c.path), c.host) << c.path;
        const auto key = FileKey::checked(c.path);
        EXPECT_EQ(FileKey(c.path).path, c.host ? std::string(c.path) : normalize_path(c.path)) << c.path;
        if (!c.host) {
            EXPECT_TRUE(key) << c.path;
            continue;
        }
        ASSERT_FALSE(key) << c.path;
        EXPECT_EQ(key.error().code, ErrorCode::InvalidPath);
        EXPECT_EQ(key.error().message,
                  fmt::format("'{}' is an absolute path on this machine; keys are client paths, relative to the "
                              "client's data (such as 'World/wmo/Dungeon/Test.wmo')",
                              c.path));
        // An id beside the path does not rescue the key, although the id alone would make a valid
        // one.
        EXPECT_FALSE(FileKey::checked(c.path, FileDataID{9})) << c.path;
    }
}
