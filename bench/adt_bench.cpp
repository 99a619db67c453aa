// Reads a whole synthetic terrain tile (256 cells of four texture layers with
// run-length compressed alpha maps and shadow maps, liquid over part of the
// grid) from its bytes, and prints the time as a ratio to a memcpy of the
// same bytes measured in the same run. Goal: within 10x memcpy.
//
// The ratio is steep by nature: every compressed map is decoded into a whole
// 64x64 surface, so the tile held in memory is several times its file.

#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_timer.hpp"
#include "formats/adt/adt.hpp"
#include "tests/cpp/adt/tile_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats::adt;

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
    return 0;
}
