// The table gateway: dispatch by magic, the format of a table never read,
// the refusal of a bare TableBase, and the contract checks.
#include <gtest/gtest.h>

#include <optional>

#include "db/dyn_table.hpp"
#include "db/table_file.hpp"
#include "db_fixtures.hpp"

using namespace vostrel;
using namespace vostrel::db;
using namespace vostrel::db::testing;

namespace {

// Takes the integer's bytes in memory order. On a little-endian machine 0x35434457 is stored as 57
// 44 43 35 and gives "WDC5".
std::string fourcc(std::uint32_t m) { return std::string(reinterpret_cast<const char*>(&m), 4); }

}  // namespace

TEST(TableFile, DispatchesOnTheMagic) {
    DynTable t = mixed_table();
    // Three bytes cannot hold a magic, so the size is refused before a format is looked for. With
    // four bytes and a known magic, the error names that format's header instead.
    expect_error(t.read(Bytes(3)), ErrorCode::TableTruncated, "Mixed: 3 bytes is too small for a client database");
    expect_error(t.read(ByteBuilder{}.text("WDBC").bytes), ErrorCode::TableTruncated,
                 "Mixed: 4 bytes is too small for a WDBC header");
    expect_error(t.read(ByteBuilder{}.text("WDB2").bytes), ErrorCode::TableTruncated,
                 "Mixed: 4 bytes is too small for a WDB2 header");
    // The 60 zero bytes make a 64-byte image, longer than the headers of WDBC and WDB2, so it is
    // the magic that gets refused. The lower-case "wdbc" shows that the comparison is
    // case-sensitive.
    for (std::string_view magic : {"WDC2", "WDB5", "WDBS", "wdbc"})
        expect_error(t.read(ByteBuilder{}.text(magic).zeros(60).bytes), ErrorCode::TableMagicUnknown,
                     fmt::format("Mixed: magic '{}' is not a client-database format vostrel supports for client "
                                 "3.3.5.12340",
                                 magic));
    // Control bytes of a damaged file are escaped, not copied into the text.
    expect_error(t.read(ByteBuilder{}.u32(0x0A00FF41).bytes), ErrorCode::TableMagicUnknown,
                 "Mixed: magic 'A\\xFF\\x00\\x0A' is not a client-database format vostrel supports for client "
                 "3.3.5.12340");
}

TEST(TableFile, Db2MagicOfEveryClientVersion) {
    struct Case {
        ClientVersion version;
        std::string_view magic;
    };
    // Neighbouring cases sit on both sides of a switch: 10.1.0 build 48479 still gives WDC3 and
    // 48480 gives WDC4; 10.2.5 changes from 52431 to 52432. Version 10.2.4 with build 99999 stays
    // on WDC4, so the build counts only after major, minor and patch have been compared.
    const Case cases[] = {
        {versions::cata, "WDB2"},          {versions::mop, "WDB2"},           {versions::wod, "WDB2"},
        {versions::legion, "WDC1"},        {{8, 0, 0, 1}, "WDC1"},            {{8, 0, 1, 1}, "WDC3"},
        {{8, 1, 0, 1}, "WDC3"},            {versions::bfa, "WDC3"},           {versions::shadowlands, "WDC3"},
        {{10, 0, 7, 1}, "WDC3"},           {{10, 1, 0, 48479}, "WDC3"},       {{10, 1, 0, 48480}, "WDC4"},
        {{10, 1, 5, 1}, "WDC4"},           {{10, 2, 4, 99999}, "WDC4"},       {{10, 2, 5, 52431}, "WDC4"},
        {{10, 2, 5, 52432}, "WDC5"},       {{10, 2, 6, 1}, "WDC5"},           {versions::dragonflight, "WDC5"},
        {{10, 3, 0, 1}, "WDC5"},           {versions::tww, "WDC5"},           {{12, 0, 0, 1}, "WDC5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fourcc(db2_magic(c.version)), c.magic)
            << c.version.major << "." << c.version.minor << "." << c.version.patch << "." << c.version.build;
}

TEST(TableFile, FormatOfATableNeverRead) {
    struct Case {
        ClientVersion version;
        std::optional<std::string_view> path;
        std::string_view magic;  // empty: refused
    };
    // An ending of .dbc gives WDBC for old and new clients alike. With .db2, another ending or no
    // path, the client version decides: 3.3.5 falls back to WDBC, while Legion gives WDC1 even for
    // .txt. A .db2 path on a client before Cataclysm is refused instead of being written as WDBC.
    const Case cases[] = {
        {versions::wotlk, std::nullopt, "WDBC"},
        {versions::wotlk, "dbfilesclient\\map.dbc", "WDBC"},
        {versions::wotlk, "dbfilesclient\\map.db2", ""},
        {versions::vanilla, "x.db2", ""},
        {versions::wotlk, "dbc", "WDBC"},  // too short for the ending
        {versions::cata, "dbfilesclient\\item.dbc", "WDBC"},
        {versions::cata, "dbfilesclient\\item.db2", "WDB2"},
        {versions::cata, std::nullopt, "WDB2"},
        {versions::legion, "dbfilesclient\\map.dbc", "WDBC"},
        {versions::legion, "dbfilesclient\\map.db2", "WDC1"},
        {versions::legion, "dbfilesclient\\map.txt", "WDC1"},
        {versions::tww, std::nullopt, "WDC5"},
    };
    for (const auto& c : cases) {
        // A new table for each case keeps the format undecided, since a read would fix it and the
        // path would no longer matter.
        DynTable t = mixed_table(c.version);
        auto m = choose_table_magic(t, c.path);
        if (c.magic.empty())
            expect_error(m, ErrorCode::NotSupported, "Mixed: .db2 does not exist before Cataclysm");
        else
            EXPECT_EQ(fourcc(*m), c.magic) << c.path.value_or("<none>");
    }
}

TEST(TableFile, ReadTablesKeepTheirFormat) {
    // A 4.3.4 table read from a WDBC file is written as WDBC again.
    DynTable t = mixed_table(versions::cata);
    // The explicit length keeps the NUL: a string_view made from the bare literal would stop at it
    // and be empty. The image has no records and a string block of one byte.
    ASSERT_TRUE(t.read(wdbc_image(0, 28, mixed_stride, {}, std::string_view("\0", 1))));
    // The pointer leads into the temporary result of write(), which lives until the end of this
    // full expression. fourcc takes the integer by value, so nothing is read after that.
    EXPECT_EQ(fourcc(*reinterpret_cast<const std::uint32_t*>(t.write()->data())), "WDBC");
    // A fresh one takes its era's default.
    DynTable fresh = mixed_table(versions::cata);
    EXPECT_EQ(fourcc(*reinterpret_cast<const std::uint32_t*>(fresh.write()->data())), "WDB2");
    // Any WDC flavour can be asked for explicitly.
    const auto wdc5 = write_table_file(fresh, 0x35434457, EncryptedPolicy::Preserve);
    ASSERT_TRUE(wdc5) << wdc5.error().message;
    EXPECT_EQ(fourcc(*reinterpret_cast<const std::uint32_t*>(wdc5->data())), "WDC5");
    // This one spells "WDB5". Asking for a format without a writer gives NotImplemented, which is
    // distinct from the NotSupported of a .db2 path on an old client.
    expect_error(write_table_file(fresh, 0x35424457, EncryptedPolicy::Preserve), ErrorCode::NotImplemented,
                 "Mixed: writing 'WDB5' tables is not implemented yet");
}

TEST(TableFile, BareTableBaseIsRefusedButValidatesEmpty) {
    TableBase bare;
    bare.file_name = "Bare";
    const std::string_view message =
        "this table base carries no records: construct a concrete table class, not the TableBase supertype";
    // The image is a well-formed empty WDBC file, so the refusal can only be due to the missing
    // record store. The message does not mention file_name either.
    expect_error(bare.read(wdbc_image(0, 0, 0, {}, "")), ErrorCode::InvalidEntityState, message);
    expect_error(bare.write(), ErrorCode::InvalidEntityState, message);
    const auto report = bare.validate();
    // With no records to look at, validation finds nothing and ensure_valid succeeds, although
    // read and write are refused.
    EXPECT_EQ(report.size(), 0u);
    EXPECT_TRUE(bare.ensure_valid());
    // A sink without a source is not enough.
    DynTable t = mixed_table();
    // The base keeps only a pointer to the rows of t, so t must live until the last call on the
    // base, which is the write below.
    bare.record_sink = &t.rows;
    expect_error(bare.write(), ErrorCode::InvalidEntityState, message);
}

TEST(TableFile, ValidateReportsDuplicateIdsAndEmbeddedNuls) {
    DynTable t = mixed_table();
    // Rows 0, 2 and 3 share id 5, and row 1 has id 7.
    for (std::int64_t id : {5, 7, 5, 5}) ASSERT_TRUE(t.set_int(t.append_row(), 0, id));
    // The checked setter refuses a NUL: these get in through the rows themselves.
    t.rows.set_string(1, 1, 0, std::string_view("a\0b", 3));
    t.rows.set_string(1, 2, 3, std::string_view("\0", 1));
    // An empty string holds no NUL and adds no finding; the report below has none for this slot.
    ASSERT_TRUE(t.set_string(2, 2, "", 4));
    const auto report = t.validate();
    // Two NUL findings and two duplicate ids, ordered by record. The first owner of an id is not
    // reported, and both later rows name records[0], so row 3 does not point at row 2.
    ASSERT_EQ(report.size(), 4u);
    const std::string_view nul =
        "the string holds an embedded NUL; the string block terminates entries with it, so it would read back "
        "truncated";
    EXPECT_EQ(report.issues()[0].path, "records[1].name");
    EXPECT_EQ(report.issues()[0].message, nul);
    EXPECT_EQ(report.issues()[1].path, "records[1].title[3]");
    EXPECT_EQ(report.issues()[2].path, "records[2]");
    EXPECT_EQ(report.issues()[2].message,
              "duplicate id 5 (already used by records[0]); the client indexes records by id");
    EXPECT_EQ(report.issues()[3].path, "records[3]");
    EXPECT_EQ(report.issues()[3].message,
              "duplicate id 5 (already used by records[0]); the client indexes records by id");
    for (const auto& i : report.issues()) EXPECT_EQ(i.severity, formats::ValidationSeverity::error);
    auto r = t.ensure_valid();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);

    // A table without a primary key gets no id check.
    static constexpr std::array keyless{int_col("a", 32, false)};
    DynTable k(TableSchema{"K", "K", keyless}, versions::wotlk);
    // Both rows hold the same untouched cell, which would count as a duplicate if the column were
    // taken for a key.
    k.append_row();
    k.append_row();
    EXPECT_EQ(k.validate().size(), 0u);
}

TEST(TableFile, AStringHoldingANulIsRefusedWhereItIsSetAndByEveryWrite) {
    const std::string_view nul =
        "the string holds an embedded NUL; the string block terminates entries with it, so it would read back "
        "truncated";
    // The texts carry explicit lengths because they contain NULs. They cover a NUL in the middle,
    // alone, at the end, and in an array slot, where the path also gives the element number.
    struct Case {
        std::uint64_t column, element;
        std::string_view text, path;
    } cases[] = {
        {1, 0, std::string_view("ab\0cd", 5), "records[1].name"},
        {1, 0, std::string_view("\0", 1), "records[1].name"},
        {1, 0, std::string_view("end\0", 4), "records[1].name"},
        {2, 7, std::string_view("a\0", 2), "records[1].title[7]"},
    };
    for (const auto& c : cases) {
        // Going by the default formats, these four versions write WDBC, WDB2, WDC1 and WDC5.
        for (ClientVersion v : {versions::wotlk, versions::cata, versions::legion, versions::tww}) {
            DynTable t = mixed_table(v);
            for (std::int64_t id : {1, 2}) ASSERT_TRUE(t.set_int(t.append_row(), 0, id));
            // The slot gets a known text first, so the check after the refused call can tell an
            // untouched cell from a cleared or shortened one.
            ASSERT_TRUE(t.set_string(1, c.column, "kept", c.element));
            const std::string column = c.column == 1 ? "name" : "title";
            expect_error(t.set_string(1, c.column, c.text, c.element), ErrorCode::InvalidEntityState,
                         "Mixed." + column + ": " + std::string(nul));
            EXPECT_EQ(*t.get_string(1, c.column, c.element), "kept");
            const auto image = t.write();
            ASSERT_TRUE(image) << image.error().message;

            // A string that got in past the setter: validation reports it and
            // no write stores what a read would cut short.
            t.rows.set_string(1, c.column, c.element, c.text);
            ASSERT_EQ(t.validate().error_count(), 1u);
            const std::string message = "Mixed: " + std::string(c.path) + ": " + std::string(nul);
            expect_error(t.write(), ErrorCode::InvalidEntityState, message);
            // In memory order these are "WDBC", "WDB2", "WDC1" and "WDC5". Naming them directly
            // shows that the check does not depend on the format the table would pick for itself.
            for (const std::uint32_t magic : {0x43424457u, 0x32424457u, 0x31434457u, 0x35434457u})
                expect_error(write_table_file(t, magic, EncryptedPolicy::Preserve), ErrorCode::InvalidEntityState,
                             message);
            // Replacing the bad text is enough to write again: the check looks at the current
            // cells and leaves no lasting mark on the table.
            t.rows.set_string(1, c.column, c.element, "kept");
            EXPECT_TRUE(t.write());
        }
    }
}

TEST(TableFile, ValidationThatFillsItsReportSaysSo) {
    // 1500 records with one bad string each: 1000 findings kept, and the
    // report says it was cut short and counts every finding.
    DynTable t = mixed_table();
    for (int r = 0; r < 1500; ++r) {
        t.append_row();
        // Distinct ids keep duplicate-id findings out, so the counts below come from the strings
        // alone.
        ASSERT_TRUE(t.set_int(r, 0, r));
        t.rows.set_string(r, 1, 0, std::string_view("x\0", 2));
    }
    auto report = t.validate();
    EXPECT_EQ(report.size(), 1000u);
    EXPECT_TRUE(report.truncated());
    // The report stores up to 1000 findings but goes on counting, so size() and error_count()
    // differ once it is cut. The kept ones are the first in record order, which is why the last is
    // records[999].
    EXPECT_EQ(report.error_count(), 1500u);
    EXPECT_EQ(report.issues().back().path, "records[999].name");

    // Exactly 1000 findings fill the report without cutting anything.
    t.clear_rows();
    for (int r = 0; r < 1000; ++r) {
        t.append_row();
        ASSERT_TRUE(t.set_int(r, 0, r));
        t.rows.set_string(r, 1, 0, std::string_view("x\0", 2));
    }
    // A valid record after the report is full must not mark it as cut short. Its id 5000 lies
    // outside 0 to 999 and so causes no finding.
    t.append_row();
    ASSERT_TRUE(t.set_int(1000, 0, 5000));
    report = t.validate();
    EXPECT_EQ(report.size(), 1000u);
    EXPECT_FALSE(report.truncated());

    // One record whose slots push the report past its cap.
    t.clear_rows();
    // 62 records with 16 bad title slots give 62 * 16 = 992 findings, eight short of the cap.
    for (int r = 0; r < 62; ++r) {
        t.append_row();
        ASSERT_TRUE(t.set_int(r, 0, r));
        for (int e = 0; e < 16; ++e) t.rows.set_string(r, 2, e, std::string_view("\0", 1));
    }
    report = t.validate();
    EXPECT_EQ(report.size(), 992u);
    t.append_row();
    ASSERT_TRUE(t.set_int(62, 0, 62));
    // The 63rd record adds 16 more, for 1008 in total. Eight of them fit, so the cut falls inside
    // a record, and the other eight are still counted.
    for (int e = 0; e < 16; ++e) t.rows.set_string(62, 2, e, std::string_view("\0", 1));
    report = t.validate();
    EXPECT_EQ(report.size(), 1000u);
    EXPECT_TRUE(report.truncated());
    EXPECT_EQ(report.error_count(), 1008u);
}
