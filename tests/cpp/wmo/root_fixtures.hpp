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
#include "tests/support/byte_diff.hpp"
#include "tests/support/chunk_file.hpp"
#include "tests/support/scribble.hpp"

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

struct FileBuilder : vostrel::testing::ChunkFileOf<FileBuilder> {
    FileBuilder& mver(std::uint32_t v = 17) { return record("MVER", v); }
    FileBuilder& mohd(const chunks::SMOHeader& h = {}) { return record("MOHD", h); }
};

inline Bytes bytes_of(std::string_view s) {
    auto b = as_bytes(s);
    return Bytes(b.begin(), b.end());
}

using vostrel::testing::ChunkView;
using vostrel::testing::chunks_of;
using vostrel::testing::first_difference;
using vostrel::testing::names_of;


// The chunk names of a layout's members in description order.
template <class R>
std::vector<std::string> member_chunks() {
    std::vector<std::string> names;
    describe::for_each_field<R>([&](const auto& f, auto) {
        if (f.is_chunk()) names.emplace_back(f.chunk);
    });
    return names;
}

using vostrel::testing::scribble;

// One member of a filled root, by its type: instantiated once per member
// type rather than once per member of every layout.
template <class T>
void fill_member(T& member, unsigned seed, std::size_t n) {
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
}

// Every member of the layout holds something; the header's derived counts
// agree with the lists, so that a read of the written image equals the root.
template <class R>
R filled_root(std::size_t n = 3) {
    R root;
    unsigned seed = 1;
    describe::for_each_field<R>([&](const auto& f, auto) {
        fill_member(root.*std::remove_cvref_t<decltype(f)>::pointer, ++seed, n);
    });
    root.header.n_groups = static_cast<std::uint32_t>(root.group_infos.size());
    root.header.n_portals = static_cast<std::uint32_t>(root.portals.size());
    root.header.n_doodad_sets = static_cast<std::uint32_t>(root.doodad_sets.size());
    return root;
}

// Filled once for each layout, in fixtures.cpp, rather than in every unit.
#define WMO_TEST_ROOT(I) vostrel::formats::wmo::root::WMORoot<vostrel::formats::wmo::root::layouts[I]>
#define WMO_TEST_FILLED_ROOT(prefix, I) prefix template WMO_TEST_ROOT(I) filled_root<WMO_TEST_ROOT(I)>(std::size_t);
#define WMO_TEST_FILLED_ROOT_EXTERN(I) WMO_TEST_FILLED_ROOT(extern, I)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::root::layouts, VOSTREL_WMO_ROOT_LAYOUTS, WMO_TEST_FILLED_ROOT_EXTERN)
#undef WMO_TEST_FILLED_ROOT_EXTERN

template <class R>
Bytes write_ok(const R& root) {
    auto written = root.write();
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
    return written ? *written : Bytes{};
}

}  // namespace wmo_test
