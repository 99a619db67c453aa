#pragma once
// Builders of MCNK payloads for the tests: a header, then sub-chunks appended
// one by one (with a declared size that may differ from the bytes that
// follow), and a full cell of every layout whose sub-chunks hold distinct
// bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "formats/adt/alpha_map.hpp"
#include "formats/adt/cell.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "tests/support/chunk_file.hpp"

namespace adt_test {

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::formats::adt;
using namespace vostrel::formats::adt::chunks;

using CellVanilla = MapChunk<versions::vanilla>;
using CellWotlk = MapChunk<versions::wotlk>;
using CellCata = MapChunk<versions::cata>;
using AllCells = ::testing::Types<CellVanilla, CellWotlk, CellCata>;

// Whether a file of this kind holds the cells' headers (and so their MCNK frames).
inline bool has_header(FileKind kind) { return kind == FileKind::monolithic || kind == FileKind::root; }

template <class Cell>
inline constexpr bool has_colors = requires(Cell c) { c.vertex_colors; };
template <class Cell>
inline constexpr bool has_cata = requires(Cell c) { c.vertex_lighting; };
template <class Cell>
inline constexpr bool has_legacy_liquid = requires(Cell c) { c.legacy_liquid; };

// The code a terrain file stores for a name: its letters back to front.
inline std::uint32_t code(std::string_view name) { return chunk_code(name, false); }

template <class T>
ByteSpan bytes_of(const T& value) {
    return std::as_bytes(std::span{&value, 1});
}
template <class T>
ByteSpan bytes_of(const std::vector<T>& values) {
    return std::as_bytes(std::span{values});
}

inline Bytes filled(std::size_t n, std::uint8_t first = 1) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>(first + i);
    return out;
}

// The frames are the sub-chunks'; the header goes in front of the first.
struct McnkBuilder : vostrel::testing::ChunkFileOf<McnkBuilder> {
    McnkBuilder& header(const SMChunk& h) { return value(h); }
    McnkBuilder& sub(std::string_view name, ByteSpan payload, std::optional<std::uint32_t> declared = {}) {
        return chunk(name, payload, declared);
    }
};

// A cell of the clients' shape with distinct values everywhere: three layers
// (the first without a map; an 8-bit, a 4-bit or a compressed map), a shadow
// map, references, emitters and the layout's own sub-chunks. MCNR is declared
// 435 and followed by its 13 padding bytes, as client files store it.
struct FullCell {
    SMChunk header{};
    std::vector<float> heights;
    Bytes normals;  // 448 bytes: 435 normal bytes, 13 padding
    std::vector<SMLayer> layers;
    Bytes mcal;
    Bytes mcsh;
    std::vector<std::uint32_t> refs;
    Bytes mcse;
    Bytes mclq;
    std::vector<common::CImVector> colors;
    std::vector<common::CArgb> lighting;
    std::vector<SMTerrainMaterial> materials;
};

template <class Cell>
FullCell full_cell(AlphaFormat format) {
    FullCell c;
    c.header.flags = static_cast<std::uint32_t>(MapChunkFlags::has_mcsh) | 0x00400000u;
    c.header.index_x = 5;
    c.header.index_y = 11;
    c.header.layer_count = 3;
    c.header.doodad_ref_count = 2;
    c.header.object_ref_count = 3;
    c.header.area_id = 12;
    c.header.holes_low_res = 0x8421;
    c.header.unknown_but_used = 7;
    c.header.predominant_texture.fill(0x1B);
    c.header.no_effect_doodad.fill(0x81);
    c.header.position = {-7466.5f, -3200.0f, 234.25f};
    c.header.reserved = 0xABCD;
    for (std::size_t i = 0; i < cell_vertex_count; ++i) c.heights.push_back(0.5f * static_cast<float>(i));
    c.normals = filled(448, 3);

    const bool wide = format == AlphaFormat::highres_8bit;
    const std::uint32_t use = static_cast<std::uint32_t>(LayerFlags::use_alpha_map);
    const std::uint32_t compressed = static_cast<std::uint32_t>(LayerFlags::alpha_map_compressed);
    const Bytes plain = filled(wide ? 4096 : 2048, 9);
    std::vector<std::uint8_t> ramp(alpha_map_texels);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i / 64 * 4);
    Bytes packed;
    encode_alpha_map(format, ramp, true, packed);
    c.layers = {{7, 0x41, 0, -1}, {8, use, 0, 3}, {9, use | compressed, static_cast<std::uint32_t>(plain.size()), 4}};
    c.mcal = plain;
    append_bytes(c.mcal, packed);
    c.header.mcal_size = static_cast<std::uint32_t>(c.mcal.size() + 8);

    c.mcsh = filled(512, 0x35);
    c.refs = {10, 11, 20, 21, 22};
    constexpr std::size_t emitter = std::is_same_v<Cell, CellVanilla> ? 52 : 28;
    c.mcse = filled(2 * emitter, 0x60);
    c.mclq = filled(804, 0x20);
    const std::uint32_t flows = 2;
    std::memcpy(c.mclq.data() + 720, &flows, 4);
    c.colors.assign(cell_vertex_count, common::CImVector{0x7F, 0x7F, 0x7F, 0x40});
    c.lighting.assign(cell_vertex_count, common::CArgb{1, 2, 3, 4});
    c.materials = {SMTerrainMaterial{{1, 2, 3, 4}}};
    return c;
}

// The payload of `c` as a file of `kind` stores it: the sub-chunks in the
// clients' order, the header only where the kind has one. Tags a layout
// does not know are written all the same; its reader skips them.
inline McnkBuilder build(const FullCell& c, FileKind kind) {
    McnkBuilder b;
    if (kind == FileKind::monolithic || kind == FileKind::root) b.header(c.header);
    b.list("MCVT", c.heights);
    b.list("MCCV", c.colors);
    b.list("MCLV", c.lighting);
    b.sub("MCNR", c.normals, 435);
    b.list("MCLY", c.layers);
    b.list("MCRF", c.refs);
    b.sub("MCSH", c.mcsh);
    b.sub("MCAL", c.mcal);
    b.sub("MCLQ", c.mclq);
    b.sub("MCSE", c.mcse);
    b.list("MCMT", c.materials);
    return b;
}

}  // namespace adt_test
