// The main map-description audit: the map read as its own read takes it (the
// main file, whose format version it checks, and the satellites of the
// release, each of which must read, as a file of its kind, when it is there),
// then the main file rewritten byte for byte. The satellites are read, not
// rewritten: the audit entry skips their files; what they keep unmodelled is
// listed under their names.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "audit/audits.hpp"
#include "audit/report.hpp"
#include "audit/dispatch.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"
#include "formats/wdt/wdt.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system.hpp"

namespace vostrel::audit {

namespace {

namespace wdt = formats::wdt;

// The whole map description of release V, whose read the audit runs.
template <ClientVersion V>
using Map = wdt::WDT<formats::layout_for(wdt::map_gates, wdt::map_releases, V)>;

// What the audit of a release depends on: the whole map's layout, which
// decides the satellites its read takes as well as the main file's layout.
struct MapLayout {
    constexpr ClientVersion operator()(ClientVersion v) const {
        return formats::layout_for(wdt::map_gates, wdt::map_releases, v);
    }
};

// The chunks the satellites kept unmodelled, each named by its file
// ("_lgt.wdt:ZZZZ"), after the main file's.
template <ClientVersion V>
void collect_satellite_chunks(RoundtripReport& report, const Map<V>& map) {
    Map<V>::each_satellite(map, [&](const auto& part, wdt::Satellite s) -> Result<void> {
        RoundtripReport kept;
        collect_unknown_chunks(kept, part);
        for (const std::string& code : kept.unknown_chunks)
            report.unknown_chunks.push_back(fmt::format("_{}.wdt:{}", wdt::suffix_of(s), code));
        return {};
    });
}

// The map read by its own read, so that the audit refuses whatever that read
// refuses (a format version, a satellite that is there and cannot be read or
// is a file of another kind): the stages "read" (the main file's bytes; an
// empty or encrypted file is skipped), "parse" (the map's read of those
// bytes and of its satellites, with its message), then "write" and "compare"
// of the main file. A failed parse lists no unknown chunks.
template <ClientVersion V>
RoundtripReport roundtrip_wdt(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    const fs::FileKey key(path);
    const Result<Bytes> read = fs.read_file(key);
    if (auto outcome = read_outcome(report, "read", read)) return *std::move(outcome);
    Map<V> map;
    if (auto parsed = map.read_with_main_file(fs, key, *read); !parsed)
        return failed(report, "parse", parsed.error().message);
    collect_unknown_chunks(report, map.root);
    collect_satellite_chunks<V>(report, map);
    const Result<Bytes> written = map.root.write();
    if (!written) return failed(report, "write", written.error().message);
    if (auto text = first_divergence(*read, *written)) return failed(report, "compare", *text);
    return report;
}

}  // namespace

RoundtripReport roundtrip_wdt_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<MapLayout>(
        version, [&]<ClientVersion V>() { return roundtrip_wdt<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
