// The world-object audit: the root file and each of its group files are
// parsed with the release's layouts, written back and compared with the bytes
// read, one file at a time.
#include <string>

#include <fmt/format.h>

#include "audit/audits.hpp"
#include "audit/dispatch.hpp"
#include "formats/wmo/eras.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "fs/file_key.hpp"

namespace vostrel::audit {

namespace {

namespace wmo = formats::wmo;

template <ClientVersion V>
using Root = wmo::root::WMORoot<wmo::root::layout<V>>;
template <ClientVersion V>
using Group = wmo::group::WMOGroup<wmo::group::layout<V>>;

// The keys of the `n` group files: by FileDataID when the root lists at least
// `n` of them (further entries are other levels of detail), else by the names
// grown from the root's path.
template <class R>
fs::FileKey group_key(const R& root, const std::string& path, std::uint32_t n, std::uint32_t i) {
    if constexpr (requires { root.group_fdids; })
        if (root.group_fdids.size() >= n) return fs::FileKey(FileDataID{root.group_fdids[i]});
    const std::string_view whole(path);
    const std::string_view stem = whole.size() < 4 ? whole : whole.substr(0, whole.size() - 4);
    return fs::FileKey(fmt::format("{}_{:03}.wmo", stem, i));
}

template <ClientVersion V>
RoundtripReport roundtrip_wmo(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    const Result<Bytes> read = fs.read_file(fs::FileKey(path));
    if (auto outcome = read_outcome(report, "root read", read)) return *std::move(outcome);
    Root<V> root;
    if (auto parsed = formats::parse_chunks(root, *read); !parsed)
        return failed(report, "root parse", parsed.error().message);
    collect_unknown_chunks(report, root);
    {
        const Result<Bytes> written = root.write();
        if (!written) return failed(report, "root write", written.error().message);
        if (auto text = first_divergence(*read, *written)) return failed(report, "root compare", *text);
    }

    const std::uint32_t n = root.header.n_groups;
    for (std::uint32_t i = 0; i < n; ++i) {
        // One group at a time: its bytes, entity and rewrite go before the next.
        const Result<Bytes> group_read = fs.read_file(group_key(root, path, n, i));
        if (auto outcome = read_outcome(report, fmt::format("group {} read", i), group_read))
            return *std::move(outcome);
        Group<V> group;
        if (auto parsed = formats::parse_chunks(group, *group_read); !parsed)
            return failed(report, fmt::format("group {} parse", i), parsed.error().message);
        collect_unknown_chunks(report, group);
        collect_unknown_chunks(report, group.body);
        const Result<Bytes> written = group.write();
        if (!written) return failed(report, fmt::format("group {} write", i), written.error().message);
        if (auto text = first_divergence(*group_read, *written))
            return failed(report, fmt::format("group {} compare", i), *text);
    }
    return report;
}

}  // namespace

RoundtripReport roundtrip_wmo_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version(
        version, [&]<ClientVersion V>() { return roundtrip_wmo<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
