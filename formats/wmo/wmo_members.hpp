#pragma once
// The members of the world object's layouts that are compiled once per layout:
// read, save and validation of the whole object. The units
// formats/wmo/CMakeLists.txt writes instantiate them, the first five layouts
// and the others (the nine together took one unit over 20 s).
#include "formats/wmo/wmo.hpp"

#include <algorithm>

#include "formats/file_set.hpp"
#include "formats/wmo/checks.hpp"
#include "formats/wmo/group_walk.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::wmo::detail {

// The checks of a group body against the root's lists that read the same in
// every layout, compiled once (wmo.cpp) rather than per layout.
void check_references(const std::vector<std::uint16_t>& list, std::string_view base, std::string_view name,
                      std::uint64_t targets, std::string_view target_name, ValidationReport& report);
void check_portal_range(std::string_view base, std::uint64_t portal_start, std::uint64_t portal_count,
                        std::uint64_t portal_refs, ValidationReport& report);
void check_poly_materials(std::string_view base, const std::vector<group::chunks::SMOPoly>& polys,
                          std::uint64_t materials, ValidationReport& report);
void check_batch_material(std::string_view base, std::size_t j, std::uint32_t material, std::uint64_t materials,
                          ValidationReport& report);

// Trailing return types keep the formatter from folding the constraint
// into the declarations.
template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::read(fs::FileSystem& source, const fs::FileKey& key) -> Result<void> {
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
            std::vector<std::uint32_t>& ids = groups[i].listed_levels;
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
    if (value == expected_mver) return {};
    return fail(ErrorCode::FormatVersionMismatch, "{} MVER is {}, expected {}", label, value, expected_mver);
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::group_path(std::string_view root_path, std::uint64_t index) -> std::string {
    return GroupWalk::group_path(root_path, index);
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::save(fs::FileSystem& dest, const fs::FileKey& key) const -> Result<void> {
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving a WMO needs a path for the root key"));
    if (groups.size() != root.group_infos.size())
        return fail(ErrorCode::InvalidEntityState,
                    "the MOGI group-info table holds {} records but {} group files are baked in \xe2\x80\x94 every "
                    "group needs its info record",
                    root.group_infos.size(), groups.size());

    VOSTREL_TRY(check_group_fdids());

    VOSTREL_TRY(save.primary(root.write()));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        VOSTREL_TRY_ASSIGN(PendingFile group,
                           pending_file(group_path(save.canonical(), i), fmt::format("group {}", i), groups[i].write()));
        save.add(std::move(group));
    }

    // The root is stored before its groups, so that it receives its own
    // FileDataID first, and again with the entries of the groups it holds
    // naming their new ids, so that a read of the saved root loads the saved
    // groups. The entries past them name the level-of-detail group files,
    // which the object does not hold: they keep the ids read.
    return save.finish(PrimaryStore::first, [&](std::span<const std::uint32_t> stored) -> Result<std::optional<Bytes>> {
        if constexpr (holds_part<Root, wmo::root::detail::RootLegion>) {
            if (save.numbers_files()) {
                std::vector<std::uint32_t> listed = root.group_fdids;
                relist(listed, stored);
                if (listed != root.group_fdids) {
                    Root relisted = root;
                    relisted.group_fdids = std::move(listed);
                    return relisted.write();
                }
            }
        }
        return std::nullopt;
    });
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::group_fdid_fault() const -> std::optional<std::string> {
    if constexpr (holds_part<Root, wmo::root::detail::RootLegion>) {
        const std::uint64_t ids = root.group_fdids.size();
        const std::uint64_t group_count = groups.size();
        if (ids == 0) return std::nullopt;
        // A list laid out for the groups read, kept as it was while groups
        // came or went (every one of them, too): its level entries would move
        // to other groups (or, shorter than the groups, be relisted as theirs).
        const ReadShape& read = read_shape_;
        if (read.groups != 0 && read.groups != group_count && ids == read.ids && (ids > read.groups || ids > group_count))
            return fmt::format("the {} ids were read as {} level(s) of {} groups and the object now holds {} groups: "
                               "every level needs one id per group, in group order",
                               ids, ids / read.groups, read.groups, group_count);
        if (group_count == 0) return std::nullopt;
        // A group past the list would be stored without an id, and a read of
        // the saved root would look every group up by name instead.
        if (ids < group_count) return fmt::format("count {} < {} group files held", ids, group_count);
        if (ids % group_count != 0)
            return fmt::format("count {} is not a whole multiple of the {} groups (LOD tables repeat per level)", ids,
                               group_count);
        return moved_level_fault();
    }
    return std::nullopt;
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::check_group_fdids() const -> Result<void> {
    if (auto fault = group_fdid_fault())
        return fail(ErrorCode::InvalidEntityState, "root.group_fdids: {}", *fault);
    return {};
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::moved_level_fault() const -> std::optional<std::string> {
    if constexpr (holds_part<Root, wmo::root::detail::RootLegion>) {
        const std::vector<std::uint32_t>& held = root.group_fdids;
        const std::vector<std::uint32_t>& read = read_shape_.list;
        const std::size_t g = groups.size(), n = read_shape_.groups;
        if (g == 0 || n == 0 || held.size() % g != 0 || read.size() % n != 0) return std::nullopt;
        const std::size_t levels = held.size() / g;
        if (levels < 2 || read.size() / n != levels) return std::nullopt;
        const auto ids_text = [](auto&& id_at, std::size_t count) {
            std::string text;
            for (std::size_t k = 0; k < count; ++k) text += fmt::format("{}{}", k == 0 ? "" : ", ", id_at(k));
            return text;
        };
        // The entries the list holds for group i past the base.
        const auto held_column = [&](std::size_t i) {
            std::vector<std::uint32_t> column(levels - 1);
            for (std::size_t k = 1; k < levels; ++k) column[k - 1] = held[k * g + i];
            return column;
        };
        // A group holding other entries in the list than its own (those it
        // was read with; none for a group made anew), where those are the
        // entries read at its index or for another group, or where its own
        // stand at another group's index: the entries stayed by position
        // while the groups moved (or a copy or a new group took another's
        // place). Entries a script set anew are its own layout, and are
        // written as set. A column of zeros names no file, and so no group,
        // unless it is the one read at that very index.
        // A group made anew owns no level files: its own entries are zeros.
        const std::vector<std::uint32_t> none(levels - 1, 0);
        const auto own_of = [&](std::size_t j) -> const std::vector<std::uint32_t>& {
            return groups[j].listed_levels.empty() ? none : groups[j].listed_levels;
        };
        const auto names_a_file = [](const std::vector<std::uint32_t>& column) {
            return std::ranges::any_of(column, [](std::uint32_t id) { return id != 0; });
        };
        bool sets_made = false;
        std::vector<std::vector<std::uint32_t>> read_columns, displaced, held_files;
        const auto make_sets = [&] {
            sets_made = true;
            for (std::size_t j = 0; j < n; ++j) {
                std::vector<std::uint32_t> column(levels - 1);
                for (std::size_t k = 1; k < levels; ++k) column[k - 1] = read[k * n + j];
                if (names_a_file(column)) read_columns.push_back(std::move(column));
            }
            // The entries the list holds at an index whose group does not own them.
            for (std::size_t j = 0; j < g; ++j) {
                std::vector<std::uint32_t> column = held_column(j);
                if (!names_a_file(column)) continue;
                if (column != own_of(j)) displaced.push_back(column);
                held_files.push_back(std::move(column));
            }
            std::ranges::sort(read_columns);
            std::ranges::sort(displaced);
            std::ranges::sort(held_files);
        };
        for (std::size_t i = 0; i < g; ++i) {
            const std::vector<std::uint32_t>& own = own_of(i);
            // Read in an object of other levels: nothing here to tell them by.
            if (own.size() != levels - 1) continue;
            std::vector<std::uint32_t> column = held_column(i);
            if (column == own) continue;
            if (!sets_made) make_sets();
            const std::string held_text = ids_text([&](std::size_t k) { return column[k]; }, levels - 1);
            const std::string own_text = ids_text([&](std::size_t k) { return own[k]; }, levels - 1);
            const auto read_here = [&] {
                for (std::size_t k = 1; k < levels; ++k)
                    if (column[k - 1] != read[k * n + i]) return false;
                return true;
            };
            if ((i < n && read_here()) || (names_a_file(column) && std::ranges::binary_search(read_columns, column)))
                return fmt::format("groups[{}] holds level-of-detail ids read for another group ({}), not its own "
                                   "({}): every level needs the entries of its own group, in group order",
                                   i, held_text, own_text);
            // A copy owns the entries of the group it was copied from, and
            // the two cannot be told apart: where one of them holds those
            // entries and the other zeros, the zeros are as likely those of a
            // group that stood at that index before the groups moved (a new
            // one) as a script's choice. Only a group that owns no entries (one
            // made anew, or read on its own) is given zeros as held.
            const bool own_elsewhere =
                names_a_file(column) ? std::ranges::binary_search(displaced, own)
                                     : std::ranges::binary_search(held_files, own);
            if (names_a_file(own) && own_elsewhere)
                return fmt::format("groups[{}] holds the level-of-detail ids {} while its own ({}) stand at another "
                                   "group's index: every level needs the entries of its own group, in group order",
                                   i, held_text, own_text);
        }
    }
    return std::nullopt;
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::validate() const -> ValidationReport {
    return validate_entity(*this);
}

template <ClientVersion V>
    requires wmo_version<V>
void WMO<V>::check_root(const WMO& self, ValidationReport& report) {
    validation::check_structure(self.root, report);
    self.root.check_contracts(report);
}

template <ClientVersion V>
    requires wmo_version<V>
void WMO<V>::check_groups(const WMO& self, ValidationReport& report) {
    for (std::size_t i = 0; i < self.groups.size(); ++i) {
        const std::uint64_t start = report.size();
        validation::check_structure(self.groups[i], report);
        report.prefix_paths(start, fmt::format("groups[{}]", i));
    }
}

template <ClientVersion V>
    requires wmo_version<V>
void WMO<V>::check_across_files(const WMO& self, ValidationReport& report) {
    const Root& root = self.root;
    const std::vector<Group>& groups = self.groups;
    const std::uint64_t group_count = groups.size();
    if (root.group_infos.size() != group_count)
        report.add_error("root.group_infos",
                         fmt::format("count {} != {} group files held", root.group_infos.size(), group_count));
    if (auto fault = self.group_fdid_fault()) {
        report.add_error("root.group_fdids", *std::move(fault));
    } else if constexpr (holds_part<Root, wmo::root::detail::RootLegion>) {
        // The client finds level k of group i at entry k * groups + i for
        // each of num_lod levels. A defaulted count says nothing of the list.
        const std::uint64_t ids = root.group_fdids.size();
        const std::uint16_t num_lod = root.header.num_lod;
        const bool defaulted =
            (root.header.flags & static_cast<std::uint16_t>(wmo::root::chunks::HeaderFlags::default_max_lod)) != 0;
        if (ids != 0 && group_count != 0 && num_lod != 0 && !defaulted && num_lod * group_count != ids)
            report.add_error("root.header",
                             fmt::format("num_lod {} != the {} level(s) GFID holds ({} ids for {} groups)", num_lod,
                                         ids / group_count, ids, group_count));
    }

    const std::uint64_t materials = root.materials.size();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& body = groups[i].body;
        const std::string base = fmt::format("groups[{}].body", i);
        if constexpr (group::detail::body_parts::has<group::layout<V>, group::detail::GroupBody90>()) {
            check_references(body.ambient_volume_refs, base, "ambient_volume_refs", root.ambient_volumes.size(),
                             "ambient_volumes", report);
            check_references(body.box_volume_refs, base, "box_volume_refs", root.ambient_box_volumes.size(),
                             "ambient_box_volumes", report);
            check_references(body.fog_volume_refs, base, "fog_volume_refs", root.fogs.size(), "fogs", report);
            check_references(body.new_light_refs, base, "new_light_refs", root.new_lights.size(), "new_lights",
                             report);
        }
        check_references(body.light_refs, base, "light_refs", root.lights.size(), "lights", report);
        check_references(body.doodad_refs, base, "doodad_refs", root.doodad_defs.size(), "doodad_defs", report);
        check_portal_range(base, body.header.portal_start, body.header.portal_count, root.portal_refs.size(),
                           report);
        check_poly_materials(base, body.polys, materials, report);

        for (std::size_t j = 0; j < body.batches.size(); ++j) {
            const auto& batch = body.batches[j];
            std::uint32_t material = batch.material_id;
            if constexpr (std::remove_cvref_t<decltype(batch)>::large_material)
                if ((batch.flags & 0x2) != 0) material = batch.material_id_large;
            check_batch_material(base, j, material, materials, report);
        }
    }
}

}  // namespace vostrel::formats::wmo::detail

#define VOSTREL_WMO_INSTANTIATE(I) \
    template class vostrel::formats::wmo::detail::WMO<vostrel::formats::wmo::object_layouts[I]>;
