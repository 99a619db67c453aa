#include "formats/wmo/group_walk.hpp"

#include <utility>

#include <fmt/format.h>

#include "formats/file_set.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wmo {

Result<GroupWalk> GroupWalk::begin(fs::FileSystem& source, const fs::FileKey& key, std::size_t groups,
                                   std::optional<std::span<const std::uint32_t>> ids, std::uint64_t root_size) {
    const bool by_fdid = ids && ids->size() >= groups;
    GroupWalk walk(source, key, groups, ids.value_or(std::span<const std::uint32_t>{}), by_fdid);
    walk.copies_.read(root_size);
    if (!walk.by_fdid_ && !walk.named(0))
        return fail(ErrorCode::PathNotResolvable,
                    "group files need the root path (no GFID chunk and the root key has no resolvable path)");
    return walk;
}

std::optional<fs::FileKey> GroupWalk::named(std::size_t index) {
    if (!resolved_) {
        resolved_ = true;
        if (auto path = file_set_path(*source_, key_)) root_path_ = std::move(path->canonical);
    }
    if (!root_path_) return std::nullopt;
    return fs::FileKey(group_path(*root_path_, index));
}

Result<GroupWalk::Step> GroupWalk::next(std::size_t index) {
    Step step;
    const std::string label = fmt::format("group {}", index);
    if (!by_fdid_) {
        step.by_name = true;
        Result<Bytes> bytes = source_->read_file(*named(index));
        if (!bytes) return fail(with_context(std::move(bytes).error(), label));
        step.bytes = *std::move(bytes);
        return step;
    }
    const std::uint32_t id = ids_[index];
    // A FileDataID listed again is not read again: its group takes a copy of
    // the group decoded for the id's first entry, within a budget of the
    // bytes actually read.
    if (const auto seen = first_.find(id); seen != first_.end()) {
        VOSTREL_TRY(copies_.copy(seen->second.bytes, label));
        step.copy_of = seen->second.index;
        return step;
    }
    Result<Bytes> bytes = source_->read_file(fs::FileKey(FileDataID{id}));
    if (!bytes) {
        // An id the file system cannot serve (an MPQ-era client has none; a
        // project directory holds a real object's files by name, and the
        // listfile may not know their ids) falls back to the group's
        // conventional name; when that fails too, both are reported.
        const ErrorCode code = bytes.error().code;
        const std::optional<fs::FileKey> name =
            code == ErrorCode::FdidNotResolvable || code == ErrorCode::FileNotFound ? named(index) : std::nullopt;
        if (!name) return fail(with_context(std::move(bytes).error(), label));
        step.by_name = true;
        Result<Bytes> named_bytes = source_->read_file(*name);
        if (!named_bytes) {
            ErrorInfo both = std::move(named_bytes).error();
            both.message = fmt::format("{}; by name: {}", bytes.error().message, both.message);
            return fail(with_context(std::move(both), label));
        }
        bytes = std::move(named_bytes);
    }
    step.bytes = *std::move(bytes);
    return step;
}

void GroupWalk::taken(std::size_t index, const Step& step) {
    copies_.read(step.bytes.size());
    // A group found by its name is no answer for the id.
    if (by_fdid_ && !step.by_name && !step.copy_of) first_.emplace(ids_[index], First{index, step.bytes.size()});
}

std::string GroupWalk::group_path(std::string_view root_path, std::uint64_t index) {
    std::string_view stem = root_path;
    if (stem.size() >= 4 && stem.substr(stem.size() - 4) == ".wmo") stem.remove_suffix(4);
    return fmt::format("{}_{:03}.wmo", stem, index);
}

}  // namespace vostrel::formats::wmo
