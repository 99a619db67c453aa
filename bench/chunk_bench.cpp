// Parses a large synthetic chunk file and writes it back, and prints the time
// as a ratio to a plain memcpy of the same bytes measured in the same run.
// Goal: parse + write within 4x memcpy.
//
// Two baselines are printed: memcpy into a buffer that is already mapped, and
// memcpy into a fresh buffer. Parsing and writing must allocate their results,
// and the first touch of fresh pages costs as much as several warm copies, so
// the second is the floor a reader or writer can reach.

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_timer.hpp"
#include "core/common_types.hpp"
#include "formats/chunk/chunked_file.hpp"

using namespace vostrel;
using namespace vostrel::formats;

namespace {

struct Heights {
    std::array<std::int16_t, 545> values{};
};

struct BigBody : ChunkedFile<BigBody> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;

    std::uint32_t mver{17};
    std::vector<std::uint16_t> indices;
    std::vector<common::C3Vector> vertices;
    std::vector<common::C3Vector> normals;
    BoundedList<std::vector<common::C2Vector>, 4> uvs;
    std::vector<Heights> heights;

    static constexpr auto description() {
        VOSTREL_SELF(BigBody);
        return describe::type<vostrel_self>("BigBody")
            .fields(VOSTREL_CHUNK(mver, "MVER", describe::required), VOSTREL_CHUNK(indices, "MOVI"),
                    VOSTREL_CHUNK(vertices, "MOVT"), VOSTREL_CHUNK(normals, "MONR"), VOSTREL_CHUNK(uvs, "MOTV"),
                    VOSTREL_CHUNK(heights, "MARE", describe::repeated));
    }
};

void add_chunk(Bytes& out, const char* name, std::size_t size, std::uint8_t seed) {
    append_value(out, chunk_code(name, false));
    append_value(out, static_cast<std::uint32_t>(size));
    const std::size_t base = out.size();
    out.resize(base + size);
    for (std::size_t i = 0; i < size; ++i) out[base + i] = static_cast<std::byte>((i * 131 + seed) & 0xFF);
}

Bytes make_file() {
    Bytes file;
    add_chunk(file, "MVER", 4, 0);
    add_chunk(file, "MOVT", 12 * 1'000'000, 1);
    add_chunk(file, "MONR", 12 * 1'000'000, 2);
    add_chunk(file, "MOVI", 2 * 3'000'000, 3);
    add_chunk(file, "MOTV", 8 * 1'000'000, 4);
    add_chunk(file, "MOTV", 8 * 1'000'000, 5);
    for (int i = 0; i < 2000; ++i) add_chunk(file, "MARE", sizeof(Heights), 6);
    add_chunk(file, "XTRA", 1'000'000, 7);
    return file;
}


}  // namespace

int main() {
    // Keep large blocks on the heap, as a long-running tool's allocator ends up
    // doing: otherwise every 50 MB output is a fresh mapping, and the run
    // measures the kernel zeroing pages rather than the engine (the memcpy
    // baseline writes into a buffer that is already mapped).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const Bytes file = make_file();
    constexpr int runs = 7;

    const double memcpy_s = bench::memcpy_seconds(runs, file);
    const double fresh_s = bench::fresh_copy_seconds(runs, file);
    const auto t = bench::time_round_trip<BigBody>(runs, file);
    if (!t.ok) {
        std::puts("chunk_bench: round trip failed");
        return 1;
    }
    std::printf("chunk_bench: %.1f MB file; memcpy %.2f ms (into a fresh buffer %.2f ms); parse %.2f ms; write %.2f ms\n",
                static_cast<double>(file.size()) / 1e6, memcpy_s * 1e3, fresh_s * 1e3, t.parse * 1e3, t.write * 1e3);
    std::printf("chunk_bench: parse + write = %.2fx memcpy, %.2fx memcpy into a fresh buffer (goal: within 4x)\n",
                t.total / memcpy_s, t.total / fresh_s);
    return 0;
}
