#pragma once
// The way from a client version known at run time to the audit of that
// release, and the exception boundary around it that keeps the promise that
// no audit raises.

#include <cstddef>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "audit/report.hpp"
#include "core/version.hpp"

namespace vostrel::audit {

// Runs `audit()` and returns its report; an exception escaping it becomes a
// failed report of the stage "exception" with the exception's text.
template <class Audit>
RoundtripReport guarded(Audit&& audit) noexcept {
    try {
        try {
            return std::forward<Audit>(audit)();
        } catch (const std::exception& e) {
            return RoundtripReport{false, "exception", e.what(), {}};
        } catch (...) {
            return RoundtripReport{false, "exception", "unknown exception", {}};
        }
    } catch (...) {
        // Building the report itself ran out of memory: the bare minimum.
        RoundtripReport report;
        report.ok = false;
        return report;
    }
}

RoundtripReport unrecognized_version(ClientVersion version);

// The release whose instance of an audit serves `release`: the first release
// whose layouts, as `layouts_of` gives them (any value with ==), are those of
// `release`. The body of an audit depends on the layouts alone, so releases
// that share them share one compiled instance.
template <class LayoutsOf>
constexpr ClientVersion audit_instance(ClientVersion release, LayoutsOf layouts_of) {
    for (const ClientVersion& r : version_table)
        if (layouts_of(r) == layouts_of(release)) return r;
    return release;
}

// Every release its own layouts: one instance per release.
struct each_release {
    constexpr ClientVersion operator()(ClientVersion release) const noexcept { return release; }
};

// Runs `audit.template operator()<I>()` for the targeted release equal to
// `version` (all four fields), inside the exception boundary; I is the
// release of the audit's instance that serves it (`audit_instance` over
// `LayoutsOf`). A release the format's table leaves out (`has_audit` false)
// is skipped as "unsupported-version"; a version that is no targeted release
// fails at the stage "dispatch".
template <class LayoutsOf = each_release, class Audit, class HasAudit>
RoundtripReport dispatch_by_version(ClientVersion version, Audit&& audit, HasAudit has_audit) {
    RoundtripReport report = skipped("unsupported-version");
    bool matched = false;
    const auto try_release = [&]<std::size_t I>() {
        constexpr ClientVersion release = version_table[I];
        if (version != release) return false;
        matched = true;
        if (has_audit.template operator()<release>()) {
            constexpr ClientVersion instance = audit_instance(release, LayoutsOf{});
            report = guarded([&] { return audit.template operator()<instance>(); });
        }
        return true;
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(try_release.template operator()<I>() || ...);
    }(std::make_index_sequence<version_table.size()>{});
    if (!matched) return unrecognized_version(version);
    return report;
}

// The table of a format that has an audit for every release.
struct every_release {
    template <ClientVersion V>
    constexpr bool operator()() const noexcept {
        return true;
    }
};

}  // namespace vostrel::audit
