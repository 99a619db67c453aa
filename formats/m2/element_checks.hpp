#pragma once
// The one walk of the model checks over a list's elements (the units that
// check bodies and whole models include it; no other unit needs it).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "core/validation.hpp"

namespace vostrel::formats::validation {

// Runs `check` on each element in order, its findings under "name[i]". A
// full report ends the walk; what the walk then leaves unexamined might have
// held findings, so the report is marked truncated: a full report without
// that mark would read as if everything had been looked at.
template <class List, class Check>
void check_elements(const List& list, std::string_view name, ValidationReport& report, Check&& check) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (report.size() >= ValidationReport::max_issues) {
            report.mark_truncated();
            return;
        }
        const std::uint64_t start = report.size();
        check(list[i], report);
        // The path is formatted only for an element with findings: most have none.
        if (report.size() > start) report.prefix_paths(start, fmt::format("{}[{}]", name, i));
    }
}

}  // namespace vostrel::formats::validation
