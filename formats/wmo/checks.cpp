// The checks of one world-object file: structure and contracts of the root,
// of a group body and of a group file, for every layout. Range ends are full
// 64-bit sums, so that a start near the top of its field cannot wrap below
// the list it points into.

#include "formats/wmo/checks.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel::formats {

namespace {

constexpr std::uint32_t required_mver = 17;

void check_mver(std::uint32_t mver, ValidationReport& report) {
    if (mver != required_mver) report.add_error("mver", fmt::format("value {} != required {}", mver, required_mver));
}

std::uint64_t range_end(std::uint64_t start, std::uint64_t count) { return start + count; }

// The liquid's vertex or tile list against the grid its dimensions announce.
// A negative dimension announces no grid that any list could fill: the
// writer refuses it, so it is a finding even beside an empty list.
void check_liquid_grid(std::string_view member, std::uint64_t held, std::int32_t x, std::int32_t y,
                       ValidationReport& report) {
    const bool negative = x < 0 || y < 0;
    const std::uint64_t expected = negative ? 0 : static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y);
    if (held == expected && !negative) return;
    report.add_error(fmt::format("liquid.{}", member), fmt::format("count {} != {}x{} grid", held, x, y));
}

}  // namespace

namespace validation {

template <ClientVersion V>
void check_structure(const wmo::root::WMORoot<V>& root, ValidationReport& report) {
    if constexpr (wmo::root::detail::root_parts::has<V, wmo::root::detail::Root73>())
        check_count_match(root.uv_animations.size(), root.materials.size(), "uv_animations", "materials", report);
    if constexpr (wmo::root::detail::root_parts::has<V, wmo::root::detail::Root83>())
        check_count_match(root.doodad_color_mults.size(), root.doodad_defs.size(), "doodad_color_mults", "doodad_defs",
                          report);
    if constexpr (wmo::root::detail::root_parts::has<V, wmo::root::detail::Root90>()) {
        check_count_match(root.fog_extras.size(), root.fogs.size(), "fog_extras", "fogs", report);
        check_count_match(root.group_infos2.size(), root.group_infos.size(), "group_infos2", "group_infos", report);
    }
    check_mver(root.mver, report);
}

template <ClientVersion V>
void check_structure(const wmo::group::WMOGroupBody<V>& body, ValidationReport& report) {
    const std::uint64_t vertex_count = body.vertices.size();
    if constexpr (wmo::group::detail::body_parts::has<V, wmo::group::detail::GroupBodyCata>())
        check_count_match(body.batch_overrides.size(), body.batches.size(), "batch_overrides", "batches", report);
    auto whole_triangles = [&](std::uint64_t count, std::string_view name) {
        if (count % 3 != 0)
            report.add_error(std::string{name}, fmt::format("count {} is not a multiple of {}", count, 3));
    };
    if constexpr (wmo::group::detail::body_parts::has<V, wmo::group::detail::GroupBody90>()) {
        whole_triangles(body.large_indices.size(), "large_indices");
        check_index_range(body.large_indices, vertex_count, "large_indices", "vertices", report);
    }
    whole_triangles(body.indices.size(), "indices");
    check_index_range(body.indices, vertex_count, "indices", "vertices", report);
    check_count_match(body.normals.size(), vertex_count, "normals", "vertices", report);
    for (std::size_t i = 0; i < body.texcoords.size(); ++i)
        if (!body.texcoords[i].empty() && body.texcoords[i].size() != vertex_count)
            check_count_match(body.texcoords[i].size(), vertex_count, fmt::format("texcoords[{}]", i), "vertices",
                              report);
    for (std::size_t i = 0; i < body.vertex_colors.size(); ++i)
        if (!body.vertex_colors[i].empty() && body.vertex_colors[i].size() != vertex_count)
            check_count_match(body.vertex_colors[i].size(), vertex_count, fmt::format("vertex_colors[{}]", i),
                              "vertices", report);
    check_count_match(body.vertex_colors2.size(), vertex_count, "vertex_colors2", "vertices", report);
}

template <ClientVersion V>
void check_structure(const wmo::group::WMOGroup<V>& group, ValidationReport& report) {
    check_mver(group.mver, report);
    const std::uint64_t start = report.size();
    check_structure(group.body, report);
    group.body.check_contracts(report);
    report.prefix_paths(start, "body");
}

}  // namespace validation

namespace wmo::root::detail {

template <ClientVersion V>
    requires root_layout<V>
void WMORoot<V>::check_structure(ValidationReport& report) const {
    validation::check_structure(*this, report);
}

template <ClientVersion V>
    requires root_layout<V>
void WMORoot<V>::check_contracts(ValidationReport& report) const {
    const std::uint64_t placements = doodad_defs.size();
    for (std::size_t i = 0; i < doodad_sets.size(); ++i) {
        const auto& set = doodad_sets[i];
        const std::uint64_t end = range_end(set.start_index, set.count);
        if (end > placements)
            report.add_error(
                fmt::format("doodad_sets[{}]", i),
                fmt::format("range [{}, {}) overruns the {} doodad placements", set.start_index, end, placements));
    }

    // Doodad names: byte offsets into MODN before 8.3.7, MODI indices from it on.
    bool engaged = true;
    std::string_view label = "doodad FileDataID";
    std::uint64_t source_count = 0;
    if constexpr (root_parts::has<V, RootPre83>()) {
        engaged = this->doodad_names.size() != 0;
        label = engaged ? "doodad_names blob byte" : "doodad name source (none engaged)";
        source_count = this->doodad_names.size();
    } else {
        source_count = this->doodad_fdids.size();
    }
    std::uint64_t unresolved = 0;
    for (std::size_t i = 0; i < doodad_defs.size(); ++i) {
        const std::uint32_t name = doodad_defs[i].name_index();
        if (engaged && name < source_count) continue;
        if (++unresolved <= 8)
            report.add_error(fmt::format("doodad_defs[{}]", i),
                             fmt::format("name reference {} does not resolve: {} count {}", name, label, source_count));
    }
    if (unresolved > 8)
        report.add_error("doodad_defs", fmt::format("... and {} more unresolvable name references", unresolved - 8));

    for (std::size_t i = 0; i < portals.size(); ++i) {
        const std::uint64_t end = range_end(portals[i].start_vertex, portals[i].count);
        if (end > portal_vertices.size())
            report.add_error(fmt::format("portals[{}]", i),
                             fmt::format("vertex range [{}, {}) overruns the {} portal vertices",
                                         portals[i].start_vertex, end, portal_vertices.size()));
    }

    for (std::size_t i = 0; i < portal_refs.size(); ++i) {
        const auto& ref = portal_refs[i];
        if (ref.portal_index >= portals.size())
            report.add_error(fmt::format("portal_refs[{}]", i),
                             fmt::format("portal_index {} out of range: {} portals", ref.portal_index, portals.size()));
        if (ref.group_index >= group_infos.size())
            report.add_error(fmt::format("portal_refs[{}]", i), fmt::format("group_index {} out of range: {} groups",
                                                                            ref.group_index, group_infos.size()));
    }

    for (std::size_t i = 0; i < visible_blocks.size(); ++i) {
        const std::uint64_t end = range_end(visible_blocks[i].first_vertex, visible_blocks[i].count);
        if (end > visible_block_vertices.size())
            report.add_error(fmt::format("visible_blocks[{}]", i),
                             fmt::format("vertex range [{}, {}) overruns the {} visible block vertices",
                                         visible_blocks[i].first_vertex, end, visible_block_vertices.size()));
    }

    // Only the blob's size counts: an offset into the middle of a name, or
    // onto its padding, is something the client reads without harm.
    for (std::size_t i = 0; i < group_infos.size(); ++i) {
        const std::int32_t offset = group_infos[i].name_offset;
        if (offset >= 0 && static_cast<std::uint64_t>(offset) >= group_names.size())
            report.add_error(fmt::format("group_infos[{}]", i),
                             fmt::format("name offset {} out of range: {} blob bytes", offset, group_names.size()));
    }

    if constexpr (root_parts::has<V, RootPre83>()) {
        const std::uint64_t blob = this->textures.size();
        if (blob != 0)
            for (std::size_t i = 0; i < materials.size(); ++i)
                if (materials[i].texture_1 >= blob)
                    report.add_error(
                        fmt::format("materials[{}]", i),
                        fmt::format("texture_1 offset {} out of range: {} blob bytes", materials[i].texture_1, blob));
    }
    if constexpr (root_parts::has<V, Root91>()) {
        for (std::size_t i = 0; i < this->light_extensions.size(); ++i) {
            const unsigned light = this->light_extensions[i].light_index;
            if (light >= lights.size())
                report.add_error(fmt::format("light_extensions[{}]", i),
                                 fmt::format("light_index {} out of range: {} lights", light, lights.size()));
        }
    }
}

}  // namespace wmo::root::detail

namespace wmo::group::detail {

template <ClientVersion V>
    requires group_layout<V>
void WMOGroupBody<V>::check_structure(ValidationReport& report) const {
    validation::check_structure(*this, report);
}

template <ClientVersion V>
    requires group_layout<V>
void WMOGroup<V>::check_structure(ValidationReport& report) const {
    validation::check_structure(*this, report);
}

template <ClientVersion V>
    requires group_layout<V>
void WMOGroupBody<V>::check_contracts(ValidationReport& report) const {
    const std::uint64_t active = active_index_count();
    const std::uint32_t flags = header.flags;

    if (!polys.empty() && 3 * static_cast<std::uint64_t>(polys.size()) != active)
        report.add_error("polys", fmt::format("count {} x 3 != the {} active triangle indices", polys.size(), active));
    if constexpr (body_parts::has<V, GroupBody100>())
        if (!this->polys2.empty() && 3 * static_cast<std::uint64_t>(this->polys2.size()) != active)
            report.add_error(
                "polys2", fmt::format("count {} x 3 != the {} active triangle indices", this->polys2.size(), active));

    for (std::size_t i = 0; i < batches.size(); ++i) {
        const auto& batch = batches[i];
        const std::uint64_t end = range_end(batch.start_index, batch.count);
        if (end > active)
            report.add_error(fmt::format("batches[{}]", i), fmt::format("index range [{}, {}) overruns the {} indices",
                                                                        batch.start_index, end, active));
        if (batch.max_index < batch.min_index)
            report.add_error(fmt::format("batches[{}]", i),
                             fmt::format("min_index {} > max_index {}", batch.min_index, batch.max_index));
        else if (!vertices.empty() && batch.max_index >= vertices.size())
            report.add_error(fmt::format("batches[{}]", i),
                             fmt::format("max_index {} out of range: {} vertices", batch.max_index, vertices.size()));
    }

    const std::uint64_t counted =
        std::uint64_t{header.trans_batch_count} + header.int_batch_count + header.ext_batch_count;
    if (counted != batches.size())
        report.add_error("header", fmt::format("batch counts {}+{}+{} != {} batches", header.trans_batch_count,
                                               header.int_batch_count, header.ext_batch_count, batches.size()));

    validation::check_index_range(bsp_face_indices, active / 3, "bsp_face_indices", "faces", report);

    const std::uint64_t node_count = bsp_nodes.size();
    auto check_child = [&](std::size_t i, std::int16_t child) {
        if (child == -1) return;
        if (child < 0 || static_cast<std::uint64_t>(child) >= node_count)
            report.add_error(fmt::format("bsp_nodes[{}]", i),
                             fmt::format("child {} out of range: {} nodes", child, node_count));
    };
    for (std::size_t i = 0; i < bsp_nodes.size(); ++i) {
        const auto& node = bsp_nodes[i];
        check_child(i, node.neg_child);
        check_child(i, node.pos_child);
        const std::uint64_t end = range_end(node.face_start, node.n_faces);
        if (end > bsp_face_indices.size())
            report.add_error(fmt::format("bsp_nodes[{}]", i),
                             fmt::format("face range [{}, {}) overruns the {} face indices", node.face_start, end,
                                         bsp_face_indices.size()));
    }

    const std::uint64_t colour_layers = vertex_colors.size();
    const std::uint64_t texcoord_sets = texcoords.size();
    auto check_flag_count = [&](std::uint32_t mask, std::uint64_t present, std::uint64_t required,
                                std::string_view label, ValidationSeverity severity) {
        if ((flags & mask) == mask && present < required)
            report.add(
                severity, std::string{label},
                fmt::format("group flag {:#x} is set but only {} of {} {} present", mask, present, required, label));
    };
    using chunks::GroupFlags;
    auto bit = [](GroupFlags f) { return static_cast<std::uint32_t>(f); };
    check_flag_count(bit(GroupFlags::has_vertex_colors), colour_layers, 1, "vertex_colors", ValidationSeverity::error);
    check_flag_count(bit(GroupFlags::has_two_mocv), colour_layers, 2, "vertex_colors", ValidationSeverity::warning);
    check_flag_count(bit(GroupFlags::has_two_motv), texcoord_sets, 2, "texcoords", ValidationSeverity::warning);
    check_flag_count(bit(GroupFlags::has_three_motv), texcoord_sets, 3, "texcoords", ValidationSeverity::warning);

    if (colour_layers != 0 && (flags & bit(GroupFlags::has_vertex_colors)) == 0)
        report.add_warning("vertex_colors", "present but the has_vertex_colors group flag is clear");

    // A liquid without vertices is no liquid, but one that still holds tiles
    // or announces a grid disagrees with itself (a new one is refused by the
    // writer), so its lists and its grids are held to its dimensions as well.
    if (liquid.announced()) {
        check_liquid_grid("vertices", liquid.vertices.size(), liquid.verts_dim.x, liquid.verts_dim.y, report);
        check_liquid_grid("tiles", liquid.tiles.size(), liquid.tiles_dim.x, liquid.tiles_dim.y, report);
        const auto& v = liquid.verts_dim;
        const auto& t = liquid.tiles_dim;
        if (std::int64_t{v.x} != std::int64_t{t.x} + 1 || std::int64_t{v.y} != std::int64_t{t.y} + 1)
            report.add_error(
                "liquid", fmt::format("vertex grid {}x{} is not one larger per axis than the tile grid {}x{}", v.x, v.y,
                                      t.x, t.y));
    }
    if (!liquid.empty() && (flags & bit(GroupFlags::has_liquid)) == 0)
        report.add_warning("liquid", "present but the has_liquid group flag is clear");

    if constexpr (body_parts::has<V, GroupBodyWod>()) {
        constexpr std::size_t plane_cap = 32;
        const auto& planes = this->terrain_cut_planes;
        if (planes.size() > plane_cap)
            report.add_error("terrain_cut_planes",
                             fmt::format("{} planes exceed the client's cap of {}", planes.size(), plane_cap));
        if (!planes.empty() && (header.flags2 & static_cast<std::uint32_t>(chunks::GroupFlags2::can_cut_terrain)) == 0)
            report.add_warning("terrain_cut_planes", "present but the can_cut_terrain flag2 is clear");
    }

    if constexpr (body_parts::has<V, GroupBody81>()) {
        auto check_sets = [&](const std::vector<chunks::LightSet>& sets, std::string_view name, std::uint64_t lights,
                              std::string_view label) {
            for (std::size_t i = 0; i < sets.size(); ++i) {
                const std::uint64_t end = range_end(sets[i].offset, sets[i].count);
                if (end > lights)
                    report.add_error(fmt::format("{}[{}]", name, i), fmt::format("range [{}, {}) overruns the {} {}",
                                                                                 sets[i].offset, end, lights, label));
            }
        };
        check_sets(this->point_light_sets, "point_light_sets", this->point_lights.size(), "point lights");
        check_sets(this->point_light_anim_sets, "point_light_anim_sets", this->point_light_anims.size(),
                   "animated point lights");
    }
}

}  // namespace wmo::group::detail

// Every root layout and every group layout, compiled once here.
#define VOSTREL_WMO_ROOT_CHECKS(I)                                                                       \
    template void validation::check_structure<wmo::root::layouts[I]>(const wmo::root::WMORoot<wmo::root::layouts[I]>&, \
                                                                     ValidationReport&);                              \
    template void wmo::root::detail::WMORoot<wmo::root::layouts[I]>::check_contracts(ValidationReport&) const;        \
    template void wmo::root::detail::WMORoot<wmo::root::layouts[I]>::check_structure(ValidationReport&) const;
VOSTREL_FOR_EACH_LAYOUT(wmo::root::layouts, VOSTREL_WMO_ROOT_LAYOUTS, VOSTREL_WMO_ROOT_CHECKS)
#undef VOSTREL_WMO_ROOT_CHECKS

#define VOSTREL_WMO_GROUP_CHECKS(I)                                                                            \
    template void validation::check_structure<wmo::group::layouts[I]>(                                         \
        const wmo::group::WMOGroupBody<wmo::group::layouts[I]>&, ValidationReport&);                           \
    template void validation::check_structure<wmo::group::layouts[I]>(                                         \
        const wmo::group::WMOGroup<wmo::group::layouts[I]>&, ValidationReport&);                               \
    template void wmo::group::detail::WMOGroupBody<wmo::group::layouts[I]>::check_contracts(ValidationReport&) \
        const;                                                                                                 \
    template void wmo::group::detail::WMOGroupBody<wmo::group::layouts[I]>::check_structure(ValidationReport&) \
        const;                                                                                                 \
    template void wmo::group::detail::WMOGroup<wmo::group::layouts[I]>::check_structure(ValidationReport&) const;
VOSTREL_FOR_EACH_LAYOUT(wmo::group::layouts, VOSTREL_WMO_GROUP_LAYOUTS, VOSTREL_WMO_GROUP_CHECKS)
#undef VOSTREL_WMO_GROUP_CHECKS

}  // namespace vostrel::formats
