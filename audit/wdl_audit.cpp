// The low-resolution map audit: the .wdl file read with the release's layout
// as the map's own read takes it (which refuses another format version) and
// rewritten byte for byte. The writer points the tile offset
// table at the heightmap chunks as it lays them out, so a file passes only
// when its own table already held those positions.
#include <string>

#include "audit/audits.hpp"
#include "audit/chunked_file_audit.hpp"
#include "audit/dispatch.hpp"
#include "formats/wdl/eras.hpp"
#include "formats/wdl/wdl.hpp"

namespace vostrel::audit {

namespace {

template <ClientVersion V>
using Map = formats::wdl::WDL<formats::wdl::layout<V>>;

// What the audit of a release depends on: its layout.
struct MapLayout {
    constexpr ClientVersion operator()(ClientVersion v) const {
        return formats::layout_for(formats::wdl::gates, formats::wdl::releases, v);
    }
};

template <ClientVersion V>
RoundtripReport roundtrip_wdl(fs::FileSystem& fs, const std::string& path) {
    return roundtrip_entity_file<Map<V>>(fs, path, [](const Map<V>& map) -> const Map<V>& { return map; });
}

}  // namespace

RoundtripReport roundtrip_wdl_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<MapLayout>(
        version, [&]<ClientVersion V>() { return roundtrip_wdl<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
