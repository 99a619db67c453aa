// The checks of model bodies of 1.12.1 and 2.4.3, of one global timeline:
// the cases every layout runs (lookups, collision counts, each record list's
// tracks under element and member paths, the embedded views and flipbooks,
// the bone and alias contracts, and the report's cap), and the checks of a
// track of either layout.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "validation_body_cases.hpp"

namespace vostrel::m2_test {
namespace {

BODY_VALIDATION_CASES(EarlyBodyVersions);

TEST(TrackValidation, PerSequenceTracksCompareTheirArraysAndEachSequence) {
    using Arrays = std::vector<formats::m2::SequenceArray<float>>;
    using Times = std::vector<formats::m2::SequenceArray<std::uint32_t>>;
    struct TrackCase {
        const char* name;
        Times timestamps;
        Arrays values;
        std::vector<Finding> expected;
    };
    const std::vector<TrackCase> cases = {
        {"equal counts, whatever they hold", {{5, 1}, {}}, {{1, 2}, {}}, {}},
        {"no value arrays pass whatever the timestamps hold", {{1, 2}, {3}}, {}, {}},
        {"fewer value arrays: the common sequences are still compared",
         {{1}, {1, 2}, {1}},
         {{1, 2}, {1}},
         {{"values", "count 2 != timestamps count 3"},
          {"values[0]", "count 2 != timestamps[0] count 1"},
          {"values[1]", "count 1 != timestamps[1] count 2"}}},
        {"more value arrays", {{1}, {1}}, {{1}, {1}, {1, 2}}, {{"values", "count 3 != timestamps count 2"}}},
        {"value arrays without timestamp arrays", {}, {{1}}, {{"values", "count 1 != timestamps count 0"}}},
        {"an empty sequence against timestamps is a fault",
         {{1}, {1, 2, 3, 4, 5}},
         {{1}, {}},
         {{"values[1]", "count 0 != timestamps[1] count 5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root::record::M2TrackWotlk<float> track;
        track.timestamps = c.timestamps;
        track.values = c.values;
        ValidationReport report;
        formats::validation::check_structure(track, report);
        EXPECT_FINDINGS(report, c.expected);
    }

    // One timeline: the values against the timestamps, no values passing.
    root::record::M2TrackVanilla<float> timeline;
    timeline.timestamps = {0, 1, 2, 3};
    ValidationReport report;
    formats::validation::check_structure(timeline, report);
    timeline.values.resize(3);
    formats::validation::check_structure(timeline, report);
    EXPECT_FINDINGS(report, {{"values", "count 3 != timestamps count 4"}});
}


}  // namespace
}  // namespace vostrel::m2_test
