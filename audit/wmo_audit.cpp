// The world-object audit: the root file and each of its group files are
// read with the release's layouts by the rules of the object's own read,
// written back and compared with the bytes read, one file at a time. The
// group files of the levels of detail, which the audit entry leaves to their
// root, are audited here with the root's own.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "audit/audits.hpp"
#include "audit/dispatch.hpp"
#include "core/bytes.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/wmo/eras.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/group_walk.hpp"
#include "formats/wmo/root.hpp"
#include "formats/wmo/wmo.hpp"
#include "fs/file_key.hpp"

namespace vostrel::audit {

namespace {

namespace wmo = formats::wmo;

// The whole object, whose read's rules the audit applies, with its root and group layouts.
template <ClientVersion V>
using Object = wmo::WMO<formats::layout_for(wmo::object_gates, wmo::object_releases, V)>;
template <ClientVersion V>
using ObjectRoot = typename Object<V>::Root;
template <ClientVersion V>
using Group = typename Object<V>::Group;
// Whether the root's layout lists its group files' FileDataIDs.
template <ClientVersion V>
constexpr bool lists_group_ids = formats::holds_part<ObjectRoot<V>, wmo::root::detail::RootLegion>;

// What the audit of a release depends on: its root and group layouts.
struct ObjectLayouts {
    constexpr auto operator()(ClientVersion v) const {
        return std::array{formats::layout_for(wmo::root::gates, wmo::root::releases, v),
                          formats::layout_for(wmo::group::gates, wmo::group::releases, v)};
    }
};

// The outcome of a group file the read could not fetch: a skip for a file
// behind a key the client lacks, else `report` failed at `stage`. An empty
// file is no such outcome: the object's read refuses it at its parse, and so
// does the audit, which goes on to parse it.
RoundtripReport group_read_failure(RoundtripReport& report, std::string stage, const ErrorInfo& error) {
    if (error.code == ErrorCode::EncryptedContent) return skipped("encrypted");
    return failed(report, std::move(stage), error.message);
}

// What a kept copy of the group's container (a repeated MOGP) holds: its
// sub-chunks, as far as they frame after its header, kept unmodelled with it.
template <ClientVersion V>
void collect_kept_containers(RoundtripReport& report, const Group<V>& group) {
    constexpr std::uint32_t container = formats::chunk_code("MOGP", false);
    constexpr std::size_t header_size = sizeof(std::remove_cvref_t<decltype(group.body.header)>);
    for (const formats::PreservedChunk& kept : group.preserved) {
        if (kept.magic != container || kept.payload.size() < header_size) continue;
        ByteReader reader(ByteSpan(kept.payload).subspan(header_size));
        while (reader.remaining() >= 8) {
            const std::uint32_t code = *reader.read<std::uint32_t>();
            const std::uint32_t size = *reader.read<std::uint32_t>();
            if (size > reader.remaining()) break;
            report.unknown_chunks.push_back(formats::chunk_label(code, false));
            (void)reader.skip(size);
        }
    }
}

// One group file's round trip under `label` ("group {}", "lod {} group {}"):
// the stages "{label} parse" (the read's rules: the layout's parse and the
// format version), "{label} write" and "{label} compare". Nothing when it
// passes; else `report`, failed at that stage and moved out.
template <ClientVersion V>
std::optional<RoundtripReport> audit_group(RoundtripReport& report, ByteSpan bytes, std::string_view label) {
    Group<V> group;
    if (auto parsed = Object<V>::read_group(group, bytes, label); !parsed)
        return failed(report, fmt::format("{} parse", label), parsed.error().message);
    collect_unknown_chunks(report, group);
    collect_kept_containers<V>(report, group);
    collect_unknown_chunks(report, group.body);
    const Result<Bytes> written = group.write();
    if (!written) return failed(report, fmt::format("{} write", label), written.error().message);
    if (auto text = first_divergence(bytes, *written)) return failed(report, fmt::format("{} compare", label), *text);
    return std::nullopt;
}

// The root is read, and its groups found, by the rules of the whole object's
// read (WMO::read_root, GroupWalk), so that the audit passes no file the read
// refuses and finds every file the read finds; the files are taken one at a
// time, so that memory holds the root and one group. A group file listed
// again is audited once. The level-of-detail group files, which the read
// leaves alone, are audited by the ids past the base level, each distinct id
// once.
template <ClientVersion V>
RoundtripReport roundtrip_wmo(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    const fs::FileKey key(path);
    const Result<Bytes> read = fs.read_file(key);
    if (auto outcome = read_outcome(report, "root read", read)) return *std::move(outcome);
    ObjectRoot<V> root;
    if (auto parsed = Object<V>::read_root(root, *read); !parsed)
        return failed(report, "root parse", parsed.error().message);
    collect_unknown_chunks(report, root);
    {
        const Result<Bytes> written = root.write();
        if (!written) return failed(report, "root write", written.error().message);
        if (auto text = first_divergence(*read, *written)) return failed(report, "root compare", *text);
    }

    // The root rewrote byte for byte, so its header counts the group infos the read walks.
    const std::size_t n = root.group_infos.size();
    Result<wmo::GroupWalk> walk = wmo::GroupWalk::begin(fs, key, n, Object<V>::group_ids(root), read->size());
    if (!walk) return failed(report, "group 0 read", walk.error().message);
    // The ids whose files were audited: a level-of-detail entry naming one is not audited again.
    std::unordered_set<std::uint32_t> audited;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string label = fmt::format("group {}", i);
        // One group at a time: its bytes, entity and rewrite go before the next.
        Result<wmo::GroupWalk::Step> step = walk->next(i);
        if (!step) return group_read_failure(report, fmt::format("{} read", label), step.error());
        if (step->copy_of) continue;
        if (auto outcome = audit_group<V>(report, step->bytes, label)) return *std::move(outcome);
        walk->taken(i, *step);
        if constexpr (lists_group_ids<V>)
            if (!step->by_name) audited.insert(root.group_fdids[i]);
    }

    if constexpr (lists_group_ids<V>) {
        // The entries past the base level repeat the groups once per level
        // of detail; an id of 0 there names no file.
        if (!walk->by_fdid() || n == 0) return report;
        for (std::size_t i = n; i < root.group_fdids.size(); ++i) {
            const std::uint32_t id = root.group_fdids[i];
            if (id == 0 || !audited.insert(id).second) continue;
            const std::string label = fmt::format("lod {} group {}", i / n, i % n);
            const Result<Bytes> lod_read = fs.read_file(fs::FileKey(FileDataID{id}));
            if (!lod_read) return group_read_failure(report, fmt::format("{} read", label), lod_read.error());
            if (auto outcome = audit_group<V>(report, *lod_read, label)) return *std::move(outcome);
        }
    }
    return report;
}

}  // namespace

RoundtripReport roundtrip_wmo_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<ObjectLayouts>(
        version, [&]<ClientVersion V>() { return roundtrip_wmo<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
