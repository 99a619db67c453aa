/*
 * Checks which slot each locale's text lands in for the 16-slot and 8-slot localized strings, how
 * a locale without a slot is refused, and what equality compares. Texts go in through set and are
 * read back from the raw values array or through at, so a wrong slot cannot hide behind two
 * accessors that agree with each other.
 */
#include <gtest/gtest.h>

#include "db/loc_string.hpp"

using namespace vostrel;
using namespace vostrel::db;

TEST(LocString, SlotsOfEveryLocaleInBothForms) {
    struct Case {
        Locale locale;
        int slot16;
        int slot8;
    };
    // A slot8 of -1 marks a locale the narrow form cannot hold. No case uses slot 9: ruRU has 8
    // and ptBR has 10.
    const Case cases[] = {
        {Locale::enUS, 0, 0}, {Locale::enGB, 0, 0}, {Locale::koKR, 1, 1},  {Locale::frFR, 2, 2},
        {Locale::deDE, 3, 3}, {Locale::zhCN, 4, 4}, {Locale::zhTW, 5, 5},  {Locale::esES, 6, 6},
        {Locale::esMX, 7, 7}, {Locale::ruRU, 8, -1}, {Locale::ptBR, 10, -1}, {Locale::itIT, 11, -1},
    };
    for (const auto& c : cases) {
        const std::string text{locale_code(c.locale)};
        LocString16 wide;
        ASSERT_TRUE(wide.set(c.locale, text));
        EXPECT_EQ(wide.values[static_cast<std::size_t>(c.slot16)], text);
        EXPECT_EQ(wide.at(c.locale), text);

        LocString8 narrow;
        auto r = narrow.set(c.locale, text);
        if (c.slot8 < 0) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::NotSupported);
            EXPECT_EQ(r.error().message, "locale " + text + " has no langstringref slot in this client era");
            // A refused set must leave the string equal to a default one.
            EXPECT_EQ(narrow, LocString8{});
            EXPECT_EQ(narrow.at(c.locale), "");
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(narrow.values[static_cast<std::size_t>(c.slot8)], text);
        }
    }
    // A value outside the twelve locales reads empty and cannot be set.
    LocString16 v;
    EXPECT_EQ(v.at(static_cast<Locale>(12)), "");
    EXPECT_FALSE(v.set(static_cast<Locale>(99), "x"));
}

TEST(LocString, EnGbSharesTheEnUsSlotAndFlagsTakePartInEquality) {
    LocString16 a;
    ASSERT_TRUE(a.set(Locale::enGB, "colour"));
    EXPECT_EQ(a.at(Locale::enUS), "colour");
    LocString16 b = a;
    EXPECT_EQ(a, b);
    b.flags = 0xFF01FE;
    EXPECT_NE(a, b);
    b.flags = 0;
    b.values[15] = "x";  // slots no locale names still count
    EXPECT_NE(a, b);
}
