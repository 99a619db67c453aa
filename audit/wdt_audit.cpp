// The main map-description audit: the map read as its own read takes it (the
// main file, whose format version it checks, and the satellites of the
// release, each of which must read when it is there), then the main file
// rewritten byte for byte. The satellites are read, not rewritten: the audit
// entry skips their files.
#include <string>

#include "audit/audits.hpp"
#include "audit/chunked_file_audit.hpp"
#include "audit/dispatch.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"
#include "formats/wdt/wdt.hpp"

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

template <ClientVersion V>
RoundtripReport roundtrip_wdt(fs::FileSystem& fs, const std::string& path) {
    return roundtrip_entity_file<Map<V>>(fs, path, [](const Map<V>& map) -> const auto& { return map.root; });
}

}  // namespace

RoundtripReport roundtrip_wdt_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<MapLayout>(
        version, [&]<ClientVersion V>() { return roundtrip_wdt<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
