#pragma once
// What a write refuses is what validation reports, in the same words: the
// check of a refusal table, case by case.

#include <string>

#include "core/error.hpp"
#include "core/validation.hpp"

namespace vostrel::testing {

// `report` holds exactly one finding, at `path` with `message`, and `write`
// failed as an invalid state whose message names both.
void expect_single_finding(const formats::ValidationReport& report, const Result<void>& write, const std::string& path,
                           const std::string& message);

}  // namespace vostrel::testing
