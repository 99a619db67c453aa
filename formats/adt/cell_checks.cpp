// The structural checks of a terrain cell, for each of its three layouts.

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/adt/alpha_map.hpp"
#include "formats/adt/map_chunk.hpp"

namespace vostrel::formats {

namespace {

constexpr std::uint64_t shadow_texels = adt::alpha_map_texels;

// A member that is present holds exactly `required` entries.
void check_fixed_count(std::uint64_t count, std::uint64_t required, std::string_view path, ValidationReport& report) {
    if (count != 0 && count != required)
        report.add_error(std::string{path}, fmt::format("count {} != required {}", count, required));
}

}  // namespace

template <ClientVersion V>
void validation::check_structure(const adt::MapChunk<V>& cell, ValidationReport& report) {
    using eras = adt::detail::map_chunk_eras<V>;
    if constexpr (eras::color) check_fixed_count(cell.vertex_colors.size(), adt::cell_vertex_count, "vertex_colors", report);
    if constexpr (eras::cata)
        check_fixed_count(cell.vertex_lighting.size(), adt::cell_vertex_count, "vertex_lighting", report);
    check_fixed_count(cell.heights.size(), adt::cell_vertex_count, "heights", report);
    check_fixed_count(cell.normals.size(), adt::cell_vertex_count, "normals", report);
    check_count_match(cell.alpha_maps.size(), cell.layers.size(), "alpha_maps", "layers", report);
    check_fixed_count(cell.shadow_map.size(), shadow_texels, "shadow_map", report);
}

template <ClientVersion V>
    requires adt::detail::cell_layout<V>
void adt::detail::MapChunk<V>::check_alpha_maps(ValidationReport& report) const {
    for (std::size_t i = 0; i < alpha_maps.size(); ++i) {
        const std::size_t size = alpha_maps[i].size();
        if (size != 0 && size != alpha_map_texels)
            report.add_error(fmt::format("alpha_maps[{}]", i),
                             fmt::format("decoded alpha map holds {} texels, not {}", size, alpha_map_texels));
    }
}

#define VOSTREL_ADT_CELL_CHECKS(I)                                                                    \
    template void validation::check_structure<adt::map_chunk_layouts[I]>(                             \
        const adt::MapChunk<adt::map_chunk_layouts[I]>&, ValidationReport&);                          \
    template void adt::detail::MapChunk<adt::map_chunk_layouts[I]>::check_alpha_maps(ValidationReport&) const;
VOSTREL_FOR_EACH_LAYOUT(adt::map_chunk_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_CHECKS)
#undef VOSTREL_ADT_CELL_CHECKS

}  // namespace vostrel::formats
