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
#include <vector>

#include "core/bytes.hpp"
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
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats::wmo {

// The version-independent base of every world object.
struct WMOBase {
    friend bool operator==(const WMOBase&, const WMOBase&) = default;
};

namespace detail {

template <ClientVersion V>
concept wmo_version = is_layout(object_layouts, V);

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
    // path and what check_writable refuses, then encodes every file before it stores the first, so that a
    // file that cannot be encoded leaves the project directory untouched. On a CASC client the stored
    // root gives the entries of the groups it holds that hold 0 the
    // FileDataIDs their group files received from this save; every id held
    // is written as held.
    Result<void> save(fs::FileSystem& dest, const fs::FileKey& key) const;

    // Why GFID cannot name the groups held, or none, under the path
    // validate() reports it at. The list holds one id per group for each
    // level of detail, levels one after another (num_lod of them where the
    // header says), so its length is a whole multiple of the group count,
    // and at least that count (a group past the list would be saved without
    // an id). A list read for another group count and not relaid since, one
    // whose level entries stayed by position while the groups they were read
    // for moved, or one holding a level-of-detail id a group was read with
    // at a place no group owns it, would hand one group's files to another:
    // a save keeps every id held, and fills only the entries that hold 0.
    struct GroupIdsFault {
        std::string_view path;
        std::string text;
    };
    std::optional<GroupIdsFault> group_fdid_fault() const;
    // That fault as the writes refuse it (InvalidEntityState, under the
    // path validate() names it by), or success.
    Result<void> check_group_fdids() const;

    // What every write of the object refuses before it encodes a file, the
    // save through a file system and the write to streams alike: a group
    // table of another size than the groups held, the GFID fault, and what a
    // read refuses of the root or a group file (its version), each under the
    // path validate() names it by.
    Result<void> check_writable() const;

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
    Result<void> read(fs::FileSystem& source, const fs::FileKey& key);

    // Reads a root and one group per buffer, in group order; the root's group
    // table has no say in how many.
    Result<void> read(ByteSpan source, std::span<const ByteSpan> group_files);

    // What a read demands of a root file's bytes and of a group file's: a
    // parse in the layout, then the format version, whose refusal names the
    // file as `label` does ("group 3"). For callers that take the files one
    // at a time (the audit), in the read's own words; `root` and `group` are
    // expected in their default state.
    static Result<void> read_root(Root& root, ByteSpan bytes);
    static Result<void> read_group(Group& group, ByteSpan bytes, std::string_view label);

    // The root's group FileDataIDs as a read walks them (GroupWalk::begin);
    // none where the layout has no such list.
    static std::optional<std::span<const std::uint32_t>> group_ids(const Root& root);

private:
    // The group count and GFID a read found. Not part of the object's value.
    struct ReadShape {
        std::size_t groups{0};
        std::size_t ids{0};
        std::vector<std::uint32_t> list;
        friend bool operator==(const ReadShape&, const ReadShape&) noexcept { return true; }
    };
    ReadShape read_shape_;

    void note_read_shape();
    // Gives each group read the level-of-detail entries GFID holds for it.
    void note_listed_levels();
    // The fault of a list whose level entries stayed by position while the
    // groups they were read for moved, or none.
    std::optional<std::string> moved_level_fault() const;
    // The fault of a list holding a level-of-detail id a group was read
    // with where no group owns it (a base entry, another level, another
    // group's place), or none.
    std::optional<std::string> stray_level_id_fault() const;

    // Reading replaces: a fresh root, no groups, then the root's parse and check.
    Result<void> start(ByteSpan root_bytes);

    Result<void> add_group(ByteSpan bytes, std::size_t index);

    static Result<void> check_mver(std::uint32_t value, std::string_view label);

    // Group i of the object whose root is at `root_path`: "<stem>_<i, three digits at least>.wmo".
    static std::string group_path(std::string_view root_path, std::uint64_t index);
};

}  // namespace detail

using detail::WMO;

}  // namespace vostrel::formats::wmo

#define VOSTREL_WMO_EXTERN(I) \
    extern template class vostrel::formats::wmo::detail::WMO<vostrel::formats::wmo::object_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::object_layouts, VOSTREL_WMO_OBJECT_LAYOUTS, VOSTREL_WMO_EXTERN)
#undef VOSTREL_WMO_EXTERN
