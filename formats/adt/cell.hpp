#pragma once
// One terrain cell (MCNK), decoded: its header, the 145 heights and normals
// of its 9x9 + 8x8 vertex grid, texture layers with their alpha maps as
// 64x64 surfaces, the shadow map, doodad and object references, sound
// emitters and, by layout, vertex colours, baked lighting, terrain materials
// and the legacy liquid. The cell is one template over three layouts; an era
// part a layout lacks stands as `absent<Part>` and holds nothing.
//
// A cell reads semantically, not byte for byte: maps are held decoded and
// the header's offsets, sizes and counts are zeroed (a writer derives them
// from what it writes). A compressed map's stored bytes are kept beside it
// and written back while they still decode to it (StoredAlphaMaps). Sub-chunks the layout does not model are kept as
// read and written back where they stood.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/record_vectors.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/adt/alpha_map.hpp"
#include "formats/adt/eras.hpp"
#include "formats/adt/file_kinds.hpp"
#include "formats/adt/cell_records.hpp"
#include "formats/chunk/stepped_chunks.hpp"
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

// A chunk of a terrain file that the tile or a cell does not model, kept as
// read with the file it came from and the writer's step it goes before.
using KeptChunk = SteppedChunk<FileKind>;

namespace detail {

// The chunks a walk keeps, each with the offset it stood at, handed to
// `to` in the order they stood (a walk keeps an earlier copy only once the
// next one comes): by run(), else when it goes out of scope, a failed walk
// included.
class KeptInFileOrder {
public:
    KeptInFileOrder(std::vector<std::pair<std::size_t, KeptChunk>>& from, std::vector<KeptChunk>& to) noexcept
        : from_(from), to_(to) {}
    KeptInFileOrder(const KeptInFileOrder&) = delete;
    KeptInFileOrder& operator=(const KeptInFileOrder&) = delete;
    ~KeptInFileOrder() { run(); }
    void run();

private:
    std::vector<std::pair<std::size_t, KeptChunk>>& from_;
    std::vector<KeptChunk>& to_;
};

}  // namespace detail


namespace detail {

using namespace chunks;

struct MapChunkColor {
    static constexpr ClientVersion since = vertex_colors_from;
    std::vector<common::CImVector> vertex_colors;
    friend bool operator==(const MapChunkColor&, const MapChunkColor&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(MapChunkColor);
        return describe::make_list(VOSTREL_FIELD(vertex_colors,
                                                 "Per-vertex colors (MCCV, WotLK+): 145 BGRA entries blended onto "
                                                 "the terrain (0x7F = neutral)."));
    }
};

struct MapChunkCata {
    static constexpr ClientVersion since = baked_lighting_from;
    std::vector<common::CArgb> vertex_lighting;
    std::vector<SMTerrainMaterial> material_ids;
    friend bool operator==(const MapChunkCata&, const MapChunkCata&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(MapChunkCata);
        return describe::make_list(
            VOSTREL_FIELD(vertex_lighting, "Per-vertex baked lighting (MCLV, Cata+): 145 ARGB entries from "
                                           "level-designer omni lights."),
            VOSTREL_FIELD(material_ids, "Per-layer terrain material ids (MCMT, Cata+)."));
    }
};

// MCLQ holds one liquid for each liquid kind the header's flags set, back
// to back; the first stands alone so that a cell of one liquid reads as ever.
struct MapChunkLegacyLiquid {
    static constexpr ClientVersion since = first_build;
    static constexpr ClientVersion until = baked_lighting_from;
    MCLQData legacy_liquid;
    std::vector<MCLQData> extra_legacy_liquids;
    friend bool operator==(const MapChunkLegacyLiquid&, const MapChunkLegacyLiquid&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(MapChunkLegacyLiquid);
        return describe::make_list(
            VOSTREL_FIELD(legacy_liquid, "The legacy per-chunk liquid (MCLQ, up to and including WotLK)."),
            VOSTREL_FIELD(extra_legacy_liquids,
                          "The liquids MCLQ holds after legacy_liquid, in stored order: a cell carries one per "
                          "liquid kind its header flags (lq_river, lq_ocean, lq_magma, lq_slime) set."));
    }
};

// The cell's era parts, listed once: its bases, its description and its
// bounds check follow from this list.
using cell_parts = era_parts<MapChunkColor, MapChunkCata, MapChunkLegacyLiquid>;
static_assert(cell_parts::bounds_are_gates(cell_gates),
              "a part of the terrain cell begins or ends at no gate of its family");

template <ClientVersion V>
concept cell_version = is_layout(cell_layouts, V);

// Which era parts a layout holds, by a short name for the code that
// switches on chunk codes.
template <ClientVersion V>
struct cell_eras {
    static constexpr bool color = cell_parts::has<V, MapChunkColor>();
    static constexpr bool cata = cell_parts::has<V, MapChunkCata>();
    static constexpr bool legacy_liquid = cell_parts::has<V, MapChunkLegacyLiquid>();
};

// The position of a cell a message names when the caller gives none.
inline constexpr std::size_t no_cell_position = static_cast<std::size_t>(-1);

template <ClientVersion V>
using sound_emitter_for = std::conditional_t<(V < sound_entries_from), CWSoundEmitterVanilla, CWSoundEmitter>;

template <ClientVersion V>
    requires cell_version<V>
struct MapChunk : MapChunkBase, cell_parts::bases<V> {
    using parts = cell_parts;
    using SoundEmitter = sound_emitter_for<V>;

    SMChunk header{};
    std::vector<float> heights;
    std::vector<MCNREntry> normals;
    std::vector<SMLayer> layers;
    // One map per layer, aligned with `layers`: 4096 texels, or empty for a
    // layer without use_alpha_map.
    std::vector<std::vector<std::uint8_t>> alpha_maps;
    // The stored bytes of the compressed maps among them, as read: a write
    // puts back those that still decode to the map their layer holds where
    // their length differs from its encoding.
    StoredAlphaMaps stored_alpha_maps;
    // 4096 texels of 0 or 1, or empty.
    std::vector<std::uint8_t> shadow_map;
    std::vector<std::uint32_t> doodad_refs;
    std::vector<std::uint32_t> object_refs;
    std::vector<SoundEmitter> sound_emitters;
    // The 13 bytes client files carry after the 435 normal bytes, outside
    // MCNR's declared size; zero when the normals came without them.
    std::array<std::uint8_t, cell_normal_padding> normals_padding{};
    // The sub-chunks of each file's payload the layout does not model.
    std::vector<KeptChunk> kept_chunks;
    // The bytes a sub-chunk the cell decodes holds past its last whole
    // record (a list's short last record, MCSH past its 512 bytes, MCNR past
    // its padding, MCLQ past its whole liquids), with the file they came
    // from and the code of the sub-chunk a write puts them back at the end
    // of, while it writes that sub-chunk.
    std::vector<KeptChunk> remainders;

    // Decodes one MCNK payload (after its 8-byte frame) of a file of `kind`
    // into this cell, adding to and replacing what it holds: a split tile
    // parses its root, _tex0 and _obj0 cells into the same cell in turn.
    // Only monolithic and root payloads start with the header; the others
    // leave it as an earlier pass set it, and its flags still govern the map
    // repair. `alpha` is the map's alpha-map depth. Sub-chunks the layout
    // does not model, or not in a file of `kind`, are kept, replacing those
    // kept from an earlier payload of the kind. Of a repeated sub-chunk the
    // copy the header's offset names stands, else the first; of sub-chunks
    // that fill a member in common (an _obj0 file's MCRF beside MCRD or
    // MCRW) the first stands for it, and a later one outdone in any member
    // it fills is not decoded. The other copies are kept where they stood,
    // as is an MCLQ too short for a liquid. Bytes past a sub-chunk's last whole
    // record are kept in `remainders`. Maps stored uncompressed whose
    // layers' offsets and MCAL's size contradict `alpha`, and 1 to 7 bytes
    // after the last sub-chunk, fail the read; `position` is the cell's
    // place in its file, for the message. On failure the cell keeps what the
    // walk had set and the header its bookkeeping as read.
    Result<void> parse_mcnk(ByteSpan payload, FileKind kind, AlphaFormat alpha,
                            std::size_t position = no_cell_position);

    // Appends this cell's MCNK payload for a file of `kind` to `out`, whose
    // length on entry is where the payload starts (the caller has written
    // the MCNK tag and size word and patches the size afterwards). The
    // sub-chunks go in one fixed order, the kept ones of this kind where
    // they stood among them, each with the remainder read behind it (a list
    // goes out for its remainder alone; an emptied member beside a kept copy
    // of it as its empty sub-chunk, or, where that would not read back
    // empty, with no kept copy of it), alpha maps are encoded whole at
    // `alpha` and the shadow map packed; the header's offsets, sizes and
    // counts are derived from what was written, sizes as client files give
    // them, and its flags carry do_not_fix_alpha_map. `position` is the
    // cell's place in its tile's list, which the header gives as its place
    // in the grid (index_x, index_y); without one those are written as held.
    // A cell that would not read back as it is held (the findings of
    // check_writable) fails with InvalidEntityState, as does a payload past
    // the header's 32-bit fields; on failure `out` is left as it was.
    Result<void> to_bytes(Bytes& out, FileKind kind, AlphaFormat alpha,
                          std::size_t position = no_cell_position) const;

    // The findings that keep the cell from being written: normals that are
    // no whole grid, alpha and shadow maps that are no 64x64 surface, alpha
    // maps out of step with their layers' use_alpha_map, a legacy liquid
    // that is no whole grid or holds data without vertices. Each is also a finding of
    // check_structure or check_alpha_maps, with the same path and text.
    void check_writable(ValidationReport& report) const;

    // Adds an error for each non-empty alpha map that is not a 64x64 surface,
    // at "alpha_maps[i]", a warning for a map on layer 0, which the client
    // ignores, and an error for each map whose layer lacks use_alpha_map and
    // each layer with use_alpha_map but no map.
    void check_alpha_maps(ValidationReport& report) const;

    // Makes the cell equal to a new one, each list keeping its buffer for
    // the next read to fill: a tile read into again allocates nothing for
    // the lists a cell refills.
    void clear_for_read();

    // Places every kept sub-chunk as a write and a read of it again would:
    // what a read of a whole tile ends with.
    void settle_kept_chunks();

    // The header's flags as a write gives them: do_not_fix_alpha_map, and
    // each flag that announces a sub-chunk set exactly when the cell writes
    // it: has_mcsh for the shadow map and, where the layout has them,
    // has_mccv for the vertex colours; the MCLQ liquid kinds (lq_river,
    // lq_ocean, lq_magma, lq_slime) are cleared when no MCLQ is written and
    // kept as held beside one, since only they say which kind each liquid is.
    std::uint32_t written_flags() const noexcept;

    // Equal cells write payloads that read back equal: the header compares
    // as a write gives it (its flags as written_flags, its offsets, sizes
    // and counts left to the writer), the kept sub-chunks where a write
    // places them, every other member as held but the stored bytes of
    // compressed maps, which a write puts back only where they decode to
    // the maps held.
    friend bool operator==(const MapChunk& a, const MapChunk& b) { return a.same_as_written(b, false); }
    // Whether a write of a file of `kind` emits the sub-chunk of the step
    // `step` of the cell's table.
    bool writes_step(FileKind kind, std::uint32_t step) const;

    // Whether a write gives the kept sub-chunk back: a copy of a sub-chunk
    // the cell decodes goes out only beside a sub-chunk that fills what it
    // fills, which it would otherwise stand in place of.
    bool writes_kept(const KeptChunk& k) const;

    // The bytes a file of `kind` holds past the last record of the
    // sub-chunk of `code`, kept to go back behind it; null for none.
    const KeptChunk* remainder_of(FileKind kind, std::uint32_t code) const noexcept;

    // Equal as cells of one place in a tile, whose writer gives each cell's
    // place in the grid from where it stands.
    bool same_in_place(const MapChunk& other) const { return same_as_written(other, true); }

    static constexpr auto description() {
        VOSTREL_SELF(MapChunk);
        auto own = describe::make_list(
            VOSTREL_FIELD(header, "The chunk header (flags, grid position, area, holes, origin). A write gives "
                                  "index_x and index_y from the cell's place in the tile's chunks, sets "
                                  "do_not_fix_alpha_map, and the flags that announce sub-chunks as it writes them: "
                                  "has_mcsh for a shadow map, has_mccv for vertex colours; up to WotLK a cell "
                                  "without a legacy liquid loses its liquid kinds (lq_*)."),
            VOSTREL_FIELD(heights, "The 9x9 + 8x8 = 145 terrain heights (MCVT), relative to the chunk origin, in "
                                   "the interleaved outer/inner row order."),
            VOSTREL_FIELD(normals, "The 145 terrain normals (MCNR): one signed-byte triple per height vertex, in "
                                   "the heights' order."),
            VOSTREL_FIELD(layers, "The texture layers (MCLY); layer 0 is opaque, later layers blend through their "
                                  "alpha map."),
            VOSTREL_FIELD(alpha_maps, "One decoded 64x64 (4096-byte) alpha map per layer, aligned with layers "
                                      "(layer 0's is empty); 0 = base texture, 255 = this layer."),
            VOSTREL_FIELD(stored_alpha_maps, {}, describe::hidden),
            VOSTREL_FIELD(shadow_map, "The decoded 64x64 (4096-byte) shadow map (MCSH), 0/1 per texel; empty when "
                                      "the chunk casts no baked shadow."),
            VOSTREL_FIELD(doodad_refs, "Doodad references (MCRF doodad part pre-Cata, MCRD Cata+): indices into "
                                       "the tile's MDDF placements drawn in this chunk."),
            VOSTREL_FIELD(object_refs, "Object references (MCRF object part pre-Cata, MCRW Cata+): indices into "
                                       "the tile's MODF placements drawn in this chunk."),
            VOSTREL_FIELD(sound_emitters,
                          "Sound emitters placed in this chunk (MCSE): pre-WotLK versions carry the full 52-byte "
                          "inline emitter (CWSoundEmitterVanilla), WotLK+ the 28-byte SoundEntriesAdvanced reference "
                          "(CWSoundEmitter)."),
            VOSTREL_FIELD(normals_padding, {}, describe::hidden), VOSTREL_FIELD(kept_chunks, {}, describe::hidden),
            VOSTREL_FIELD(remainders, {}, describe::hidden));
        auto all = describe::cat(cell_parts::fields<V>(), own);
        return describe::apply(
            [](auto... f) {
                return describe::type<vostrel_self>(
                           {},
                           "One terrain chunk (MCNK) of a map tile, fully decoded: the chunk header, the\n"
                           "9x9+8x8 height and normal grids, the texture layers with their decoded\n"
                           "64x64 alpha maps, the shadow map, doodad/object references, sound emitters\n"
                           "and (version dependent) vertex colors, baked lighting and legacy liquid.\n"
                           "A tile has 256 of these. vostrel decodes alpha/shadow maps to a plain 64x64\n"
                           "edit surface and re-encodes on write; the round-trip is semantic, not\n"
                           "byte-identical. See the MCNK section of the public ADT v18 format\n"
                           "documentation.")
                    .fields(f...);
            },
            all);
    }

private:
    // What a read ends with: the bookkeeping a writer derives is zeroed.
    void clear_derived(FileKind kind);
    bool same_as_written(const MapChunk& other, bool placed) const;
};

}  // namespace detail

using detail::MapChunk;

}  // namespace vostrel::formats::adt

// The vectors of cells a tile holds, one for each layout, and of the chunks a
// tile or cell keeps, compiled once (a unit the build writes, CMakeLists.txt; core/record_vectors.hpp).
#define VOSTREL_ADT_CELL_VECTOR(I, M)                                                                              \
    M(vostrel::formats::adt::detail::MapChunk<vostrel::formats::adt::cell_layouts[I]>)
#define VOSTREL_ADT_CELL_VECTOR_EXTERN(I) VOSTREL_ADT_CELL_VECTOR(I, VOSTREL_EXTERN_VECTOR)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::adt::cell_layouts, VOSTREL_ADT_CELL_LAYOUTS,
                        VOSTREL_ADT_CELL_VECTOR_EXTERN)
#undef VOSTREL_ADT_CELL_VECTOR_EXTERN
VOSTREL_EXTERN_VECTOR(vostrel::formats::adt::KeptChunk)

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

// Compiled once, in cell.cpp and cell_checks.cpp.
#define VOSTREL_ADT_CELL_EXTERN(I)                                                               \
    extern template struct adt::detail::MapChunk<adt::cell_layouts[I]>;                          \
    extern template void validation::check_structure(const adt::MapChunk<adt::cell_layouts[I]>&, \
                                                     ValidationReport&);
VOSTREL_FOR_EACH_LAYOUT(adt::cell_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_EXTERN)
#undef VOSTREL_ADT_CELL_EXTERN

}  // namespace vostrel::formats
