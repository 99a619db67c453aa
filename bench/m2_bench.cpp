// Reads and writes a large synthetic 2.4.3 model body (tens of thousands of
// vertices, hundreds of bones whose tracks cover over a hundred sequences) and
// 3.3.5 and 6.2.4 bodies of the same scale with per-sequence tracks, half of
// their sequences kept in .anim buffers, and a .skin of a hundred thousand
// indices. Prints each time as a ratio to a memcpy of the bytes involved (the
// image, plus the .anim buffers of the per-sequence bodies) measured in the
// same run. Goals: read within 10x memcpy, write within 10x memcpy.

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_timer.hpp"
#include "bench/m2_bench_bodies.hpp"
#include <map>
#include <vector>

#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/root.hpp"
#include "formats/m2/skin_profile.hpp"

using namespace vostrel;
using namespace vostrel::formats::m2;
using namespace vostrel::formats::m2::root::record;
using namespace vostrel::bench;

namespace {

// A .skin of a hundred thousand indices, read and written as ratios to a
// memcpy of its bytes. Goals: each within 10x memcpy.
bool bench_skin() {
    constexpr std::uint32_t index_count = 100'000;
    constexpr std::uint32_t local_vertices = index_count / 3;
    skin::Skin<versions::cata> s;
    auto& p = s.profile;
    p.vertices.resize(local_vertices);
    for (std::uint32_t i = 0; i < local_vertices; ++i) p.vertices[i] = static_cast<std::uint16_t>(i);
    p.indices.resize(index_count);
    for (std::uint32_t i = 0; i < index_count; ++i) p.indices[i] = static_cast<std::uint16_t>(i % local_vertices);
    p.bones.resize(local_vertices, {1, 2, 3, 4});
    p.submeshes.resize(64);
    p.batches.resize(128);
    p.shadow_batches.resize(128);
    p.bone_count_max = 256;

    auto written = s.write();
    if (!written) return false;
    const Bytes image = std::move(*written);
    Bytes copy(image.size());
    constexpr int rounds = 20;

    bool ok = true;
    skin::Skin<versions::cata> target;
    const auto [memcpy_read_s, read_s] = bench::best_seconds_beside(
        rounds, [&] { std::memcpy(copy.data(), image.data(), image.size()); },
        [&] { ok = ok && target.read(image).has_value(); });
    ok = ok && target == s;
    const auto [memcpy_write_s, write_s] = bench::best_seconds_beside(
        rounds, [&] { std::memcpy(copy.data(), image.data(), image.size()); },
        [&] {
            auto out = target.write();
            ok = ok && out && out->size() == image.size();
        });
    if (!ok) {
        std::puts("m2_bench: skin round trip failed");
        return false;
    }
    std::printf("m2_bench: %.2f MB skin (%u indices); memcpy %.3f ms; read %.3f ms; write %.3f ms\n",
                static_cast<double>(image.size()) / 1e6, index_count, std::min(memcpy_read_s, memcpy_write_s) * 1e3,
                read_s * 1e3, write_s * 1e3);
    std::printf("m2_bench: skin read = %.2fx memcpy (goal: within 10x); skin write = %.2fx memcpy (goal: within 10x)\n",
                read_s / memcpy_read_s, write_s / memcpy_write_s);
    return true;
}

// A body with per-sequence tracks (3.3.5 on): reads resolve external
// sequences in their .anim buffers, writes route them there. The baseline
// copies the image and every buffer.
template <ClientVersion V>
bool bench_per_sequence(int rounds, const char* label) {
    using PerSequenceBody = root::M2Root<V>;
    const PerSequenceBody body = make_per_sequence_body<PerSequenceBody>();
    AnimBuffers collected;
    auto written = body.to_bytes(collected.sink(body.sequences));
    if (!written) return false;
    const Bytes image = std::move(*written);
    const std::map<SequenceKey, Bytes>& anim = collected.buffers;
    std::size_t anim_bytes = 0;
    for (const auto& [key, bytes] : anim) anim_bytes += bytes.size();
    Bytes copy(image.size() + anim_bytes);
    auto copy_all = [&] {
        std::memcpy(copy.data(), image.data(), image.size());
        std::size_t at = image.size();
        for (const auto& [key, bytes] : anim) {
            std::memcpy(copy.data() + at, bytes.data(), bytes.size());
            at += bytes.size();
        }
    };
    // One cache serves every read, as the whole-model reader's does: each
    // .anim is loaded on its first request and held from then on.
    AnimCache cache([&anim](SequenceKey key) -> Result<Bytes> {
        const auto it = anim.find(key);
        if (it == anim.end()) return fail(ErrorCode::InvalidEntityState, "no .anim buffer");
        return it->second;
    });

    // A read fills a new body, as the whole-model reader does; releasing a
    // body's tens of thousands of per-sequence arrays belongs to its owner,
    // so each timed read gets a body of its own and none is freed in the
    // timed region. Reading over a filled body, which frees the old decode
    // first, is printed beside it.
    //
    // A body is tens of thousands of small blocks, so where the heap finds
    // them moves the time by half: the first reads of a process take pages
    // the kernel has to map and zero, later ones reuse what earlier decodes
    // released. Each layout is timed both ways from the same start (the
    // heap handed back first), so the layouts compare and neither inherits
    // the pages of the one timed before it; the goal is held against the
    // reused pages, as for the memcpy baseline, whose buffer is mapped.
    bool ok = true;
    std::vector<PerSequenceBody> fresh(static_cast<std::size_t>(rounds) * 3);
    std::size_t next = 0;
    auto read_fresh = [&] {
        PerSequenceBody& into = fresh[next++ % fresh.size()];
        ok = ok && into.read(image, cache.sequence_base(into.sequences, ByteSpan(image), anim_tag_afm2)).has_value();
    };
    malloc_trim(0);
    const auto [memcpy_first_s, first_s] = bench::best_seconds_beside(rounds, copy_all, read_fresh);
    ok = ok && fresh.front() == body;
    for (PerSequenceBody& b : fresh) b = PerSequenceBody{};
    const auto [memcpy_read_s, read_s] = bench::best_seconds_beside(rounds, copy_all, read_fresh);
    ok = ok && fresh.front() == body;
    PerSequenceBody& target = fresh.front();
    const SequenceBase base = cache.sequence_base(target.sequences, ByteSpan(image), anim_tag_afm2);
    const auto [memcpy_reread_s, reread_s] =
        bench::best_seconds_beside(rounds, copy_all, [&] { ok = ok && target.read(image, base).has_value(); });
    ok = ok && target == body;

    AnimBuffers out_anim;
    const OffsetWriteContext sink = out_anim.sink(target.sequences);
    std::size_t written_size = 0;
    const auto [memcpy_write_s, write_s] = bench::best_seconds_beside(rounds, copy_all, [&] {
        for (auto& [key, bytes] : out_anim.buffers) bytes.clear();
        auto out = target.to_bytes(sink);
        ok = ok && out.has_value();
        if (out) written_size = out->size();
    });
    ok = ok && written_size == image.size() && out_anim.buffers == anim;
    if (!ok) {
        std::printf("m2_bench: %s round trip failed\n", label);
        return false;
    }
    std::printf("m2_bench: %s %.1f MB body + %.1f MB in %zu .anim buffers (%u sequences, half external); "
                "memcpy %.3f ms; read %.3f ms; write %.3f ms\n",
                label, static_cast<double>(image.size()) / 1e6, static_cast<double>(anim_bytes) / 1e6, anim.size(),
                sequence_count, std::min(memcpy_read_s, memcpy_write_s) * 1e3, read_s * 1e3, write_s * 1e3);
    std::printf("m2_bench: %s read = %.2fx memcpy (goal: within 10x); write = %.2fx memcpy (goal: within 10x)\n",
                label, read_s / memcpy_read_s, write_s / memcpy_write_s);
    std::printf("m2_bench: %s read over a filled body (freeing the old decode too) = %.2fx memcpy\n", label,
                reread_s / memcpy_reread_s);
    std::printf("m2_bench: %s read into pages new to the process (the kernel mapping them too) = %.2fx memcpy\n",
                label, first_s / memcpy_first_s);
    return true;
}

}  // namespace

int main() {
    // Keep large blocks on the heap so that every run does not measure the
    // kernel zeroing fresh mappings (the memcpy baseline reuses its buffer).
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    const Body body = make_body();
    auto written = body.write();
    if (!written) {
        std::puts("m2_bench: write failed");
        return 1;
    }
    const Bytes image = std::move(*written);
    Bytes copy(image.size());
    constexpr int rounds = 5;

    bool ok = true;
    Body target;
    const auto [memcpy_read_s, read_s] = bench::best_seconds_beside(
        rounds, [&] { std::memcpy(copy.data(), image.data(), image.size()); },
        [&] { ok = ok && target.read(image).has_value(); });
    ok = ok && target == body;

    std::size_t written_size = 0;
    const auto [memcpy_write_s, write_s] = bench::best_seconds_beside(
        rounds, [&] { std::memcpy(copy.data(), image.data(), image.size()); },
        [&] {
            auto out = target.write();
            ok = ok && out.has_value();
            if (out) written_size = out->size();
        });
    ok = ok && written_size == image.size();
    if (!ok) {
        std::puts("m2_bench: round trip failed");
        return 1;
    }
    const double memcpy_s = std::min(memcpy_read_s, memcpy_write_s);
    std::printf("m2_bench: %.1f MB body (%u vertices, %u bones, %u sequences); memcpy %.3f ms; read %.3f ms; "
                "write %.3f ms\n",
                static_cast<double>(image.size()) / 1e6, vertex_count, bone_count, sequence_count, memcpy_s * 1e3,
                read_s * 1e3, write_s * 1e3);
    std::printf("m2_bench: read = %.2fx memcpy (goal: within 10x); write = %.2fx memcpy (goal: within 10x)\n",
                read_s / memcpy_read_s, write_s / memcpy_write_s);
    if (!bench_skin()) return 1;
    if (!bench_per_sequence<versions::wotlk>(rounds, "3.3.5")) return 1;
    return bench_per_sequence<versions::wod>(rounds, "6.2.4") ? 0 : 1;
}
