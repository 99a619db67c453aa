#pragma once
// Linter-style validation findings. A check records every violated contract;
// the report keeps the first 1000 findings but counts all of them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats {

enum class ValidationSeverity : std::uint8_t { warning = 0, error = 1 };

struct ValidationIssue {
    ValidationSeverity severity{ValidationSeverity::error};
    std::string path;
    std::string message;

    friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

class ValidationReport {
public:
    static constexpr std::size_t max_issues = 1000;

    void add_error(std::string path, std::string message);
    void add_warning(std::string path, std::string message);
    void add(ValidationSeverity severity, std::string path, std::string message);

    // Puts `prefix` in front of the paths of the issues from `start` on; returns the issue count.
    std::uint64_t prefix_paths(std::uint64_t start, std::string_view prefix);

    // Errors and warnings are counted over every finding, also those dropped past the cap,
    // so a report that dropped an error is never ok.
    std::uint64_t error_count() const noexcept { return held_errors() + dropped_errors_; }
    std::uint64_t warning_count() const noexcept { return issues_.size() - held_errors() + dropped_warnings_; }
    bool ok() const noexcept { return error_count() == 0; }
    std::uint64_t size() const noexcept { return issues_.size(); }
    const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }
    std::vector<ValidationIssue>& issues() noexcept { return issues_; }
    bool truncated() const noexcept { return truncated_; }
    // For a walk that stops at the cap with elements left unexamined: what it
    // skipped might have held findings, so the report must not look complete.
    void mark_truncated() noexcept { truncated_ = true; }

    // Success when ok, else InvalidEntityState listing the first eight findings.
    Result<void> to_result() const;

    friend bool operator==(const ValidationReport& a, const ValidationReport& b) {
        return a.issues_ == b.issues_ && a.truncated_ == b.truncated_;
    }

private:
    // Counted from the held issues rather than cached: scripts may edit them in place.
    std::uint64_t held_errors() const noexcept;

    std::vector<ValidationIssue> issues_;
    bool truncated_{false};
    std::uint64_t dropped_errors_{0};
    std::uint64_t dropped_warnings_{0};
};

// Format headers add their `check_structure` overloads to this namespace.
namespace validation {

void check_strided_count(std::uint64_t count, std::uint32_t stride, std::uint64_t other_count, std::string_view path,
                         std::string_view other_name, ValidationReport& report);
void check_count_match(std::uint64_t count, std::uint64_t other_count, std::string_view path,
                       std::string_view other_name, ValidationReport& report);

template <class T>
void check_index_range(const std::vector<T>& indices, std::uint64_t target_count, std::string_view path,
                       std::string_view target_name, ValidationReport& report);
template <class T>
void check_optional_index_range(const std::vector<T>& indices, std::uint64_t target_count, std::string_view path,
                                std::string_view target_name, ValidationReport& report);

extern template void check_index_range<std::uint32_t>(const std::vector<std::uint32_t>&, std::uint64_t,
                                                      std::string_view, std::string_view, ValidationReport&);
extern template void check_index_range<std::uint16_t>(const std::vector<std::uint16_t>&, std::uint64_t,
                                                      std::string_view, std::string_view, ValidationReport&);
extern template void check_optional_index_range<std::int16_t>(const std::vector<std::int16_t>&, std::uint64_t,
                                                              std::string_view, std::string_view, ValidationReport&);
extern template void check_optional_index_range<std::uint16_t>(const std::vector<std::uint16_t>&, std::uint64_t,
                                                               std::string_view, std::string_view,
                                                               ValidationReport&);

}  // namespace validation
}  // namespace vostrel::formats

// Compiled once in record_vectors.cpp (core/record_vectors.hpp).
VOSTREL_EXTERN_VECTOR(vostrel::formats::ValidationIssue)

// The descriptions Python binds these types by.
namespace vostrel::describe {

template <>
struct external<formats::ValidationSeverity> {
    static constexpr auto description() {
        using S = formats::ValidationSeverity;
        return enumeration<S>("ValidationSeverity",
                              "How a validation finding affects the file's fitness for the client.")
            .values(VOSTREL_ENUMERATOR(S, warning, "Suspicious, but real client files ship it; the file loads."),
                    VOSTREL_ENUMERATOR(S, error, "The client would misread or crash on a file written like this."));
    }
};

template <>
struct external<formats::ValidationIssue> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::ValidationIssue);
        return type<vostrel_self>("ValidationIssue",
                                  "One validate() finding: where it is, how bad it is, and what is wrong.")
            .fields(VOSTREL_FIELD(severity,
                                  "Whether the client would misread the file (error) or merely find it unusual "
                                  "(warning).",
                                  no_default),
                    VOSTREL_FIELD(path, "Member path from the validated entity, e.g.\n\"groups[3].body.indices\".",
                                  no_default),
                    VOSTREL_FIELD(message, "What is wrong, with the numbers involved.", no_default));
    }
};

template <>
struct external<formats::ValidationReport> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::ValidationReport);
        return type<vostrel_self>("ValidationReport",
                                  "Everything one validate() pass found, in member order. Validation is\n"
                                  "linter-style — it never stops at the first finding, so a broken entity\n"
                                  "reports every violated contract at once. A report is ok() when it holds\n"
                                  "no errors; warnings mark states real client files ship.")
            .ctors()
            .methods(VOSTREL_PROPERTY(truncated, "Whether findings were dropped because the report hit its size cap."),
                     VOSTREL_PROPERTY(ok, "Whether the entity is fit to write: no error-severity findings (warnings "
                                          "do not fail a report)."),
                     VOSTREL_PROPERTY(error_count, "The number of error-severity findings."),
                     VOSTREL_PROPERTY(warning_count, "The number of warning-severity findings."),
                     property<overload<std::vector<formats::ValidationIssue>&() noexcept>(&vostrel_self::issues)>(
                         "issues", "Every finding, in the order the walk recorded them."),
                     VOSTREL_PROPERTY(size, "The total finding count (errors and warnings)."));
    }
};

}  // namespace vostrel::describe
