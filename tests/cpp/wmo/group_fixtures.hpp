#pragma once
// Builders of WMO group bodies and group files for the tests: MOGP payloads
// chunk by chunk, and bodies of every layout whose every member holds
// distinct bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "formats/wmo/group.hpp"
#include "root_fixtures.hpp"
#include "tests/support/samples.hpp"

namespace wmo_test {

using namespace vostrel::formats::wmo::group;
using namespace vostrel::formats::wmo::group::chunks;

using GVanilla = WMOGroupBody<versions::vanilla>;
using GCata = WMOGroupBody<versions::cata>;
using GMop = WMOGroupBody<versions::mop>;
using GWod = WMOGroupBody<versions::wod>;
using GLegion = WMOGroupBody<versions::legion>;
using GBfa = WMOGroupBody<versions::bfa>;
using GShadowlands = WMOGroupBody<versions::shadowlands>;
using GDragonflight = WMOGroupBody<versions::dragonflight>;
using AllBodies = ::testing::Types<GVanilla, GCata, GMop, GWod, GLegion, GBfa, GShadowlands, GDragonflight>;

// A MOGP payload: a 68-byte header of the given byte, then chunks.
inline FileBuilder body_payload(std::uint8_t header_byte = 0x11) {
    FileBuilder b;
    b.bytes.assign(68, std::byte{header_byte});
    return b;
}

// The MOGP payload `payload` with its header's flags announcing what it
// holds, as the writer makes them: a payload that the writer gives back byte
// for byte.
template <class B>
Bytes announced(Bytes payload) {
    B probe;
    if (!probe.read(payload)) return payload;
    patch_u32(payload, offsetof(decltype(probe.header), flags), probe.written_flags());
    patch_u32(payload, offsetof(decltype(probe.header), flags2), probe.written_flags2());
    return payload;
}

// `n` elements of T whose bytes count up from `seed`, so that no two lists look alike.
template <class T>
std::vector<T> distinct(std::size_t n, std::uint8_t seed) {
    std::vector<T> out(n);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    // Every fourth byte stays below 0x40, so that no float of a record is a NaN
    // and whole records compare equal to themselves.
    for (std::size_t i = 0; i < n * sizeof(T); ++i)
        p[i] = static_cast<unsigned char>((seed + i * 7) & (i % 4 == 3 ? 0x3F : 0xFF));
    return out;
}

inline MLIQData filled_liquid() {
    MLIQData l;
    l.verts_dim = {3, 2};
    l.tiles_dim = {2, 1};
    l.base_coords = {1.5f, -2.0f, 3.25f};
    l.material_id = 0x1234;
    l.vertices = distinct<SMOLVert>(6, 0x50);
    l.tiles = distinct<SMOLTile>(2, 0x60);
    return l;
}

// A body whose every member of its layout holds something.
template <class B>
B filled_body() {
    B b;
    auto* h = reinterpret_cast<unsigned char*>(&b.header);
    for (std::size_t i = 0; i < sizeof b.header; ++i) h[i] = static_cast<unsigned char>(0x30 + i);
    b.polys = distinct<SMOPoly>(4, 1);
    b.indices = distinct<std::uint16_t>(12, 2);
    b.vertices = distinct<common::C3Vector>(5, 3);
    b.normals = distinct<common::C3Vector>(5, 4);
    b.texcoords.count = 3;
    for (std::uint8_t k = 0; k < 3; ++k) b.texcoords.items[k] = distinct<common::C2Vector>(5, 10 + k);
    b.batches = distinct<typename decltype(b.batches)::value_type>(2, 5);
    b.light_refs = distinct<std::uint16_t>(2, 6);
    b.doodad_refs = distinct<std::uint16_t>(3, 7);
    b.bsp_nodes = distinct<CAaBspNode>(2, 8);
    b.bsp_face_indices = distinct<std::uint16_t>(4, 9);
    b.vertex_colors.count = 2;
    b.vertex_colors.items[0] = distinct<common::CImVector>(5, 20);
    b.vertex_colors.items[1] = distinct<common::CImVector>(5, 21);
    b.vertex_colors2 = distinct<common::CImVector>(5, 22);
    b.liquid = filled_liquid();
    b.trans_batch_indices = distinct<std::uint16_t>(6, 23);
    if constexpr (requires { b.batch_overrides; }) {
        b.batch_overrides = distinct<RenderBatchOverride>(2, 30);
        b.tangents.data = distinct<std::byte>(13, 31);
        b.shadow_batches = distinct<ShadowBatch>(1, 32);
    }
    if constexpr (requires { b.ambient_color_override; }) b.ambient_color_override = distinct<common::CArgb>(1, 33);
    if constexpr (requires { b.terrain_cut_planes; }) b.terrain_cut_planes = distinct<common::C4Plane>(2, 34);
    if constexpr (requires { b.point_lights; }) {
        b.prepass_batches.data = distinct<std::byte>(24, 35);
        b.spot_lights.data = distinct<std::byte>(57, 36);
        b.point_lights = distinct<PointLight>(2, 37);
    }
    if constexpr (requires { b.point_light_anims; }) {
        b.spot_light_sets = distinct<LightSet>(1, 38);
        b.point_light_sets = distinct<LightSet>(2, 39);
        b.point_light_anim_sets = distinct<LightSet>(1, 40);
        b.point_light_anims = distinct<PointLightAnim>(1, 41);
        b.particulate_refs = distinct<std::uint16_t>(2, 42);
    }
    if constexpr (requires { b.large_indices; }) {
        b.large_indices = distinct<std::uint32_t>(3, 43);
        b.ambient_volume_refs = distinct<std::uint16_t>(1, 44);
        b.box_volume_refs = distinct<std::uint16_t>(1, 45);
        b.fog_volume_refs = distinct<std::uint16_t>(2, 46);
        b.new_light_refs = distinct<std::uint16_t>(1, 47);
    }
    if constexpr (requires { b.polys2; }) {
        b.query_face_start = {7};
        b.polys2 = distinct<Poly2>(4, 48);
        b.query_faces = distinct<std::uint32_t>(4, 49);
    }
    return b;
}
// Filled once for each layout, in fixtures.cpp, rather than in every unit.
#define WMO_TEST_BODY(I) vostrel::formats::wmo::group::WMOGroupBody<vostrel::formats::wmo::group::layouts[I]>
#define WMO_TEST_FILLED_BODY(prefix, I) prefix template WMO_TEST_BODY(I) filled_body<WMO_TEST_BODY(I)>();
#define WMO_TEST_FILLED_BODY_EXTERN(I) WMO_TEST_FILLED_BODY(extern, I)
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::wmo::group::layouts, VOSTREL_WMO_GROUP_LAYOUTS, WMO_TEST_FILLED_BODY_EXTERN)
#undef WMO_TEST_FILLED_BODY_EXTERN

// The group file entity holding a body type.
template <class B>
struct group_of;
template <ClientVersion V>
struct group_of<WMOGroupBody<V>> {
    using type = WMOGroup<V>;
};
template <class B>
using group_of_t = typename group_of<B>::type;

using vostrel::testing::load_sample;

}  // namespace wmo_test
