// The reader of one terrain cell (MCNK payload) for each of its three layouts.

#include "formats/adt/map_chunk.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/adt/alpha_map.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/chunk/decode.hpp"

namespace vostrel::formats::adt::detail {

namespace {

constexpr bool forward = false;  // terrain files store chunk tags back to front
constexpr std::size_t frame_size = 8;

constexpr std::uint32_t tag(std::string_view name) { return chunk_code(name, forward); }

constexpr std::size_t normals_bytes = cell_normal_bytes;
constexpr std::size_t padded_normals_bytes = cell_padded_normal_bytes;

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

constexpr std::size_t shadow_bytes = alpha_map_texels / 8;

bool has_header(FileKind kind) noexcept { return kind == FileKind::monolithic || kind == FileKind::root; }

// What the 64x64 surfaces a call builds may cost. Each costs 4096 texels
// whatever it was decoded from: an empty MCSH gives a whole shadow map, a
// layer whose map starts at the end of MCAL a whole alpha map, and one
// 16-byte layer record asks for a map again at every MCAL. A cell of the
// clients' shape (four layers, a shadow map) builds its surfaces freely;
// beyond that every payload byte pays for 64 texels, and each MCAL pays one
// for every layer it looks at. So what a call allocates and writes stays
// within a fixed multiple of the bytes it was given, and repeated sub-chunks
// cannot make the walk quadratic; past that the read fails.
class SurfaceBudget {
public:
    explicit SurfaceBudget(std::size_t payload_size) noexcept
        : left_(free_surfaces * alpha_map_texels + std::uint64_t{payload_size} * texels_per_byte) {}

    bool spend(std::uint64_t units) noexcept {
        if (units > left_) return false;
        left_ -= units;
        return true;
    }

private:
    static constexpr std::uint64_t free_surfaces = 5;
    static constexpr std::uint64_t texels_per_byte = 64;
    std::uint64_t left_;
};

ErrorInfo over_budget(std::uint32_t code, std::size_t at, std::size_t payload_size) {
    return chunk_error(ErrorCode::ChunkTruncated, code, at,
                       fmt::format("the cell decodes more 64x64 maps than its {} bytes can hold", payload_size),
                       forward);
}

// The bytes a sub-chunk spans. MCNR, MCAL and MCLQ may span more than they
// declare (the clients' own files do): MCNR its padding, MCAL and MCLQ the
// size the header gives them, each only where those bytes are present.
std::uint64_t sub_chunk_extent(std::uint32_t code, std::uint32_t declared, std::size_t room, const SMChunk& header,
                               FileKind kind) {
    if (code == tag("MCNR"))
        return declared == normals_bytes && room >= padded_normals_bytes ? padded_normals_bytes : declared;
    if (has_header(kind) && (code == tag("MCAL") || code == tag("MCLQ"))) {
        const std::uint32_t sized = code == tag("MCAL") ? header.mcal_size : header.mclq_size;
        if (sized == 0) return declared;
        const std::uint64_t wanted = sized < frame_size ? 0 : sized - frame_size;
        return wanted <= room ? wanted : declared;
    }
    return declared;
}

// The leading whole records of `data`; a remainder is ignored.
template <class T>
ByteSpan whole_records(ByteSpan data) noexcept {
    return data.first(data.size() / sizeof(T) * sizeof(T));
}

// A payload long enough for the grids and the flow count; flows are taken
// as far as the count and the payload both reach.
MCLQData decode_legacy_liquid(ByteSpan data) {
    MCLQData liquid;
    liquid.height_range = load_le<common::CRange>(data, 0);
    // Fixed slices of whole records: neither decode can fail.
    (void)decode_payload(liquid.vertices, data.subspan(mclq_vertices_at, mclq_vertex_count * sizeof(SLVert)),
                         tag("MCLQ"), 0, forward);
    (void)decode_payload(liquid.tiles, data.subspan(mclq_tiles_at, mclq_tile_count), tag("MCLQ"), 0, forward);
    const auto flow_count = load_le<std::uint32_t>(data, mclq_flow_count_at);
    for (std::size_t k = 0; k < mclq_max_flows && k < flow_count; ++k) {
        const std::size_t at = mclq_flows_at + k * sizeof(SWFlowv);
        if (!range_fits(at, sizeof(SWFlowv), data.size())) break;
        liquid.flows.push_back(load_le<SWFlowv>(data, at));
    }
    return liquid;
}

// MCLQ holds its liquids back to back, 804 bytes each; every one that
// starts with room for its grids and flow count is read, as the first is.
template <class Cell>
void decode_legacy_liquids(ByteSpan data, Cell& cell) {
    const std::size_t count = (data.size() - mclq_flows_at) / MCLQData::payload_size + 1;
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

std::vector<std::uint8_t> decode_shadow_map(ByteSpan data, bool repair) {
    std::vector<std::uint8_t> map(alpha_map_texels, 0);
    const std::size_t n = std::min(data.size(), shadow_bytes);
    for (std::size_t k = 0; k < n; ++k) {
        // Bit b of the byte to the low bit of byte b of a word, in one step:
        // the even and odd bits apart, so that no two products overlap.
        const std::uint64_t bits = std::to_integer<std::uint8_t>(data[k]);
        constexpr std::uint64_t spread = 0x0002040810204081, low_bits = 0x0101010101010101;
        const std::uint64_t texels = (((bits & 0x55) * spread) | ((bits & 0xAA) * spread)) & low_bits;
        std::memcpy(map.data() + 8 * k, &texels, sizeof texels);
    }
    if (repair) repair_map_edge(map);
    return map;
}

}  // namespace

template <ClientVersion V>
    requires cell_layout<V>
Result<void> MapChunk<V>::parse_mcnk(ByteSpan payload, FileKind kind, AlphaFormat alpha) {
    std::size_t pos = 0;
    if (has_header(kind)) {
        if (payload.size() < sizeof(SMChunk))
            return fail(ErrorCode::ChunkTruncated, "MCNK header needs {} bytes, got {}", sizeof(SMChunk),
                        payload.size());
        header = load_le<SMChunk>(payload, 0);
        pos = sizeof(SMChunk);
    }
    const bool repair = !has_flag(header.flags, MapChunkFlags::do_not_fix_alpha_map);
    SurfaceBudget budget(payload.size());
    forget_stepped(kept_chunks, kind);
    // One past the writer's step of the last modelled sub-chunk: where a
    // sub-chunk the layout does not model goes back.
    std::uint32_t next_step = 0;
    const auto step = [&](CellStep s) { next_step = static_cast<std::uint32_t>(s) + 1; };
    const auto keep = [&](std::uint32_t code, ByteSpan data) {
        kept_chunks.push_back({kind, code, next_step, Bytes(data.begin(), data.end())});
    };
    while (payload.size() - pos >= frame_size) {
        const auto code = load_le<std::uint32_t>(payload, pos);
        const auto declared = load_le<std::uint32_t>(payload, pos + 4);
        const std::size_t data_at = pos + frame_size;
        const std::size_t room = payload.size() - data_at;
        const std::uint64_t extent = sub_chunk_extent(code, declared, room, header, kind);
        if (extent > room)
            return fail(ErrorCode::ChunkTruncated, "MCNK sub-chunk {} overruns the chunk", chunk_label(code, forward));
        const ByteSpan data = payload.subspan(data_at, static_cast<std::size_t>(extent));
        const std::size_t frame_at = pos;
        pos = data_at + data.size();

        switch (code) {
        case tag("MCVT"):
            VOSTREL_TRY(decode_payload(heights, data, code, frame_at, forward));
            step(CellStep::mcvt);
            break;
        case tag("MCRD"):
            VOSTREL_TRY(decode_payload(doodad_refs, data, code, frame_at, forward));
            step(CellStep::mcrd);
            break;
        case tag("MCRW"):
            VOSTREL_TRY(decode_payload(object_refs, data, code, frame_at, forward));
            step(CellStep::mcrw);
            break;
        case tag("MCCV"):
            if constexpr (map_chunk_eras<V>::color) {
                VOSTREL_TRY(decode_payload(this->vertex_colors, data, code, frame_at, forward));
                step(CellStep::mccv);
            } else {
                keep(code, data);
            }
            break;
        case tag("MCLV"):
            if constexpr (map_chunk_eras<V>::cata) {
                VOSTREL_TRY(decode_payload(this->vertex_lighting, data, code, frame_at, forward));
                step(CellStep::mclv);
            } else {
                keep(code, data);
            }
            break;
        case tag("MCMT"):
            if constexpr (map_chunk_eras<V>::cata) {
                VOSTREL_TRY(decode_payload(this->material_ids, data, code, frame_at, forward));
                step(CellStep::mcmt);
            } else {
                keep(code, data);
            }
            break;
        case tag("MCLQ"):
            if constexpr (map_chunk_eras<V>::legacy_liquid) {
                if (data.size() >= mclq_flows_at) decode_legacy_liquids(data, *this);
                step(CellStep::mclq);
            } else {
                keep(code, data);
            }
            break;
        case tag("MCNR"): {
            step(CellStep::mcnr);
            // A repeated MCNR replaces the whole grid, padding included.
            normals.assign(cell_vertex_count, MCNREntry{});
            const std::size_t n = std::min(data.size(), normals_bytes);
            for (std::size_t k = 0; k < n; ++k)
                normals[k / 3].normal[k % 3] = static_cast<std::int8_t>(std::to_integer<std::uint8_t>(data[k]));
            normals_padding = {};
            if (data.size() >= padded_normals_bytes)
                for (std::size_t k = 0; k < normals_padding.size(); ++k)
                    normals_padding[k] = std::to_integer<std::uint8_t>(data[normals_bytes + k]);
            break;
        }
        case tag("MCLY"):
            VOSTREL_TRY(decode_payload(layers, whole_records<SMLayer>(data), code, frame_at, forward));
            alpha_maps.resize(layers.size());
            step(CellStep::mcly);
            break;
        case tag("MCRF"):
            split_mcrf(whole_records<std::uint32_t>(data), kind);
            step(CellStep::mcrf);
            break;
        case tag("MCSH"):
            if (!budget.spend(alpha_map_texels)) return fail(over_budget(code, frame_at, payload.size()));
            shadow_map = decode_shadow_map(data, repair);
            step(CellStep::mcsh);
            break;
        case tag("MCAL"): {
            step(CellStep::mcal);
            alpha_maps.resize(layers.size());
            if (!budget.spend(layers.size())) return fail(over_budget(code, frame_at, payload.size()));
            for (std::size_t i = 0; i < layers.size(); ++i) {
                const SMLayer& layer = layers[i];
                if (!has_flag(layer.flags, LayerFlags::use_alpha_map) || layer.offset_in_mcal > data.size()) continue;
                if (!budget.spend(alpha_map_texels)) return fail(over_budget(code, frame_at, payload.size()));
                alpha_maps[i] = decode_alpha_map(alpha, data.subspan(layer.offset_in_mcal),
                                                 has_flag(layer.flags, LayerFlags::alpha_map_compressed), repair);
            }
            break;
        }
        case tag("MCSE"):
            step(CellStep::mcse);
            if (data.size() % sizeof(SoundEmitter) == 0) {
                VOSTREL_TRY(decode_payload(sound_emitters, data, code, frame_at, forward));
                raw_sound_emitters.clear();
                raw_sound_emitter_count.reset();
            } else {
                raw_sound_emitters.assign(data.begin(), data.end());
                raw_sound_emitter_count.reset();
                if (has_header(kind) && header.sound_emitter_count != data.size() / sizeof(SoundEmitter))
                    raw_sound_emitter_count = header.sound_emitter_count;
            }
            break;
        default: keep(code, data); break;
        }
    }
    clear_derived(kind);
    return {};
}

template <ClientVersion V>
    requires cell_layout<V>
void MapChunk<V>::split_mcrf(ByteSpan values, FileKind kind) {
    const std::size_t count = values.size() / sizeof(std::uint32_t);
    const std::size_t doodads = has_header(kind) ? std::min<std::size_t>(count, header.doodad_ref_count) : 0;
    const std::size_t split = doodads * sizeof(std::uint32_t);
    // Both parts are whole u32 lists, so neither decode can fail.
    (void)decode_payload(doodad_refs, values.first(split), tag("MCRF"), 0, forward);
    (void)decode_payload(object_refs, values.subspan(split), tag("MCRF"), 0, forward);
}

template <ClientVersion V>
    requires cell_layout<V>
void MapChunk<V>::clear_derived(FileKind kind) {
    for (SMLayer& layer : layers) layer.offset_in_mcal = 0;
    if (!has_header(kind)) return;
    SMChunk& h = header;
    h.layer_count = h.doodad_ref_count = h.object_ref_count = h.sound_emitter_count = 0;
    h.mcly_offset = h.mcrf_offset = h.mcal_offset = h.mcal_size = h.mcsh_offset = h.mcsh_size = 0;
    h.mcse_offset = h.mclq_offset = h.mclq_size = h.mccv_offset = h.mclv_offset = 0;
    if (!has_flag(h.flags, MapChunkFlags::high_res_holes)) h.mcvt_offset = h.mcnr_offset = 0;
}

#define VOSTREL_ADT_CELL_INSTANTIATE(I) template struct MapChunk<map_chunk_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(map_chunk_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_INSTANTIATE)
#undef VOSTREL_ADT_CELL_INSTANTIATE

}  // namespace vostrel::formats::adt::detail
