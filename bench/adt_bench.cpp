// Reads a whole synthetic terrain tile (256 cells of four texture layers with
// run-length compressed alpha maps and shadow maps, liquid over part of the
// grid) from its bytes and writes it back, and prints each time as a ratio
// to a memcpy of the bytes read or written, measured in the same run. Goal:
// within 10x memcpy for both.
//
// The read ratio is steep by nature: every compressed map is decoded into a
// whole 64x64 surface, so the tile held in memory is several times its file.
// The write's own share of the compressed maps is printed apart: the
// run-length encoder of all 768 maps against the same memcpy.

#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_timer.hpp"
#include "formats/adt/adt.hpp"
#include "formats/adt/alpha_map.hpp"
#include "tests/cpp/adt/tile_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats::adt;

namespace {

// A tile whose first cell holds `count` legacy liquids in its one MCLQ.
ADT<versions::wotlk> tile_of_liquids(std::size_t count) {
    ADT<versions::wotlk> tile;
    tile.chunks.resize(256);
    chunks::MCLQData liquid;
    liquid.vertices.resize(chunks::MCLQData::vertex_count);
    liquid.tiles.assign(chunks::MCLQData::tile_count, 1);
    auto& cell = tile.chunks[0];
    cell.legacy_liquid = liquid;
    cell.extra_legacy_liquids.assign(count - 1, liquid);
    return tile;
}

// Writing a cell of many legacy liquids takes time in step with their
// bytes: ten times the liquids, about ten times the time, and the write
// within a small multiple of a memcpy of what it writes.
bool write_many_liquids() {
    constexpr std::size_t few = 4000, many = 40000;
    const auto small = tile_of_liquids(few), large = tile_of_liquids(many);
    const auto small_bytes = small.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
    const auto large_bytes = large.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
    if (!small_bytes || !large_bytes) {
        std::puts("adt_bench: tile of legacy liquids failed to write");
        return false;
    }
    bool ok = true;
    const double small_s = bench::best_seconds(3, [&] {
        ok = ok && small.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit).has_value();
    });
    Bytes copy(large_bytes->size());
    const auto [memcpy_s, large_s] = bench::best_seconds_beside(
        2, [&] { std::memcpy(copy.data(), large_bytes->data(), large_bytes->size()); },
        [&] { ok = ok && large.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit).has_value(); });
    if (!ok) return false;
    std::printf("adt_bench: one cell of %zu legacy liquids (%.1f MB) written in %.3f ms = %.2fx memcpy; %zu liquids "
                "take %.1fx the time of %zu (linear: about 10x)\n",
                many, static_cast<double>(large_bytes->size()) / 1e6, large_s * 1e3, large_s / memcpy_s, many,
                large_s / small_s, few);
    return true;
}

}  // namespace

int main() {
    // Keep large blocks on the heap, as a long-running tool's allocator ends
    // up doing, so that the run measures the reader and not the kernel's
    // zeroing of fresh mappings.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    using Tile = ADT<versions::wotlk>;
    const Bytes file = adt_tile::tile_file({}, FileKind::monolithic).bytes;
    Bytes copy(file.size());
    bool ok = true;
    const auto [memcpy_s, read_s] = bench::best_seconds_beside(
        5, [&] { std::memcpy(copy.data(), file.data(), file.size()); },
        [&] {
            Tile tile;
            ok = ok && tile.read(file, AlphaFormat::highres_8bit).has_value() && tile.chunks.size() == 256 &&
                 tile.chunks[255].alpha_maps.size() == 4;
        });
    if (!ok || copy != file) {
        std::puts("adt_bench: tile read failed");
        return 1;
    }
    std::printf("adt_bench: %.1f KB tile (256 cells, 4 layers each, compressed maps, MH2O); memcpy %.3f ms; read %.3f "
                "ms\n",
                static_cast<double>(file.size()) / 1e3, memcpy_s * 1e3, read_s * 1e3);
    std::printf("adt_bench: read = %.2fx memcpy (goal: within 10x)\n", read_s / memcpy_s);

    Tile tile;
    if (!tile.read(file, AlphaFormat::highres_8bit)) return 1;
    Bytes written = *tile.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
    Bytes written_copy(written.size());
    const auto [write_memcpy_s, write_s] = bench::best_seconds_beside(
        5, [&] { std::memcpy(written_copy.data(), written.data(), written.size()); },
        [&] {
            auto bytes = tile.to_bytes(FileKind::monolithic, AlphaFormat::highres_8bit);
            ok = ok && bytes && bytes->size() == written.size();
        });
    Bytes maps;
    maps.reserve(written.size());
    const auto [maps_memcpy_s, maps_s] = bench::best_seconds_beside(
        5, [&] { std::memcpy(written_copy.data(), written.data(), written.size()); },
        [&] {
            maps.clear();
            for (const auto& cell : tile.chunks)
                for (std::size_t l = 1; l < cell.alpha_maps.size(); ++l)
                    encode_alpha_map(AlphaFormat::highres_8bit, cell.alpha_maps[l], true, maps);
        });
    if (!ok || written_copy != written) {
        std::puts("adt_bench: tile write failed");
        return 1;
    }
    std::printf("adt_bench: %.1f KB written; memcpy %.3f ms; write %.3f ms; alpha-map encoder %.3f ms\n",
                static_cast<double>(written.size()) / 1e3, write_memcpy_s * 1e3, write_s * 1e3, maps_s * 1e3);
    std::printf("adt_bench: write = %.2fx memcpy (goal: within 10x); of it the alpha-map encoder %.2fx\n",
                write_s / write_memcpy_s, maps_s / maps_memcpy_s);
    return write_many_liquids() ? 0 : 1;
}
