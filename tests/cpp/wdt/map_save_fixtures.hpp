#pragma once
// What the map save tests share: the map they save and its files' names,
// maps whose fogs file holds more than its version, and the case
// EmptiedSatellite runs over every map with satellites. Those maps are split
// in two, so that each unit instantiates the maps of its own versions alone:
// the maps whose satellites go by name (map_save_test.cpp) and those whose
// satellites go by FileDataID (map_save_fdid_test.cpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client_fixtures.hpp"
#include "tests/support/typed_suites.hpp"

namespace wdt_test {

using wdt::WDT;

inline const FileKey demo_key("World\\Maps\\Demo\\Demo.wdt");
inline constexpr std::string_view demo_stem = "world/maps/demo/demo";

inline std::vector<std::string> demo_files(std::vector<std::string> satellites) {
    satellites.push_back(std::string(demo_stem) + ".wdt");
    return sorted(std::move(satellites));
}

// The 7.x fogs file holds only its version; a kept chunk gives it a file.
template <class W>
W filled_with_fogs() {
    W map = filled_map<W>();
    if constexpr (requires { map.fogs; }) {
        map.fogs.preserved.push_back({code("VFOG"), Bytes(104)});
        map.fogs.journal.push_back({code("VFOG"), -1, 0});
    }
    return map;
}

// The images of a map's satellites, in saving order.
template <class W>
std::vector<Bytes> satellite_images(W& map) {
    std::vector<Bytes> out;
    W::each_satellite(map, [&](auto& part, wdt::Satellite) -> Result<void> {
        out.push_back(write_ok(part));
        return {};
    });
    return out;
}

// Replaces the `kind`-th satellite of the map with an empty one.
template <class W>
void empty_satellite(W& map, std::size_t kind) {
    std::size_t k = 0;
    W::each_satellite(map, [&](auto& part, wdt::Satellite) -> Result<void> {
        if (k++ == kind) part = std::remove_cvref_t<decltype(part)>{};
        return {};
    });
}

// Saves `map` with its `kind`-th satellite emptied and reads it back: every
// satellite comes back as the map holds it, the emptied one empty.
template <class W>
void expect_emptied_satellite_stays_empty(FileSystem& fs, const FileKey& read_key, std::size_t kind) {
    W map;
    ASSERT_TRUE(map.read(fs, read_key));
    empty_satellite(map, kind);
    ASSERT_TRUE(map.write(fs, demo_key));
    W back;
    ASSERT_TRUE(back.read(fs, demo_key));
    EXPECT_EQ(satellite_images(back), satellite_images(map));
}

// A 11.x client's map at id 500, its satellites at 501 to 504 named by its
// main file, those of `source` with its fogs as `fogs`.
inline std::vector<cw::FileSpec> client_map_by_id(WDT<versions::tww> source, const Bytes& fogs) {
    source.root.header.occ_fdid = 501;
    source.root.header.lgt_fdid = 502;
    source.root.header.fogs_fdid = 503;
    source.root.header.mpv_fdid = 504;
    return {{.fdid = 500, .path = "world\\maps\\old\\old.wdt", .content = write_ok(source.root)},
            {.fdid = 501, .path = "", .content = write_ok(source.occlusion)},
            {.fdid = 502, .path = "", .content = write_ok(source.lights)},
            {.fdid = 503, .path = "", .content = fogs},
            {.fdid = 504, .path = "", .content = write_ok(source.particulates)}};
}

template <class W>
class EmptiedSatellite : public ::testing::Test {};
using SatelliteMapsByName = ::testing::Types<WDT<versions::wod>, WDT<versions::legion>>;
using SatelliteMapsByFdid = ::testing::Types<WDT<versions::bfa>, WDT<versions::shadowlands>, WDT<versions::tww>>;
// Every map once, in the order that names the cases: EmptiedSatellite/0 is 6.2.4.
using SatelliteMaps = vostrel::testing::JoinedTypes<SatelliteMapsByName, SatelliteMapsByFdid>;
using SatelliteMapNames = vostrel::testing::PlaceIn<SatelliteMaps>;

// A satellite emptied after a save does not come back from the file that
// save stored: by name (an MPQ client) or by id (a CASC client).
template <class W>
void emptied_satellite_does_not_come_back_from_an_earlier_save() {
    const W saved = filled_with_fogs<W>();
    const std::size_t kinds = satellite_files<W>(demo_stem).size();
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        SCOPED_TRACE(satellite_files<W>(demo_stem)[kind]);
        std::conditional_t<W::satellites_by_fdid, CascClient, MpqClient> client;
        FileSystem fs = client.open();
        ASSERT_TRUE(saved.write(fs, demo_key));
        expect_emptied_satellite_stays_empty<W>(fs, demo_key, kind);
    }
}

// The case over one part of the maps, named by each map's place in
// SatelliteMaps: the unit of each part states it once, in its unnamed
// namespace.
#define EMPTIED_SATELLITE_CASES(Part)                                           \
    TYPED_TEST_SUITE(EmptiedSatellite, Part, SatelliteMapNames);                \
    TYPED_TEST(EmptiedSatellite, DoesNotComeBackFromAnEarlierSave) {            \
        emptied_satellite_does_not_come_back_from_an_earlier_save<TypeParam>(); \
    }

}  // namespace wdt_test
