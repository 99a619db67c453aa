// The structural checks of the two liquids a tile stores: the legacy MCLQ of
// a cell and the tile's MH2O. Each finding names a shape that the stored form
// cannot carry, so that what is written would read back as something else;
// the encoders refuse exactly these.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "formats/adt/liquid.hpp"
#include "formats/adt/cell.hpp"

namespace vostrel::formats {

namespace {

using adt::LiquidInstance;
using adt::chunks::MCLQData;

constexpr std::uint32_t grid_tiles = 8;  // a cell is 8x8 liquid tiles

// The path of a layer, or of one of its members, built only for a finding:
// the writer runs these checks on every layer of every tile it writes.
struct LayerPath {
    std::size_t cell;
    std::size_t layer;
    std::string operator()(std::string_view member = {}) const {
        return fmt::format("cells[{}].instances[{}]{}{}", cell, layer, member.empty() ? "" : ".", member);
    }
};

void check_count(std::uint64_t count, std::uint64_t required, const LayerPath& path, std::string_view member,
                 ValidationReport& report) {
    if (count != 0 && count != required)
        report.add_error(path(member), fmt::format("count {} != required {}", count, required));
}

// The arrays of a vertex layout: heights with depths, heights with texture
// coordinates, depths alone, or all three. Any other non-empty set would be
// measured as a layout it is not.
bool forms_vertex_layout(bool heights, bool uvs, bool depths) {
    if (!heights && !uvs && !depths) return true;
    return heights ? (uvs || depths) : (depths && !uvs);
}

std::string held_arrays(bool heights, bool uvs, bool depths) {
    std::string names;
    for (auto [held, name] : {std::pair{heights, "heightmap"}, std::pair{uvs, "uvmap"}, std::pair{depths, "depthmap"}})
        if (held) names += names.empty() ? std::string(name) : fmt::format(" and {}", name);
    return names;
}

void check_layer(const LiquidInstance& layer, const LayerPath& path, ValidationReport& report) {
    if (std::uint32_t{layer.x_offset} + layer.width > grid_tiles || std::uint32_t{layer.y_offset} + layer.height > grid_tiles)
        report.add_error(path(), fmt::format("leaves the {}x{} tile grid (x {} width {}, y {} height {})", grid_tiles,
                                             grid_tiles, layer.x_offset, layer.width, layer.y_offset, layer.height));
    check_count(layer.exists_bitmap.size(), (std::uint64_t{layer.width} * layer.height + 7) / 8, path,
                "exists_bitmap", report);
    const std::uint64_t vertices = layer.vertex_count();
    check_count(layer.heightmap.size(), vertices, path, "heightmap", report);
    check_count(layer.uvmap.size(), vertices, path, "uvmap", report);
    check_count(layer.depthmap.size(), vertices, path, "depthmap", report);
    const bool heights = !layer.heightmap.empty(), uvs = !layer.uvmap.empty(), depths = !layer.depthmap.empty();
    if (!forms_vertex_layout(heights, uvs, depths))
        report.add_error(path(), fmt::format("no vertex layout holds {} alone", held_arrays(heights, uvs, depths)));
}

void check_exact_count(std::uint64_t count, std::uint64_t required, std::string_view path, ValidationReport& report) {
    if (count != required)
        report.add_error(std::string(path), fmt::format("count {} != required {}", count, required));
}

}  // namespace

void validation::check_structure(const MCLQData& liquid, ValidationReport& report) {
    if (!liquid.vertices.empty()) check_exact_count(liquid.vertices.size(), MCLQData::vertex_count, "vertices", report);
    if (!liquid.vertices.empty() || !liquid.tiles.empty())
        check_exact_count(liquid.tiles.size(), MCLQData::tile_count, "tiles", report);
    if (liquid.flows.size() > MCLQData::flow_slots)
        report.add_error("flows", fmt::format("count {} exceeds the {} flow slots", liquid.flows.size(),
                                              MCLQData::flow_slots));
}

void validation::check_structure(const adt::MH2OData& water, ValidationReport& report) {
    if (water.cells.size() > adt::MH2OData::cell_count)
        report.add_error("cells", fmt::format("count {} exceeds the {} cells of a tile", water.cells.size(),
                                              adt::MH2OData::cell_count));
    for (std::size_t i = 0; i < water.cells.size(); ++i) {
        const auto& layers = water.cells[i].instances;
        for (std::size_t k = 0; k < layers.size(); ++k)
            check_layer(layers[k], LayerPath{i, k}, report);
    }
}

}  // namespace vostrel::formats
