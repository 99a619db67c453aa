#pragma once
// The liquid of a WMO group (MLIQ): a 30-byte header read field by field
// (material_id leaves the vertices unaligned), then a vertex grid and a tile
// grid whose sizes the header gives.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/bytes.hpp"
#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/record_vectors.hpp"

namespace vostrel::formats::wmo::group::chunks {

struct SMOMVert {
    std::int16_t s{0};
    std::int16_t t{0};
    float height{0};
    friend bool operator==(const SMOMVert&, const SMOMVert&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOMVert);
        return describe::type<vostrel_self>("SMOMVert",
                                            "The magma/slime reading of an MLIQ vertex (8 bytes): two int16 texture\n"
                                            "coordinates sharing the layout with the water reading (SMOLVert). Obtain\n"
                                            "one with SMOLVert.as_magma(); which reading is correct is set by the\n"
                                            "group's liquid type, not stored per vertex.")
            .fields(VOSTREL_FIELD(s, "Texture coordinate s (the water flow1/flow2 bytes)."),
                    VOSTREL_FIELD(t, "Texture coordinate t (the water flow1_pct/filler bytes)."),
                    VOSTREL_FIELD(height, "Liquid surface height, shared with the water reading."));
    }
};

struct SMOLVert {
    std::uint8_t flow1{0};
    std::uint8_t flow2{0};
    std::uint8_t flow1_pct{0};
    std::uint8_t filler{0};
    float height{0};

    SMOMVert as_magma() const noexcept { return std::bit_cast<SMOMVert>(*this); }
    void set_magma(const SMOMVert& magma) noexcept { *this = std::bit_cast<SMOLVert>(magma); }

    friend bool operator==(const SMOLVert&, const SMOLVert&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOLVert);
        return describe::type<vostrel_self>(
                   "SMOLVert",
                   "One MLIQ liquid vertex (8 bytes). The byte layout is fixed but its\n"
                   "interpretation depends on the group's liquid type: water/ocean read the\n"
                   "named flow fields; magma/slime reinterpret the first four bytes as two\n"
                   "int16 texture coordinates (s, t) \xe2\x80\x94 use as_magma()/set_magma() for that\n"
                   "reading. Both are 8 bytes, so round-trip is layout-agnostic \xe2\x80\x94 pick the\n"
                   "reading from the group's liquid type.")
            .fields(VOSTREL_FIELD(flow1, "Water: flow velocity 1. Magma/slime: low byte of int16 s."),
                    VOSTREL_FIELD(flow2, "Water: flow velocity 2. Magma/slime: high byte of int16 s."),
                    VOSTREL_FIELD(flow1_pct, "Water: flow-1 percentage. Magma/slime: low byte of int16 t."),
                    VOSTREL_FIELD(filler, "Water: filler. Magma/slime: high byte of int16 t."),
                    VOSTREL_FIELD(height, "Liquid surface height at this vertex."))
            .methods(VOSTREL_METHOD(as_magma,
                                    "Reinterpret this vertex under the magma/slime reading (int16 s, t texcoords). A "
                                    "pure byte reinterpretation; use it only when the group's liquid type is magma "
                                    "or slime."),
                     VOSTREL_METHOD(set_magma, "Overwrite this vertex's bytes from a magma/slime reading.", {},
                                    describe::arg{"magma", ""}));
    }
};

struct SMOLTile {
    std::uint8_t flags{0};
    friend bool operator==(const SMOLTile&, const SMOLTile&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMOLTile);
        return describe::type<vostrel_self>("SMOLTile",
                                            "One MLIQ tile flag byte: bits 0-5 the legacy liquid type, bit 6 fishable, "
                                            "bit 7 shared with an adjacent group.")
            .fields(VOSTREL_FIELD(flags, "Packed liquid-type / fishable / shared flags."));
    }
};


struct MLIQData {
    static constexpr std::size_t header_size = 30;

    common::C2iVector verts_dim{};
    common::C2iVector tiles_dim{};
    common::C3Vector base_coords{};
    std::uint16_t material_id{0};
    std::vector<SMOLVert> vertices;
    std::vector<SMOLTile> tiles;
    // Bytes a payload held past its tiles. Readers stop at the tiles, but
    // client files carry such bytes, so they are kept and written back after
    // the tiles: an unchanged group rewrites byte for byte.
    Bytes trailing;

    bool empty() const noexcept { return vertices.empty(); }
    // Whether the liquid holds or announces anything at all: a liquid with no
    // vertices may still hold tiles or dimensions that a writer must not lose.
    bool announced() const noexcept {
        return !vertices.empty() || !tiles.empty() || verts_dim.x != 0 || verts_dim.y != 0 || tiles_dim.x != 0 ||
               tiles_dim.y != 0;
    }
    // The payload bytes the encoder appends, so that a writer reserves once.
    std::size_t size() const noexcept {
        return header_size + vertices.size() * sizeof(SMOLVert) + tiles.size() * sizeof(SMOLTile) + trailing.size();
    }

    // The vertex and tile counts the dimensions announce, or an error when a
    // dimension is negative or the grids could not fit any buffer.
    struct GridSize {
        std::uint64_t verts;
        std::uint64_t tiles;
        std::uint64_t payload;  // header, vertices and tiles
    };
    Result<GridSize> grid_size() const;

    Result<void> read(ByteSpan payload);
    Result<void> write(Bytes& out) const;
    // Refuses a liquid whose vertex or tile list is not what its dimensions
    // announce, since its bytes would be a payload no reader accepts, in the
    // words validate() reports under "liquid.vertices" and "liquid.tiles".
    Result<void> check_grids() const;
    // Why a list of `held` entries is not the grid of dimensions x by y
    // (a negative dimension announces none that any list fills).
    static std::optional<std::string> grid_fault(std::uint64_t held, std::int32_t x, std::int32_t y);

    friend bool operator==(const MLIQData&, const MLIQData&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(MLIQData);
        return describe::type<vostrel_self>(
                   "MLIQData",
                   "Structured MLIQ liquid data: a vertex grid and a tile-flag grid with a\n"
                   "base position and material id. The on-disk header is 30 bytes (the\n"
                   "uint16 material id sits directly after a 12-byte vector, so the header\n"
                   "is read field-by-field, not memcpy'd) followed by verts_dim.x*verts_dim.y\n"
                   "vertices and tiles_dim.x*tiles_dim.y tile bytes.")
            .fields(
                VOSTREL_FIELD(verts_dim, "Vertex grid dimensions (xverts, yverts)."),
                VOSTREL_FIELD(tiles_dim,
                              "Tile grid dimensions (xtiles, ytiles); one less than the vertex dimensions in each "
                              "axis."),
                VOSTREL_FIELD(base_coords, "Grid origin in group space."),
                VOSTREL_FIELD(material_id,
                              "Liquid material id: an MOMT index, or a LiquidType id when the root's "
                              "use_liquid_type_dbc_id flag is set."),
                VOSTREL_FIELD(vertices, "verts_dim.x * verts_dim.y liquid vertices, row-major.", describe::read_only),
                VOSTREL_FIELD(tiles, "tiles_dim.x * tiles_dim.y tile flag bytes, row-major.", describe::read_only),
                VOSTREL_FIELD(trailing, {}, describe::hidden))
            .methods(VOSTREL_PROPERTY(empty, "Whether this group carries no liquid grid."));
    }
};

}  // namespace vostrel::formats::wmo::group::chunks

// The vectors of the liquid records, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_WMO_LIQUID_RECORD_VECTORS(M)                                                                       \
    M(vostrel::formats::wmo::group::chunks::SMOLVert)                                                              \
    M(vostrel::formats::wmo::group::chunks::SMOLTile)
VOSTREL_WMO_LIQUID_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)
