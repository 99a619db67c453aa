/*
 * Checks the report that collects validation findings and the checker functions that fill it.
 * Findings enter through the add calls or a checker, are stored in order up to a cap of 1000, and
 * are counted by severity past that cap. The error count decides whether the report is ok, and
 * to_result turns a report that is not ok into one error whose message lists the first findings.
 * Paths are recorded relative to the part being checked, and prefix_paths later extends them
 * towards the root. Most tests build a report, drive it to a boundary and compare exact text, so
 * any change of wording shows up here.
 */
#include <gtest/gtest.h>

#include "core/validation.hpp"

using namespace vostrel;
using namespace vostrel::formats;

namespace {

// Builds a report of n warnings whose paths carry their index, so a test can tell which findings
// were kept and in what order. n may exceed the cap of 1000: the later warnings are then only
// counted and the report comes back truncated.
ValidationReport with_warnings(int n) {
    ValidationReport r;
    for (int i = 0; i < n; ++i) r.add_warning(fmt::format("w[{}]", i), "suspicious");
    return r;
}

}  // namespace

TEST(ValidationReport, RecordsInOrderWithSeverities) {
    ValidationReport r;
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.error_count(), 0u);
    EXPECT_EQ(r.warning_count(), 0u);
    // An untouched report equals a default one and converts to success, which is the base state
    // the later counts start from.
    EXPECT_EQ(r, ValidationReport{});
    EXPECT_TRUE(r.to_result());

    r.add_warning("a", "first");
    r.add_error("b", "second");
    // The value 7 names neither severity. It must still land in one of the two counters, so that
    // error_count and warning_count add up to the number of findings: here 2 + 2 = 4.
    r.add(static_cast<ValidationSeverity>(7), "c", "odd severity counts as a warning");
    // An empty path is accepted and stored as it is. prefix_paths relies on this for findings
    // about a whole object.
    r.add(ValidationSeverity::error, "", "third");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r.issues()[0], (ValidationIssue{ValidationSeverity::warning, "a", "first"}));
    EXPECT_EQ(r.issues()[1], (ValidationIssue{ValidationSeverity::error, "b", "second"}));
    EXPECT_EQ(r.error_count(), 2u);
    EXPECT_EQ(r.warning_count(), 2u);
    EXPECT_FALSE(r.ok());
}

// The report keeps the first 1000 findings, but every finding counts: a dropped
// error still fails the report.
TEST(ValidationReport, CapKeepsThousandAndCountsTheRest) {
    // Exactly 1000 findings fill the report without truncating it. The flag turns on with the
    // 1001st, the first one that cannot be stored.
    ValidationReport r = with_warnings(1000);
    EXPECT_FALSE(r.truncated());
    for (int i = 0; i < 5; ++i) r.add_error("late", "dropped error");
    r.add_warning("late", "dropped warning");
    EXPECT_EQ(r.size(), 1000u);
    EXPECT_TRUE(r.truncated());
    // Late findings are dropped and do not push out earlier ones, so the last stored path is still
    // the one from i = 999.
    EXPECT_EQ(r.issues().back().path, "w[999]");
    // None of the five errors is stored, yet all are counted, and the warnings come to 1000 + 1 =
    // 1001. Code that counted only the stored issues would report success here.
    EXPECT_EQ(r.error_count(), 5u);
    EXPECT_EQ(r.warning_count(), 1001u);
    EXPECT_FALSE(r.ok());
    auto res = r.to_result();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().code, ErrorCode::InvalidEntityState);
    EXPECT_TRUE(res.error().message.starts_with(
        "entity fails validation with 5 error(s), 1001 warning(s) (report truncated):\n  warning: w[0]: suspicious"));
    // 1006 findings: eight shown, the closing line counts the other 998, dropped ones included.
    EXPECT_TRUE(res.error().message.ends_with("\n  ... and 998 more"));

    // Only warnings dropped: truncated, still ok.
    ValidationReport w = with_warnings(1005);
    // Truncation alone is no failure: 1005 warnings overflow the cap, but with no error among them
    // the result is still a success.
    EXPECT_TRUE(w.truncated());
    EXPECT_TRUE(w.ok());
    EXPECT_TRUE(w.to_result());
    EXPECT_EQ(w.warning_count(), 1005u);

    // Same issues, different flags: not equal.
    EXPECT_NE(with_warnings(1000), w);
    // Equality goes by content, so two reports built separately with the same findings compare
    // equal.
    EXPECT_EQ(with_warnings(3), with_warnings(3));
}

// Pins the whole message around its limit of eight listed findings. Eight fit without a closing
// line, while nine list eight and end with "and 1 more". Warnings take up places in the list too,
// in the order they were recorded, so the first case shows its warning before the two errors.
TEST(ValidationReport, ResultListsFirstEightFindings) {
    struct Case {
        int warnings_first;
        int errors;
        std::string expected;
    } cases[] = {
        {1, 2,
         "entity fails validation with 2 error(s), 1 warning(s):\n  warning: w[0]: suspicious\n  error: e: bad 0\n"
         "  error: e: bad 1"},
        {0, 8,
         "entity fails validation with 8 error(s), 0 warning(s):\n  error: e: bad 0\n  error: e: bad 1\n  error: e: "
         "bad 2\n  error: e: bad 3\n  error: e: bad 4\n  error: e: bad 5\n  error: e: bad 6\n  error: e: bad 7"},
        {0, 9,
         "entity fails validation with 9 error(s), 0 warning(s):\n  error: e: bad 0\n  error: e: bad 1\n  error: e: "
         "bad 2\n  error: e: bad 3\n  error: e: bad 4\n  error: e: bad 5\n  error: e: bad 6\n  error: e: bad 7\n  ... "
         "and 1 more"},
    };
    for (const auto& c : cases) {
        ValidationReport r = with_warnings(c.warnings_first);
        // The running number in the message keeps errors with the same path apart, so a wrong
        // order or a skipped finding changes the expected text.
        for (int i = 0; i < c.errors; ++i) r.add_error("e", fmt::format("bad {}", i));
        auto res = r.to_result();
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().code, ErrorCode::InvalidEntityState);
        // A failed validation comes from the data, not from a system call, so no system error
        // number goes with it.
        EXPECT_EQ(res.error().native_error, 0u);
        EXPECT_EQ(res.error().message, c.expected);
    }
}

// The first argument is the index of the first issue to change, so a caller can note the size
// before a nested check and then prefix only what that check added. An empty path becomes the
// prefix itself, a path that begins with a bracket is joined directly, and others are joined with
// a dot.
TEST(ValidationReport, PrefixPaths) {
    ValidationReport r;
    r.add_error("kept", "before start");
    r.add_error("", "m");
    r.add_error("[2]", "m");
    r.add_error("version", "m");
    // The return value is the number of issues in the whole report, not the number renamed: three
    // paths change here and the result is 4.
    EXPECT_EQ(r.prefix_paths(1, "header"), 4u);
    EXPECT_EQ(r.issues()[0].path, "kept");
    EXPECT_EQ(r.issues()[1].path, "header");
    EXPECT_EQ(r.issues()[2].path, "header[2]");
    EXPECT_EQ(r.issues()[3].path, "header.version");
    // Nested prefixes build full paths from the inside out.
    EXPECT_EQ(r.prefix_paths(2, "groups[3]"), 4u);
    EXPECT_EQ(r.issues()[2].path, "groups[3].header[2]");
    // A start past the last issue changes nothing and is no error, as happens when a nested check
    // found nothing to report.
    EXPECT_EQ(r.prefix_paths(9, "ignored"), 4u);
    EXPECT_EQ(r.issues()[3].path, "groups[3].header.version");
}

// The rule is count x stride == other. The message shows the factor only when the stride is not 1,
// so 5 against 6 reads "count 5" and 4 against 11 reads "count 4 x 3". In the last case (2^62 + 1)
// x 4 is 2^64 + 4, which cut to 64 bits would be 4 and pass as equal.
TEST(ValidationCheckers, CountMatches) {
    struct Case {
        std::uint64_t count;
        std::uint32_t stride;
        std::uint64_t other;
        const char* message;  // nullptr: nothing recorded
    } cases[] = {
        {0, 3, 11, nullptr},
        {4, 3, 12, nullptr},
        {4, 3, 11, "count 4 x 3 != vertices count 11"},
        {5, 1, 6, "count 5 != vertices count 6"},
        {6, 1, 6, nullptr},
        // A product past 64 bits must not wrap onto the other count.
        {(std::uint64_t{1} << 62) + 1, 4, 4, "count 4611686018427387905 x 4 != vertices count 4"},
    };
    for (const auto& c : cases) {
        ValidationReport r;
        validation::check_strided_count(c.count, c.stride, c.other, "indices", "vertices", r);
        if (!c.message) {
            EXPECT_EQ(r.size(), 0u) << c.count;
            continue;
        }
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r.issues()[0], (ValidationIssue{ValidationSeverity::error, "indices", c.message}));
    }
    ValidationReport r;
    // The plain check words its message like the strided one with stride 1. The first name becomes
    // the path and the second appears in the text.
    validation::check_count_match(5, 6, "a", "b", r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.issues()[0].message, "count 5 != b count 6");
}

TEST(ValidationCheckers, IndexRanges) {
    ValidationReport r;
    // An empty index list is valid even when the target holds nothing, because there is no index
    // that could be out of range.
    validation::check_index_range(std::vector<std::uint32_t>{}, 0, "p", "t", r);
    validation::check_index_range(std::vector<std::uint32_t>{0, 1, 2}, 3, "p", "t", r);
    EXPECT_EQ(r.size(), 0u);

    // Valid indices run from 0 to size - 1, so 7 fails against 7 elements just as 9 does. Each
    // path names the position in the list, 1 and 3, and not the bad value.
    validation::check_index_range(std::vector<std::uint16_t>{0, 7, 3, 9}, 7, "lookups", "bones", r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.issues()[0], (ValidationIssue{ValidationSeverity::error, "lookups[1]",
                                              "index 7 out of range: bones holds 7 element(s)"}));
    EXPECT_EQ(r.issues()[1].path, "lookups[3]");
    EXPECT_EQ(r.issues()[1].message, "index 9 out of range: bones holds 7 element(s)");

    ValidationReport twelve;
    // Twenty entries, of which those at 5 to 16 are out of range; the zeros around them are valid
    // for one element. The first eight bad ones, idx[5] to idx[12], get an issue each, and a ninth
    // issue on the bare path covers the other 12 - 8 = 4. A badly broken file thus cannot flood
    // the report.
    std::vector<std::uint32_t> bad(20, 0);
    for (std::size_t i = 0; i < 12; ++i) bad[i + 5] = 0xFFFFFFFFu - static_cast<std::uint32_t>(i);
    validation::check_index_range(bad, 1, "idx", "things", twelve);
    ASSERT_EQ(twelve.size(), 9u);
    EXPECT_EQ(twelve.issues()[0].path, "idx[5]");
    EXPECT_EQ(twelve.issues()[0].message, "index 4294967295 out of range: things holds 1 element(s)");
    EXPECT_EQ(twelve.issues()[7].path, "idx[12]");
    EXPECT_EQ(twelve.issues()[8], (ValidationIssue{ValidationSeverity::error, "idx",
                                                   "... and 4 more out-of-range indices into things"}));

    ValidationReport optional;
    // For signed indices every negative value here means "none", -5 as well as -1. The value 2 is
    // a real index and fails against two elements.
    validation::check_optional_index_range(std::vector<std::int16_t>{-1, -5, 2}, 2, "s", "t", optional);
    // For unsigned 16-bit indices only the largest value, 0xFFFF, means "none". 0xFFFE is taken as
    // index 65534 and reported.
    validation::check_optional_index_range(std::vector<std::uint16_t>{0xFFFF, 0xFFFE}, 10, "u", "t", optional);
    ASSERT_EQ(optional.size(), 2u);
    EXPECT_EQ(optional.issues()[0].path, "s[2]");
    EXPECT_EQ(optional.issues()[0].message, "index 2 out of range: t holds 2 element(s)");
    EXPECT_EQ(optional.issues()[1].path, "u[1]");
    EXPECT_EQ(optional.issues()[1].message, "index 65534 out of range: t holds 10 element(s)");

    // A full report must not silence the checkers: both findings are dropped from the list but
    // counted, so the report still fails.
    ValidationReport full = with_warnings(1000);
    validation::check_index_range(std::vector<std::uint32_t>{5}, 1, "p", "t", full);
    validation::check_count_match(1, 2, "p", "t", full);
    EXPECT_EQ(full.size(), 1000u);
    EXPECT_TRUE(full.truncated());
    EXPECT_EQ(full.error_count(), 2u);
}

// The issue list can be changed through issues(), so the counts must follow the severities as they
// stand now. Totals kept only when a finding is added would go stale here: raising the warning
// gives 2 errors and 0 warnings, and lowering both makes the report ok again.
TEST(ValidationReport, CountsFollowIssuesEditedInPlace) {
    vostrel::formats::ValidationReport report;
    report.add_warning("a", "w");
    report.add_error("b", "e");
    report.issues()[0].severity = vostrel::formats::ValidationSeverity::error;
    EXPECT_EQ(report.error_count(), 2u);
    EXPECT_EQ(report.warning_count(), 0u);
    report.issues()[0].severity = vostrel::formats::ValidationSeverity::warning;
    report.issues()[1].severity = vostrel::formats::ValidationSeverity::warning;
    EXPECT_TRUE(report.ok());
    EXPECT_TRUE(report.to_result().has_value());
}
