/*
 * Collects validation findings in a capped report and provides the count and index checks that
 * feed it. Both public adders and the checks end in add(), which stores a finding or, once the
 * list is full, only counts it. A caller can then re-root the stored paths with prefix_paths() and
 * turn the whole report into a success or an error with to_result(). The checks return nothing, so
 * their outcome is visible only in the report passed to them.
 */
#include "core/validation.hpp"

#include <type_traits>

namespace vostrel::formats {

void ValidationReport::add(ValidationSeverity severity, std::string path, std::string message) {
    const bool is_error = severity == ValidationSeverity::error;
    // The 1001st finding is the first to be dropped: its text is lost, but the counter for its
    // severity keeps the totals right.
    if (issues_.size() >= max_issues) {
        truncated_ = true;
        ++(is_error ? dropped_errors_ : dropped_warnings_);
        return;
    }
    issues_.push_back(ValidationIssue{severity, std::move(path), std::move(message)});
}

// Scans the whole list on each call, and so do error_count(), warning_count() and ok(), which
// build on it.
std::uint64_t ValidationReport::held_errors() const noexcept {
    std::uint64_t n = 0;
    for (const auto& issue : issues_) n += issue.severity == ValidationSeverity::error;
    return n;
}

void ValidationReport::add_error(std::string path, std::string message) {
    add(ValidationSeverity::error, std::move(path), std::move(message));
}

void ValidationReport::add_warning(std::string path, std::string message) {
    add(ValidationSeverity::warning, std::move(path), std::move(message));
}

// The returned count can serve as `start` for the next batch, so that each batch gets only its own
// prefix. With prefix "groups[3]", an empty path becomes "groups[3]", "[2]" becomes "groups[3][2]"
// and "body" becomes "groups[3].body".
std::uint64_t ValidationReport::prefix_paths(std::uint64_t start, std::string_view prefix) {
    for (std::size_t i = start; i < issues_.size(); ++i) {
        auto& path = issues_[i].path;
        if (path.empty())
            path = std::string{prefix};
        else if (path.front() == '[')
            path = fmt::format("{}{}", prefix, path);
        else
            path = fmt::format("{}.{}", prefix, path);
    }
    return issues_.size();
}

Result<void> ValidationReport::to_result() const {
    // Warnings alone count as success, and their text is not passed on.
    if (ok()) return {};
    std::string message = fmt::format("entity fails validation with {} error(s), {} warning(s){}:", error_count(),
                                      warning_count(), truncated_ ? " (report truncated)" : "");
    // Takes findings in stored order, not by severity, so the eight shown may all be warnings
    // while the error sits further down.
    const std::size_t shown = issues_.size() < 8 ? issues_.size() : 8;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& issue = issues_[i];
        message += fmt::format("\n  {}: {}: {}", issue.severity == ValidationSeverity::error ? "error" : "warning",
                               issue.path, issue.message);
    }
    // The closing line counts the findings dropped past the cap too, so that it agrees with the head.
    const std::uint64_t findings = error_count() + warning_count();
    // With 1000 held and 5 dropped, 8 are listed and the line reads "... and 997 more".
    if (findings > 8) message += fmt::format("\n  ... and {} more", findings - 8);
    return fail(make_error(ErrorCode::InvalidEntityState, std::move(message)));
}

namespace validation {

void check_strided_count(std::uint64_t count, std::uint32_t stride, std::uint64_t other_count, std::string_view path,
                         std::string_view other_name, ValidationReport& report) {
    // An empty array passes whatever the other count is, so a member left out is not an error.
    if (count == 0) return;
    // Computed in 128 bits so that a huge count cannot wrap onto other_count.
    if (static_cast<unsigned __int128>(count) * stride == other_count) return;
    if (stride == 1)
        report.add_error(std::string{path}, fmt::format("count {} != {} count {}", count, other_name, other_count));
    else
        report.add_error(std::string{path},
                         fmt::format("count {} x {} != {} count {}", count, stride, other_name, other_count));
}

void check_count_match(std::uint64_t count, std::uint64_t other_count, std::string_view path,
                       std::string_view other_name, ValidationReport& report) {
    check_strided_count(count, 1, other_count, path, other_name, report);
}

namespace {
// Tells whether an index means "none": any negative value for signed types, 0xFFFF for unsigned
// ones.
template <class T>
bool is_no_index(T value) {
    if constexpr (std::is_signed_v<T>)
        return value < 0;
    else
        return value == static_cast<T>(0xFFFF);
}

// Optional is a template argument, so the "none" test is compiled only into the optional variant;
// in the other, 0xFFFF is an ordinary index and must be in range.
template <bool Optional, class T>
void check_indices(const std::vector<T>& indices, std::uint64_t target_count, std::string_view path,
                   std::string_view target_name, ValidationReport& report) {
    std::uint64_t bad = 0;
    for (std::size_t p = 0; p < indices.size(); ++p) {
        const T value = indices[p];
        if constexpr (Optional)
            if (is_no_index(value)) continue;
        // Valid indices run from 0 to target_count - 1; with an empty target every index that gets
        // here is bad.
        if (static_cast<std::uint64_t>(value) < target_count) continue;
        // One list adds at most nine findings, so it cannot fill the report alone: 11 bad indices
        // give eight entries and one "... and 3 more".
        if (++bad <= 8) {
            std::string message;
            if constexpr (std::is_signed_v<T>)
                message = fmt::format("index {} out of range: {} holds {} element(s)", static_cast<std::int64_t>(value),
                                      target_name, target_count);
            else
                message = fmt::format("index {} out of range: {} holds {} element(s)",
                                      static_cast<std::uint64_t>(value), target_name, target_count);
            report.add_error(fmt::format("{}[{}]", path, p), std::move(message));
        }
    }
    if (bad > 8)
        report.add_error(std::string{path},
                         fmt::format("... and {} more out-of-range indices into {}", bad - 8, target_name));
}
}  // namespace

template <class T>
void check_index_range(const std::vector<T>& indices, std::uint64_t target_count, std::string_view path,
                       std::string_view target_name, ValidationReport& report) {
    check_indices<false>(indices, target_count, path, target_name, report);
}

template <class T>
void check_optional_index_range(const std::vector<T>& indices, std::uint64_t target_count, std::string_view path,
                                std::string_view target_name, ValidationReport& report) {
    check_indices<true>(indices, target_count, path, target_name, report);
}

// The header only declares these templates, so another element type needs its own instantiation
// here or it will not link.
template void check_index_range<std::uint32_t>(const std::vector<std::uint32_t>&, std::uint64_t, std::string_view,
                                               std::string_view, ValidationReport&);
template void check_index_range<std::uint16_t>(const std::vector<std::uint16_t>&, std::uint64_t, std::string_view,
                                               std::string_view, ValidationReport&);
template void check_optional_index_range<std::int16_t>(const std::vector<std::int16_t>&, std::uint64_t,
                                                       std::string_view, std::string_view, ValidationReport&);
template void check_optional_index_range<std::uint16_t>(const std::vector<std::uint16_t>&, std::uint64_t,
                                                        std::string_view, std::string_view, ValidationReport&);

}  // namespace validation
}  // namespace vostrel::formats
