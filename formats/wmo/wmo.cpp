// Saving and validating whole world objects, and the nine world-object
// instances, compiled once here.
#include "formats/wmo/wmo.hpp"

#include <algorithm>

#include "formats/wmo/checks.hpp"
#include "formats/file_set.hpp"

namespace vostrel::formats::wmo::detail {

// A trailing return type keeps the formatter from folding the constraint
// into the declaration.
template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::save(fs::FileSystem& dest, const fs::FileKey& key) const -> Result<void> {
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving a WMO needs a path for the root key"));
    if (groups.size() != root.group_infos.size())
        return fail(ErrorCode::InvalidEntityState,
                    "the MOGI group-info table holds {} records but {} group files are baked in \xe2\x80\x94 every "
                    "group needs its info record",
                    root.group_infos.size(), groups.size());

    if (auto fault = group_fdid_fault())
        return fail(ErrorCode::InvalidEntityState, "root.group_fdids: {}", *fault);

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
        if (group_count == 0 || ids == 0) return std::nullopt;
        // A list laid out for the groups read, kept as it was while groups
        // came or went: its level entries would move to other groups (or,
        // shorter than the groups, be relisted as theirs).
        const ReadShape& read = read_shape_;
        if (read.groups != 0 && read.groups != group_count && ids == read.ids && (ids > read.groups || ids > group_count))
            return fmt::format("the {} ids were read as {} level(s) of {} groups and the object now holds {} groups: "
                               "every level needs one id per group, in group order",
                               ids, ids / read.groups, read.groups, group_count);
        // Shorter than the groups, the list is not used: a read finds the groups by name.
        if (ids > group_count && ids % group_count != 0)
            return fmt::format("count {} is not a whole multiple of the {} groups (LOD tables repeat per level)", ids,
                               group_count);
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
        const std::uint64_t ids = root.group_fdids.size();
        if (ids != 0 && ids < group_count)
            report.add_error("root.group_fdids", fmt::format("count {} < {} group files held", ids, group_count));
    }

    const std::uint64_t materials = root.materials.size();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& body = groups[i].body;
        const std::string base = fmt::format("groups[{}].body", i);
        auto references = [&](const std::vector<std::uint16_t>& list, std::string_view name, std::uint64_t targets,
                              std::string_view target_name) {
            if (list.empty()) return;
            validation::check_index_range(list, targets, fmt::format("{}.{}", base, name), target_name, report);
        };
        if constexpr (has_part<group::layout<V>, group::detail::GroupBody90>) {
            references(body.ambient_volume_refs, "ambient_volume_refs", root.ambient_volumes.size(), "ambient_volumes");
            references(body.box_volume_refs, "box_volume_refs", root.ambient_box_volumes.size(), "ambient_box_volumes");
            references(body.fog_volume_refs, "fog_volume_refs", root.fogs.size(), "fogs");
            references(body.new_light_refs, "new_light_refs", root.new_lights.size(), "new_lights");
        }
        references(body.light_refs, "light_refs", root.lights.size(), "lights");
        references(body.doodad_refs, "doodad_refs", root.doodad_defs.size(), "doodad_defs");

        const auto& header = body.header;
        if (header.portal_count != 0) {
            const std::uint64_t end = std::uint64_t{header.portal_start} + header.portal_count;
            if (end > root.portal_refs.size())
                report.add_error(fmt::format("{}.header", base),
                                 fmt::format("portal range [{}, {}) overruns the {} portal references",
                                             header.portal_start, end, root.portal_refs.size()));
        }

        // 0xFF marks a collision-only face, which has no material.
        std::uint64_t bad_polys = 0;
        for (std::size_t j = 0; j < body.polys.size(); ++j) {
            const std::uint8_t material = body.polys[j].material_id;
            if (material == 0xFF || material < materials) continue;
            if (++bad_polys <= 8)
                report.add_error(fmt::format("{}.polys[{}]", base, j),
                                 fmt::format("material {} out of range: {} materials", material, materials));
        }
        if (bad_polys > 8)
            report.add_error(fmt::format("{}.polys", base),
                             fmt::format("... and {} more unresolvable materials", bad_polys - 8));

        for (std::size_t j = 0; j < body.batches.size(); ++j) {
            const auto& batch = body.batches[j];
            std::uint32_t material = batch.material_id;
            if constexpr (std::remove_cvref_t<decltype(batch)>::large_material)
                if ((batch.flags & 0x2) != 0) material = batch.material_id_large;
            if (material >= materials)
                report.add_error(fmt::format("{}.batches[{}]", base, j),
                                 fmt::format("material {} out of range: {} materials", material, materials));
        }
    }
}

}  // namespace vostrel::formats::wmo::detail

#define VOSTREL_WMO_INSTANTIATE(I) \
    template class vostrel::formats::wmo::detail::WMO<vostrel::formats::wmo::object_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::object_layouts, VOSTREL_WMO_OBJECT_LAYOUTS, VOSTREL_WMO_INSTANTIATE)
#undef VOSTREL_WMO_INSTANTIATE
