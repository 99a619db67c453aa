// Parses a large synthetic WMO root (tens of thousands of materials, doodad
// placements and portals, thousands of texture and doodad names) and writes
// it back, and prints the time as a ratio to a memcpy of the same bytes
// measured in the same run. Goals: the root's parse + write within 4x memcpy,
// the group's parse within 1.5x and its parse + write within 3x.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_timer.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::formats::wmo::root;

namespace {

template <class T>
void fill_records(std::vector<T>& v, std::size_t n, unsigned seed) {
    v.resize(n);
    auto* p = reinterpret_cast<unsigned char*>(v.data());
    for (std::size_t i = 0; i < n * sizeof(T); ++i) p[i] = static_cast<unsigned char>((i * 131 + seed) & 0x3F);
}

template <class R>
Bytes make_file() {
    R root;
    fill_records(root.materials, 40'000, 1);
    fill_records(root.group_infos, 4'000, 2);
    fill_records(root.portal_vertices, 200'000, 3);
    fill_records(root.portals, 50'000, 4);
    fill_records(root.portal_refs, 100'000, 5);
    fill_records(root.visible_block_vertices, 100'000, 6);
    fill_records(root.visible_blocks, 20'000, 7);
    fill_records(root.lights, 5'000, 8);
    fill_records(root.doodad_sets, 200, 9);
    fill_records(root.doodad_defs, 250'000, 10);
    fill_records(root.fogs, 500, 11);
    fill_records(root.convex_volume_planes, 2'000, 12);
    for (int i = 0; i < 4'000; ++i) {
        (void)root.textures.add("WORLD\\WMO\\SYNTHETIC\\TEXTURES\\TEXTURE_" + std::to_string(i) + ".BLP");
        (void)root.doodad_names.add("WORLD\\GENERIC\\DOODADS\\MODEL_" + std::to_string(i) + ".M2");
    }
    for (int i = 0; i < 4'000; ++i) (void)root.group_names.add("group " + std::to_string(i));
    root.skybox_name.data.assign(64, std::byte{'s'});
    auto out = root.write();
    if (!out) std::abort();
    return *out;
}


// A group file with a hundred thousand vertices, every per-vertex list, two
// texture-coordinate sets, a BSP tree and a 256 x 256 liquid.
template <class G>
Bytes make_group_file() {
    constexpr std::size_t vertices = 100'000;
    G group;
    auto& b = group.body;
    fill_records(b.vertices, vertices, 1);
    fill_records(b.normals, vertices, 2);
    fill_records(b.polys, vertices * 2, 3);
    fill_records(b.indices, vertices * 6, 4);
    b.texcoords.count = 2;
    fill_records(b.texcoords.items[0], vertices, 5);
    fill_records(b.texcoords.items[1], vertices, 6);
    b.vertex_colors.count = 1;
    fill_records(b.vertex_colors.items[0], vertices, 7);
    fill_records(b.batches, 500, 8);
    fill_records(b.bsp_nodes, 20'000, 9);
    fill_records(b.bsp_face_indices, vertices * 2, 10);
    fill_records(b.doodad_refs, 1'000, 11);
    b.liquid.verts_dim = {256, 256};
    b.liquid.tiles_dim = {255, 255};
    fill_records(b.liquid.vertices, 256 * 256, 12);
    fill_records(b.liquid.tiles, 255 * 255, 13);
    auto out = group.write();
    if (!out) std::abort();
    return *out;
}

int group_bench() {
    using Group = wmo::group::WMOGroup<wmo::group::layout<versions::wotlk>>;
    const Bytes file = make_group_file<Group>();
    constexpr int runs = 9;
    const double memcpy_s = bench::memcpy_seconds(runs, file);
    const auto t = bench::time_round_trip<Group>(runs, file);
    if (!t.ok) {
        std::puts("wmo_bench: group round trip failed");
        return 1;
    }
    std::printf("wmo_bench: %.1f MB group file; memcpy %.2f ms; parse %.2f ms; write %.2f ms\n",
                static_cast<double>(file.size()) / 1e6, memcpy_s * 1e3, t.parse * 1e3, t.write * 1e3);
    std::printf("wmo_bench: group parse = %.2fx memcpy (goal: within 1.5x)\n", t.parse / memcpy_s);
    std::printf("wmo_bench: group parse + write = %.2fx memcpy (goal: within 3x)\n", t.total / memcpy_s);
    return 0;
}

}  // namespace

int main() {
    // Keep large blocks on the heap, as a long-running tool's allocator ends
    // up doing, so that the run measures the reader and not the kernel's
    // zeroing of fresh mappings.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    using Root = WMORoot<versions::vanilla>;
    const Bytes file = make_file<Root>();
    constexpr int runs = 9;
    const double memcpy_s = bench::memcpy_seconds(runs, file);
    const double fresh_s = bench::fresh_copy_seconds(runs, file);
    const auto t = bench::time_round_trip<Root>(runs, file);
    if (!t.ok) {
        std::puts("wmo_bench: round trip failed");
        return 1;
    }
    std::printf("wmo_bench: %.1f MB root; memcpy %.2f ms (into a fresh buffer %.2f ms); parse %.2f ms; write %.2f ms\n",
                static_cast<double>(file.size()) / 1e6, memcpy_s * 1e3, fresh_s * 1e3, t.parse * 1e3, t.write * 1e3);
    std::printf("wmo_bench: parse + write = %.2fx memcpy, %.2fx memcpy into a fresh buffer (goal: within 4x)\n",
                t.total / memcpy_s, t.total / fresh_s);
    return group_bench();
}
