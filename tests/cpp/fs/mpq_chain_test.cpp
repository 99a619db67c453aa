/*
 * Checks how a client build's chain of MPQ archives is worked out, before an archive is opened.
 * mpq_chain_table picks a table by version, and expand_mpq_chain matches that table against a Data
 * directory and returns the archives in search order, where later ones override earlier ones. The
 * tests lay out temporary directories with one-byte files, which is enough because the expansion
 * goes by names and by whether an entry is a file or a directory. The results are compared as
 * paths relative to Data, so both the choice and the order of archives are pinned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "fs/mpq_chain.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::fs;
using test::spit;
namespace stdfs = std::filesystem;

namespace {

// Uses generic_string for forward slashes, so the expected lists hold on Windows too.
std::vector<std::string> relative_names(const std::vector<MpqArchiveSpec>& specs, const stdfs::path& data) {
    std::vector<std::string> out;
    for (const auto& s : specs) out.push_back(s.path.lexically_relative(data).generic_string());
    return out;
}

}  // namespace

// A known build number decides alone; otherwise major, minor and patch must match. So 9.9.9 with
// build 12340 gets the 3.3.5 table, 3.3.5 with build 12213 gets it by version, and 3.3.0 with
// build 11159 gets a null pointer.
TEST(MpqChainTable, SelectionByBuildThenByVersion) {
    struct Case {
        ClientVersion version;
        std::optional<ClientVersion> table;
    } cases[] = {
        {versions::vanilla, versions::vanilla},
        {versions::tbc, versions::tbc},
        {versions::wotlk, versions::wotlk},
        {versions::cata, versions::cata},
        {versions::mop, versions::mop},
        {{3, 3, 5, 12213}, versions::wotlk},  // another 3.3.5 build
        {{9, 9, 9, 12340}, versions::wotlk},  // the build number decides first
        {{3, 3, 0, 11159}, std::nullopt},
        {versions::wod, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* t = mpq_chain_table(c.version);
        // Stops here on a mismatch, since the next step dereferences c.table whenever a table was
        // found.
        ASSERT_EQ(t != nullptr, c.table.has_value());
        if (t) {
            EXPECT_EQ(t->version, *c.table);
        }
    }
    // Entry counts and patch schemes in the order of mpq_chain_tables(), oldest client first. An
    // entry added to a table needs its count changed here.
    const std::size_t sizes[] = {13, 6, 10, 17, 25};
    const MpqPatchScheme schemes[] = {MpqPatchScheme::Numbered, MpqPatchScheme::Numbered, MpqPatchScheme::Numbered,
                                      MpqPatchScheme::Updates, MpqPatchScheme::Updates};
    ASSERT_EQ(mpq_chain_tables().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(mpq_chain_tables()[i].entries.size(), sizes[i]);
        EXPECT_EQ(mpq_chain_tables()[i].patch_scheme, schemes[i]);
    }
    EXPECT_EQ(mpq_chain_tables()[2].entries[9].pattern, "lichking-speech-{locale}.MPQ");
    EXPECT_EQ(mpq_chain_tables()[4].entries[14].pattern, "expansion4.MPQ");
}

// The users' page of client folders lists each build's archives as the
// table the chain is built from holds them, in order.
TEST(MpqChainTable, TheClientFolderPageListsEachTable) {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    if (!source || !*source) GTEST_SKIP() << "VOSTREL_SOURCE_DIR is not set";
    const std::string page = test::slurp(stdfs::path(source) / "docs" / "clients.md");
    for (const auto& table : mpq_chain_tables()) {
        // The leading newline ties the heading to the start of a line, and the trailing space
        // keeps 4.3.4 from matching a longer number such as 4.3.40.
        const auto heading = fmt::format("\n### {}.{}.{} ", table.version.major, table.version.minor,
                                         table.version.patch);
        const auto at = page.find(heading);
        ASSERT_NE(at, std::string::npos) << heading;
        // The section ends at the next heading of either level. A failed find gives npos, the
        // largest value, so min picks the other one; if both fail, substr runs to the end of the
        // page.
        const auto end = std::min(page.find("\n### ", at + 1), page.find("\n## ", at + 1));
        std::vector<std::string> listed;
        std::istringstream lines(page.substr(at, end - at));
        for (std::string line; std::getline(lines, line);) {
            const auto tick = line.find(". `");
            // Accepts only numbered list items: the first character that is no digit must be the
            // dot found above.
            if (tick == std::string::npos || line.find_first_not_of("0123456789") != tick) continue;
            // For "1. `Data/common.MPQ`" tick is 1, the name starts at 4 and the last backtick is
            // at 19, which leaves 19 - 1 - 3 = 15 characters.
            listed.push_back(line.substr(tick + 3, line.rfind('`') - tick - 3));
        }
        std::vector<std::string> expected;
        for (const auto& e : table.entries)
            expected.push_back((e.root == MpqChainRoot::Data ? "Data/" : "Data/{locale}/") + std::string(e.pattern));
        EXPECT_EQ(listed, expected) << heading;
    }
}

TEST(MpqChain, ExpandsNumberedPatchesAfterTheBaseArchives) {
    test::TempDir dir;
    const auto data = dir / "Data";
    const auto* table = mpq_chain_table(versions::wotlk);
    for (const auto& e : table->entries) {
        std::string name(e.pattern);
        // 8 is the length of "{locale}".
        if (auto at = name.find("{locale}"); at != std::string::npos) name.replace(at, 8, "enUS");
        spit(e.root == MpqChainRoot::Data ? data / name : data / "enUS" / name, "x");
    }
    // Written out of order to show that the result is sorted. The names patch-10 and patch-. must
    // be left out, while the single letter of Patch-A counts and sorts after the digits.
    for (auto name : {"patch-3.MPQ", "patch.MPQ", "patch-2.MPQ", "patch-10.MPQ", "patch-.MPQ", "Patch-A.mpq"})
        spit(data / name, "x");
    // patch-enGB.MPQ lies in the enUS directory but names another locale, so it must not appear.
    for (auto name : {"patch-enUS-3.MPQ", "patch-enUS.MPQ", "patch-enUS-2.MPQ", "patch-enGB.MPQ"})
        spit(data / "enUS" / name, "x");
    spit(data / "patch-enUS.MPQ", "x");  // the locale prefix only counts in the locale directory

    auto specs = expand_mpq_chain(*table, data, Locale::enUS);
    ASSERT_TRUE(specs);
    const std::vector<std::string> expected{
        "common.MPQ", "common-2.MPQ", "expansion.MPQ", "lichking.MPQ", "enUS/locale-enUS.MPQ", "enUS/speech-enUS.MPQ",
        "enUS/expansion-locale-enUS.MPQ", "enUS/expansion-speech-enUS.MPQ", "enUS/lichking-locale-enUS.MPQ",
        "enUS/lichking-speech-enUS.MPQ", "patch.MPQ", "patch-2.MPQ", "patch-3.MPQ", "Patch-A.mpq",
        "enUS/patch-enUS.MPQ", "enUS/patch-enUS-2.MPQ", "enUS/patch-enUS-3.MPQ"};
    EXPECT_EQ(relative_names(*specs, data), expected);
    // Numbered patches are complete archives searched on their own, so is_patch stays false even
    // for them; it marks update archives only.
    for (const auto& s : *specs) {
        EXPECT_FALSE(s.is_patch);
        EXPECT_FALSE(s.is_directory);
    }
}

TEST(MpqChain, ExpandsUpdateArchivesByNumber) {
    test::TempDir dir;
    const auto data = dir / "Data";
    spit(data / "base-Win.MPQ", "x");
    spit(data / "enUS/locale-enUS.MPQ", "x");
    // Only the first three names count. The others have no number, end in a dash, or carry a
    // number too large for a signed 32-bit integer, such as 2147483648, which is one above its
    // maximum.
    for (auto name : {"wow-update-13205.MPQ", "wow-update-13164.MPQ", "WOW-UPDATE-base-13100.mpq", "wow-update-base.MPQ",
                      "wow-update-.MPQ", "wow-update-13164-.MPQ", "wow-update-99999999999.MPQ", "wow-update-2147483648.MPQ"})
        spit(data / name, "x");
    spit(data / "enUS/wow-update-enUS-13164.MPQ", "x");
    stdfs::create_directories(data / "wow-update-13000.MPQ");  // a directory is never an update archive
    stdfs::create_directories(data / "patch-4.MPQ");           // nor does this scheme look for patch-N

    auto specs = expand_mpq_chain(*mpq_chain_table(versions::cata), data, Locale::enUS);
    ASSERT_TRUE(specs);
    // Updates sort by number across both directories: 13100, 13164, 13205. For the number 13164,
    // which both hold, the Data archive comes before the locale one.
    const std::vector<std::string> expected{"base-Win.MPQ", "enUS/locale-enUS.MPQ", "WOW-UPDATE-base-13100.mpq",
                                            "wow-update-13164.MPQ", "enUS/wow-update-enUS-13164.MPQ",
                                            "wow-update-13205.MPQ"};
    EXPECT_EQ(relative_names(*specs, data), expected);
    for (std::size_t i = 0; i < specs->size(); ++i) EXPECT_EQ((*specs)[i].is_patch, i >= 2);
}

TEST(MpqChain, DirectoriesStandInForArchives) {
    test::TempDir dir;
    const auto data = dir / "Data";
    // The numbered scheme accepts directories both for a table entry and for a patch, unlike the
    // update archives above.
    stdfs::create_directories(data / "base.MPQ");
    stdfs::create_directories(data / "patch-4.MPQ");
    spit(data / "dbc.MPQ", "x");
    // No locale directory: the locale entries contribute nothing.
    auto specs = expand_mpq_chain(*mpq_chain_table(versions::vanilla), data, Locale::deDE);
    ASSERT_TRUE(specs);
    ASSERT_EQ(specs->size(), 3u);
    EXPECT_TRUE((*specs)[0].is_directory);
    EXPECT_FALSE((*specs)[1].is_directory);
    EXPECT_EQ((*specs)[2].path, data / "patch-4.MPQ");
    EXPECT_TRUE((*specs)[2].is_directory);
    EXPECT_FALSE((*specs)[2].is_patch);
}

// A missing directory is an empty result and no error here; it is MpqStorage::open that turns an
// empty chain into a failure.
TEST(MpqChain, AbsentDataDirectoryExpandsToNothing) {
    test::TempDir dir;
    auto specs = expand_mpq_chain(*mpq_chain_table(versions::mop), dir / "nowhere", Locale::enUS);
    ASSERT_TRUE(specs);
    EXPECT_TRUE(specs->empty());
}

// The order ignores case, puts a name before its own extensions, and compares bytes as signed
// values, so 0x80 sorts before '0'. Names equal but for case are not less than each other, as a
// strict ordering requires.
TEST(MpqChain, NameOrder) {
    struct Case {
        std::string_view a, b;
        bool less;
    } cases[] = {
        {"patch-3", "patch-enUS", true}, {"patch-enUS", "patch-enUS-2", true}, {"patch", "patch-2", true},
        {"PATCH-B", "patch-a", false},   {"patch-a", "PATCH-B", true},        {"patch-\x80", "patch-0", true},
        {"same", "SAME", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mpq_name_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}
