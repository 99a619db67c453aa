#pragma once
// Builders of WMO root files and roots for the tests: chunk-by-chunk byte
// builders, a walker that lists the chunks of an image, and roots whose every
// member holds distinct bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/wmo/root.hpp"

namespace wmo_test {

using namespace vostrel;
using namespace vostrel::formats;
using namespace vostrel::formats::wmo::root;
using namespace std::literals;

using Vanilla = WMORoot<versions::vanilla>;
using Legion = WMORoot<versions::legion>;
using Bfa = WMORoot<versions::bfa>;
using Shadowlands = WMORoot<versions::shadowlands>;
using Tww = WMORoot<versions::tww>;
using AllLayouts = ::testing::Types<Vanilla, Legion, Bfa, Shadowlands, Tww>;

// The code the file stores for a name: its letters back to front.
inline std::uint32_t code(std::string_view name) { return chunk_code(name, false); }

struct FileBuilder {
    Bytes bytes;

    FileBuilder& chunk(std::string_view name, ByteSpan payload) { return chunk_code_raw(code(name), payload); }
    FileBuilder& chunk(std::string_view name, std::string_view text) { return chunk(name, as_bytes(text)); }
    FileBuilder& chunk_code_raw(std::uint32_t magic, ByteSpan payload) {
        append_value(bytes, magic);
        append_value(bytes, static_cast<std::uint32_t>(payload.size()));
        append_bytes(bytes, payload);
        return *this;
    }
    template <class T>
    FileBuilder& record(std::string_view name, const T& value) {
        return chunk(name, std::as_bytes(std::span{&value, 1}));
    }
    template <class T>
    FileBuilder& list(std::string_view name, const std::vector<T>& values) {
        return chunk(name, std::as_bytes(std::span{values}));
    }
    FileBuilder& raw(ByteSpan b) {
        append_bytes(bytes, b);
        return *this;
    }
    FileBuilder& mver(std::uint32_t v = 17) { return record("MVER", v); }
    FileBuilder& mohd(const chunks::SMOHeader& h = {}) { return record("MOHD", h); }
};

inline Bytes bytes_of(std::string_view s) {
    auto b = as_bytes(s);
    return Bytes(b.begin(), b.end());
}

struct ChunkView {
    std::string name;  // in reading order
    std::size_t offset;
    Bytes payload;
};

// The chunks of a well-formed image in order (a test helper: stops at the first overrun).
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

inline std::vector<std::string> names_of(ByteSpan image) {
    std::vector<std::string> names;
    for (const auto& c : chunks_of(image)) names.push_back(c.name);
    return names;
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

#define EXPECT_SAME_BYTES(a, b) EXPECT_TRUE(std::ranges::equal(a, b)) << ::wmo_test::first_difference(a, b)

// The chunk names of a layout's members in description order.
template <class R>
std::vector<std::string> member_chunks() {
    std::vector<std::string> names;
    describe::for_each_field<R>([&](const auto& f, auto) {
        if (f.is_chunk()) names.emplace_back(f.chunk);
    });
    return names;
}

// Fills `bytes` of a trivially copyable value with a pattern from `seed`, so
// that unnamed stretches and flag bits nobody names carry nonzero bytes too.
template <class T>
void scribble(T& value, unsigned seed) {
    auto* p = reinterpret_cast<unsigned char*>(&value);
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(seed * 37 + i * 11 + 1);
    // Floats sit at multiples of four; a clear bit 30 keeps them from being
    // NaN, which would make a root unequal to its own copy.
    for (std::size_t i = 3; i < sizeof(T); i += 4) p[i] &= 0xBF;
}

// Every member of the layout holds something; the header's derived counts
// agree with the lists, so that a read of the written image equals the root.
template <class R>
R filled_root(std::size_t n = 3) {
    R root;
    unsigned seed = 1;
    describe::for_each_field<R>([&](const auto& f, auto) {
        auto& member = f.get(root);
        using T = std::remove_cvref_t<decltype(member)>;
        ++seed;
        if constexpr (std::is_same_v<T, StringBlock>) {
            const std::string text = "name" + std::to_string(seed) + ".blp";
            (void)member.add(text);
            (void)member.add("second\\" + text);
        } else if constexpr (std::is_same_v<T, ChunkBlob>) {
            for (std::size_t i = 0; i < 4 * n + seed % 3; ++i) member.data.push_back(std::byte(seed + i));
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
            // mver keeps 17
        } else if constexpr (requires { member.resize(n); }) {
            member.resize(n + seed % 2);
            for (std::size_t i = 0; i < member.size(); ++i) scribble(member[i], seed + static_cast<unsigned>(i));
        } else {
            scribble(member, seed);
        }
    });
    root.header.n_groups = static_cast<std::uint32_t>(root.group_infos.size());
    root.header.n_portals = static_cast<std::uint32_t>(root.portals.size());
    root.header.n_doodad_sets = static_cast<std::uint32_t>(root.doodad_sets.size());
    return root;
}

template <class R>
Bytes write_ok(const R& root) {
    auto written = root.write();
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
    return written ? *written : Bytes{};
}

}  // namespace wmo_test
