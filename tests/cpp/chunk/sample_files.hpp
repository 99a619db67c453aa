/*
 * Builds complete byte images for the test entities, each function returning a `FileBuilder` whose
 * `bytes` are the file. Small helpers fill records with distinctive values so that lost or swapped
 * fields are noticed. Chunk order, counts and offsets are chosen to agree with the entities' own
 * rules, so a change to one chunk can require changes in others.
 */
#pragma once
// Sample files for the test entities, built chunk by chunk.

#include <string_view>

#include "test_entities.hpp"

namespace chunk_test {

using namespace std::literals;

// `RootLike` recomputes the group and portal counts from its lists on writing, so the arguments
// must match the lists in the file for the header to come back unchanged. The other fields are
// written as stored.
inline RootHeader header_for(std::uint32_t groups, std::uint32_t portals) {
    RootHeader h;
    h.material_count = 3;
    h.group_count = groups;
    h.portal_count = portals;
    h.rest[5] = 0xDEADBEEF;
    return h;
}

inline std::vector<GroupInfo> some_groups(std::size_t n) {
    std::vector<GroupInfo> g(n);
    for (std::size_t i = 0; i < n; ++i) g[i].flags = static_cast<std::uint32_t>(0x100 + i);
    return g;
}

// A root file with an unknown chunk, a known chunk that comes twice, the
// file-id list in front (not the canonical place) and no portals.
inline FileBuilder root_file() {
    // The `sv` literals keep their embedded zeros: the first MOTX payload is 16 bytes, two names
    // of 5 with 3 zeros after each.
    FileBuilder b(ChunkOrder::reversed);
    b.list("GFID", std::vector<std::uint32_t>{11, 12})
        .record("MVER", std::uint32_t{17})
        .chunk("XTRA", "unknown payload"sv)
        .record("MOHD", header_for(2, 0))
        .chunk("MOTX", "a.blp\0\0\0b.blp\0\0\0"sv)
        .list("MOGI", some_groups(2))
        .chunk("MOMX", "opaque"sv)
        .chunk("MOTX", "again\0"sv);
    return b;
}

inline GroupHeader some_group_header() {
    GroupHeader h;
    h.name_offset = 7;
    h.flags = 0x2001;
    // This is the last word of the 68-byte header, so a prelude read too short would lose it.
    h.rest[14] = 0xABCD;
    return h;
}

// `GroupBodyLike` holds at most 4 MOTV and 2 MOCV chunks; larger arguments make a file with more
// than its lists take. The loop index goes into the values, so the repeated chunks can be told
// apart.
inline FileBuilder body_file(int uv_chunks, int color_chunks) {
    FileBuilder b(ChunkOrder::reversed);
    b.value(some_group_header())
        .list("MOPY", std::vector<std::uint16_t>{1, 2, 3})
        .list("MOVI", std::vector<std::uint16_t>{0, 1, 2})
        .list("MOVT", std::vector<common::C3Vector>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    for (int i = 0; i < uv_chunks; ++i)
        b.list("MOTV", std::vector<common::C2Vector>(3, common::C2Vector{float(i), 0.5f}));
    for (int i = 0; i < color_chunks; ++i)
        b.list("MOCV", std::vector<common::CImVector>(3, common::CImVector{std::uint8_t(i), 2, 3, 4}));
    b.chunk("MOTA", "anim"sv);
    return b;
}

inline FileBuilder group_file(const Bytes& body) {
    FileBuilder b(ChunkOrder::reversed);
    b.record("MVER", std::uint32_t{17}).chunk("MOGP", body);
    return b;
}

inline FileBuilder bone_file() {
    FileBuilder b(ChunkOrder::forward);
    b.value(std::uint32_t{0x10000})
        .list("BIDA", std::vector<std::uint16_t>{4, 5})
        .list("BOMT", std::vector<common::C44Matrix>(2))
        .chunk("SKA1", "image bytes"sv)
        .list("SKS1", std::vector<std::uint32_t>{2, 70, 80});
    return b;
}

inline TileHeights heights(std::int16_t v) {
    TileHeights h;
    // The inner grid gets the negated value, so mixing up the two grids shows for any nonzero `v`.
    h.outer.fill(v);
    h.inner.fill(static_cast<std::int16_t>(-v));
    return h;
}

inline FileBuilder wdl_file() {
    // The first MARE starts after 12 bytes of MVER, 14 of MWMO and 24 of MAOF, at 50. It takes
    // 1098 bytes and the MAHO after it 40, so the second starts at 1188. Resizing an earlier chunk
    // means updating the MAOF values.
    FileBuilder b(ChunkOrder::reversed);
    b.record("MVER", std::uint32_t{18})
        .chunk("MWMO", "x.wmo\0"sv)
        .list("MAOF", std::vector<std::uint32_t>{0, 50, 0, 1188})  // where the two MARE chunks lie
        .record("MARE", heights(1))
        .record("MAHO", TileHoles{})
        .record("MARE", heights(2))
        .record("MAHO", TileHoles{})
        .list("PVPD", std::vector<common::C4Vector>(2))
        .list("PVPD", std::vector<common::C4Vector>{});
    return b;
}

}  // namespace chunk_test
