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

struct FileBuilder {
    Bytes bytes;

    FileBuilder& chunk(std::string_view name, ByteSpan payload) {
        append_value(bytes, code(name));
        append_value(bytes, static_cast<std::uint32_t>(payload.size()));
        append_bytes(bytes, payload);
        return *this;
    }
    FileBuilder& chunk(std::string_view name, std::string_view text) { return chunk(name, as_bytes(text)); }
    FileBuilder& empty(std::string_view name) { return chunk(name, ByteSpan{}); }
    template <class T>
    FileBuilder& record(std::string_view name, const T& value) {
        return chunk(name, std::as_bytes(std::span{&value, 1}));
    }
    template <class T>
    FileBuilder& list(std::string_view name, const std::vector<T>& values) {
        return chunk(name, std::as_bytes(std::span{values}));
    }
    FileBuilder& zeros(std::string_view name, std::size_t n) { return chunk(name, Bytes(n)); }
    FileBuilder& raw(ByteSpan b) {
        append_bytes(bytes, b);
        return *this;
    }
    FileBuilder& mver(std::uint32_t v) { return record("MVER", v); }
};

inline ByteSpan as_span(std::string_view s) { return as_bytes(s); }

struct ChunkView {
    std::string name;  // in reading order
    std::size_t offset;
    Bytes payload;
};

// The chunks of a well-formed image in order (stops at the first overrun).
inline std::vector<ChunkView> chunks_of(ByteSpan image) {
    std::vector<ChunkView> out;
    std::size_t at = 0;
    while (image.size() - at >= 8) {
        const auto magic = load_le<std::uint32_t>(image, at);
        const auto size = load_le<std::uint32_t>(image, at + 4);
        if (size > image.size() - at - 8) break;
        auto payload = image.subspan(at + 8, size);
        out.push_back({chunk_name(magic, false), at, Bytes(payload.begin(), payload.end())});
        at += 8 + size;
    }
    return out;
}

// "NAME:size" for each chunk, which shows order and sizes at once.
inline std::vector<std::string> layout_of(ByteSpan image) {
    std::vector<std::string> out;
    for (const auto& c : chunks_of(image)) out.push_back(c.name + ":" + std::to_string(c.payload.size()));
    return out;
}

// Where two images first differ, for failure messages.
inline std::string first_difference(ByteSpan a, ByteSpan b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return "first difference at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
                   std::to_string(b.size());
    if (a.size() != b.size()) return "sizes differ: " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return "identical";
}

#define EXPECT_SAME_BYTES(a, b) EXPECT_TRUE(std::ranges::equal(a, b)) << ::wdt_test::first_difference(a, b)

template <class P>
Bytes write_ok(const P& part) {
    auto written = part.write();
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
    return written ? *written : Bytes{};
}

// Fills the bytes of a trivially copyable value with a pattern from `seed`;
// a clear bit 30 in every 4-byte word keeps floats from being NaN, which
// would make a part unequal to its own copy.
template <class T>
void scribble(T& value, unsigned seed) {
    auto* p = reinterpret_cast<unsigned char*>(&value);
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(seed * 37 + i * 11 + 1);
    for (std::size_t i = 3; i < sizeof(T); i += 4) p[i] &= 0xBF;
}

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
    return part;
}

}  // namespace wdt_test
