// The native side of bench/adt_python_bench.py: reads one terrain tile through
// a FileSystem, as ADT.read does from Python, and prints the best time of the
// reads in milliseconds. The Python script runs it in turn with its own reads
// of the same tile, so that both are measured in one run.
//
//   bench_adt_read_bench <client dir> <project dir> <tile path> <alpha 0|1> <reads>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_timer.hpp"
#include "formats/adt/adt.hpp"
#include "fs/file_system.hpp"

using namespace vostrel;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: bench_adt_read_bench <client dir> <project dir> <tile path> <alpha 0|1> <reads>\n", stderr);
        return 2;
    }
    // Keep large blocks on the heap, as the long-running interpreter's
    // allocator ends up doing, so that both sides measure the reader and not
    // the kernel's zeroing of fresh mappings.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    auto opened = fs::FileSystem::open(
        {.client_path = argv[1], .version = versions::wotlk, .project_directory = std::filesystem::path(argv[2])});
    if (!opened) {
        std::fprintf(stderr, "bench_adt_read_bench: %s\n", opened.error().message.c_str());
        return 1;
    }
    fs::FileSystem& source = *opened;
    const fs::FileKey key(argv[3]);
    const auto alpha = std::atoi(argv[4]) != 0 ? formats::adt::AlphaFormat::highres_8bit
                                               : formats::adt::AlphaFormat::lowres_4bit;
    formats::adt::ADT<versions::wotlk> tile;
    bool ok = true;
    const double best = bench::best_seconds(std::atoi(argv[5]), [&] {
        ok = ok && tile.read(source, key, alpha).has_value() && tile.chunks.size() == 256;
    });
    if (!ok) {
        std::fputs("bench_adt_read_bench: the tile does not read\n", stderr);
        return 1;
    }
    std::printf("%.6f\n", best * 1e3);
    return 0;
}
