#pragma once
// What validate() runs for every entity, chunked file or offset image alike:
// its validation steps (each with a path prefix for its findings), then its
// structural checks, then its contracts, then the members its layout keeps in
// memory only. An entity declares what it has of these:
//
//   validation_steps   a static array of ValidationStep<D>
//   check_structure(ValidationReport&) const
//   check_contracts(ValidationReport&) const
//   read_refusals      a static array of ReadRefusal<D>: what a read of the
//                      entity's file refuses (a version member outside the
//                      release, a count the reader rejects); the entity's
//                      check_structure reports them (report_read_refusals),
//                      and its writer refuses them (refuse_unreadable), so a
//                      write to bytes and a save through a file system, which
//                      writes the same bytes, refuse with validate()'s text

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/unwritten.hpp"
#include "core/validation.hpp"

namespace vostrel::formats {

// One validation check of an entity; its findings' paths get `prefix` in front.
template <class D>
struct ValidationStep {
    std::string_view prefix;
    void (*run)(const D&, ValidationReport&);
};

// Runs the entity type's validation steps into `report`; a parent's step uses
// it to check a nested entity before prefixing the findings with its member name.
template <class D>
void run_validation_steps(const D& entity, ValidationReport& report) {
    if constexpr (requires { D::validation_steps; }) {
        for (const ValidationStep<D>& step : D::validation_steps) {
            const std::uint64_t start = report.size();
            step.run(entity, report);
            if (!step.prefix.empty()) report.prefix_paths(start, step.prefix);
        }
    }
}

// One fault a read of the entity's file refuses: validate() reports it under
// `path`, in the fault's words, and every write of the entity fails with `code`.
template <class D>
struct ReadRefusal {
    std::string_view path;
    ErrorCode code;
    std::optional<std::string> (*fault)(const D&);
};

// The entity's read refusals as validate() reports them.
template <class D>
void report_read_refusals(const D& entity, ValidationReport& report) {
    if constexpr (requires { D::read_refusals; })
        for (const ReadRefusal<D>& refusal : D::read_refusals)
            if (auto fault = refusal.fault(entity)) report.add_error(std::string{refusal.path}, *std::move(fault));
}

// The first of them as a write refuses it: "path: fault" as validate() lists
// it, under `prefix` (the member that holds the entity in a larger one).
template <class D>
Result<void> refuse_unreadable(const D& entity, std::string_view prefix = {}) {
    if constexpr (requires { D::read_refusals; })
        for (const ReadRefusal<D>& refusal : D::read_refusals)
            if (auto fault = refusal.fault(entity))
                return fail(refusal.code, "{}{}{}: {}", prefix, prefix.empty() ? "" : ".", refusal.path, *fault);
    return {};
}

// The first of them as a read of the entity's file refuses it: the fault's
// own words, with no path (the file is what the read was asked for).
template <class D>
Result<void> refuse_read(const D& entity) {
    if constexpr (requires { D::read_refusals; })
        for (const ReadRefusal<D>& refusal : D::read_refusals)
            if (auto fault = refusal.fault(entity)) return fail(refusal.code, "{}", *fault);
    return {};
}

template <class D>
ValidationReport validate_entity(const D& entity) {
    ValidationReport report;
    run_validation_steps(entity, report);
    if constexpr (requires { entity.check_structure(report); }) entity.check_structure(report);
    if constexpr (requires { entity.check_contracts(report); }) entity.check_contracts(report);
    validation::check_unwritten(entity, {}, report);
    return report;
}

}  // namespace vostrel::formats
