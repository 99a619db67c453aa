// The main map-description audit: the .wdt file alone (its satellites are
// skipped by the audit entry), parsed with the release's root layout and
// rewritten byte for byte.
#include <string>

#include "audit/audits.hpp"
#include "audit/chunked_file_audit.hpp"
#include "audit/dispatch.hpp"
#include "formats/wdt/eras.hpp"
#include "formats/wdt/root.hpp"

namespace vostrel::audit {

namespace {

template <ClientVersion V>
using MapRoot = formats::wdt::root::WDTRoot<formats::wdt::root::layout<V>>;

// What the audit of a release depends on: its layout.
struct RootLayout {
    constexpr ClientVersion operator()(ClientVersion v) const {
        return formats::layout_for(formats::wdt::root::gates, formats::wdt::root::releases, v);
    }
};

template <ClientVersion V>
RoundtripReport roundtrip_wdt(fs::FileSystem& fs, const std::string& path) {
    return roundtrip_chunked_file<MapRoot<V>>(fs, path);
}

}  // namespace

RoundtripReport roundtrip_wdt_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<RootLayout>(
        version, [&]<ClientVersion V>() { return roundtrip_wdt<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
