/*
 * Builds model bodies in memory for the benchmarks to write, read back, compare and validate. The
 * contents depend only on the constants and loop counters, so each call gives an equal body. The
 * two builders lay out the same bone keys differently: make_body joins the keys of all sequences
 * in one array per track, while make_per_sequence_body gives each sequence arrays of its own.
 */
#pragma once
// The large synthetic model bodies the model benchmarks time: a 2.4.3 body of
// tens of thousands of vertices and hundreds of bones whose tracks cover over
// a hundred sequences, and bodies of the same scale with per-sequence tracks.

#include <cstdint>

#include "formats/m2/root.hpp"

namespace vostrel::bench {

using namespace vostrel::formats::m2;
using namespace vostrel::formats::m2::root::record;
using Body = root::M2Root<versions::tbc>;

// Each track holds 120 * 3 = 360 keys, so 300 bones with three tracks each carry 324,000 keys.
constexpr std::uint32_t sequence_count = 120;
constexpr std::uint32_t keys_per_sequence = 3;
constexpr std::uint32_t bone_count = 300;
constexpr std::uint32_t vertex_count = 40'000;

template <class T, class Make>
M2TrackVanilla<T> animated(Make make) {
    M2TrackVanilla<T> t;
    t.interpolation_type = 1;
    for (std::uint32_t s = 0; s < sequence_count; ++s) {
        // Both ends are inclusive indices into the joined arrays: sequence 2 gets {6, 8}.
        t.interpolation_ranges.push_back({s * keys_per_sequence, s * keys_per_sequence + keys_per_sequence - 1});
        for (std::uint32_t k = 0; k < keys_per_sequence; ++k) {
            // Times rise through the whole track: sequence 1 has 1000, 1333 and 1666, and sequence
            // 2 starts at 2000. More than four keys a sequence would overlap the next one.
            t.timestamps.push_back(s * 1000 + k * 333);
            t.values.push_back(make(s * keys_per_sequence + k));
        }
    }
    return t;
}

inline Body make_body() {
    Body b;
    b.name = "Creature\\Bench\\Bench.mdx";
    b.sequences.resize(sequence_count);
    for (std::uint32_t s = 0; s < sequence_count; ++s) b.sequences[s].id = static_cast<std::uint16_t>(s);
    b.bones.resize(bone_count);
    for (std::uint32_t i = 0; i < bone_count; ++i) {
        auto& bone = b.bones[i];
        // Bone 0 gets -1 and each later bone the one before it, a single chain 300 deep.
        bone.parent_bone = static_cast<std::int16_t>(i) - 1;
        const float f = static_cast<float>(i);
        bone.translation = animated<C3Vector>([f](std::uint32_t k) { return C3Vector{f, float(k), 0}; });
        bone.rotation = animated<M2CompQuat>([](std::uint32_t k) { return M2CompQuat{std::int16_t(k), 0, 0, 32767}; });
        bone.scale = animated<C3Vector>([](std::uint32_t) { return C3Vector{1, 1, 1}; });
    }
    b.vertices.resize(vertex_count);
    for (std::uint32_t i = 0; i < vertex_count; ++i) b.vertices[i].pos = {float(i), float(i % 7), 1};
    b.skin_profiles.resize(1);
    b.skin_profiles[0].vertices.resize(vertex_count);
    b.skin_profiles[0].indices.resize(vertex_count * 3);
    b.skin_profiles[0].bones.resize(vertex_count);
    return b;
}

// Fills a per-sequence track with keys_per_sequence keys in every sequence.
template <class Track, class Make>
void fill_per_sequence(Track& t, Make make) {
    t.interpolation_type = 1;
    // Only the outer arrays are sized here; keys are appended below, so the track must come in
    // empty.
    t.timestamps.resize(sequence_count);
    t.values.resize(sequence_count);
    for (std::uint32_t s = 0; s < sequence_count; ++s)
        for (std::uint32_t k = 0; k < keys_per_sequence; ++k) {
            // Times restart at 0 in each sequence, but the number given to make runs on: sequence
            // 2, key 1 gets 7, as in animated.
            t.timestamps[s].push_back(k * 333);
            t.values[s].push_back(make(s * keys_per_sequence + k));
        }
}

// Even sequences own .anim files, odd ones keep their data in the model.
template <class PerSequenceBody>
PerSequenceBody make_per_sequence_body() {
    PerSequenceBody b;
    b.name = "Creature\\Bench\\Bench.m2";
    b.sequences.resize(sequence_count);
    for (std::uint32_t s = 0; s < sequence_count; ++s) {
        b.sequences[s].id = static_cast<std::uint16_t>(s);
        b.sequences[s].flags = s % 2 ? 0x20 : 0;
    }
    b.bones.resize(bone_count);
    for (std::uint32_t i = 0; i < bone_count; ++i) {
        auto& bone = b.bones[i];
        bone.parent_bone = static_cast<std::int16_t>(i) - 1;
        const float f = static_cast<float>(i);
        fill_per_sequence(bone.translation, [f](std::uint32_t k) { return C3Vector{f, float(k), 0}; });
        fill_per_sequence(bone.rotation, [](std::uint32_t k) { return M2CompQuat{std::int16_t(k), 0, 0, 32767}; });
        fill_per_sequence(bone.scale, [](std::uint32_t) { return C3Vector{1, 1, 1}; });
    }
    b.vertices.resize(vertex_count);
    for (std::uint32_t i = 0; i < vertex_count; ++i) b.vertices[i].pos = {float(i), float(i % 7), 1};
    // Just a count, as this body holds no skin data; bench_whole_model replaces it with its number
    // of skins.
    b.num_skin_profiles = 1;
    return b;
}

}  // namespace vostrel::bench
