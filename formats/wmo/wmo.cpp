// Validating whole world objects, and the nine world-object
// instances, compiled once here.
#include "formats/wmo/wmo.hpp"

#include "formats/wmo/validation.hpp"

namespace vostrel::formats::wmo::detail {

template <ClientVersion V>
    requires wmo_version<V>
ValidationReport WMO<V>::validate() const {
    ValidationReport report;
    validation::check_structure(root, report);
    root.check_contracts(report);
    report.prefix_paths(0, "root");
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::uint64_t start = report.size();
        validation::check_structure(groups[i], report);
        report.prefix_paths(start, fmt::format("groups[{}]", i));
    }

    const std::uint64_t group_count = groups.size();
    if (root.group_infos.size() != group_count)
        report.add_error("root.group_infos",
                         fmt::format("count {} != {} group files held", root.group_infos.size(), group_count));
    if constexpr (requires { root.group_fdids; }) {
        const std::uint64_t ids = root.group_fdids.size();
        if (group_count != 0 && ids != 0) {
            if (ids < group_count)
                report.add_error("root.group_fdids", fmt::format("count {} < {} group files held", ids, group_count));
            else if (ids % group_count != 0)
                report.add_warning("root.group_fdids",
                                   fmt::format("count {} is not a whole multiple of the {} groups (LOD tables "
                                               "repeat per level)",
                                               ids, group_count));
        }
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
        if constexpr (requires { body.ambient_volume_refs; }) {
            references(body.ambient_volume_refs, "ambient_volume_refs", root.ambient_volumes.size(), "ambient_volumes");
            references(body.box_volume_refs, "box_volume_refs", root.ambient_box_volumes.size(),
                       "ambient_box_volumes");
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
            if constexpr (requires { batch.material_id_large; })
                if ((batch.flags & 0x2) != 0) material = batch.material_id_large;
            if (material >= materials)
                report.add_error(fmt::format("{}.batches[{}]", base, j),
                                 fmt::format("material {} out of range: {} materials", material, materials));
        }
    }
    return report;
}

}  // namespace vostrel::formats::wmo::detail

#define VOSTREL_WMO_INSTANTIATE(V) template class vostrel::formats::wmo::detail::WMO<vostrel::versions::V>
VOSTREL_WMO_INSTANTIATE(vanilla);
VOSTREL_WMO_INSTANTIATE(cata);
VOSTREL_WMO_INSTANTIATE(mop);
VOSTREL_WMO_INSTANTIATE(wod);
VOSTREL_WMO_INSTANTIATE(legion);
VOSTREL_WMO_INSTANTIATE(bfa);
VOSTREL_WMO_INSTANTIATE(shadowlands);
VOSTREL_WMO_INSTANTIATE(dragonflight);
VOSTREL_WMO_INSTANTIATE(tww);
