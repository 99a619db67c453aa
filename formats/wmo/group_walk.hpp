#pragma once
// How a read of a world object finds its group files, one group at a time:
// the whole object's read (WMO::read) and the audit, which holds one group
// at a time, take their files from this one walk, so that both find the same
// files and refuse the same lists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bytes.hpp"
#include "core/copy_budget.hpp"
#include "core/error.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::wmo {

class GroupWalk {
public:
    // Group `index`: the bytes of its file, or, for a FileDataID listed
    // again, the index of the earlier group whose decode it copies (no bytes).
    struct Step {
        std::optional<std::size_t> copy_of;
        Bytes bytes;
        // Found by the name grown from the root's path rather than by its id.
        bool by_name{false};
    };

    // The walk over the `groups` groups of the root `key` names, whose file
    // is `root_size` bytes: by the root's group FileDataIDs `ids` when they
    // cover every group, else by the names formed from the root's path (a
    // layout without the list passes none). Fails where a read cannot find
    // names (no ids and no resolvable path).
    static Result<GroupWalk> begin(fs::FileSystem& source, const fs::FileKey& key, std::size_t groups,
                                   std::optional<std::span<const std::uint32_t>> ids, std::uint64_t root_size);

    std::size_t size() const noexcept { return groups_; }
    bool by_fdid() const noexcept { return by_fdid_; }

    // Group `index`, the groups taken in order. An id the file system cannot
    // serve falls back to the group's name (when the root has a path); a
    // repeated id is not read again but charged, as a copy of the first
    // group's decode, against the distinct bytes read, and refused past the
    // budget. Errors carry "group {index}".
    Result<Step> next(std::size_t index);

    // The step of group `index` was decoded: a later entry of its id copies it.
    void taken(std::size_t index, const Step& step);

    // Group i of the object whose root is at `root_path`: "<stem>_<i, three digits at least>.wmo".
    static std::string group_path(std::string_view root_path, std::uint64_t index);

private:
    GroupWalk(fs::FileSystem& source, const fs::FileKey& key, std::size_t groups, std::span<const std::uint32_t> ids,
              bool by_fdid)
        : source_(&source), key_(key), groups_(groups), ids_(ids), by_fdid_(by_fdid) {}

    // The name of group `index`; none when the root key has no resolvable
    // path. The root path is resolved once, and only when a group needs a name.
    std::optional<fs::FileKey> named(std::size_t index);

    // The first group decoded for an id, and the size of its file.
    struct First {
        std::size_t index;
        std::uint64_t bytes;
    };

    fs::FileSystem* source_;
    fs::FileKey key_;
    std::size_t groups_;
    std::span<const std::uint32_t> ids_;
    bool by_fdid_;
    bool resolved_{false};
    std::optional<std::string> root_path_;
    std::unordered_map<std::uint32_t, First> first_;
    CopyBudget copies_;
};

}  // namespace vostrel::formats::wmo
