// Validates the large synthetic model bodies of the model benchmark (a 2.4.3
// body, and 3.3.5 and 6.2.4 bodies with per-sequence tracks, half of their
// sequences in .anim buffers), a .skin of a hundred thousand indices, and a
// body of 65535 sequences that are all aliases in one long chain, and prints
// each validate() as a ratio to reading the same entity, measured in the same
// run; then a whole 3.3.5 model (the 3.3.5 body with four such skins), whose
// validate() is set against decoding its body and skins from their bytes.
// Goal: validating costs no more than reading (ratio at most 1).

#include <malloc.h>

#include <cstdio>
#include <map>
#include <vector>

#include "bench/bench_timer.hpp"
#include "bench/m2_bench_bodies.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/m2.hpp"
#include "formats/m2/checks.hpp"

using namespace vostrel;
using namespace vostrel::bench;

namespace {

constexpr int rounds = 5;

void print(const char* label, double read_s, double validate_s) {
    std::printf("m2_validate_bench: %s: read %.3f ms; validate %.3f ms; validate = %.3fx read (goal: at most 1x)\n",
                label, read_s * 1e3, validate_s * 1e3, validate_s / read_s);
}

// A body read from its image alone; each timed read fills a body of its own,
// so that no read is charged with freeing an earlier one.
template <class Entity>
bool bench_inline(const Entity& original, const char* label) {
    auto written = original.write();
    if (!written) return false;
    const Bytes image = std::move(*written);
    std::vector<Entity> fresh(static_cast<std::size_t>(rounds) * 3);
    std::size_t next = 0;
    bool ok = true;
    std::size_t findings = 0;
    const auto [read_s, validate_s] = best_seconds_beside(
        rounds, [&] { ok = ok && fresh[next++ % fresh.size()].read(image).has_value(); },
        [&] { findings += original.validate().size(); });
    if (!ok || findings != 0 || !(fresh.front() == original)) {
        std::printf("m2_validate_bench: %s failed\n", label);
        return false;
    }
    print(label, read_s, validate_s);
    return true;
}

// A body with per-sequence tracks, read with its external sequences' data
// from .anim buffers, as the whole-model reader does.
template <ClientVersion V>
bool bench_per_sequence(const char* label) {
    using PerSequenceBody = root::M2Root<V>;
    const PerSequenceBody body = make_per_sequence_body<PerSequenceBody>();
    AnimBuffers collected;
    auto written = body.to_bytes(collected.sink(body.sequences));
    if (!written) return false;
    const Bytes image = std::move(*written);
    const std::map<SequenceKey, Bytes>& anim = collected.buffers;
    AnimCache cache([&anim](SequenceKey key) -> Result<Bytes> {
        const auto it = anim.find(key);
        if (it == anim.end()) return fail(ErrorCode::InvalidEntityState, "no .anim buffer");
        return it->second;
    });
    std::vector<PerSequenceBody> fresh(static_cast<std::size_t>(rounds) * 3);
    std::size_t next = 0;
    bool ok = true;
    std::size_t findings = 0;
    const auto [read_s, validate_s] = best_seconds_beside(
        rounds,
        [&] {
            PerSequenceBody& into = fresh[next++ % fresh.size()];
            ok =
                ok && into.read(image, cache.sequence_base(into.sequences, ByteSpan(image), anim_tag_afm2)).has_value();
        },
        [&] { findings += body.validate().size(); });
    if (!ok || findings != 0 || !(fresh.front() == body)) {
        std::printf("m2_validate_bench: %s failed\n", label);
        return false;
    }
    print(label, read_s, validate_s);
    return true;
}

skin::Skin<versions::cata> make_skin() {
    constexpr std::uint32_t index_count = 100'000;
    constexpr std::uint32_t local_vertices = index_count / 3;
    skin::Skin<versions::cata> s;
    auto& p = s.profile;
    p.vertices.resize(local_vertices);
    for (std::uint32_t i = 0; i < local_vertices; ++i) p.vertices[i] = static_cast<std::uint16_t>(i);
    p.indices.resize(index_count - index_count % 3);
    for (std::uint32_t i = 0; i < p.indices.size(); ++i) p.indices[i] = static_cast<std::uint16_t>(i % local_vertices);
    p.bones.resize(local_vertices, {1, 2, 3, 4});
    p.submeshes.resize(64);
    p.batches.resize(128);
    p.bone_count_max = 256;
    return s;
}

// Every sequence an alias of the next, the last one owning its data: walking
// each chain on its own would take quadratic time.
root::M2Root<versions::wotlk> make_alias_chain_body() {
    root::M2Root<versions::wotlk> b;
    b.sequences.resize(0xFFFF);
    for (std::size_t i = 0; i + 1 < b.sequences.size(); ++i) {
        b.sequences[i].flags = 0x40;
        b.sequences[i].alias_next = static_cast<std::uint16_t>(i + 1);
    }
    b.sequences.back().flags = 0x20;
    return b;
}

// The whole model's read without a file system: the body with its .anim
// buffers and every skin from its bytes, which is what the whole-model read
// spends beyond fetching files.
bool bench_whole_model(const char* label) {
    using Model = M2<versions::wotlk>;
    Model model;
    model.root = make_per_sequence_body<Model::Root>();
    const auto base_skin = make_skin();
    for (int i = 0; i < 4; ++i) {
        Model::Skin s;
        // Every local vertex a vertex of the body, so that the model is clean.
        s.profile.vertices = base_skin.profile.vertices;
        for (auto& v : s.profile.vertices) v = static_cast<std::uint16_t>(v % model.root.vertices.size());
        s.profile.indices = base_skin.profile.indices;
        s.profile.bones = base_skin.profile.bones;
        model.skins.push_back(std::move(s));
    }
    model.root.num_skin_profiles = static_cast<std::uint32_t>(model.skins.size());
    AnimBuffers collected;
    auto image = model.root.to_bytes(collected.sink(model.root.sequences));
    if (!image) return false;
    std::vector<Bytes> skin_images;
    for (const auto& s : model.skins) {
        auto bytes = s.write();
        if (!bytes) return false;
        skin_images.push_back(std::move(*bytes));
    }
    const std::map<SequenceKey, Bytes>& anim = collected.buffers;
    AnimCache cache([&anim](SequenceKey key) -> Result<Bytes> {
        const auto it = anim.find(key);
        if (it == anim.end()) return fail(ErrorCode::InvalidEntityState, "no .anim buffer");
        return it->second;
    });
    std::vector<Model> fresh(static_cast<std::size_t>(rounds) * 3);
    std::size_t next = 0;
    bool ok = true;
    std::size_t findings = 0;
    const auto [read_s, validate_s] = best_seconds_beside(
        rounds,
        [&] {
            Model& into = fresh[next++ % fresh.size()];
            const ByteSpan body = *image;
            ok = ok && into.root.read(body, cache.sequence_base(into.root.sequences, body, anim_tag_afm2)).has_value();
            into.skins.resize(skin_images.size());
            for (std::size_t i = 0; i < skin_images.size(); ++i)
                ok = ok && into.skins[i].read(skin_images[i]).has_value();
        },
        [&] { findings = model.validate().size(); });
    if (!ok || findings != 0 || !(fresh.front() == model)) {
        std::printf("m2_validate_bench: %s failed\n", label);
        return false;
    }
    print(label, read_s, validate_s);
    return true;
}

}  // namespace

int main() {
    // Keep large blocks on the heap so that every run does not measure the
    // kernel zeroing fresh mappings.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    bool ok = bench_inline(make_body(), "2.4.3 body");
    ok = ok && bench_per_sequence<versions::wotlk>("3.3.5 body");
    ok = ok && bench_per_sequence<versions::wod>("6.2.4 body");
    ok = ok && bench_inline(make_skin(), "skin");
    ok = ok && bench_inline(make_alias_chain_body(), "65535 chained aliases");
    ok = ok && bench_whole_model("3.3.5 whole model");
    return ok ? 0 : 1;
}
