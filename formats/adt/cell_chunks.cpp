// The sub-chunk table of a terrain cell for each of its three layouts, with
// the codec of every sub-chunk beside its row.

#include "formats/adt/cell_chunks.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/chunk/decode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vostrel::formats::adt::detail {

namespace {

constexpr std::size_t normals_bytes = cell_normal_bytes;
constexpr std::size_t padded_normals_bytes = cell_padded_normal_bytes;
constexpr std::size_t shadow_bytes = alpha_map_texels / 8;

// The legacy liquid's parts inside MCLQ.
constexpr std::size_t mclq_vertices_at = MCLQData::vertices_at;
constexpr std::size_t mclq_vertex_count = MCLQData::vertex_count;
constexpr std::size_t mclq_tiles_at = MCLQData::tiles_at;
constexpr std::size_t mclq_tile_count = MCLQData::tile_count;
constexpr std::size_t mclq_flow_count_at = MCLQData::flow_count_at;
constexpr std::size_t mclq_flows_at = MCLQData::flows_at;
constexpr std::size_t mclq_max_flows = MCLQData::flow_slots;
static_assert(mclq_tiles_at == 656 && mclq_flow_count_at == 720 && mclq_flows_at == 724);
static_assert(MCLQData::payload_size == 804);

// The legacy liquids a cell's flags announce: one for each liquid kind set
// (lq_river, lq_ocean, lq_magma, lq_slime).
std::size_t announced_liquids(std::uint32_t flags) noexcept {
    constexpr std::uint32_t kinds = 0x4 | 0x8 | 0x10 | 0x20;
    static_assert(kinds == (static_cast<std::uint32_t>(MapChunkFlags::lq_river) |
                            static_cast<std::uint32_t>(MapChunkFlags::lq_ocean) |
                            static_cast<std::uint32_t>(MapChunkFlags::lq_magma) |
                            static_cast<std::uint32_t>(MapChunkFlags::lq_slime)));
    return static_cast<std::size_t>(std::popcount(flags & kinds));
}

// A chunk written, its placement noted by the writer.
Result<void> written(Result<std::size_t> placed) {
    if (!placed) return fail(std::move(placed).error());
    return {};
}

ErrorInfo over_budget(const CellRead& c) {
    return chunk_error(ErrorCode::ChunkTruncated, c.code, c.frame_at,
                       fmt::format("the cell decodes more 64x64 maps than its {} bytes can hold", c.payload_size),
                       terrain_forward);
}

// For each layer that `counts`, the first layer that counts at the same
// offset into MCAL: a cell of the clients' shape has a few layers, each
// looked for among those before it; a hostile count of them is sorted once.
template <class Counts>
class FirstAtOffset {
public:
    FirstAtOffset(std::span<const SMLayer> layers, Counts counts) : layers_(layers), counts_(counts) {
        if (layers.size() <= few) return;
        for (std::size_t i = 0; i < layers.size(); ++i)
            if (counts_(i)) sorted_.push_back({layers[i].offset_in_mcal, static_cast<std::uint32_t>(i)});
        std::ranges::sort(sorted_);
    }
    // `i`, a layer that counts, or the first before it at its offset.
    std::size_t operator()(std::size_t i) const {
        const std::uint32_t offset = layers_[i].offset_in_mcal;
        if (layers_.size() > few)
            return std::ranges::lower_bound(sorted_, std::pair{offset, std::uint32_t{0}})->second;
        for (std::size_t j = 0; j < i; ++j)
            if (layers_[j].offset_in_mcal == offset && counts_(j)) return j;
        return i;
    }

private:
    static constexpr std::size_t few = 16;
    std::span<const SMLayer> layers_;
    Counts counts_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted_;
};

// --- extents: MCNR, MCAL and MCLQ may span more than they declare (the
// clients' own files do): MCNR its padding, MCAL and MCLQ the size the
// header gives them, each only where those bytes are present.

std::uint64_t padded_normals(std::uint32_t declared, std::size_t room, const SMChunk&, FileKind) {
    return declared == normals_bytes && room >= padded_normals_bytes ? padded_normals_bytes : declared;
}

template <std::uint32_t SMChunk::*Size>
std::uint64_t header_sized(std::uint32_t declared, std::size_t room, const SMChunk& header, FileKind kind) {
    if (!has_cell_header(kind)) return declared;
    const std::uint32_t sized = header.*Size;
    if (sized == 0) return declared;
    const std::uint64_t wanted = sized < frame_size ? 0 : sized - frame_size;
    return wanted <= room ? wanted : declared;
}

// MCLQ spans the header's size, or what its frame declares where that is
// more and present: a size that leaves out the tail after the liquids
// still frames it with them.
std::uint64_t liquid_sized(std::uint32_t declared, std::size_t room, const SMChunk& header, FileKind kind) {
    const std::uint64_t sized = header_sized<&SMChunk::mclq_size>(declared, room, header, kind);
    return declared <= room ? std::max<std::uint64_t>(sized, declared) : sized;
}

// --- the codecs

// The shadow map's bits to texels of 0 or 1: texel 8j + k is bit k of byte j.
// `map` holds 8 texels for each byte of `bits`.
void unpack_shadow(ByteSpan bits, std::uint8_t* map) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(bits.data());
    std::size_t j = 0;
#if defined(__SSE2__)
    // Eight bytes at a time: each byte spread over eight lanes, each lane
    // keeping its own bit, which the unsigned minimum with 1 makes 0 or 1.
    const __m128i lane_bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i one = _mm_set1_epi8(1);
    const auto texels = [&](__m128i spread) {
        return _mm_min_epu8(_mm_and_si128(spread, lane_bits), one);
    };
    for (; j + 8 <= bits.size(); j += 8) {
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + j));
        const __m128i twice = _mm_unpacklo_epi8(b, b);            // bytes 0-7, each twice
        const __m128i low = _mm_unpacklo_epi16(twice, twice);     // bytes 0-3, each four times
        const __m128i high = _mm_unpackhi_epi16(twice, twice);    // bytes 4-7, each four times
        auto* dst = reinterpret_cast<__m128i*>(map + 8 * j);
        _mm_storeu_si128(dst, texels(_mm_unpacklo_epi32(low, low)));
        _mm_storeu_si128(dst + 1, texels(_mm_unpackhi_epi32(low, low)));
        _mm_storeu_si128(dst + 2, texels(_mm_unpacklo_epi32(high, high)));
        _mm_storeu_si128(dst + 3, texels(_mm_unpackhi_epi32(high, high)));
    }
#endif
    for (; j < bits.size(); ++j) {
        // Bit b of the byte to the low bit of byte b of a word, in one step:
        // the even and odd bits apart, so that no two products overlap.
        const std::uint64_t byte = src[j];
        constexpr std::uint64_t spread = 0x0002040810204081, low_bits = 0x0101010101010101;
        const std::uint64_t texels = (((byte & 0x55) * spread) | ((byte & 0xAA) * spread)) & low_bits;
        std::memcpy(map + 8 * j, &texels, sizeof texels);
    }
}

// The 4096 texels of `map` to the shadow map's 512 bytes, each texel its
// lowest bit.
void pack_shadow(const std::uint8_t* map, std::byte* out) {
#if defined(__SSE2__)
    // Sixteen texels at a time: a shift of the 16-bit lanes by 7 moves each
    // byte's low bit to its top bit, which the byte mask gathers.
    for (std::size_t j = 0; j < shadow_bytes; j += 2) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + 8 * j));
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(t, 7)));
        out[j] = static_cast<std::byte>(bits & 0xFF);
        out[j + 1] = static_cast<std::byte>(bits >> 8);
    }
#else
    for (std::size_t j = 0; j < shadow_bytes; ++j) {
        std::uint64_t texels = 0;
        std::memcpy(&texels, map + 8 * j, sizeof texels);
        out[j] = static_cast<std::byte>(pack_byte_bits(texels));
    }
#endif
}

// The leading whole records of `data`; a remainder is ignored.
template <class T>
ByteSpan whole_records(ByteSpan data) noexcept {
    return data.first(data.size() / sizeof(T) * sizeof(T));
}

// A list member, stored as its records; a cell leaves an empty one out.
template <ClientVersion V, auto Member>
struct list_codec {
    using Cell = MapChunk<V>;
    using Part = owner_t<Member>;

    // A short last record is kept as the remainder.
    static Result<void> read(Cell& cell, ByteSpan data, CellRead& c) {
        using T = typename std::remove_cvref_t<decltype(static_cast<Part&>(cell).*Member)>::value_type;
        const ByteSpan whole = whole_records<T>(data);
        c.remainder = data.subspan(whole.size());
        return decode_payload(static_cast<Part&>(cell).*Member, whole, c.code, c.frame_at, terrain_forward);
    }
    static bool emits(const Cell& cell) { return !(static_cast<const Part&>(cell).*Member).empty(); }
    static Result<void> write(const Cell& cell, ChunkWriter& w, CellWrite& c) {
        return written(w.chunk(c.code, [&](Bytes& out) -> Result<void> {
                    append_array(out, static_cast<const Part&>(cell).*Member);
                    return {};
                }));
    }
};

// The row of the list member `Member` of the cell or of one of its era
// parts, held from the release its part begins with; the part is a base of
// the cell exactly from that release.
template <ClientVersion V, auto Member>
constexpr CellChunk<V> list_chunk(std::string_view name, FileSet files, std::uint32_t SMChunk::*offset = nullptr) {
    using Part = owner_t<Member>;
    static_assert(part_listed<MapChunk<V>, Part>(),
                  "a row names a member of an era part the cell's part list leaves out: no layout holds it");
    constexpr ClientVersion Since = row_since<Part>;
    constexpr bool held = std::is_base_of_v<Part, MapChunk<V>>;
    static_assert(held == (V >= Since), "a row begins at another release than its member's era part");
    CellChunk<V> row{terrain_tag(name), Since, no_release, files, offset};
    if constexpr (held) {
        using Codec = list_codec<V, Member>;
        row.member = described_name<MapChunk<V>, Member>();
        row.fills = {row.member, {}};
        row.written_for_remainder = true;
        row.empty_reads_empty = true;
        row.read = Codec::read;
        row.emits = Codec::emits;
        row.write = Codec::write;
    }
    return row;
}

template <ClientVersion V>
struct codecs {
    using Cell = MapChunk<V>;
    using E = cell_eras<V>;
    using SoundEmitter = typename Cell::SoundEmitter;

    // MCNR: a repeated one replaces the whole grid, padding included.
    // An entry is its three bytes, so the grid is one copy; a short payload
    // leaves the rest 0.
    static_assert(std::is_trivially_copyable_v<MCNREntry> && sizeof(MCNREntry) == 3);
    // Bytes past the padding are the remainder.
    static Result<void> read_normals(Cell& cell, ByteSpan data, CellRead& c) {
        cell.normals.assign(cell_vertex_count, MCNREntry{});
        const std::size_t n = std::min(data.size(), normals_bytes);
        if (n != 0) std::memcpy(static_cast<void*>(cell.normals.data()), data.data(), n);
        cell.normals_padding = {};
        if (data.size() > normals_bytes)
            std::memcpy(cell.normals_padding.data(), data.data() + normals_bytes,
                        std::min(data.size(), padded_normals_bytes) - normals_bytes);
        if (data.size() > padded_normals_bytes) c.remainder = data.subspan(padded_normals_bytes);
        return {};
    }
    static bool emits_normals(const Cell& cell) { return !cell.normals.empty(); }
    // Declared as the normals alone, as client files declare it, with the
    // padding behind them; readers take the padding on that size.
    static Result<void> write_normals(const Cell& cell, ChunkWriter& w, CellWrite&) {
        const std::size_t at = w.begin(terrain_tag("MCNR"));
        append_array(w.out(), cell.normals);
        const std::size_t declared_end = w.out().size();
        append_bytes(w.out(), std::as_bytes(std::span(cell.normals_padding)));
        VOSTREL_TRY(w.end(at, declared_end));
        return {};
    }

    // MCLQ holds its liquids back to back, 804 bytes each, one for each
    // liquid kind the header's flags announce (all it holds where they
    // announce none); every one that starts with room for its grids and
    // flow count is read, as the first is. The bytes after the liquids read
    // are the remainder, kept byte for byte; a payload too short for one
    // liquid is no such list, and is kept as read.
    static MCLQData decode_legacy_liquid(ByteSpan data) {
        MCLQData liquid;
        liquid.height_range = load_le<common::CRange>(data, 0);
        // Fixed slices of whole records: neither decode can fail.
        (void)decode_payload(liquid.vertices, data.subspan(mclq_vertices_at, mclq_vertex_count * sizeof(SLVert)),
                             terrain_tag("MCLQ"), 0, terrain_forward);
        (void)decode_payload(liquid.tiles, data.subspan(mclq_tiles_at, mclq_tile_count), terrain_tag("MCLQ"), 0,
                             terrain_forward);
        const auto flow_count = load_le<std::uint32_t>(data, mclq_flow_count_at);
        for (std::size_t k = 0; k < mclq_max_flows && k < flow_count; ++k) {
            const std::size_t at = mclq_flows_at + k * sizeof(SWFlowv);
            if (!range_fits(at, sizeof(SWFlowv), data.size())) break;
            liquid.flows.push_back(load_le<SWFlowv>(data, at));
        }
        return liquid;
    }
    static Result<void> read_legacy_liquid(Cell& cell, ByteSpan data, CellRead& c) {
        if constexpr (E::legacy_liquid) {
            if (data.empty()) return {};
            const std::size_t whole = data.size() / MCLQData::payload_size;
            const std::size_t rest = data.size() % MCLQData::payload_size;
            std::size_t count = rest >= mclq_flows_at ? whole + 1 : whole;
            if (count == 0) {
                c.keep_raw = true;
                return {};
            }
            if (const std::size_t announced = announced_liquids(cell.header.flags); announced != 0)
                count = std::min(count, announced);
            if (const std::size_t taken = count * MCLQData::payload_size; taken < data.size())
                c.remainder = data.subspan(taken);
            auto liquid_at = [&](std::size_t k) {
                const std::size_t at = k * MCLQData::payload_size;
                return decode_legacy_liquid(data.subspan(at, std::min(MCLQData::payload_size, data.size() - at)));
            };
            cell.legacy_liquid = liquid_at(0);
            std::vector<MCLQData> extra;
            extra.reserve(count - 1);
            for (std::size_t k = 1; k < count; ++k) extra.push_back(liquid_at(k));
            cell.extra_legacy_liquids = std::move(extra);
        }
        return {};
    }
    static bool emits_legacy_liquid(const Cell& cell) {
        if constexpr (E::legacy_liquid) return !cell.legacy_liquid.empty();
        return false;
    }
    // A cell without a liquid writes MCLQ only to outdo a copy kept beside
    // it, and empty: a read of that leaves the liquid empty.
    static Result<void> write_legacy_liquid(const Cell& cell, ChunkWriter& w, CellWrite&) {
        if constexpr (E::legacy_liquid) {
            const std::size_t at = w.begin(terrain_tag("MCLQ"));
            if (cell.legacy_liquid.empty()) return written(w.end(at));
            // Room for every liquid at once, growing as a vector would: the
            // tile's writer has mostly reserved it already.
            Bytes& out = w.out();
            const std::size_t needed =
                out.size() + (1 + cell.extra_legacy_liquids.size()) * MCLQData::payload_size;
            if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
            VOSTREL_TRY(cell.legacy_liquid.to_bytes(out));
            for (const MCLQData& liquid : cell.extra_legacy_liquids) VOSTREL_TRY(liquid.to_bytes(out));
            VOSTREL_TRY(w.end(at));
        }
        return {};
    }

    // MCSE: the whole records are the emitters; a short last one is the
    // remainder, as in every other list.
    static Result<void> read_emitters(Cell& cell, ByteSpan data, CellRead& c) {
        const ByteSpan whole = whole_records<SoundEmitter>(data);
        c.remainder = data.subspan(whole.size());
        return decode_payload(cell.sound_emitters, whole, c.code, c.frame_at, terrain_forward);
    }
    static bool emits_emitters(const Cell& cell) { return !cell.sound_emitters.empty(); }
    static Result<void> write_emitters(const Cell& cell, ChunkWriter& w, CellWrite&) {
        return written(w.chunk(terrain_tag("MCSE"),
                   [&](Bytes& out) -> Result<void> {
                       append_array(out, cell.sound_emitters);
                       return {};
                   }));
    }
    static void count_emitters(SMChunk& h, const Cell& cell) {
        h.sound_emitter_count = static_cast<std::uint32_t>(cell.sound_emitters.size());
    }

    // MCLY: a short last record is the remainder. The table is written with
    // every offset_in_mcal at 0; MCAL patches each as its map begins.
    static Result<void> read_layers(Cell& cell, ByteSpan data, CellRead& c) {
        const ByteSpan whole = whole_records<SMLayer>(data);
        c.remainder = data.subspan(whole.size());
        VOSTREL_TRY(decode_payload(cell.layers, whole, c.code, c.frame_at, terrain_forward));
        cell.alpha_maps.resize(cell.layers.size());
        return {};
    }
    static bool emits_layers(const Cell& cell) { return !cell.layers.empty(); }
    static Result<void> write_layers(const Cell& cell, ChunkWriter& w, CellWrite& c) {
        Bytes& out = w.out();
        const std::size_t at = w.begin(terrain_tag("MCLY"));
        c.layers_at = out.size();
        append_array(out, cell.layers);
        for (std::size_t i = 0; i < cell.layers.size(); ++i)
            patch_u32(out, c.layers_at + i * sizeof(SMLayer) + offsetof(SMLayer, offset_in_mcal), 0);
        VOSTREL_TRY(w.end(at));
        return {};
    }
    static void count_layers(SMChunk& h, const Cell& cell) {
        h.layer_count = static_cast<std::uint32_t>(cell.layers.size());
    }

    // MCSH: texel 8j + k is bit k of byte j; bytes past the map's 512 are
    // the remainder.
    static Result<void> read_shadow(Cell& cell, ByteSpan data, CellRead& c) {
        if (!c.budget.spend(alpha_map_texels)) return fail(over_budget(c));
        if (data.size() > shadow_bytes) c.remainder = data.subspan(shadow_bytes);
        cell.shadow_map.assign(alpha_map_texels, 0);
        unpack_shadow(data.first(std::min(data.size(), shadow_bytes)), cell.shadow_map.data());
        if (c.repair) repair_map_edge(cell.shadow_map);
        return {};
    }
    static bool emits_shadow(const Cell& cell) { return !cell.shadow_map.empty(); }
    // A texel contributes its lowest bit.
    static Result<void> write_shadow(const Cell& cell, ChunkWriter& w, CellWrite&) {
        return written(w.chunk(terrain_tag("MCSH"),
                   [&](Bytes& out) -> Result<void> {
                       const std::size_t at = out.size();
                       out.resize(at + shadow_bytes);
                       pack_shadow(cell.shadow_map.data(), out.data() + at);
                       return {};
                   }));
    }

    // MCAL: each layer with use_alpha_map reads its map from its offset. A
    // compressed map read where an earlier layer read its own is that map
    // again. The bytes a compressed map's runs take count against the
    // budget as they are walked (runs of count 0 decide no texel), and the
    // runs are kept once for the cell, counted too, however many layers
    // read from them.
    static Result<void> read_alpha_maps(Cell& cell, ByteSpan data, CellRead& c) {
        const std::size_t n = cell.layers.size();
        cell.alpha_maps.resize(n);
        StoredAlphaMaps& stored = cell.stored_alpha_maps;
        stored.clear();
        if (!c.budget.spend(n)) return fail(over_budget(c));
        const auto compressed = [&](std::size_t i) {
            return has_flag(cell.layers[i].flags, LayerFlags::use_alpha_map) &&
                   has_flag(cell.layers[i].flags, LayerFlags::alpha_map_compressed) &&
                   cell.layers[i].offset_in_mcal <= data.size();
        };
        const FirstAtOffset first_at(cell.layers, compressed);
        // Where the last map read ends: the bytes past it are the remainder.
        std::size_t maps_end = 0;
        const std::size_t plain_bytes = c.alpha == AlphaFormat::highres_8bit ? alpha_map_texels : alpha_map_texels / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const SMLayer& layer = cell.layers[i];
            if (!has_flag(layer.flags, LayerFlags::use_alpha_map) || layer.offset_in_mcal > data.size()) continue;
            if (!c.budget.spend(alpha_map_texels)) return fail(over_budget(c));
            const ByteSpan from = data.subspan(layer.offset_in_mcal);
            if (!compressed(i)) {
                cell.alpha_maps[i] = decode_alpha_map(c.alpha, from, false, c.repair);
                maps_end = std::max(maps_end, layer.offset_in_mcal + std::min(from.size(), plain_bytes));
                continue;
            }
            // The runs kept lie between this first compressed map and
            // MCAL's end unless a later layer's offset goes back.
            if (stored.empty()) stored.begin(n, data.size() - layer.offset_in_mcal);
            if (const std::size_t first = first_at(i); first != i) {
                cell.alpha_maps[i] = cell.alpha_maps[first];
                stored.note_shared(i, first);
                continue;
            }
            AlphaRuns runs;
            cell.alpha_maps[i] = decode_alpha_map(c.alpha, from, true, c.repair, &runs);
            if (!c.budget.spend(runs.bytes)) return fail(over_budget(c));
            if (runs.whole) stored.note_runs(i, layer.offset_in_mcal, layer.offset_in_mcal + runs.bytes);
            maps_end = std::max(maps_end, runs.whole ? layer.offset_in_mcal + runs.bytes : data.size());
        }
        c.remainder = data.subspan(maps_end);
        if (!stored.empty()) {
            if (!c.budget.spend(stored.span())) return fail(over_budget(c));
            stored.keep(data);
        }
        return {};
    }
    static bool writes_map(const Cell& cell, std::size_t i) {
        return i < cell.alpha_maps.size() && !cell.alpha_maps[i].empty() &&
               has_flag(cell.layers[i].flags, LayerFlags::use_alpha_map);
    }
    static bool emits_alpha_maps(const Cell& cell) {
        for (std::size_t i = 0; i < cell.layers.size(); ++i)
            if (writes_map(cell, i)) return true;
        return false;
    }
    // The maps are encoded straight into MCAL and each layer's offset
    // patched into the table as its map begins; a layer without a map
    // shares its offset with the next layer.
    static Result<void> write_alpha_maps(const Cell& cell, ChunkWriter& w, CellWrite& c) {
        Bytes& out = w.out();
        const std::size_t at = w.begin(terrain_tag("MCAL"));
        const std::size_t maps_at = out.size();
        const StoredAlphaMaps& stored = cell.stored_alpha_maps;
        // What stored runs give back in all: one copy of what the read kept,
        // however many layers' runs overlap there.
        std::size_t room = stored.kept();
        const auto offset_at = [&](std::size_t i) {
            return c.layers_at + i * sizeof(SMLayer) + offsetof(SMLayer, offset_in_mcal);
        };
        const auto compressed = [&](std::size_t i) {
            return has_flag(cell.layers[i].flags, LayerFlags::alpha_map_compressed);
        };
        for (std::size_t i = 0; i < cell.layers.size(); ++i) {
            // The sub-chunk's size check bounds every offset: a wrapped one
            // fails the whole write with it.
            patch_u32(out, offset_at(i), static_cast<std::uint32_t>(out.size() - maps_at));
            if (!writes_map(cell, i)) continue;
            // A compressed map read where an earlier layer read its own is
            // written there again while it is still that layer's map.
            if (const std::size_t first = compressed(i) ? stored.first_sharing(i) : i;
                first < i && writes_map(cell, first) && compressed(first) &&
                cell.alpha_maps[first] == cell.alpha_maps[i]) {
                patch_u32(out, offset_at(i), load_le<std::uint32_t>(out, offset_at(first)));
                continue;
            }
            const std::size_t map_at = out.size();
            encode_alpha_map(c.alpha, cell.alpha_maps[i], compressed(i), out);
            // A compressed map goes back as stored when those bytes still
            // read as exactly the map the layer holds now, so that MCAL, its
            // size and every offset behind the map stay as the file had
            // them; an edited, moved or replaced map fails the check and
            // keeps its new encoding. Stored bytes as long as the encoding
            // change none of that and give way to it. Each try takes its
            // bytes from the room, so the check and what goes out stay
            // within what the read kept.
            const ByteSpan runs = compressed(i) ? stored.of(i) : ByteSpan{};
            if (runs.empty() || runs.size() == out.size() - map_at || runs.size() > room) continue;
            room -= runs.size();
            if (runs_decode_to(runs, cell.alpha_maps[i])) {
                out.resize(map_at);
                append_bytes(out, runs);
            }
        }
        // Written with no map only for the bytes kept past the maps, or to
        // outdo a copy kept beside it.
        VOSTREL_TRY(w.end(at));
        return {};
    }

    // MCRF: in files with a header, the first doodad_ref_count values are
    // doodad references and the rest object references; elsewhere all are
    // object references. A short last value is the remainder; an _obj0
    // file writes the object references as MCRW, which takes it there.
    static Result<void> read_refs(Cell& cell, ByteSpan data, CellRead& c) {
        const ByteSpan values = whole_records<std::uint32_t>(data);
        c.remainder = data.subspan(values.size());
        if (c.kind == FileKind::obj0) c.remainder_code = terrain_tag("MCRW");
        const std::size_t count = values.size() / sizeof(std::uint32_t);
        const std::size_t doodads =
            has_cell_header(c.kind) ? std::min<std::size_t>(count, cell.header.doodad_ref_count) : 0;
        const std::size_t split = doodads * sizeof(std::uint32_t);
        // Both parts are whole u32 lists, so neither decode can fail.
        (void)decode_payload(cell.doodad_refs, values.first(split), c.code, 0, terrain_forward);
        (void)decode_payload(cell.object_refs, values.subspan(split), c.code, 0, terrain_forward);
        return {};
    }
    static bool emits_refs(const Cell& cell) { return !(cell.doodad_refs.empty() && cell.object_refs.empty()); }
    // A single file keeps both lists in one MCRF, split again by the
    // header's doodad count; an _obj0 file gives each its own sub-chunk.
    static Result<void> write_refs(const Cell& cell, ChunkWriter& w, CellWrite&) {
        return written(w.chunk(terrain_tag("MCRF"),
                   [&](Bytes& out) -> Result<void> {
                       append_array(out, cell.doodad_refs);
                       append_array(out, cell.object_refs);
                       return {};
                   }));
    }
    static void count_refs(SMChunk& h, const Cell& cell) {
        h.doodad_ref_count = static_cast<std::uint32_t>(cell.doodad_refs.size());
        h.object_ref_count = static_cast<std::uint32_t>(cell.object_refs.size());
    }

    static constexpr CellChunk<V> list(CellChunk<V> row, void (*count)(SMChunk&, const Cell&)) {
        row.count = count;
        return row;
    }
    static constexpr CellChunk<V> own(std::string_view name, ClientVersion since, ClientVersion until, FileSet files,
                            std::uint32_t SMChunk::*offset, decltype(CellChunk<V>::read) read,
                            decltype(CellChunk<V>::emits) emits, decltype(CellChunk<V>::write) write,
                            void (*count)(SMChunk&, const Cell&) = nullptr) {
        CellChunk<V> row{terrain_tag(name), since, until, files, offset};
        row.read = read;
        row.emits = emits;
        row.write = write;
        row.count = count;
        return row;
    }
    static constexpr CellChunk<V> sized(CellChunk<V> row, std::uint32_t SMChunk::*size, bool framed) {
        row.size = size;
        row.size_framed = framed;
        return row;
    }
    static constexpr CellChunk<V> extent(CellChunk<V> row, decltype(CellChunk<V>::extent) extent) {
        row.extent = extent;
        return row;
    }
    static constexpr CellChunk<V> holes(CellChunk<V> row) {
        row.offset_holds_holes = true;
        return row;
    }
    static constexpr CellChunk<V> also_read(CellChunk<V> row, FileSet files) {
        row.also_read = files;
        return row;
    }
    static constexpr CellChunk<V> alone(CellChunk<V> row) {
        row.written_for_remainder = true;
        return empties(row);
    }
    static constexpr CellChunk<V> empties(CellChunk<V> row) {
        row.empty_reads_empty = true;
        return row;
    }
    static constexpr CellChunk<V> fills(CellChunk<V> row, std::string_view a, std::string_view b) {
        row.fills = {a, b};
        return alone(row);
    }
};

template <ClientVersion V>
struct cell_table {
    using C = codecs<V>;
    using Cell = MapChunk<V>;
    static constexpr auto rows = std::to_array<CellChunk<V>>({
        C::holes(list_chunk<V, &Cell::heights>("MCVT", root_files, &SMChunk::mcvt_offset)),
        list_chunk<V, &MapChunkColor::vertex_colors>("MCCV", root_files, &SMChunk::mccv_offset),
        list_chunk<V, &MapChunkCata::vertex_lighting>("MCLV", root_files, &SMChunk::mclv_offset),
        C::extent(C::holes(C::own("MCNR", every_release, no_release, root_files, &SMChunk::mcnr_offset,
                                  C::read_normals, C::emits_normals, C::write_normals)),
                  padded_normals),
        C::empties(C::extent(C::sized(C::own("MCLQ", MapChunkLegacyLiquid::since, MapChunkLegacyLiquid::until,
                                             root_files, &SMChunk::mclq_offset, C::read_legacy_liquid,
                                             C::emits_legacy_liquid, C::write_legacy_liquid),
                                      &SMChunk::mclq_size, true),
                             liquid_sized)),
        C::alone(C::own("MCSE", every_release, no_release, root_files, &SMChunk::mcse_offset, C::read_emitters,
                        C::emits_emitters, C::write_emitters, C::count_emitters)),
        C::alone(C::own("MCLY", every_release, no_release, tex_files, &SMChunk::mcly_offset, C::read_layers,
                        C::emits_layers, C::write_layers, C::count_layers)),
        // Unlike MCAL and MCLQ, client files give the shadow map's size
        // without its frame: the 512 bytes of the map.
        C::sized(C::own("MCSH", every_release, no_release, tex_files, &SMChunk::mcsh_offset, C::read_shadow,
                        C::emits_shadow, C::write_shadow),
                 &SMChunk::mcsh_size, false),
        C::alone(C::extent(C::sized(C::own("MCAL", every_release, no_release, tex_files, &SMChunk::mcal_offset,
                                           C::read_alpha_maps, C::emits_alpha_maps, C::write_alpha_maps),
                                    &SMChunk::mcal_size, true),
                           header_sized<&SMChunk::mcal_size>)),
        list_chunk<V, &MapChunkCata::material_ids>("MCMT", tex_files),
        // An _obj0 file may give its references in one MCRF, every one an
        // object's; its writer gives MCRD and MCRW.
        C::fills(C::also_read(C::own("MCRF", every_release, no_release, single_file, &SMChunk::mcrf_offset,
                                     C::read_refs, C::emits_refs, C::write_refs, C::count_refs),
                              obj0_file),
                 described_name<Cell, &Cell::doodad_refs>(), described_name<Cell, &Cell::object_refs>()),
        C::list(list_chunk<V, &Cell::doodad_refs>("MCRD", obj0_file), C::count_refs),
        C::list(list_chunk<V, &Cell::object_refs>("MCRW", obj0_file), C::count_refs),
    });
    // The members the rows with codecs of their own read and write (MCNR,
    // MCLQ, MCSE, MCLY, MCSH, MCAL), and those the walk itself fills: the
    // header and the kept sub-chunks.
    static constexpr auto own_codec = std::to_array<std::string_view>({
        own_member<Cell, &Cell::header>(),
        own_member<Cell, &Cell::kept_chunks>(),
        own_member<Cell, &Cell::remainders>(),
        own_member<Cell, &Cell::normals>(),
        own_member<Cell, &Cell::normals_padding>(),
        own_member<Cell, &MapChunkLegacyLiquid::legacy_liquid>(),
        own_member<Cell, &MapChunkLegacyLiquid::extra_legacy_liquids>(),
        own_member<Cell, &Cell::sound_emitters>(),
        own_member<Cell, &Cell::layers>(),
        own_member<Cell, &Cell::shadow_map>(),
        own_member<Cell, &Cell::alpha_maps>(),
        own_member<Cell, &Cell::stored_alpha_maps>(),
    });
    static_assert(codes_unique(rows), "two rows of the cell's table share a code");
    static_assert(names_each_member_once<Cell>(rows, own_codec),
                  "a member of the cell is named by no row of its sub-chunk table and no entry of its own codecs, "
                  "or by two");
    static_assert(rows.size() <= cell_rows<V>::max_rows, "the cell's table has more rows than a read tracks");
};

}  // namespace

Result<void> check_alpha_depth(std::span<const SMLayer> layers, std::size_t mcal, AlphaFormat alpha, FileKind kind,
                               std::size_t position) {
    const bool wide = alpha == AlphaFormat::highres_8bit;
    const std::size_t map_bytes = wide ? alpha_map_texels : alpha_map_texels / 2;
    const std::size_t other_bytes = wide ? alpha_map_texels / 2 : alpha_map_texels;
    const auto uses_map = [&](const SMLayer& l) {
        return has_flag(l.flags, LayerFlags::use_alpha_map) && l.offset_in_mcal <= mcal;
    };
    // A map ends where the next begins. A cell of the clients' shape has a
    // few layers, each looked for among the others; a hostile count of
    // them is sorted once.
    constexpr std::size_t few = 16;
    std::vector<std::size_t> starts;
    if (layers.size() > few) {
        for (const SMLayer& l : layers)
            if (uses_map(l)) starts.push_back(l.offset_in_mcal);
        std::ranges::sort(starts);
    }
    const auto next_start = [&](std::size_t from) {
        if (layers.size() > few) {
            const auto next = std::ranges::upper_bound(starts, from);
            return next == starts.end() ? mcal : *next;
        }
        std::size_t next = mcal;
        for (const SMLayer& l : layers)
            if (uses_map(l) && l.offset_in_mcal > from) next = std::min<std::size_t>(next, l.offset_in_mcal);
        return next;
    };
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const SMLayer& layer = layers[i];
        if (!uses_map(layer) || has_flag(layer.flags, LayerFlags::alpha_map_compressed)) continue;
        const std::size_t end = next_start(layer.offset_in_mcal);
        const std::size_t spans = end - layer.offset_in_mcal;
        // A span of neither size is damage, decoded as far as it goes; one
        // of the other depth's size says which depth the map holds.
        if (spans != other_bytes) continue;
        const std::string cell =
            position == no_cell_position ? std::string("the cell") : fmt::format("cell {}", position);
        return fail(ErrorCode::ChunkSizeMismatch,
                    "MCNK {} of the {}: the uncompressed alpha map of layer {} spans {} bytes of MCAL, a {} map's, "
                    "not the {} of a {} map: the tile's alpha maps are stored at the other depth",
                    cell, file_label(kind), i, spans, wide ? "lowres_4bit" : "highres_8bit", map_bytes,
                    wide ? "highres_8bit" : "lowres_4bit");
    }
    return {};
}

template <ClientVersion V>
const std::span<const CellChunk<V>> cell_rows<V>::table = cell_table<V>::rows;

#define VOSTREL_ADT_CELL_ROWS_INSTANTIATE(I) template struct cell_rows<cell_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(cell_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_ROWS_INSTANTIATE)
#undef VOSTREL_ADT_CELL_ROWS_INSTANTIATE

}  // namespace vostrel::formats::adt::detail
