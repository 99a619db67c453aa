#pragma once
// Builders of map-description files for the tests: a chunk-by-chunk byte
// builder, a walker that lists the chunks of an image, and parts whose every
// member holds distinct bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "formats/wdt/wdt.hpp"
#include "tests/support/byte_diff.hpp"
#include "tests/support/chunk_file.hpp"
#include "tests/support/scribble.hpp"

namespace wdt_test {

using namespace vostrel;
using namespace vostrel::formats;
using namespace std::literals;

namespace wdt = vostrel::formats::wdt;
using RootVanilla = wdt::root::WDTRoot<versions::vanilla>;
using RootBfa = wdt::root::WDTRoot<versions::bfa>;
using RootShadowlands = wdt::root::WDTRoot<versions::shadowlands>;
using Occlusion = wdt::occlusion::WDTOcclusion<versions::wod>;
using LightsWod = wdt::lights::WDTLights<versions::wod>;
using LightsLegion = wdt::lights::WDTLights<versions::legion>;
using LightsShadowlands = wdt::lights::WDTLights<versions::shadowlands>;
using FogsLegion = wdt::fogs::WDTFogs<versions::legion>;
using FogsBfa = wdt::fogs::WDTFogs<versions::bfa>;
using FogsTww = wdt::fogs::WDTFogs<versions::tww>;
using Particulates = wdt::mpv::WDTParticulates<versions::bfa>;

// Every file entity of the format, each layout once.
using AllParts = ::testing::Types<RootVanilla, RootBfa, RootShadowlands, Occlusion, LightsWod, LightsLegion,
                                  LightsShadowlands, FogsLegion, FogsBfa, FogsTww, Particulates>;

// The code the file stores for a name: its letters back to front.
inline std::uint32_t code(std::string_view name) { return chunk_code(name, false); }

using FileBuilder = vostrel::testing::ChunkFile;

// The MAIN table of a main file: one record for each tile of the 64x64 grid.
inline constexpr std::size_t grid_entries = 64 * 64;
inline constexpr std::size_t grid_bytes = 8 * grid_entries;

inline ByteSpan as_span(std::string_view s) { return as_bytes(s); }

using vostrel::testing::ChunkView;
using vostrel::testing::chunks_of;
using vostrel::testing::first_difference;
using vostrel::testing::names_of;

// "NAME:size" for each chunk, which shows order and sizes at once.
inline std::vector<std::string> layout_of(ByteSpan image) {
    std::vector<std::string> out;
    for (const auto& c : chunks_of(image)) out.push_back(c.name + ":" + std::to_string(c.payload.size()));
    return out;
}


template <class P>
Bytes write_ok(const P& part) {
    auto written = part.write();
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
    return written ? *written : Bytes{};
}

using vostrel::testing::scribble;

// A part whose every member holds something: `n` (or n + 1) records per
// list, `n` groups per repeated member; the versions keep their defaults.
template <class P>
P filled(std::size_t n = 2) {
    P part;
    unsigned seed = 1;
    describe::for_each_field<P>([&](const auto& f, auto) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (!F::is_absent) {
            auto& member = F::get(part);
            using T = std::remove_cvref_t<decltype(member)>;
            ++seed;
            if constexpr (std::is_same_v<T, StringBlock>) {
                (void)member.add("world\\wmo\\global" + std::to_string(seed) + ".wmo");
            } else if constexpr (std::is_same_v<T, ChunkBlob>) {
                for (std::size_t i = 0; i < 5 * n + seed % 3; ++i) member.data.push_back(std::byte(seed + i));
            } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                // mver keeps its default
            } else if constexpr (describe::is_vector_v<T>) {
                using E = typename T::value_type;
                member.resize(n + seed % 2);
                for (std::size_t i = 0; i < member.size(); ++i) {
                    const unsigned s = seed + static_cast<unsigned>(i);
                    if constexpr (std::is_same_v<E, ChunkBlob>) {
                        member[i].data.assign(3 + i, std::byte(s));
                    } else if constexpr (describe::is_vector_v<E>) {
                        member[i].resize(i + 1);
                        for (std::size_t k = 0; k < member[i].size(); ++k) scribble(member[i][k], s + unsigned(k));
                    } else {
                        scribble(member[i], s);
                    }
                }
            } else {
                scribble(member, seed);
            }
        }
    });
    // A main file covers the grid, as every write of one must.
    if constexpr (requires { part.tiles.resize(grid_entries); }) part.tiles.resize(grid_entries);
    return part;
}

// Filled and written once for each part above, in fixtures.cpp, rather than in every unit.
#define WDT_TEST_PARTS(M)                                                                                          \
    M(RootVanilla) M(RootBfa) M(RootShadowlands) M(Occlusion) M(LightsWod) M(LightsLegion) M(LightsShadowlands)  \
    M(FogsLegion) M(FogsBfa) M(FogsTww) M(Particulates)
#define WDT_TEST_PART_FIXTURES(prefix, P)                                                                          \
    prefix template P filled<P>(std::size_t);                                                                      \
    prefix template Bytes write_ok<P>(const P&);
#define WDT_TEST_PART_FIXTURES_EXTERN(P) WDT_TEST_PART_FIXTURES(extern, P)
WDT_TEST_PARTS(WDT_TEST_PART_FIXTURES_EXTERN)
#undef WDT_TEST_PART_FIXTURES_EXTERN

}  // namespace wdt_test
