#include "audit/auditor.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "audit/audits.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system.hpp"

namespace vostrel::audit {

namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr bool all_digits(std::string_view s) noexcept { return std::all_of(s.begin(), s.end(), is_digit); }

// A group file of a world object: the stem ends in an underscore and three digits.
constexpr bool is_wmo_group(std::string_view stem) noexcept {
    return stem.size() >= 4 && stem[stem.size() - 4] == '_' && all_digits(stem.substr(stem.size() - 3));
}

// A level-of-detail root: the last "_lod" of the stem followed by one or more
// digits up to the stem's end.
constexpr bool is_wmo_lod(std::string_view stem) noexcept {
    if (stem.size() < 4) return false;
    const std::size_t at = stem.rfind("_lod");
    if (at == std::string_view::npos) return false;
    const std::string_view tail = stem.substr(at + 4);
    return !tail.empty() && all_digits(tail);
}

// The satellites of a main map description, which are not audited on their own.
constexpr std::array<std::string_view, 8> wdt_satellites{"_occ", "_lgt", "_fogs", "_mpv",
                                                         "_tex", "_wmo", "_psd", "_pd4"};
// The split files of a terrain tile, covered through their root tile.
constexpr std::array<std::string_view, 5> adt_splits{"_tex0", "_tex1", "_obj0", "_obj1", "_lod"};

template <std::size_t N>
constexpr bool ends_with_any(std::string_view stem, const std::array<std::string_view, N>& suffixes) noexcept {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return stem.ends_with(s); });
}

constexpr Classification skip(std::string_view reason) noexcept { return {AuditKind::skip, reason}; }

}  // namespace

Classification classify(std::string_view path) noexcept {
    if (path.size() < 3) return skip("unknown-format");
    if (path.size() == 3) return path == ".m2" ? Classification{AuditKind::m2} : skip("unknown-format");
    const std::string_view stem = path.substr(0, path.size() - 4);
    if (path.ends_with(".wmo")) {
        if (is_wmo_group(stem)) return skip("wmo-group");
        if (is_wmo_lod(stem)) return skip("wmo-lod");
        return {AuditKind::wmo};
    }
    if (path.ends_with(".m2")) return {AuditKind::m2};
    if (path.ends_with(".mdx") || path.ends_with(".mdl")) return skip("mdx");
    if (path.ends_with(".wdt"))
        return ends_with_any(stem, wdt_satellites) ? skip("aux-wdt") : Classification{AuditKind::wdt};
    if (path.ends_with(".wdl")) return {AuditKind::wdl};
    if (path.ends_with(".blp")) return {AuditKind::blp};
    if (path.ends_with(".adt"))
        return ends_with_any(stem, adt_splits) ? skip("adt-split-file") : Classification{AuditKind::adt};
    return skip("unknown-format");
}

RoundtripReport Auditor::roundtrip(fs::FileSystem& fs, std::string_view path, ClientVersion version) {
    const std::string canonical = normalize_path(path);
    const Classification what = classify(canonical);
    if (what.kind == AuditKind::skip) return skipped(what.skip_reason);
    RoundtripReport report;
    if (auto refused = fs::refuse_unusable_key_path(path); !refused) {
        // Canonical form would make a path of this machine a client path.
        report = failed(report, "read", refused.error().message);
    } else if (const auto set = fs.hold_set_for_read(fs::detail::WaitPolicy::let_others_run); !set) {
        // Every file of a set is read under one hold, so the audit sees one
        // save's set. Nothing is read yet: other threads may run meanwhile.
        report = failed(report, "read", set.error().message);
    } else {
        switch (what.kind) {
            case AuditKind::skip: break;
            case AuditKind::wmo: report = roundtrip_wmo_by_version(fs, canonical, version); break;
            case AuditKind::m2: report = roundtrip_m2_by_version(fs, canonical, version); break;
            case AuditKind::wdt: report = roundtrip_wdt_by_version(fs, canonical, version); break;
            case AuditKind::wdl: report = roundtrip_wdl_by_version(fs, canonical, version); break;
            case AuditKind::blp: report = roundtrip_blp_guarded(fs, canonical); break;
            case AuditKind::adt: report = roundtrip_adt_by_version(fs, canonical, version); break;
        }
    }
    // Messages may carry names from files and paths from listfiles.
    report.stage = well_formed_text(report.stage);
    report.error = well_formed_text(report.error);
    return report;
}

}  // namespace vostrel::audit
