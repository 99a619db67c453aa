// The audit entry: classification by the file name alone, and the dispatch
// by client version with its exception boundary.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "audit/auditor.hpp"
#include "audit/dispatch.hpp"
#include "clients.hpp"

namespace vostrel::audit_test {
namespace {

using audit::AuditKind;
using audit::Classification;
using audit::RoundtripReport;

// classify is called directly, so the paths are already lower case with backslashes. The suffix
// rules are exact: a group needs an underscore and three digits, so x_000 is one while x_00 and
// x_1234 are roots, and "_lod" needs digits alone up to the extension, at least one of them. An
// empty stem is allowed (".m2"), a missing dot is not ("m2").
TEST(Classify, EveryPathIsAuditedOrSkippedByItsName) {
    const struct {
        std::string_view path;
        Classification expected;
    } cases[] = {
        {"", {AuditKind::skip, "unknown-format"}},
        {"m2", {AuditKind::skip, "unknown-format"}},
        {".m2", {AuditKind::m2}},
        {"a.m", {AuditKind::skip, "unknown-format"}},
        {"creature\\bear\\bear.m2", {AuditKind::m2}},
        {"world\\wmo\\foo.wmo", {AuditKind::wmo}},
        {"x_000.wmo", {AuditKind::skip, "wmo-group"}},
        {"x_999.wmo", {AuditKind::skip, "wmo-group"}},
        {"_123.wmo", {AuditKind::skip, "wmo-group"}},
        {"x_00.wmo", {AuditKind::wmo}},
        {"x_1234.wmo", {AuditKind::wmo}},
        {"x_12a.wmo", {AuditKind::wmo}},
        {"x_lod1.wmo", {AuditKind::skip, "wmo-lod"}},
        {"x_lod12.wmo", {AuditKind::skip, "wmo-lod"}},
        {"x_lod.wmo", {AuditKind::wmo}},
        {"x_lod1a.wmo", {AuditKind::wmo}},
        {"x_lod1_lod.wmo", {AuditKind::wmo}},  // only the last "_lod" is examined
        {".wmo", {AuditKind::wmo}},
        {"foo.mdx", {AuditKind::skip, "mdx"}},
        {"foo.mdl", {AuditKind::skip, "mdx"}},
        {"map_occ.wdt", {AuditKind::skip, "aux-wdt"}},
        {"map_fogs.wdt", {AuditKind::skip, "aux-wdt"}},
        {"map_lgt.wdt", {AuditKind::skip, "aux-wdt"}},
        {"map_mpv.wdt", {AuditKind::skip, "aux-wdt"}},
        {"map_tex.wdt", {AuditKind::skip, "aux-wdt"}},
        {"map_wmo.wdt", {AuditKind::skip, "aux-wdt"}},
        {"map_psd.wdt", {AuditKind::skip, "aux-wdt"}},
        {"_pd4.wdt", {AuditKind::skip, "aux-wdt"}},
        {"map.wdt", {AuditKind::wdt}},
        {"occ.wdt", {AuditKind::wdt}},
        {"map.wdl", {AuditKind::wdl}},
        {"tex.blp", {AuditKind::blp}},
        {"map_32_48_tex0.adt", {AuditKind::skip, "adt-split-file"}},
        {"map_32_48_tex1.adt", {AuditKind::skip, "adt-split-file"}},
        {"map_32_48_obj0.adt", {AuditKind::skip, "adt-split-file"}},
        {"map_32_48_obj1.adt", {AuditKind::skip, "adt-split-file"}},
        {"map_32_48_lod.adt", {AuditKind::skip, "adt-split-file"}},
        {"_lod.adt", {AuditKind::skip, "adt-split-file"}},
        {"map_32_48.adt", {AuditKind::adt}},
        {"map_32_48_tex2.adt", {AuditKind::adt}},
        {"tex0.adt", {AuditKind::adt}},
        {"foo.skin", {AuditKind::skip, "unknown-format"}},
        {"foo.anim", {AuditKind::skip, "unknown-format"}},
        {"foo.skel", {AuditKind::skip, "unknown-format"}},
        {"dbfilesclient\\foo.dbc", {AuditKind::skip, "unknown-format"}},
    };
    for (const auto& c : cases) EXPECT_EQ(audit::classify(c.path), c.expected) << c.path;
}

// The entry normalises before it classifies, reads nothing for a skip, and
// hands the audits the canonical path.
TEST(Entry, SkipsAreFreshReportsAndSpellingDoesNotMatter) {
    // This client is shared with other tests, so the paths below must stay ones that no test
    // stores; the missing-file checks depend on it.
    Client& client = Client::of(versions::wotlk);
    for (const auto& [path, stage] : {std::pair{"World/WMO/Foo_001.WMO", "skipped:wmo-group"},
                                     std::pair{"foo.MDL", "skipped:mdx"}, std::pair{"", "skipped:unknown-format"},
                                     std::pair{"a\\b\\Thing.Skin", "skipped:unknown-format"},
                                     std::pair{"Maps/Azeroth/Azeroth_Occ.WDT", "skipped:aux-wdt"}})
        EXPECT_EQ(client.audit(path), (RoundtripReport{true, stage, "", {}})) << path;

    // A root that does not exist: the audit read it under its canonical path.
    const RoundtripReport missing = client.audit("\\World/WMO//Missing.WMO/");
    // The stage "root read" shows that the WMO audit itself ran and failed on its first file.
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.stage, "root read");
    // The outer separators are dropped, the doubled slash collapses, slashes turn into backslashes
    // and the letters into lower case.
    EXPECT_NE(missing.error.find("world\\wmo\\missing.wmo"), std::string::npos) << missing.error;
    // A path of this machine is no client path, however it would normalise: it is refused before any read.
    for (const char* host : {"//World/WMO//Missing.WMO/", "/home/me/World/WMO/Missing.wmo", "C:/World/Missing.wmo"}) {
        // One leading backslash was accepted above; a leading slash or a drive letter is not.
        const RoundtripReport refused = client.audit(host);
        EXPECT_FALSE(refused.ok) << host;
        // Here the stage is "read", not the "root read" of the WMO audit, although the names end
        // in .wmo.
        EXPECT_EQ(refused.stage, "read") << host;
        EXPECT_NE(refused.error.find("keys are client paths"), std::string::npos) << refused.error;
    }
    // The empty stem still counts as a model once the extension is in lower case, so this fails at
    // the read instead of being skipped.
    EXPECT_EQ(client.audit(".M2").stage, "read");

    // A tile of a map without a description: skipped before the tile is looked at.
    EXPECT_EQ(client.audit("World/Maps/Nowhere/Nowhere_32_48.adt"),
              (RoundtripReport{true, "skipped:no-map-wdt", "", {}}));
    // Map files reach their own audits, under their canonical paths.
    for (const auto& [path, canonical] :
         {std::pair{"World/Maps/Azeroth/Azeroth.WDT", "world\\maps\\azeroth\\azeroth.wdt"},
          std::pair{"World//Maps/Azeroth/Azeroth.wdl", "world\\maps\\azeroth\\azeroth.wdl"}}) {
        const RoundtripReport report = client.audit(path);
        // Both audits stop at their first read, so the path in the error is the one they were
        // given.
        EXPECT_EQ(report.stage, "read") << describe(report);
        EXPECT_NE(report.error.find(canonical), std::string::npos) << report.error;
    }
}

// An audit that records which release ran it, and may throw.
struct Probe {
    // 0 returns a report, 1 throws a standard exception, 2 a result_error, and 3 an int, which
    // only a catch-all handler can take.
    int throw_kind{0};
    template <ClientVersion V>
    RoundtripReport operator()() const {
        if (throw_kind == 1) throw std::runtime_error("broken codec");
        if (throw_kind == 2) throw result_error(ErrorInfo{ErrorCode::ChunkTruncated, "cut short", 0});
        if (throw_kind == 3) throw 42;
        // The stage carries V, the release the template was instantiated for, so a test can tell
        // which instance ran even when the version passed in was another.
        return RoundtripReport{true, fmt::format("{}.{}.{}.{}", V.major, V.minor, V.patch, V.build), "", {}};
    }
};

// A support predicate for dispatch_by_version: it takes the release as a template argument, and a
// release it answers false for is skipped.
struct AllButMop {
    template <ClientVersion V>
    constexpr bool operator()() const noexcept {
        return V != versions::mop;
    }
};

// A version must equal a table entry in all four numbers; there is no falling back to a
// neighbouring release. An unknown version is a failure, while a known one that the predicate
// rejects is a skip with ok set.
TEST(Dispatch, OnlyExactReleasesRunTheirAudit) {
    for (const ClientVersion v : version_table)
        EXPECT_EQ(audit::dispatch_by_version(v, Probe{}, audit::every_release{}).stage,
                  fmt::format("{}.{}.{}.{}", v.major, v.minor, v.patch, v.build));
    const struct {
        ClientVersion version;
        std::string error;
    } unknown[] = {
        {{3, 3, 5, 12341}, "3.3.5 (build 12341)"},
        {{3, 3, 4, 12340}, "3.3.4 (build 12340)"},
        {{3, 3, 0, 12340}, "3.3.0 (build 12340)"},
        {{0, 0, 0, 0}, "0.0.0 (build 0)"},
    };
    // The escaped bytes are an em dash in UTF-8. The space after \x94 also ends the hex escape,
    // which would otherwise take in a following hex digit.
    for (const auto& c : unknown)
        EXPECT_EQ(audit::dispatch_by_version(c.version, Probe{}, audit::every_release{}),
                  (RoundtripReport{false, "dispatch",
                                   "unrecognized client version " + c.error +
                                       " \xe2\x80\x94 not one of the targeted releases",
                                   {}}));
    EXPECT_EQ(audit::dispatch_by_version(versions::mop, Probe{}, AllButMop{}),
              (RoundtripReport{true, "skipped:unsupported-version", "", {}}));
    // Leaving out one release must not disturb the others: this one still runs its own instance.
    EXPECT_EQ(audit::dispatch_by_version(versions::wod, Probe{}, AllButMop{}).stage, "6.2.4.21742");
}

// Releases whose layouts agree run one instance: the first release of
// their group, whichever of them the version names.
TEST(Dispatch, ReleasesSharingTheirLayoutsShareOneInstance) {
    // The answer is the group: releases for which it is equal share an instance, so here the table
    // falls into those before wotlk and those from wotlk on.
    struct TwoEras {
        constexpr bool operator()(ClientVersion v) const { return v >= versions::wotlk; }
    };
    const auto name = [](ClientVersion v) { return fmt::format("{}.{}.{}.{}", v.major, v.minor, v.patch, v.build); };
    // For mop the expected name is that of wotlk, the first release of the later group; a release
    // before wotlk gives the first entry of the table.
    for (const ClientVersion v : version_table)
        EXPECT_EQ(audit::dispatch_by_version<TwoEras>(v, Probe{}, audit::every_release{}).stage,
                  name(v >= versions::wotlk ? versions::wotlk : version_table.front()))
            << name(v);
    // Support is asked of the release named, not of the one whose instance would run: AllButMop
    // accepts wotlk, the head of this group, yet mop is skipped.
    EXPECT_EQ(audit::dispatch_by_version<TwoEras>(versions::mop, Probe{}, AllButMop{}),
              (RoundtripReport{true, "skipped:unsupported-version", "", {}}));
    // Shared instances run inside the same exception boundary.
    EXPECT_EQ(audit::dispatch_by_version<TwoEras>(versions::wotlk, Probe{1}, audit::every_release{}),
              (RoundtripReport{false, "exception", "broken codec", {}}));
}

// A standard exception gives its own text, a result_error puts the name of its code before the
// message, and a thrown value of another type gives a fixed text. The stage is "exception" in each
// case.
TEST(Dispatch, ExceptionsBecomeReports) {
    const struct {
        int kind;
        std::string error;
    } cases[] = {{1, "broken codec"}, {2, "ChunkTruncated: cut short"}, {3, "unknown exception"}};
    for (const auto& c : cases)
        EXPECT_EQ(audit::dispatch_by_version(versions::wotlk, Probe{c.kind}, audit::every_release{}),
                  (RoundtripReport{false, "exception", c.error, {}}));
}

}  // namespace
}  // namespace vostrel::audit_test
