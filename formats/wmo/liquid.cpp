#include "formats/wmo/liquid.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "formats/chunk/decode.hpp"

namespace vostrel::formats::wmo::group::chunks {

Result<MLIQData::GridSize> MLIQData::grid_size() const {
    // Dimensions come from the file as signed values: a negative one would
    // make a product that looks like a count, so it is refused outright.
    if (verts_dim.x < 0 || verts_dim.y < 0 || tiles_dim.x < 0 || tiles_dim.y < 0)
        return fail(ErrorCode::ChunkSizeMismatch, "MLIQ dimensions {} x {} verts, {} x {} tiles are negative",
                    verts_dim.x, verts_dim.y, tiles_dim.x, tiles_dim.y);
    const auto verts = static_cast<std::uint64_t>(verts_dim.x) * static_cast<std::uint64_t>(verts_dim.y);
    const auto tiles = static_cast<std::uint64_t>(tiles_dim.x) * static_cast<std::uint64_t>(tiles_dim.y);
    const auto vert_bytes = checked_mul(verts, sizeof(SMOLVert));
    const auto grids = vert_bytes ? checked_add(*vert_bytes, tiles) : std::nullopt;
    const auto payload = grids ? checked_add(*grids, header_size) : std::nullopt;
    if (!payload) return fail(ErrorCode::ChunkTruncated, "MLIQ body size overflows ({} verts, {} tiles)", verts, tiles);
    return GridSize{verts, tiles, *payload};
}

Result<void> MLIQData::read(ByteSpan payload) {
    const std::size_t n = payload.size();
    if (n < header_size) return fail(ErrorCode::ChunkTruncated, "MLIQ header needs {} bytes, got {}", header_size, n);
    verts_dim = {load_le<std::int32_t>(payload, 0), load_le<std::int32_t>(payload, 4)};
    tiles_dim = {load_le<std::int32_t>(payload, 8), load_le<std::int32_t>(payload, 12)};
    base_coords = load_le<common::C3Vector>(payload, 16);
    material_id = load_le<std::uint16_t>(payload, 28);

    VOSTREL_TRY_ASSIGN(const GridSize size, grid_size());
    if (n < size.payload)
        return fail(ErrorCode::ChunkTruncated, "MLIQ body needs {} bytes ({} verts, {} tiles), got {}", size.payload,
                    size.verts, size.tiles, n);
    // Both counts are now bounded by the payload, which lies in the caller's buffer.
    const std::size_t vert_bytes = static_cast<std::size_t>(size.verts) * sizeof(SMOLVert);
    // Copied once into fresh storage (growing them zeroed first would write
    // every byte twice). The 30-byte header leaves the vertices of a payload
    // that starts on a word boundary, as the chunks of a group file do, off it.
    const std::byte* first_vert = payload.data() + header_size;
    copy_records(vertices, first_vert, static_cast<std::size_t>(size.verts));
    copy_records(tiles, first_vert + vert_bytes, static_cast<std::size_t>(size.tiles));
    const ByteSpan rest = payload.subspan(static_cast<std::size_t>(size.payload));
    trailing.assign(rest.begin(), rest.end());
    return {};
}

Result<void> MLIQData::write(Bytes& out) const {
    append_value(out, verts_dim.x);
    append_value(out, verts_dim.y);
    append_value(out, tiles_dim.x);
    append_value(out, tiles_dim.y);
    append_value(out, base_coords);
    append_value(out, material_id);
    append_array(out, vertices);
    append_array(out, tiles);
    append_bytes(out, trailing);
    return {};
}

std::optional<std::string> MLIQData::grid_fault(std::uint64_t held, std::int32_t x, std::int32_t y) {
    const bool negative = x < 0 || y < 0;
    const std::uint64_t expected = negative ? 0 : static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y);
    if (held == expected && !negative) return std::nullopt;
    return fmt::format("count {} != {}x{} grid", held, x, y);
}

Result<void> MLIQData::check_grids() const {
    if (auto fault = grid_fault(vertices.size(), verts_dim.x, verts_dim.y))
        return fail(ErrorCode::InvalidEntityState, "liquid.vertices: {}", *fault);
    if (auto fault = grid_fault(tiles.size(), tiles_dim.x, tiles_dim.y))
        return fail(ErrorCode::InvalidEntityState, "liquid.tiles: {}", *fault);
    // Grids too large for any buffer.
    auto sized = grid_size();
    if (!sized) return fail(with_context(std::move(sized).error(), "liquid"));
    return {};
}

}  // namespace vostrel::formats::wmo::group::chunks
