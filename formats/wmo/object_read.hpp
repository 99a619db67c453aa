#pragma once
// The members of the world object's layouts that are compiled once per layout:
// the read of the whole object, through a file system or from buffers. The
// units formats/wmo/CMakeLists.txt writes instantiate them, the first five
// layouts and the others (the nine together took one unit over 20 s); the
// object's checks are in checks.cpp, its save in object_save.cpp.
#include "formats/wmo/wmo.hpp"

#include <fmt/format.h>

#include "formats/wmo/group_walk.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wmo::detail {

// Trailing return types keep the formatter from folding the constraint
// into the declarations.
template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::read(fs::FileSystem& source, const fs::FileKey& key) -> Result<void> {
    // One save's set, whole: no commit comes between the files read.
    VOSTREL_TRY_ASSIGN(const fs::SetHold set, source.hold_set_for_read());
    VOSTREL_TRY_ASSIGN(const Bytes root_bytes, source.read_file(key));
    VOSTREL_TRY(start(root_bytes));
    VOSTREL_TRY_ASSIGN(GroupWalk walk, GroupWalk::begin(source, key, root.group_infos.size(), group_ids(root),
                                                       root_bytes.size()));
    // No reserve from the root's group count: a small root can claim many
    // groups, and each group held costs far more than its 32-byte entry.
    // The list grows only as group files are actually read.
    for (std::size_t i = 0; i < walk.size(); ++i) {
        VOSTREL_TRY_ASSIGN(GroupWalk::Step step, walk.next(i));
        if (step.copy_of) {
            Group copy = groups[*step.copy_of];
            groups.push_back(std::move(copy));
            continue;
        }
        VOSTREL_TRY(add_group(step.bytes, i));
        walk.taken(i, step);
    }
    note_listed_levels();
    return {};
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::read(ByteSpan source, std::span<const ByteSpan> group_files) -> Result<void> {
    VOSTREL_TRY(start(source));
    groups.reserve(group_files.size());
    for (std::size_t i = 0; i < group_files.size(); ++i) VOSTREL_TRY(add_group(group_files[i], i));
    read_shape_.groups = groups.size();
    note_listed_levels();
    return {};
}

template <ClientVersion V>
    requires wmo_version<V>
void WMO<V>::note_read_shape() {
    read_shape_.groups = root.group_infos.size();
    if constexpr (holds_part<Root, root::detail::RootLegion>) {
        read_shape_.ids = root.group_fdids.size();
        read_shape_.list = root.group_fdids;
    }
}

template <ClientVersion V>
    requires wmo_version<V>
void WMO<V>::note_listed_levels() {
    if constexpr (holds_part<Root, root::detail::RootLegion>) {
        const std::vector<std::uint32_t>& list = read_shape_.list;
        const std::size_t n = read_shape_.groups;
        if (n == 0 || groups.size() != n || list.size() <= n || list.size() % n != 0) return;
        const std::size_t levels = list.size() / n;
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<std::uint32_t>& ids = groups[i].carried;
            ids.resize(levels - 1);
            for (std::size_t k = 1; k < levels; ++k) ids[k - 1] = list[k * n + i];
        }
    }
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::start(ByteSpan root_bytes) -> Result<void> {
    root = Root{};
    groups.clear();
    read_shape_ = {};
    VOSTREL_TRY(parse_chunks(root, root_bytes));
    note_read_shape();
    return check_mver(root.mver, "root");
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::read_root(Root& root, ByteSpan bytes) -> Result<void> {
    VOSTREL_TRY(parse_chunks(root, bytes));
    return check_mver(root.mver, "root");
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::read_group(Group& group, ByteSpan bytes, std::string_view label) -> Result<void> {
    VOSTREL_TRY(parse_chunks(group, bytes));
    return check_mver(group.mver, label);
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::group_ids(const Root& root) -> std::optional<std::span<const std::uint32_t>> {
    if constexpr (holds_part<Root, root::detail::RootLegion>) return std::span<const std::uint32_t>(root.group_fdids);
    else return std::nullopt;
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::add_group(ByteSpan bytes, std::size_t index) -> Result<void> {
    Group group;
    if (auto parsed = parse_chunks(group, bytes); !parsed)
        return fail(with_context(std::move(parsed).error(), fmt::format("group {}", index)));
    VOSTREL_TRY(check_mver(group.mver, fmt::format("group {}", index)));
    groups.push_back(std::move(group));
    return {};
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::check_mver(std::uint32_t value, std::string_view label) -> Result<void> {
    return check_version(value, label);
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::group_path(std::string_view root_path, std::uint64_t index) -> std::string {
    return GroupWalk::group_path(root_path, index);
}

}  // namespace vostrel::formats::wmo::detail

#define VOSTREL_WMO_INSTANTIATE(I) \
    template class vostrel::formats::wmo::detail::WMO<vostrel::formats::wmo::object_layouts[I]>;
