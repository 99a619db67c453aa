// The checks of the world-object files: structure and contracts of the root,
// of a group body and of a group file, for every layout, and those of the
// whole object, which span the root and its groups (WMO::validate). Range
// ends are full 64-bit sums, so that a start near the top of its field cannot
// wrap below the list it points into.

#include "formats/wmo/checks.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "formats/wmo/wmo.hpp"

namespace vostrel::formats {

namespace {

std::uint64_t range_end(std::uint64_t start, std::uint64_t count) { return start + count; }

// The liquid's vertex or tile list against the grid its dimensions announce.
// A negative dimension announces no grid that any list could fill: the
// writer refuses it, so it is a finding even beside an empty list.
void check_liquid_grid(std::string_view member, std::uint64_t held, std::int32_t x, std::int32_t y,
                       ValidationReport& report) {
    if (auto fault = wmo::group::chunks::MLIQData::grid_fault(held, x, y))
        report.add_error(fmt::format("liquid.{}", member), *std::move(fault));
}

// A bounded list's kept copies of its chunk are those a read found past its
// capacity. While the list holds fewer items a reader of the written file
// would take them as its own, so a write leaves them out.
template <class List>
void check_extra_copies(const List& list, std::string_view member, std::string_view chunk, bool forward,
                        const ChunkExtras& extras, ValidationReport& report) {
    if (list.size() >= List::capacity) return;
    const std::uint32_t code = chunk_code(chunk, forward);
    const auto copies = std::ranges::count(extras.preserved, code, &PreservedChunk::magic);
    if (copies == 0) return;
    report.add_warning(std::string{member},
                       fmt::format("the group held {} {} chunk(s) past the {} that {} holds at most; holding {} now, "
                                   "the list would take them as its items on a re-read, so they are not written back",
                                   copies, chunk, List::capacity, member, list.size()));
}

}  // namespace

std::optional<std::string> wmo::version_fault(std::uint32_t mver) {
    if (mver == required_mver) return std::nullopt;
    return fmt::format("value {} != required {}", mver, required_mver);
}

Result<void> wmo::check_version(std::uint32_t mver, std::string_view label) {
    if (mver == required_mver) return {};
    return fail(ErrorCode::FormatVersionMismatch, "{} MVER is {}, expected {}", label, mver, required_mver);
}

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
    report_read_refusals(root, report);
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
    using Body = wmo::group::WMOGroupBody<V>;
    constexpr bool forward = Body::chunk_order == ChunkOrder::forward;
    check_extra_copies(body.texcoords, "texcoords", "MOTV", forward, body, report);
    check_extra_copies(body.vertex_colors, "vertex_colors", "MOCV", forward, body, report);
}

template <ClientVersion V>
void check_structure(const wmo::group::WMOGroup<V>& group, ValidationReport& report) {
    report_read_refusals(group, report);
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
    // The colour flags are counted as the writer counts them: each one set
    // announces the next layer, so that has_two_mocv alone announces one (as
    // in shipped 8.x exterior groups).
    std::uint64_t colours_announced = 0;
    for (const auto& [f, severity] : {std::pair{GroupFlags::has_vertex_colors, ValidationSeverity::error},
                                      std::pair{GroupFlags::has_two_mocv, ValidationSeverity::warning}})
        if ((flags & bit(f)) != 0)
            check_flag_count(bit(f), colour_layers, ++colours_announced, "vertex_colors", severity);
    check_flag_count(bit(GroupFlags::has_two_motv), texcoord_sets, 2, "texcoords", ValidationSeverity::warning);
    check_flag_count(bit(GroupFlags::has_three_motv), texcoord_sets, 3, "texcoords", ValidationSeverity::warning);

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

    if constexpr (body_parts::has<V, GroupBodyWod>()) {
        constexpr std::size_t plane_cap = 32;
        const auto& planes = this->terrain_cut_planes;
        if (planes.size() > plane_cap)
            report.add_error("terrain_cut_planes",
                             fmt::format("{} planes exceed the client's cap of {}", planes.size(), plane_cap));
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

namespace wmo::detail {

namespace {

// The checks of a group body against the root's lists that read the same in
// every layout.
void check_references(const std::vector<std::uint16_t>& list, std::string_view base, std::string_view name,
                      std::uint64_t targets, std::string_view target_name, ValidationReport& report) {
    if (list.empty()) return;
    validation::check_index_range(list, targets, fmt::format("{}.{}", base, name), target_name, report);
}

void check_portal_range(std::string_view base, std::uint64_t portal_start, std::uint64_t portal_count,
                        std::uint64_t portal_refs, ValidationReport& report) {
    if (portal_count == 0) return;
    const std::uint64_t end = portal_start + portal_count;
    if (end > portal_refs)
        report.add_error(fmt::format("{}.header", base),
                         fmt::format("portal range [{}, {}) overruns the {} portal references", portal_start, end,
                                     portal_refs));
}

void check_poly_materials(std::string_view base, const std::vector<group::chunks::SMOPoly>& polys,
                          std::uint64_t materials, ValidationReport& report) {
    // 0xFF marks a collision-only face, which has no material.
    std::uint64_t bad_polys = 0;
    for (std::size_t j = 0; j < polys.size(); ++j) {
        const std::uint8_t material = polys[j].material_id;
        if (material == 0xFF || material < materials) continue;
        if (++bad_polys <= 8)
            report.add_error(fmt::format("{}.polys[{}]", base, j),
                             fmt::format("material {} out of range: {} materials", material, materials));
    }
    if (bad_polys > 8)
        report.add_error(fmt::format("{}.polys", base),
                         fmt::format("... and {} more unresolvable materials", bad_polys - 8));
}

void check_batch_material(std::string_view base, std::size_t j, std::uint32_t material, std::uint64_t materials,
                          ValidationReport& report) {
    if (material >= materials)
        report.add_error(fmt::format("{}.batches[{}]", base, j),
                         fmt::format("material {} out of range: {} materials", material, materials));
}

// What a refusal of GFID says a script should write: the layout the client
// reads, and what a 0 asks of the save.
std::string group_fdid_layout(std::uint64_t levels, std::uint64_t groups) {
    return fmt::format("GFID needs {} level(s) of {} ids ({} entries), one level after another, each in group order "
                       "(level k of groups[i] at entry k * {} + i); a 0 in level 0 is given the id the save stores "
                       "that group under, a 0 in a later level names no file, and an id held is written as held",
                       levels, groups, levels * groups, groups);
}

}  // namespace

// Trailing return types keep the formatter from folding the constraint
// into the declarations.
template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::group_fdid_fault() const -> std::optional<GroupIdsFault> {
    if constexpr (holds_part<Root, wmo::root::detail::RootLegion>) {
        constexpr std::string_view at_list = "root.group_fdids";
        const std::uint64_t ids = root.group_fdids.size();
        const std::uint64_t group_count = groups.size();
        if (ids == 0) return std::nullopt;
        // A list laid out for the groups read, kept as it was while groups
        // came or went (every one of them, too): its level entries would move
        // to other groups (or, shorter than the groups, name other groups' files).
        const ReadShape& read = read_shape_;
        if (read.groups != 0 && read.groups != group_count && ids == read.ids && (ids > read.groups || ids > group_count))
            return GroupIdsFault{
                at_list, fmt::format("the {} ids were read as {} level(s) of {} groups and the object now holds {} "
                                     "groups: every level needs one id per group, in group order",
                                     ids, ids / read.groups, read.groups, group_count)};
        if (group_count == 0) return std::nullopt;
        // The levels the header declares; a defaulted count says nothing of the list.
        const std::uint16_t num_lod = root.header.num_lod;
        const bool defaulted =
            (root.header.flags & static_cast<std::uint16_t>(wmo::root::chunks::HeaderFlags::default_max_lod)) != 0;
        const std::uint64_t declared = num_lod != 0 && !defaulted ? num_lod : 0;
        // A group past the list would be stored without an id, and a read of
        // the saved root would look every group up by name instead.
        if (ids < group_count)
            return GroupIdsFault{at_list, fmt::format("count {} < {} group files held: {}", ids, group_count,
                                                      group_fdid_layout(std::max<std::uint64_t>(declared, 1),
                                                                        group_count))};
        if (ids % group_count != 0)
            return GroupIdsFault{
                at_list, fmt::format("count {} is not a whole multiple of the {} groups (LOD tables repeat per level)",
                                     ids, group_count)};
        // The client finds level k of group i at entry k * groups + i for
        // each of num_lod levels.
        if (declared != 0 && declared * group_count != ids)
            return GroupIdsFault{"root.header",
                                 fmt::format("num_lod {} != the {} level(s) GFID holds ({} ids for {} groups): {}",
                                             num_lod, ids / group_count, ids, group_count,
                                             group_fdid_layout(declared, group_count))};
        if (auto moved = moved_level_fault()) return GroupIdsFault{at_list, *std::move(moved)};
        if (auto stray = stray_level_id_fault()) return GroupIdsFault{at_list, *std::move(stray)};
    }
    return std::nullopt;
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::check_group_fdids() const -> Result<void> {
    if (auto fault = group_fdid_fault())
        return fail(ErrorCode::InvalidEntityState, "{}: {}", fault->path, fault->text);
    return {};
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::stray_level_id_fault() const -> std::optional<std::string> {
    if constexpr (holds_part<Root, wmo::root::detail::RootLegion>) {
        const std::vector<std::uint32_t>& held = root.group_fdids;
        const std::size_t g = groups.size();
        if (g == 0 || held.size() % g != 0) return std::nullopt;
        // Every level-of-detail id a group was read with, and the places
        // (level, group) of the groups that hold it: a copy holds its
        // original's, so either may stand there.
        struct Owner {
            std::size_t level, group;
        };
        std::unordered_map<std::uint32_t, std::vector<Owner>> owners;
        for (std::size_t i = 0; i < g; ++i) {
            const std::vector<std::uint32_t>& own = groups[i].carried;
            for (std::size_t k = 1; k <= own.size(); ++k)
                if (own[k - 1] != 0) owners[own[k - 1]].push_back({k, i});
        }
        if (owners.empty()) return std::nullopt;
        // Such an id anywhere else names a level file for a group (or the
        // group file itself) that it was not rendered for; the save keeps
        // ids held, so it would be written so, and read so.
        for (std::size_t p = 0; p < held.size(); ++p) {
            const auto found = owners.find(held[p]);
            if (found == owners.end()) continue;
            const std::size_t level = p / g, group = p % g;
            const auto here = [&](const Owner& o) { return o.level == level && o.group == group; };
            if (std::ranges::any_of(found->second, here)) continue;
            const Owner& owner = found->second.front();
            return fmt::format("groups[{}] was read with the level-of-detail id {} at level {}, and GFID holds it at "
                               "entry {}, level {} of groups[{}]: {}",
                               owner.group, held[p], owner.level, p, level, group,
                               group_fdid_layout(held.size() / g, g));
        }
    }
    return std::nullopt;
}

template <ClientVersion V>
    requires wmo_version<V>
auto WMO<V>::check_writable() const -> Result<void> {
    if (groups.size() != root.group_infos.size())
        return fail(ErrorCode::InvalidEntityState,
                    "the MOGI group-info table holds {} records but {} group files are baked in \xe2\x80\x94 every "
                    "group needs its info record",
                    root.group_infos.size(), groups.size());
    VOSTREL_TRY(check_group_fdids());
    VOSTREL_TRY(refuse_unreadable(root, "root"));
    for (std::size_t i = 0; i < groups.size(); ++i)
        VOSTREL_TRY(refuse_unreadable(groups[i], fmt::format("groups[{}]", i)));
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
            return groups[j].carried.empty() ? none : groups[j].carried;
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
            // Zeros beside a group that holds the same entries at the very
            // index they were read for: that group is the one they were read
            // with (or a copy in its place, the same files either way), and
            // this one, a copy, is given no level files.
            const auto held_where_read = [&] {
                for (std::size_t j = 0; j < std::min(g, n); ++j) {
                    if (j == i || own_of(j) != own || held_column(j) != own) continue;
                    bool read_here_too = true;
                    for (std::size_t k = 1; k < levels; ++k) read_here_too &= own[k - 1] == read[k * n + j];
                    if (read_here_too) return true;
                }
                return false;
            };
            if (names_a_file(own) && own_elsewhere && (names_a_file(column) || !held_where_read()))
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
    if (auto fault = self.group_fdid_fault()) report.add_error(std::string(fault->path), std::move(fault->text));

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

}  // namespace wmo::detail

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

// Every object layout's whole-object checks, compiled once here.
#define VOSTREL_WMO_OBJECT_CHECKS(I)                                                                   \
    template auto wmo::detail::WMO<wmo::object_layouts[I]>::group_fdid_fault() const                   \
        -> std::optional<GroupIdsFault>;                                                               \
    template auto wmo::detail::WMO<wmo::object_layouts[I]>::stray_level_id_fault() const               \
        -> std::optional<std::string>;                                                                 \
    template auto wmo::detail::WMO<wmo::object_layouts[I]>::check_group_fdids() const -> Result<void>; \
    template auto wmo::detail::WMO<wmo::object_layouts[I]>::check_writable() const -> Result<void>;    \
    template auto wmo::detail::WMO<wmo::object_layouts[I]>::moved_level_fault() const                  \
        -> std::optional<std::string>;                                                                 \
    template auto wmo::detail::WMO<wmo::object_layouts[I]>::validate() const -> ValidationReport;      \
    template void wmo::detail::WMO<wmo::object_layouts[I]>::check_root(                                \
        const wmo::detail::WMO<wmo::object_layouts[I]>&, ValidationReport&);                           \
    template void wmo::detail::WMO<wmo::object_layouts[I]>::check_groups(                              \
        const wmo::detail::WMO<wmo::object_layouts[I]>&, ValidationReport&);                           \
    template void wmo::detail::WMO<wmo::object_layouts[I]>::check_across_files(                        \
        const wmo::detail::WMO<wmo::object_layouts[I]>&, ValidationReport&);
VOSTREL_FOR_EACH_LAYOUT(wmo::object_layouts, VOSTREL_WMO_OBJECT_LAYOUTS, VOSTREL_WMO_OBJECT_CHECKS)
#undef VOSTREL_WMO_OBJECT_CHECKS

}  // namespace vostrel::formats
