#pragma once
// A whole world object: one root file and its numbered group files, each in
// the layout of one client version. Every file keeps its own chunk journal, so
// each writes back byte for byte; the object itself is a plain pair.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bytes.hpp"
#include "core/copy_budget.hpp"
#include "core/entity_checks.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "formats/file_set.hpp"
#include "formats/wmo/eras.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wmo {

// The version-independent base of every world object.
struct WMOBase {
    friend bool operator==(const WMOBase&, const WMOBase&) = default;
};

namespace detail {

template <ClientVersion V>
concept wmo_version = V == versions::vanilla || V == versions::cata || V == versions::mop || V == versions::wod ||
                      V == versions::legion || V == versions::bfa || V == versions::shadowlands ||
                      V == versions::dragonflight || V == versions::tww;

template <ClientVersion V>
    requires wmo_version<V>
class WMO : public WMOBase {
public:
    using Root = root::WMORoot<root::layout<V>>;
    using Group = group::WMOGroup<group::layout<V>>;

    Root root;
    std::vector<Group> groups;

    friend bool operator==(const WMO&, const WMO&) = default;

    // Writes the root under the key's path and group i under the name that
    // group_path forms from the canonical form of that path, into the
    // project directory of `dest`. Runs no validation: it guards the key's
    // path, the group table's size and the liquids, then encodes every file
    // before it stores the first, so that a file that cannot be encoded
    // leaves the project directory untouched. On a CASC client the stored
    // root lists the FileDataIDs its group files received from this save in
    // the entries of the groups it holds; level-of-detail entries past them
    // stay as held.
    Result<void> save(fs::FileSystem& dest, const fs::FileKey& key) const;

    // Why GFID cannot name the groups held, or none. The list holds one id
    // per group for each level of detail, levels one after another, so its
    // length is a whole multiple of the group count; a list read for another
    // group count and not relaid since would hand one group's level entries
    // to another.
    std::optional<std::string> group_fdid_fault() const;

    // The root's checks under "root", each group file's under "groups[i]",
    // then the checks that span the root and its groups.
    ValidationReport validate() const;

    // The steps of validate(), in order.
    static void check_root(const WMO& self, ValidationReport& report);
    static void check_groups(const WMO& self, ValidationReport& report);
    static void check_across_files(const WMO& self, ValidationReport& report);
    static constexpr std::array<ValidationStep<WMO>, 3> validation_steps{
        {{"root", &check_root}, {"", &check_groups}, {"", &check_across_files}}};
    Result<void> ensure_valid() const { return validate().to_result(); }

    // Reads the root that `key` names and every group its group table lists:
    // by the root's group FileDataIDs when they cover every group, else by the
    // names formed from the root's path. A group whose id the file system
    // cannot serve is read by its name when the root key has a path.
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key) {
        VOSTREL_TRY_ASSIGN(const Bytes root_bytes, source.read_file(key));
        VOSTREL_TRY(start(root_bytes));
        const std::size_t n = root.group_infos.size();

        bool by_fdid = false;
        if constexpr (holds_part<Root, root::detail::RootLegion>) by_fdid = root.group_fdids.size() >= n;
        // The root path is resolved once, and only when a group needs a name.
        std::optional<FileSetPath> root_path;
        bool resolved = false;
        auto named = [&](std::size_t i) -> std::optional<fs::FileKey> {
            if (!resolved) {
                resolved = true;
                root_path = file_set_path(source, key);
            }
            if (!root_path) return std::nullopt;
            return fs::FileKey(group_path(root_path->canonical, i));
        };
        if (!by_fdid && !named(0))
            return fail(ErrorCode::PathNotResolvable,
                        "group files need the root path (no GFID chunk and the root key has no resolvable path)");

        // A FileDataID listed again is not read again: its group takes a copy
        // of the group decoded for the id's first entry, within a budget of
        // the bytes actually read.
        struct First {
            std::size_t index;
            std::uint64_t bytes;
        };
        std::unordered_map<std::uint32_t, First> first;
        CopyBudget copies;
        copies.read(root_bytes.size());
        // No reserve from the root's group count: a small root can claim many
        // groups, and each group held costs far more than its 32-byte entry.
        // The list grows only as group files are actually read.
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t id = 0;
            if constexpr (holds_part<Root, root::detail::RootLegion>)
                if (by_fdid) id = root.group_fdids[i];
            if (const auto seen = by_fdid ? first.find(id) : first.end(); seen != first.end()) {
                VOSTREL_TRY(copies.copy(seen->second.bytes, fmt::format("group {}", i)));
                Group copy = groups[seen->second.index];
                groups.push_back(std::move(copy));
                continue;
            }
            bool by_name = !by_fdid;
            Result<Bytes> bytes = by_fdid ? read_by_fdid(source, i, named, by_name) : source.read_file(*named(i));
            if (!bytes) return fail(with_context(std::move(bytes).error(), fmt::format("group {}", i)));
            VOSTREL_TRY(add_group(*bytes, i));
            copies.read(bytes->size());
            // A group found by its name is no answer for the id.
            if (!by_name) first.emplace(id, First{groups.size() - 1, bytes->size()});
        }
        return {};
    }

    // Reads a root and one group per buffer, in group order; the root's group
    // table has no say in how many.
    Result<void> read(ByteSpan source, std::span<const ByteSpan> group_files) {
        VOSTREL_TRY(start(source));
        groups.reserve(group_files.size());
        for (std::size_t i = 0; i < group_files.size(); ++i) VOSTREL_TRY(add_group(group_files[i], i));
        read_shape_.groups = groups.size();
        return {};
    }

private:
    static constexpr std::uint32_t expected_mver = 17;

    // The group count and GFID length a read found. Not part of the object's value.
    struct ReadShape {
        std::size_t groups{0};
        std::size_t ids{0};
        friend bool operator==(const ReadShape&, const ReadShape&) noexcept { return true; }
    };
    ReadShape read_shape_;

    void note_read_shape() {
        read_shape_.groups = root.group_infos.size();
        if constexpr (holds_part<Root, root::detail::RootLegion>) read_shape_.ids = root.group_fdids.size();
    }

    // Group i by its FileDataID. An id the file system cannot serve (an
    // MPQ-era client has none; a project directory holds a real object's
    // files by name, and the listfile may not know their ids) falls back to
    // the group's conventional name (`by_name` then set); when that fails
    // too, both are reported.
    template <class Named>
    Result<Bytes> read_by_fdid(fs::FileSystem& source, std::size_t i, Named& named, bool& by_name) {
        std::uint32_t id = 0;
        if constexpr (holds_part<Root, root::detail::RootLegion>) id = root.group_fdids[i];
        auto bytes = source.read_file(fs::FileKey(FileDataID{id}));
        if (bytes) return bytes;
        const ErrorCode code = bytes.error().code;
        if (code != ErrorCode::FdidNotResolvable && code != ErrorCode::FileNotFound) return bytes;
        const auto name = named(i);
        if (!name) return bytes;
        by_name = true;
        auto named_bytes = source.read_file(*name);
        if (named_bytes) return named_bytes;
        ErrorInfo both = std::move(named_bytes).error();
        both.message = fmt::format("{}; by name: {}", bytes.error().message, both.message);
        return std::unexpected(std::move(both));
    }

    // Reading replaces: a fresh root, no groups, then the root's parse and check.
    Result<void> start(ByteSpan root_bytes) {
        root = Root{};
        groups.clear();
        read_shape_ = {};
        VOSTREL_TRY(parse_chunks(root, root_bytes));
        note_read_shape();
        return check_mver(root.mver, "root");
    }

    Result<void> add_group(ByteSpan bytes, std::size_t index) {
        Group group;
        if (auto parsed = parse_chunks(group, bytes); !parsed)
            return fail(with_context(std::move(parsed).error(), fmt::format("group {}", index)));
        VOSTREL_TRY(check_mver(group.mver, fmt::format("group {}", index)));
        groups.push_back(std::move(group));
        return {};
    }

    static Result<void> check_mver(std::uint32_t value, std::string_view label) {
        if (value == expected_mver) return {};
        return fail(ErrorCode::FormatVersionMismatch, "{} MVER is {}, expected {}", label, value, expected_mver);
    }

    // Group i of the object whose root is at `root_path`: "<stem>_<i, three digits at least>.wmo".
    static std::string group_path(std::string_view root_path, std::uint64_t index) {
        std::string_view stem = root_path;
        if (stem.size() >= 4 && stem.substr(stem.size() - 4) == ".wmo") stem.remove_suffix(4);
        return fmt::format("{}_{:03}.wmo", stem, index);
    }
};

}  // namespace detail

using detail::WMO;

}  // namespace vostrel::formats::wmo

#define VOSTREL_WMO_EXTERN(I) \
    extern template class vostrel::formats::wmo::detail::WMO<vostrel::formats::wmo::object_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::object_layouts, VOSTREL_WMO_OBJECT_LAYOUTS, VOSTREL_WMO_EXTERN)
#undef VOSTREL_WMO_EXTERN
