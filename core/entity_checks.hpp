#pragma once
// What validate() runs for every entity, chunked file or offset image alike:
// its validation steps (each with a path prefix for its findings), then its
// structural checks, then its contracts, then the members its layout keeps in
// memory only. An entity declares what it has of these:
//
//   validation_steps   a static array of ValidationStep<D>
//   check_structure(ValidationReport&) const
//   check_contracts(ValidationReport&) const

#include <cstdint>
#include <string_view>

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
