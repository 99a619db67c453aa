// The world-object audit: the root file and each of its group files are
// parsed with the release's layouts, written back and compared with the bytes
// read, one file at a time. The group files of the levels of detail, which
// the audit entry leaves to their root, are audited here with the root's own.
#include <array>
#include <cstdint>
#include <optional>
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
using ObjectRoot = wmo::root::WMORoot<wmo::root::layout<V>>;
template <ClientVersion V>
using Group = wmo::group::WMOGroup<wmo::group::layout<V>>;

// What the audit of a release depends on: its root and group layouts.
struct ObjectLayouts {
    constexpr auto operator()(ClientVersion v) const {
        return std::array{formats::layout_for(wmo::root::gates, wmo::root::releases, v),
                          formats::layout_for(wmo::group::gates, wmo::group::releases, v)};
    }
};

// One group file the root lists: its key, and the label of its stages
// ("group {}" at the base level, "lod {} group {}" at a level of detail).
struct GroupFile {
    fs::FileKey key;
    std::string label;
};

// The group files of a root of `n` groups, one at a time. By FileDataID when
// the root lists at least `n` of them: then every id of the list, which
// repeats the groups once per level of detail (an id of 0 at a level of
// detail names no file). Else the `n` files by the names grown from the
// root's path. The count comes from the file, so nothing is made up front.
template <class R>
class GroupFiles {
    // Whether the root's layout lists its group files' FileDataIDs.
    static constexpr bool has_fdids = formats::holds_part<R, wmo::root::detail::RootLegion>;

public:
    GroupFiles(const R& root, const std::string& path, std::uint32_t n) : root_(root), path_(path), n_(n) {
        if constexpr (has_fdids) listed_ = n != 0 && root.group_fdids.size() >= n;
    }

    std::uint64_t size() const noexcept {
        if constexpr (has_fdids)
            if (listed_) return root_.group_fdids.size();
        return n_;
    }

    // The i-th file; none for a level-of-detail slot without a file.
    std::optional<GroupFile> at(std::uint64_t i) const {
        if constexpr (has_fdids) {
            if (listed_) {
                const std::uint64_t level = i / n_, group = i % n_;
                const std::uint32_t id = root_.group_fdids[static_cast<std::size_t>(i)];
                if (level == 0) return GroupFile{fs::FileKey(FileDataID{id}), fmt::format("group {}", group)};
                if (id == 0) return std::nullopt;
                return GroupFile{fs::FileKey(FileDataID{id}), fmt::format("lod {} group {}", level, group)};
            }
        }
        const std::string_view whole(path_);
        const std::string_view stem = whole.size() < 4 ? whole : whole.substr(0, whole.size() - 4);
        return GroupFile{fs::FileKey(fmt::format("{}_{:03}.wmo", stem, i)), fmt::format("group {}", i)};
    }

private:
    const R& root_;
    const std::string& path_;
    std::uint32_t n_;
    bool listed_{false};
};

template <ClientVersion V>
RoundtripReport roundtrip_wmo(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    const Result<Bytes> read = fs.read_file(fs::FileKey(path));
    if (auto outcome = read_outcome(report, "root read", read)) return *std::move(outcome);
    ObjectRoot<V> root;
    if (auto parsed = formats::parse_chunks(root, *read); !parsed)
        return failed(report, "root parse", parsed.error().message);
    collect_unknown_chunks(report, root);
    {
        const Result<Bytes> written = root.write();
        if (!written) return failed(report, "root write", written.error().message);
        if (auto text = first_divergence(*read, *written)) return failed(report, "root compare", *text);
    }

    const GroupFiles files(root, path, root.header.n_groups);
    for (std::uint64_t i = 0; i < files.size(); ++i) {
        const std::optional<GroupFile> file = files.at(i);
        if (!file) continue;
        const auto& [key, label] = *file;
        // One group at a time: its bytes, entity and rewrite go before the next.
        const Result<Bytes> group_read = fs.read_file(key);
        if (auto outcome = read_outcome(report, fmt::format("{} read", label), group_read))
            return *std::move(outcome);
        Group<V> group;
        if (auto parsed = formats::parse_chunks(group, *group_read); !parsed)
            return failed(report, fmt::format("{} parse", label), parsed.error().message);
        collect_unknown_chunks(report, group);
        collect_unknown_chunks(report, group.body);
        const Result<Bytes> written = group.write();
        if (!written) return failed(report, fmt::format("{} write", label), written.error().message);
        if (auto text = first_divergence(*group_read, *written))
            return failed(report, fmt::format("{} compare", label), *text);
    }
    return report;
}

}  // namespace

RoundtripReport roundtrip_wmo_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<ObjectLayouts>(
        version, [&]<ClientVersion V>() { return roundtrip_wmo<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
