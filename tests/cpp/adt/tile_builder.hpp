#pragma once
// Builders of terrain tile files for the tile tests and the benchmark: whole
// synthetic tiles, as one file or as the root, _tex0 and _obj0 files of a
// split tile, whose tables and cells hold values derived from their indices
// so that a test can recompute them.
//
// No test framework here: the benchmark builds its tile with it too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/common_types.hpp"
#include "formats/adt/alpha_map.hpp"
#include "formats/adt/file_kinds.hpp"
#include "formats/adt/liquid.hpp"
#include "formats/adt/cell_records.hpp"
#include "formats/adt/tile_records.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "tests/support/chunk_file.hpp"

namespace adt_tile {

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::formats::adt;
using namespace vostrel::formats::adt::chunks;

using vostrel::testing::ChunkFile;

// What a synthetic tile holds.
struct TileShape {
    std::size_t cells{256};
    std::size_t layers{4};  // per cell; layer 0 without a map, the others compressed
    std::size_t liquid_cells{16};
    bool texture_fdids{false};  // MDID and MHID besides MTEX
    bool noisy_maps{true};      // alpha maps with literal runs, not fills alone
    bool whole_grid{true};      // blank cells after the others up to the grid's 256
};

constexpr std::size_t texture_count = 4;

// The values a synthetic tile holds, from their indices.
inline std::string texture_name(std::size_t i) { return fmt::format("tileset\\synthetic\\texture_{}.blp", i); }
inline std::string model_name(std::size_t i) { return fmt::format("world\\doodads\\model_{}.m2", i); }
inline std::string wmo_name(std::size_t i) { return fmt::format("world\\wmo\\object_{}.wmo", i); }
inline float height_of(std::size_t cell, std::size_t k) {
    return 0.25f * static_cast<float>(cell) + static_cast<float>(k);
}
inline MCNREntry normal_of(std::size_t cell, std::size_t k) {
    return {{static_cast<std::int8_t>(k % 127), static_cast<std::int8_t>(cell % 127), 127}};
}

// A map whose last row and column repeat the ones before them, so that the
// edge repair of cells stored 63x63 leaves it as it is; runs and steps give
// the compressed form work of both kinds.
inline std::vector<std::uint8_t> alpha_of(std::size_t cell, std::size_t layer, bool noisy = true) {
    std::vector<std::uint8_t> map(alpha_map_texels);
    for (std::size_t r = 0; r < alpha_map_side; ++r)
        for (std::size_t c = 0; c < alpha_map_side; ++c) {
            const std::size_t rr = std::min<std::size_t>(r, 62), cc = std::min<std::size_t>(c, 62);
            const bool run = cc < 24 || !noisy;
            map[r * alpha_map_side + c] =
                static_cast<std::uint8_t>(run ? (rr + cell + layer + cc / 24) * 17 : (rr * 7 + cc * 13 + layer) & 0xFF);
        }
    return map;
}

inline std::vector<std::uint8_t> shadow_of(std::size_t cell) {
    std::vector<std::uint8_t> map(alpha_map_texels);
    for (std::size_t r = 0; r < alpha_map_side; ++r)
        for (std::size_t c = 0; c < alpha_map_side; ++c)
            map[r * alpha_map_side + c] =
                (std::min<std::size_t>(r, 62) + std::min<std::size_t>(c, 62) + cell) % 3 == 0;
    return map;
}

inline std::uint32_t layer_flags(std::size_t layer) {
    if (layer == 0) return 0x40;  // animated, no map
    return static_cast<std::uint32_t>(LayerFlags::use_alpha_map) |
           static_cast<std::uint32_t>(LayerFlags::alpha_map_compressed);
}

inline SMChunk header_of(std::size_t cell) {
    SMChunk h;
    h.flags = static_cast<std::uint32_t>(MapChunkFlags::has_mcsh);
    h.index_x = static_cast<std::uint32_t>(cell % 16);
    h.index_y = static_cast<std::uint32_t>(cell / 16);
    h.doodad_ref_count = 1;
    h.area_id = static_cast<std::uint32_t>(1000 + cell);
    h.position = {static_cast<float>(cell), -static_cast<float>(cell), 100.0f};
    return h;
}

inline std::uint32_t doodad_ref_of(std::size_t cell) { return static_cast<std::uint32_t>(cell % 3); }
inline std::uint32_t object_ref_of(std::size_t cell) { return static_cast<std::uint32_t>(cell % 2); }

// The cells that carry liquid: spread over the grid.
inline bool has_liquid(const TileShape& shape, std::size_t cell) {
    if (shape.liquid_cells == 0) return false;
    const std::size_t step = 256 / shape.liquid_cells;
    return cell % step == 0 && cell / step < shape.liquid_cells;
}

// One MH2O payload: per liquid cell an attribute block, one 8x8 layer with
// heights and depths, and its vertex data, in that order.
inline Bytes liquid_payload(const TileShape& shape) {
    Bytes p(MH2OData::header_size);
    const auto put = [&](std::size_t at, const auto& v) { std::memcpy(p.data() + at, &v, sizeof v); };
    for (std::size_t c = 0; c < 256; ++c) {
        if (!has_liquid(shape, c)) continue;
        const auto attributes_at = static_cast<std::uint32_t>(p.size());
        append_value(p, mh2o::AttributeBlock{c, ~std::uint64_t{c}});
        const auto record_at = static_cast<std::uint32_t>(p.size());
        const auto vertices_at = static_cast<std::uint32_t>(record_at + sizeof(mh2o::InstanceRecord));
        append_value(p, mh2o::InstanceRecord{2, 0, -1.0f, static_cast<float>(c), 0, 0, 8, 8, 0, vertices_at});
        for (std::size_t k = 0; k < 81; ++k) append_value(p, static_cast<float>(c) + 0.5f * static_cast<float>(k));
        for (std::size_t k = 0; k < 81; ++k) p.push_back(static_cast<std::byte>(k));
        put(c * 12, mh2o::HeaderEntry{record_at, 1, attributes_at});
    }
    return p;
}

inline MHDRData header_record() {
    MHDRData h;
    h.flags = static_cast<std::uint32_t>(MapHeaderFlags::has_mfbo) | 0x100;
    h.mcin_offset = 0x40;  // positions a read zeroes
    h.mh2o_offset = 0x1234;
    h.mamp_value = 1;
    h.reserved[14] = 0x5A;
    return h;
}

inline MFBOPlanes flying_bounds_record() {
    MFBOPlanes p;
    for (std::size_t i = 0; i < 9; ++i) {
        p.maximum[i] = static_cast<std::int16_t>(500 + i);
        p.minimum[i] = static_cast<std::int16_t>(-100 - static_cast<int>(i));
    }
    return p;
}

inline std::vector<common::SMDoodadDef> doodads() {
    std::vector<common::SMDoodadDef> out(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        out[i].name_id = i;
        out[i].unique_id = 100 + i;
        out[i].position = {float(i), 2.0f, 3.0f};
        out[i].scale = 1024;
    }
    return out;
}

inline std::vector<common::SMMapObjDef> objects() {
    std::vector<common::SMMapObjDef> out(2);
    for (std::uint32_t i = 0; i < 2; ++i) {
        out[i].name_id = i;
        out[i].unique_id = 200 + i;
    }
    return out;
}

inline std::vector<std::uint32_t> name_offsets(std::size_t n, std::string (*name)(std::size_t)) {
    std::vector<std::uint32_t> out;
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(at);
        at += static_cast<std::uint32_t>(name(i).size() + 1);
    }
    return out;
}

inline std::vector<std::string> names(std::size_t n, std::string (*name)(std::size_t)) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(name(i));
    return out;
}

inline std::vector<SMTextureFlags> texture_flags() {
    std::vector<SMTextureFlags> out;
    for (std::uint32_t i = 0; i < texture_count; ++i) out.push_back({i << 4});
    return out;
}
inline std::vector<SMTextureParams> texture_params() {
    std::vector<SMTextureParams> out;
    for (std::uint32_t i = 0; i < texture_count; ++i) out.push_back({i, 2.0f * float(i), 1.0f, 0});
    return out;
}
inline std::vector<std::uint32_t> diffuse_ids() { return {500001, 500002, 500003, 500004}; }
inline std::vector<std::uint32_t> height_ids() { return {0, 600002, 0, 600004}; }

inline bool has_header(FileKind kind) { return kind == FileKind::monolithic || kind == FileKind::root; }

// The MCNK payload of one cell as a file of `kind` holds it.
inline Bytes cell_payload(const TileShape& shape, std::size_t cell, FileKind kind) {
    ChunkFile b;
    const bool all = kind == FileKind::monolithic;
    if (has_header(kind)) append_value(b.bytes, header_of(cell));
    if (all || kind == FileKind::root) {
        std::vector<float> heights;
        for (std::size_t k = 0; k < 145; ++k) heights.push_back(height_of(cell, k));
        b.list("MCVT", heights);
        std::vector<MCNREntry> normals;
        for (std::size_t k = 0; k < 145; ++k) normals.push_back(normal_of(cell, k));
        Bytes mcnr(std::as_bytes(std::span{normals}).begin(), std::as_bytes(std::span{normals}).end());
        mcnr.resize(448, std::byte{0x11});  // the padding client files carry
        b.chunk("MCNR", mcnr, 435);
    }
    if (all || kind == FileKind::tex0) {
        std::vector<SMLayer> layers;
        Bytes mcal;
        for (std::size_t l = 0; l < shape.layers; ++l) {
            const std::uint32_t flags = layer_flags(l);
            layers.push_back({static_cast<std::uint32_t>(l % texture_count), flags,
                              static_cast<std::uint32_t>(mcal.size()), static_cast<std::int32_t>(l) - 1});
            if (l != 0) encode_alpha_map(AlphaFormat::highres_8bit, alpha_of(cell, l, shape.noisy_maps), true, mcal);
        }
        b.list("MCLY", layers);
        Bytes mcsh(512);
        const auto shadow = shadow_of(cell);
        for (std::size_t t = 0; t < alpha_map_texels; ++t)
            if (shadow[t]) mcsh[t / 8] |= static_cast<std::byte>(1u << (t % 8));
        b.chunk("MCSH", mcsh);
        b.chunk("MCAL", mcal);
    }
    if (all) b.list("MCRF", std::vector<std::uint32_t>{doodad_ref_of(cell), object_ref_of(cell)});
    if (kind == FileKind::obj0) {
        b.list("MCRD", std::vector<std::uint32_t>{doodad_ref_of(cell)});
        b.list("MCRW", std::vector<std::uint32_t>{object_ref_of(cell)});
    }
    return b.bytes;
}

// A file's top-level chunk frames, as far as they lie whole in it.
struct TopFrame {
    std::uint32_t code;
    std::size_t at;
    std::uint32_t size;
    std::size_t end() const { return at + 8 + size; }
};
inline std::vector<TopFrame> top_frames(ByteSpan file) {
    std::vector<TopFrame> frames;
    for (std::size_t at = 0; file.size() - at >= 8;) {
        const TopFrame f{load_le<std::uint32_t>(file, at), at, load_le<std::uint32_t>(file, at + 4)};
        if (f.size > file.size() - at - 8) break;
        frames.push_back(f);
        at = f.end();
    }
    return frames;
}

// Points the header's offsets at the chunks they index, counted from the
// end of MHDR's frame, and the chunk index's entries at the cells, as a
// client's files hold them; a header offset whose chunk the file lacks is 0.
// For a file built, or edited, chunk by chunk.
inline void index_tile_file(Bytes& file) {
    using Frame = TopFrame;
    const std::vector<Frame> frames = top_frames(file);
    const auto frame_of = [&](std::string_view name) -> const Frame* {
        for (const Frame& frame : frames)
            if (frame.code == chunk_code(name, false)) return &frame;
        return nullptr;
    };
    if (const Frame* mhdr = frame_of("MHDR"); mhdr && mhdr->size >= 48) {
        const std::pair<const char*, std::size_t> fields[] = {
            {"MCIN", 4}, {"MTEX", 8}, {"MMDX", 12}, {"MMID", 16}, {"MWMO", 20}, {"MWID", 24},
            {"MDDF", 28}, {"MODF", 32}, {"MFBO", 36}, {"MH2O", 40}, {"MTXF", 44}};
        for (const auto& [name, field] : fields) {
            const Frame* chunk = frame_of(name);
            const auto offset = static_cast<std::uint32_t>(chunk ? chunk->at - (mhdr->at + 8) : 0);
            std::memcpy(file.data() + mhdr->at + 8 + field, &offset, 4);
        }
    }
    if (const Frame* index = frame_of("MCIN")) {
        std::size_t k = 0;
        for (const Frame& frame : frames) {
            if (frame.code != chunk_code("MCNK", false) || 16 * (k + 1) > index->size) continue;
            const std::uint32_t entry[4] = {static_cast<std::uint32_t>(frame.at), frame.size + 8, 0, 0};
            std::memcpy(file.data() + index->at + 8 + 16 * k++, entry, sizeof entry);
        }
    }
}

// The MCNK payload of a blank cell at `cell` of the grid in a file of
// `kind`: a header naming its place where the kind holds one, else nothing.
inline Bytes blank_cell_payload(std::size_t cell, FileKind kind) {
    Bytes payload;
    if (has_header(kind)) {
        SMChunk h;
        h.index_x = static_cast<std::uint32_t>(cell % 16);
        h.index_y = static_cast<std::uint32_t>(cell / 16);
        append_value(payload, h);
    }
    return payload;
}

// `file`, a file of `kind` with fewer cells than a tile, made a whole file
// of its kind as a read takes one: an MHDR (zeros) after MVER where the kind
// holds one, an MCIN after it in a single file, blank cells naming their
// places after its last MCNK up to the 256 of the grid, and the header's
// offsets and the index pointed at the chunks. The chunks it holds stay in
// their order.
inline Bytes whole_tile_file(ByteSpan file, FileKind kind) {
    const std::vector<TopFrame> frames = top_frames(file);
    const auto has = [&](std::string_view name) {
        for (const TopFrame& f : frames)
            if (f.code == chunk_code(name, false)) return true;
        return false;
    };
    // The header and the index go in front of the chunks they index.
    std::size_t cells = 0, after_cells = 0, after_version = 0;
    for (const TopFrame& f : frames) {
        if (f.code == chunk_code("MCNK", false)) {
            ++cells;
            after_cells = f.end();
        }
        if (f.code == chunk_code("MVER", false) || f.code == chunk_code("MHDR", false)) after_version = f.end();
    }
    if (cells == 0) after_cells = file.size();
    ChunkFile head;
    if (has_header(kind) && !has("MHDR")) head.record("MHDR", MHDRData{});
    if (kind == FileKind::monolithic && !has("MCIN")) head.chunk("MCIN", Bytes(4096));
    ChunkFile blank;
    for (std::size_t k = cells; k < 256; ++k) blank.chunk("MCNK", blank_cell_payload(k, kind));
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(after_version));
    append_bytes(out, head.bytes);
    append_bytes(out, file.subspan(after_version, after_cells - after_version));
    append_bytes(out, blank.bytes);
    append_bytes(out, file.subspan(after_cells));
    index_tile_file(out);
    return out;
}

// One file of a synthetic tile: the whole tile in one (`monolithic`, which
// carries every tile-wide chunk any layout knows), or one file of a split
// tile with the chunks client files of that kind carry.
inline ChunkFile tile_file(const TileShape& shape, FileKind kind) {
    ChunkFile f;
    const bool all = kind == FileKind::monolithic;
    f.record("MVER", std::uint32_t{18});
    if (has_header(kind)) f.record("MHDR", header_record());
    if (all) f.chunk("MCIN", Bytes(4096, std::byte{0x77}));
    if (all || kind == FileKind::tex0) {
        if (kind == FileKind::tex0) f.record("MAMP", std::uint32_t{1});
        f.strings("MTEX", names(texture_count, texture_name));
        if (shape.texture_fdids) f.list("MDID", diffuse_ids()).list("MHID", height_ids());
        f.list("MTXF", texture_flags());
        f.list("MTXP", texture_params());
    }
    if (all || kind == FileKind::obj0) {
        f.strings("MMDX", names(3, model_name)).list("MMID", name_offsets(3, model_name));
        f.strings("MWMO", names(2, wmo_name)).list("MWID", name_offsets(2, wmo_name));
        f.list("MDDF", doodads()).list("MODF", objects());
    }
    if (all || kind == FileKind::root) {
        if (shape.liquid_cells) f.chunk("MH2O", liquid_payload(shape));
        f.record("MFBO", flying_bounds_record());
    }
    if (all) f.record("MAMP", std::uint32_t{1});
    for (std::size_t c = 0; c < shape.cells; ++c) f.chunk("MCNK", cell_payload(shape, c, kind));
    // The grid's other cells blank, each naming its place: a file of a tile
    // holds them all.
    if (shape.whole_grid)
        for (std::size_t c = shape.cells; c < 256; ++c) f.chunk("MCNK", blank_cell_payload(c, kind));
    index_tile_file(f.bytes);
    return f;
}

// `file` with the payload of its MCNK `cell` replaced by `payload`, its
// header's offsets and index following.
inline ChunkFile with_cell(const ChunkFile& file, std::size_t cell, ByteSpan payload) {
    ChunkFile out;
    std::size_t k = 0;
    for (const auto& frame : file.frames) {
        const bool replaced = frame.name == "MCNK" && k++ == cell;
        out.chunk(frame.name, replaced ? payload : ByteSpan(file.bytes).subspan(frame.at + 8, frame.bytes));
    }
    index_tile_file(out.bytes);
    return out;
}

}  // namespace adt_tile
