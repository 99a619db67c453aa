#pragma once
// Findings as (member path, message) pairs, compared in report order, and
// broken tracks of both layouts with the finding each one yields.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bytes.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/m2/track.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::m2_test {

struct Finding {
    std::string path;
    std::string message;
    friend bool operator==(const Finding&, const Finding&) = default;
};

inline std::vector<Finding> findings(const formats::ValidationReport& report) {
    std::vector<Finding> out;
    for (const auto& issue : report.issues()) {
        EXPECT_EQ(issue.severity, formats::ValidationSeverity::error) << issue.path << ": " << issue.message;
        out.push_back({issue.path, issue.message});
    }
    return out;
}

inline std::string show(const std::vector<Finding>& list) {
    std::string s;
    for (const auto& f : list) s += "\n  " + f.path + ": " + f.message;
    return s.empty() ? " (none)" : s;
}

#define EXPECT_FINDINGS(report, ...)                                                                            \
    do {                                                                                                        \
        const std::vector<::vostrel::m2_test::Finding> expected_findings = __VA_ARGS__;                         \
        const auto got_findings = ::vostrel::m2_test::findings(report);                                         \
        EXPECT_EQ(got_findings, expected_findings) << "got:" << ::vostrel::m2_test::show(got_findings)          \
                                                   << "\nwant:" << ::vostrel::m2_test::show(expected_findings); \
    } while (0)

// A track holding three values against two timestamps; in the per-sequence
// layout they sit in sequence 0.
template <class Track>
Track broken_track() {
    Track t;
    if constexpr (requires { t.interpolation_ranges; }) {
        t.timestamps = {0, 10};
        t.values.resize(3);
    } else {
        t.timestamps = {{0, 10}};
        t.values.resize(1);
        t.values[0].resize(3);
    }
    return t;
}
template <class Track>
void breaks(Track& track) {
    track = broken_track<Track>();
}

// The finding of broken_track() relative to the track, by layout.
inline Finding broken_track_finding(ClientVersion v) {
    if (v < versions::wotlk) return {"values", "count 3 != timestamps count 2"};
    return {"values[0]", "count 3 != timestamps[0] count 2"};
}

// `prefix`.path of the broken-track finding.
inline Finding broken_at(ClientVersion v, const std::string& prefix) {
    Finding f = broken_track_finding(v);
    f.path = prefix + "." + f.path;
    return f;
}

using vostrel::testing::load_sample;

}  // namespace vostrel::m2_test
