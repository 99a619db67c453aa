#pragma once
// The one entry of the round-trip audit: a client file by path, the audit of
// its format chosen by the file's name alone.

#include <string>
#include <string_view>

#include "audit/report.hpp"
#include "core/describe.hpp"
#include "core/version.hpp"
#include "fs/file_system.hpp"

namespace vostrel::audit {

// What the name of a file says about its audit.
enum class AuditKind { skip, wmo, m2, wdt, wdl, blp, adt };

struct Classification {
    AuditKind kind{AuditKind::skip};
    // Why a skipped file is not audited on its own ("wmo-group", ...).
    std::string_view skip_reason{};

    friend bool operator==(const Classification&, const Classification&) = default;
};

// Classifies a path in canonical form (normalize_path) by its name.
Classification classify(std::string_view canonical_path) noexcept;

struct Auditor {
    // Brings `path` into canonical form, classifies it and runs the audit of
    // its format for `version`, or reports why it is skipped. Never raises
    // for a bad file; the report's texts come out as well-formed UTF-8.
    static RoundtripReport roundtrip(fs::FileSystem& fs, std::string_view path, ClientVersion version);

    static constexpr auto description() {
        VOSTREL_SELF(Auditor);
        using describe::arg;
        return describe::type<vostrel_self>(
                   "Auditor",
                   "The exhaustive round-trip audit: feed it one client file at a time\n"
                   "(enumerate them with FileSystem.enumerate_paths) and it round-trips\n"
                   "the file with the format entity matching the path's extension,\n"
                   "reporting the outcome as a value. Byte-perfect formats (WMO, WDT, WDL,\n"
                   "BLP) compare the rewrite against the original bytes; offset/derived\n"
                   "formats (M2, ADT) run a write -> parse -> write-again stability\n"
                   "compare instead. No semantic validation happens \xe2\x80\x94 round-trips only.")
            .methods(describe::naming_files(describe::method<&Auditor::roundtrip>(
                "roundtrip",
                "Round-trip one file, dispatching on the path's extension: .wmo roots\n"
                "(group files and _lod variants are covered through their root and\n"
                "report as skipped), .m2 (satellite .skin/.anim/.skel files are baked\n"
                "into the model's round-trip), main .wdt files (satellite _occ/_lgt/...\n"
                "files report as skipped:aux-wdt), .wdl, .blp, and root .adt tiles\n"
                "(split _tex0/_obj0/... siblings are covered through their root). An\n"
                "ADT's on-disk alpha-map bit depth is a per-map property, so each .adt\n"
                "call re-derives it by reading the map's own WDT next to the tile \xe2\x80\x94\n"
                "nothing is cached, keeping calls independent. Formats without an\n"
                "instantiation for the client's version report skipped:unsupported-version.\n"
                "Failures never raise; they come back in the report.",
                "the file's outcome report", arg{"fs", "the opened client filesystem"},
                arg{"path", "the client-internal file path (any spelling)"},
                arg{"version", "the client's version; selects the format layouts"})));
    }
};

}  // namespace vostrel::audit
