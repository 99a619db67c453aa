/*
 * Checks that validation and a refused write tell of the same single problem, by comparing both
 * with one expected path and message.
 */
#include "finding_checks.hpp"

#include <gtest/gtest.h>

namespace vostrel::testing {

void expect_single_finding(const formats::ValidationReport& report, const Result<void>& write, const std::string& path,
                           const std::string& message) {
    // A fatal failure returns here, so the first finding is read only when it exists.
    ASSERT_EQ(report.size(), 1u) << (report.size() ? report.issues()[0].path : "no finding");
    EXPECT_EQ(report.issues()[0].path, path);
    EXPECT_EQ(report.issues()[0].message, message);
    ASSERT_FALSE(write) << "the write went through";
    EXPECT_EQ(write.error().code, ErrorCode::InvalidEntityState);
    EXPECT_NE(write.error().message.find(path + ": " + message), std::string::npos) << write.error().message;
}

}  // namespace vostrel::testing
