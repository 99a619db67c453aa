#pragma once
// Builders of low-resolution map files and maps for the tests: a chunk-by-
// chunk byte builder, a walker that lists the chunks of an image, and maps
// whose every member holds distinct bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "formats/wdl/wdl.hpp"
#include "tests/support/byte_diff.hpp"
#include "tests/support/chunk_file.hpp"
#include "tests/support/scribble.hpp"

namespace wdl_test {

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::formats::wdl;
using namespace vostrel::formats::wdl::chunks;
using namespace std::literals;
using common::SMDoodadDef;
using common::SMMapObjDef;

using Vanilla = WDLVanilla;
using Tbc = WDLTbcToWod;
using Legion = WDLLegion;
using Bfa = WDLBfa;
using Shadowlands = WDLShadowlandsToDragonflight;
// By its release: the alias of the last release's era follows the releases that share it.
using Tww = WDL<versions::tww>;
using AllLayouts = ::testing::Types<Vanilla, Tbc, Legion, Bfa, Shadowlands, Tww>;
// The layouts whose sparse tile list is the ocean masks (7.x on).
using OceanLayouts = ::testing::Types<Legion, Bfa, Shadowlands, Tww>;

// The code the file stores for a name: its letters back to front.
inline std::uint32_t code(std::string_view name) { return chunk_code(name, false); }

template <class W>
concept with_holes = requires(W w) { w.holes; };
template <class W>
concept with_occlusion = requires(W w) { w.occlusion_meshes; };
template <class W>
concept with_ocean = requires(W w) { w.ocean_masks; };

struct FileBuilder : vostrel::testing::ChunkFileOf<FileBuilder> {
    FileBuilder& mver(std::uint32_t v = 18) { return record("MVER", v); }
    FileBuilder& maof(const std::vector<std::uint32_t>& slots) { return list("MAOF", slots); }
    // A heightmap whose first outer height is `mark`.
    FileBuilder& mare(std::int16_t mark = 0) {
        TileHeights h;
        h.outer[0] = mark;
        return record("MARE", h);
    }
    // Points the nonzero slots of the first MAOF chunk at the MARE chunks, as
    // a writer does; the file then comes back from a read and write unchanged.
    FileBuilder& stamp();
};

// A 64 x 64 table with `n` nonzero slots, spread over the grid, each holding `value`.
inline std::vector<std::uint32_t> tile_table(std::size_t n, std::uint32_t value = 1) {
    std::vector<std::uint32_t> slots(tile_count, 0);
    for (std::size_t i = 0; i < n; ++i) slots[(i * 131 + 7) % tile_count] = value;
    return slots;
}

// The nonzero slots of a written table, in slot order.
inline std::vector<std::uint32_t> nonzero(const std::vector<std::uint32_t>& slots) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t s : slots)
        if (s != 0) out.push_back(s);
    return out;
}

inline Bytes bytes_of(std::string_view s) {
    auto b = as_bytes(s);
    return Bytes(b.begin(), b.end());
}

using vostrel::testing::ChunkView;
using vostrel::testing::chunks_of;
using vostrel::testing::first_difference;
using vostrel::testing::names_of;

// The u32 slots of the first MAOF chunk of an image.
inline std::vector<std::uint32_t> written_table(ByteSpan image) {
    for (const auto& c : chunks_of(image))
        if (c.name == "MAOF") {
            std::vector<std::uint32_t> slots(c.payload.size() / 4);
            std::memcpy(slots.data(), c.payload.data(), slots.size() * 4);
            return slots;
        }
    return {};
}

// The header offsets of the MARE chunks of an image, in order.
inline std::vector<std::uint32_t> heightmap_offsets(ByteSpan image) {
    std::vector<std::uint32_t> out;
    for (const auto& c : chunks_of(image))
        if (c.name == "MARE") out.push_back(static_cast<std::uint32_t>(c.offset));
    return out;
}


inline FileBuilder& FileBuilder::stamp() {
    const std::vector<ChunkView> chunks = chunks_of(bytes);
    const auto table = std::ranges::find_if(chunks, [](const ChunkView& c) { return c.name == "MAOF"; });
    if (table == chunks.end()) return *this;
    const std::vector<std::uint32_t> targets = heightmap_offsets(bytes);
    std::size_t k = 0;
    for (std::size_t at = 0; at + 4 <= table->payload.size(); at += 4) {
        const std::size_t slot = table->offset + 8 + at;
        if (load_le<std::uint32_t>(bytes, slot) != 0 && k < targets.size()) patch_u32(bytes, slot, targets[k++]);
    }
    return *this;
}

template <class W>
Bytes write_ok(const W& map) {
    auto bytes = map.write();
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message);
    return bytes ? *std::move(bytes) : Bytes{};
}

template <class W>
W read_ok(ByteSpan image) {
    W map;
    auto r = map.read(image);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return map;
}

using vostrel::testing::scribble;
using vostrel::testing::scribbled;

// Every member of the layout holds something: `tiles` heightmaps with their
// table and hole masks, a sparse element for all tiles but the last, two
// records in every single-chunk list.
template <class W>
W filled_map(std::size_t tiles = 3) {
    W map;
    unsigned seed = 1;
    describe::for_each_field<W>([&](const auto& f, auto) {
        auto& member = f.get(map);
        using T = std::remove_cvref_t<decltype(member)>;
        ++seed;
        if (f.is(describe::repeated) || f.is(describe::required)) return;
        if constexpr (std::is_same_v<T, StringBlock>) {
            (void)member.add("world\\wmo\\keep.wmo");
            (void)member.add("world\\wmo\\tower" + std::to_string(seed) + ".wmo");
        } else if constexpr (std::is_same_v<T, ChunkBlob>) {
            member.data = Bytes(5, std::byte(seed));
        } else if constexpr (describe::is_vector_v<T>) {
            using E = typename T::value_type;
            member = {scribbled<E>(seed), scribbled<E>(seed + 100), scribbled<E>(seed + 200)};
        }
    });
    map.tile_offsets = tile_table(tiles);
    for (std::size_t t = 0; t < tiles; ++t) map.heightmaps.push_back(scribbled<TileHeights>(static_cast<unsigned>(t)));
    if constexpr (with_holes<W>)
        for (std::size_t t = 0; t < tiles; ++t) map.holes.push_back(scribbled<TileHoles>(static_cast<unsigned>(t + 50)));
    if constexpr (with_occlusion<W>)
        for (std::size_t t = 0; t + 1 < tiles; ++t) map.occlusion_meshes.push_back(ChunkBlob{{}, Bytes(t * 3 + 1, std::byte(t + 9))});
    if constexpr (with_ocean<W>)
        for (std::size_t t = 0; t + 1 < tiles; ++t) {
            // The mask's bytes; its tag stays that of a mask made in memory.
            TileOcean mask;
            vostrel::testing::scribble(mask.mask, static_cast<unsigned>(t + 70));
            map.ocean_masks.push_back(mask);
        }
    return map;
}

// Filled, written and read once for each layout, in wdl_fixtures.cpp, rather than in every unit.
#define WDL_TEST_LAYOUTS(M) M(Vanilla) M(Tbc) M(Legion) M(Bfa) M(Shadowlands) M(Tww)
#define WDL_TEST_MAP_FIXTURES(prefix, W)                                                                           \
    prefix template W filled_map<W>(std::size_t);                                                                  \
    prefix template Bytes write_ok<W>(const W&);                                                                   \
    prefix template W read_ok<W>(ByteSpan);
#define WDL_TEST_MAP_FIXTURES_EXTERN(W) WDL_TEST_MAP_FIXTURES(extern, W)
WDL_TEST_LAYOUTS(WDL_TEST_MAP_FIXTURES_EXTERN)
#undef WDL_TEST_MAP_FIXTURES_EXTERN

// A read of `image`, which must hold the same map as `built` apart from the
// journal and the table's values (a write restamps them).
template <class W>
void expect_reads_as(ByteSpan image, const W& built) {
    const W back = read_ok<W>(image);
    W expected = built;
    expected.journal = back.journal;
    expected.tile_offsets = back.tile_offsets;
    EXPECT_EQ(back, expected);
    EXPECT_EQ(nonzero(back.tile_offsets), heightmap_offsets(image));
    ASSERT_EQ(back.tile_offsets.size(), built.tile_offsets.size());
    for (std::size_t i = 0; i < built.tile_offsets.size(); ++i)
        EXPECT_EQ(back.tile_offsets[i] != 0, built.tile_offsets[i] != 0) << "slot " << i;
}

}  // namespace wdl_test
