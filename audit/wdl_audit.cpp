// The low-resolution map audit: the .wdl file read with the release's layout
// by the rules of the map's own read (which refuses another format version)
// and rewritten byte for byte. The writer points the tile offset
// table at the heightmap chunks as it lays them out, so a file passes only
// when its own table already held those positions.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "audit/audits.hpp"
#include "audit/chunked_file_audit.hpp"
#include "audit/dispatch.hpp"
#include "formats/wdl/eras.hpp"
#include "formats/wdl/wdl.hpp"
#include "fs/file_key.hpp"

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

// The map's read through a file system is its read of the file's bytes
// and then the version check: the audit runs both on the bytes it fetched,
// which a second fetch by that read would only repeat.
template <ClientVersion V>
RoundtripReport roundtrip_wdl(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    const Result<Bytes> read = fs.read_file(fs::FileKey(path));
    if (auto outcome = read_outcome(report, "read", read)) return *std::move(outcome);
    Map<V> map;
    if (auto parsed = map.read(ByteSpan(*read)); !parsed) return failed(report, "parse", parsed.error().message);
    if (map.mver != Map<V>::expected_mver)
        return failed(report, "parse", fmt::format("WDL MVER is {}, expected {}", map.mver, Map<V>::expected_mver));
    return write_compare(map, *read, std::move(report));
}

}  // namespace

RoundtripReport roundtrip_wdl_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<MapLayout>(
        version, [&]<ClientVersion V>() { return roundtrip_wdl<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
