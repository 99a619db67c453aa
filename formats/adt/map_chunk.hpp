#pragma once
// One terrain cell (MCNK), decoded: its header, the 145 heights and normals
// of its 9x9 + 8x8 vertex grid, texture layers with their alpha maps as
// 64x64 surfaces, the shadow map, doodad and object references, sound
// emitters and, by layout, vertex colours, baked lighting, terrain materials
// and the legacy liquid. The cell is one template over three layouts; an era
// part a layout lacks stands as `absent<Part>` and holds nothing.
//
// A cell reads semantically, not byte for byte: maps are held decoded, the
// header's offsets, sizes and counts are zeroed (a writer derives them from
// what it writes) and unknown sub-chunks are dropped.

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/bytes.hpp"
#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/adt/eras.hpp"
#include "formats/adt/file_kinds.hpp"
#include "formats/adt/map_chunk_records.hpp"
#include "formats/era.hpp"

namespace vostrel::formats::adt {

// The version-independent base of every cell layout.
struct MapChunkBase {
    friend bool operator==(const MapChunkBase&, const MapChunkBase&) = default;
};

// The vertices of a cell's grid: 9x9 outer and 8x8 inner, interleaved by row.
inline constexpr std::size_t cell_vertex_count = 9 * 9 + 8 * 8;

// Client files declare MCNR as its 435 normal bytes and follow them with 13
// padding bytes that the declared size leaves out.
inline constexpr std::size_t cell_normal_bytes = cell_vertex_count * sizeof(chunks::MCNREntry);
inline constexpr std::size_t cell_normal_padding = 13;
inline constexpr std::size_t cell_padded_normal_bytes = cell_normal_bytes + cell_normal_padding;

namespace detail {

using namespace chunks;

struct MapChunkColor {
    std::vector<common::CImVector> vertex_colors;
    friend bool operator==(const MapChunkColor&, const MapChunkColor&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(MapChunkColor);
        return describe::make_list(VOSTREL_FIELD(vertex_colors,
                                                 "Vertex colours (MCCV, 3.x+): 145 BGRA colours blended onto the\n"
                                                 "terrain, 0x7F neutral; empty when the cell has none."));
    }
};

struct MapChunkCata {
    std::vector<common::CArgb> vertex_lighting;
    std::vector<SMTerrainMaterial> material_ids;
    friend bool operator==(const MapChunkCata&, const MapChunkCata&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(MapChunkCata);
        return describe::make_list(
            VOSTREL_FIELD(vertex_lighting, "Baked per-vertex light colours (MCLV, 4.x+), 145 of them."),
            VOSTREL_FIELD(material_ids, "Terrain material ids (MCMT, 4.x+), normally one record for the four "
                                        "layers."));
    }
};

struct MapChunkLegacyLiquid {
    MCLQData legacy_liquid;
    friend bool operator==(const MapChunkLegacyLiquid&, const MapChunkLegacyLiquid&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(MapChunkLegacyLiquid);
        return describe::make_list(
            VOSTREL_FIELD(legacy_liquid, "The cell's legacy liquid (MCLQ, up to 3.3.5); empty when it has none."));
    }
};

template <ClientVersion V>
concept cell_layout = is_layout(map_chunk_layouts, V);

template <ClientVersion V>
struct map_chunk_eras {
    static constexpr bool color = V >= versions::wotlk;
    static constexpr bool cata = V >= versions::cata;
    static constexpr bool legacy_liquid = !cata;
};

template <ClientVersion V>
using sound_emitter_for = std::conditional_t<(V < versions::wotlk), CWSoundEmitterVanilla, CWSoundEmitter>;

template <ClientVersion V>
    requires cell_layout<V>
struct MapChunk : MapChunkBase,
                  era_part<map_chunk_eras<V>::color, MapChunkColor>,
                  era_part<map_chunk_eras<V>::cata, MapChunkCata>,
                  era_part<map_chunk_eras<V>::legacy_liquid, MapChunkLegacyLiquid> {
    using SoundEmitter = sound_emitter_for<V>;

    SMChunk header{};
    std::vector<float> heights;
    std::vector<MCNREntry> normals;
    std::vector<SMLayer> layers;
    // One map per layer, aligned with `layers`: 4096 texels, or empty for a
    // layer without use_alpha_map.
    std::vector<std::vector<std::uint8_t>> alpha_maps;
    // 4096 texels of 0 or 1, or empty.
    std::vector<std::uint8_t> shadow_map;
    std::vector<std::uint32_t> doodad_refs;
    std::vector<std::uint32_t> object_refs;
    std::vector<SoundEmitter> sound_emitters;
    // An MCSE payload that is no whole number of records, kept as read; a
    // writer stores it in place of `sound_emitters`.
    Bytes raw_sound_emitters;
    // The 13 bytes client files carry after the 435 normal bytes, outside
    // MCNR's declared size; zero when the normals came without them.
    std::array<std::uint8_t, cell_normal_padding> normals_padding{};

    // Decodes one MCNK payload (after its 8-byte frame) of a file of `kind`
    // into this cell, adding to and replacing what it holds: a split tile
    // parses its root, _tex0 and _obj0 cells into the same cell in turn.
    // Only monolithic and root payloads start with the header; the others
    // leave it as an earlier pass set it, and its flags still govern the map
    // repair. `alpha` is the map's alpha-map depth. On failure the cell keeps
    // what the walk had set and the header its bookkeeping as read.
    Result<void> parse_mcnk(ByteSpan payload, FileKind kind, AlphaFormat alpha);

    // Appends this cell's MCNK payload for a file of `kind` to `out`, whose
    // length on entry is where the payload starts (the caller has written
    // the MCNK tag and size word and patches the size afterwards). The
    // sub-chunks go in one fixed order, alpha maps are encoded at `alpha`
    // and the shadow map packed, and the header's offsets, sizes and counts
    // are derived from what was written. A cell that would not read back as
    // it is held (the findings of check_writable) fails with
    // InvalidEntityState, as does a payload past the header's 32-bit fields;
    // on failure `out` is left as it was.
    Result<void> to_bytes(Bytes& out, FileKind kind, AlphaFormat alpha) const;

    // The findings that keep the cell from being written: normals that are
    // no whole grid, alpha and shadow maps that are no 64x64 surface, alpha
    // maps out of step with their layers' use_alpha_map, a legacy liquid
    // that is no whole grid or holds data without vertices, and emitter
    // records beside raw emitter bytes. Each is also a finding of
    // check_structure or check_alpha_maps, with the same path and text.
    void check_writable(ValidationReport& report) const;

    // Adds an error for each non-empty alpha map that is not a 64x64 surface,
    // at "alpha_maps[i]", a warning for a map on layer 0, which the client
    // ignores, and an error for each map whose layer lacks use_alpha_map and
    // each layer with use_alpha_map but no map.
    void check_alpha_maps(ValidationReport& report) const;

    friend bool operator==(const MapChunk&, const MapChunk&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(MapChunk);
        auto own = describe::make_list(
            VOSTREL_FIELD(header, "The 128-byte MCNK header."),
            VOSTREL_FIELD(heights,
                          "Heights (MCVT): 145 values relative to header.position.z, outer 9 and\n"
                          "inner 8 per row, interleaved."),
            VOSTREL_FIELD(normals, "Normals (MCNR), one per height."),
            VOSTREL_FIELD(layers, "Texture layers (MCLY); at most four in client files."),
            VOSTREL_FIELD(alpha_maps,
                          "One decoded 64x64 alpha map (4096 texels, row-major) per layer,\n"
                          "empty for a layer without use_alpha_map; 0 shows the layers\n"
                          "below, 255 this layer."),
            VOSTREL_FIELD(shadow_map, "The baked shadow (MCSH) as 4096 texels of 0 or 1; empty when none."),
            VOSTREL_FIELD(doodad_refs, "Indices of the tile's doodad placements (MDDF) drawn in this cell."),
            VOSTREL_FIELD(object_refs, "Indices of the tile's object placements (MODF) drawn in this cell."),
            VOSTREL_FIELD(sound_emitters, "Ambient sound emitters (MCSE)."),
            VOSTREL_FIELD(raw_sound_emitters, {}, describe::hidden),
            VOSTREL_FIELD(normals_padding, {}, describe::hidden));
        using E = map_chunk_eras<V>;
        auto all = describe::cat(era_part<E::color, MapChunkColor>::fields(),
                                 era_part<E::cata, MapChunkCata>::fields(),
                                 era_part<E::legacy_liquid, MapChunkLegacyLiquid>::fields(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>({},
                                                    "One terrain cell (MCNK) of a tile's 16x16 grid: its header,\n"
                                                    "heights and normals, texture layers with decoded alpha maps,\n"
                                                    "shadow map, placement references and sound emitters.")
                    .fields(f...);
            },
            all);
    }

private:
    // MCRF: in files with a header, the first doodad_ref_count values are
    // doodad references and the rest object references; elsewhere all are
    // object references. `values` holds whole little-endian u32.
    void _split_mcrf(ByteSpan values, FileKind kind);
    // What a read ends with: the bookkeeping a writer derives is zeroed.
    void _clear_derived(FileKind kind);
};

}  // namespace detail

using detail::MapChunk;

}  // namespace vostrel::formats::adt

namespace vostrel::formats::validation {

// The per-vertex lists that are present hold the 145 vertices, the alpha maps
// line up with the layers and a shadow map has 4096 texels; one error per
// violated rule, in member order. Empty members are never findings.
template <ClientVersion V>
void check_structure(const adt::MapChunk<V>& cell, ValidationReport& report);

// The shape the MCLQ payload stores: 81 vertices (or none), 64 tile bytes
// (or none beside no vertices) and at most two flows. Paths are the bare
// member names.
void check_structure(const adt::chunks::MCLQData& liquid, ValidationReport& report);

}  // namespace vostrel::formats::validation

namespace vostrel::formats {

// Compiled once, in map_chunk.cpp and cell_checks.cpp.
#define VOSTREL_ADT_CELL_EXTERN(I)                                                   \
    extern template struct adt::detail::MapChunk<adt::map_chunk_layouts[I]>;         \
    extern template void validation::check_structure(const adt::MapChunk<adt::map_chunk_layouts[I]>&, \
                                                     ValidationReport&);
VOSTREL_FOR_EACH_LAYOUT(adt::map_chunk_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_EXTERN)
#undef VOSTREL_ADT_CELL_EXTERN

}  // namespace vostrel::formats
