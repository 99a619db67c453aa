// The structural checks of a terrain cell, for each of its three layouts.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/adt/alpha_map.hpp"
#include "formats/adt/cell.hpp"

namespace vostrel::formats {

namespace {

constexpr std::uint64_t shadow_texels = adt::alpha_map_texels;

// A member that is present holds exactly `required` entries.
void check_fixed_count(std::uint64_t count, std::uint64_t required, std::string_view path, ValidationReport& report) {
    if (count != 0 && count != required)
        report.add_error(std::string{path}, fmt::format("count {} != required {}", count, required));
}

// The rules below are shared by the structural checks and by what a writer
// refuses; each records its findings in one place.

template <class Cell>
void check_normals(const Cell& cell, ValidationReport& report) {
    check_fixed_count(cell.normals.size(), adt::cell_vertex_count, "normals", report);
}

template <class Cell>
void check_map_count(const Cell& cell, ValidationReport& report) {
    validation::check_count_match(cell.alpha_maps.size(), cell.layers.size(), "alpha_maps", "layers", report);
}

template <class Cell>
void check_shadow_map(const Cell& cell, ValidationReport& report) {
    check_fixed_count(cell.shadow_map.size(), shadow_texels, "shadow_map", report);
}

template <class Cell>
void check_map_sizes(const Cell& cell, ValidationReport& report) {
    for (std::size_t i = 0; i < cell.alpha_maps.size(); ++i) {
        const std::size_t size = cell.alpha_maps[i].size();
        if (size != 0 && size != adt::alpha_map_texels)
            report.add_error(fmt::format("alpha_maps[{}]", i),
                             fmt::format("decoded alpha map holds {} texels, not {}", size, adt::alpha_map_texels));
    }
}

// A layer's map is stored exactly when the layer has use_alpha_map: a map
// beside a clear bit would be dropped, and a set bit without a map would
// point the client at whatever follows in MCAL.
template <class Cell>
void check_map_flags(const Cell& cell, ValidationReport& report) {
    using adt::chunks::LayerFlags;
    const std::size_t paired = std::min(cell.alpha_maps.size(), cell.layers.size());
    for (std::size_t i = 0; i < paired; ++i)
        if (!cell.alpha_maps[i].empty() && !has_flag(cell.layers[i].flags, LayerFlags::use_alpha_map))
            report.add_error(fmt::format("alpha_maps[{}]", i), "its layer lacks use_alpha_map; the map is not written");
    for (std::size_t i = 0; i < cell.layers.size(); ++i)
        if (has_flag(cell.layers[i].flags, LayerFlags::use_alpha_map) &&
            (i >= cell.alpha_maps.size() || cell.alpha_maps[i].empty()))
            report.add_error(fmt::format("layers[{}]", i), "use_alpha_map is set but the layer has no alpha map");
}

template <class Cell>
void check_legacy_liquid(const Cell& cell, ValidationReport& report) {
    if constexpr (holds_part<Cell, adt::detail::MapChunkLegacyLiquid>) {
        const adt::chunks::MCLQData& liquid = cell.legacy_liquid;
        const std::uint64_t start = report.size();
        validation::check_structure(liquid, report);
        report.prefix_paths(start, "legacy_liquid");
        if (liquid.empty() && (!liquid.tiles.empty() || !liquid.flows.empty() || !(liquid.height_range == common::CRange{})))
            report.add_error("legacy_liquid", "holds no vertices; a liquid without vertices is not written");
        const auto& extra = cell.extra_legacy_liquids;
        // A read takes one liquid for each kind the flags announce (all it
        // finds where they announce none): more would read back as a tail.
        constexpr std::uint32_t kinds = 0x4 | 0x8 | 0x10 | 0x20;  // lq_river, lq_ocean, lq_magma, lq_slime
        if (const int announced = std::popcount(cell.header.flags & kinds);
            !liquid.empty() && announced != 0 && 1 + extra.size() > static_cast<std::size_t>(announced))
            report.add_error("extra_legacy_liquids",
                             fmt::format("{} liquids are held where the header's flags announce {}; a read takes only "
                                         "those announced",
                                         1 + extra.size(), announced));
        if (liquid.empty() && !extra.empty())
            report.add_error("extra_legacy_liquids",
                             fmt::format("{} liquids follow a legacy_liquid without vertices, which is not written",
                                         extra.size()));
        // A further liquid is always written whole, so one without vertices
        // would read back with a grid of zeros.
        // The path is made only for a liquid with findings: a write checks
        // every liquid of every cell, and most have none.
        for (std::size_t i = 0; i < extra.size(); ++i) {
            const std::uint64_t at = report.size();
            validation::check_structure(extra[i], report);
            const bool empty = extra[i].empty();
            if (report.size() == at && !empty) continue;
            const std::string path = fmt::format("extra_legacy_liquids[{}]", i);
            report.prefix_paths(at, path);
            if (empty) report.add_error(path, "holds no vertices; a further liquid is written whole");
        }
    }
}

}  // namespace

template <ClientVersion V>
void validation::check_structure(const adt::MapChunk<V>& cell, ValidationReport& report) {
    using eras = adt::detail::cell_eras<V>;
    if constexpr (eras::color) check_fixed_count(cell.vertex_colors.size(), adt::cell_vertex_count, "vertex_colors", report);
    if constexpr (eras::cata)
        check_fixed_count(cell.vertex_lighting.size(), adt::cell_vertex_count, "vertex_lighting", report);
    check_fixed_count(cell.heights.size(), adt::cell_vertex_count, "heights", report);
    check_normals(cell, report);
    check_map_count(cell, report);
    check_shadow_map(cell, report);
    check_legacy_liquid(cell, report);
}

template <ClientVersion V>
    requires adt::detail::cell_version<V>
void adt::detail::MapChunk<V>::check_alpha_maps(ValidationReport& report) const {
    check_map_sizes(*this, report);
    if (!alpha_maps.empty() && !alpha_maps[0].empty())
        report.add_warning("alpha_maps[0]", "layer 0 is the opaque base layer; its alpha map is ignored");
    check_map_flags(*this, report);
}

template <ClientVersion V>
    requires adt::detail::cell_version<V>
void adt::detail::MapChunk<V>::check_writable(ValidationReport& report) const {
    check_normals(*this, report);
    check_map_count(*this, report);
    check_shadow_map(*this, report);
    check_map_sizes(*this, report);
    check_map_flags(*this, report);
    check_legacy_liquid(*this, report);
}

#define VOSTREL_ADT_CELL_CHECKS(I)                                                                        \
    template void validation::check_structure<adt::cell_layouts[I]>(                                      \
        const adt::MapChunk<adt::cell_layouts[I]>&, ValidationReport&);                                   \
    template void adt::detail::MapChunk<adt::cell_layouts[I]>::check_alpha_maps(ValidationReport&) const; \
    template void adt::detail::MapChunk<adt::cell_layouts[I]>::check_writable(ValidationReport&) const;
VOSTREL_FOR_EACH_LAYOUT(adt::cell_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_CHECKS)
#undef VOSTREL_ADT_CELL_CHECKS

}  // namespace vostrel::formats
