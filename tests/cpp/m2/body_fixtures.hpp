/*
 * Gives the body tests two things for each client version: the expected layout numbers, and a
 * populated body to write, read back and cut short. A test takes a Layout as its type parameter
 * and passes the version on to populated_body, which picks one of three builders at compile time.
 * The builders use track helpers that turn bare key values into tracks with matching timestamps,
 * and fillers for the members several layouts share. No state is kept between calls, so a test may
 * change the body it gets. Members that a layout lacks are kept out by if constexpr or by a
 * separate builder.
 */
#pragma once
// The MD20 body layouts the body tests run over, and a body of each layout
// with every record type populated.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "formats/m2/root.hpp"

namespace vostrel::m2_test {

using namespace formats::m2;
using namespace formats::m2::root::record;
using formats::common::C3Vector;
using formats::common::C4Quaternion;
using formats::common::fixed16;

// The numbers are spelled out here and not taken from the body, so comparing them with
// Body::header_size() or a written version word is a real check. A version that no condition names
// falls to the last branch of each chain, so a new one needs every chain looked at.
template <ClientVersion V>
struct Layout {
    // A constant expression, so a test can pass it on as a template argument, as in
    // populated_body<L::version>().
    static constexpr ClientVersion version = V;
    using Body = root::M2Root<V>;
    // Before 3.x a track is one global timeline with per-sequence ranges.
    static constexpr bool one_timeline = V == versions::vanilla || V == versions::tbc;
    // 4.3.4 and 6.2.4 both end in the last branch, 272. A default body must hold this number in
    // format_version and, once written, in the word at offset 4.
    static constexpr std::uint32_t default_version = V == versions::vanilla ? 256
                                                     : V == versions::tbc   ? 263
                                                     : V == versions::wotlk ? 264
                                                     : V == versions::legion ? 274
                                                                             : 272;
    // The later header is 20 bytes shorter: the slots of playable_animation_lookup and
    // texture_flipbooks are gone, 8 bytes each, and the skin_profiles slot shrinks to the 4-byte
    // num_skin_profiles, so 324 - 8 - 8 - 4 = 304.
    static constexpr std::size_t header_size = one_timeline ? 324 : 304;
    // Global flag 0x8 adds the texture combiner combos slot behind the header (from 2.x).
    static constexpr std::size_t flagged_header_size = V == versions::vanilla ? 324 : one_timeline ? 332 : 312;
    // The 4 bytes beyond 108 are the bone_name_crc, which early_body sets only outside 1.12.1.
    static constexpr std::uint32_t bone_size = V == versions::vanilla ? 108 : 112;
    // Between 3.3.5 and 4.3.4 the camera's fov turns from a 4-byte float into a 20-byte track,
    // hence 100 + 16 = 116.
    static constexpr std::uint32_t camera_size = V == versions::wotlk ? 100 : 116;
    static constexpr std::uint32_t particle_size = V == versions::wotlk ? 476 : 492;
};

// The lookup tables, bounds and collision mesh the populated bodies of
// 1.12.1 through 4.3.4 share.
template <class Body>
void lookups_and_bounds(Body& b) {
    b.replacable_texture_lookup = {-1, 1};
    b.materials = {{0x4, 2}};
    b.bone_lookup_table = {0, 1};
    b.texture_lookup_table = {0};
    b.texture_mapping_lookup_table = {0, -1};
    b.transparency_lookup_table = {0};
    b.texture_transforms_lookup_table = {-1};
    b.bounding_box = {{-1, -1, 0}, {1, 1, 2}};
    b.bounding_sphere_radius = 1.5f;
    // The two boxes, like the two radii, hold different values, so a read that mixed up one pair
    // would break the round trip.
    b.collision_box = {{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}};
    b.collision_sphere_radius = 0.75f;
    b.collision_triangles = {0, 1, 2};
    b.collision_vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Three indices make one triangle, and each triangle has one normal. This one follows from the
    // vertices above: (1,0,0) x (0,1,0) = (0,0,1).
    b.collision_normals = {{0, 0, 1}};
}

// ---- 1.12.1 and 2.4.3: one global timeline ----

template <class T>
M2TrackVanilla<T> early_track(std::initializer_list<T> values, std::uint16_t global = 0xFFFF) {
    M2TrackVanilla<T> t;
    t.interpolation_type = 1;
    t.global_sequence = global;
    // One range over all keys, with both ends inclusive: five values give {0, 4}. The list must
    // not be empty, since 0 - 1 would wrap to 0xFFFFFFFF.
    t.interpolation_ranges = {{0, static_cast<std::uint32_t>(values.size()) - 1}};
    // One timestamp per value, 33 apart, so both arrays have the same length: three values get 0,
    // 33, 66.
    for (std::uint32_t i = 0; i < values.size(); ++i) t.timestamps.push_back(i * 33);
    t.values = values;
    return t;
}

// Serves 1.12.1 and 2.4.3 alone. Where an array has several records, often just the last ones are
// changed from their defaults, so a wrong record size shows up as values landing in the wrong
// place.
template <ClientVersion V>
root::M2Root<V> early_body() {
    root::M2Root<V> b;
    b.name = "Creature\\Wolf\\Wolf.mdx";
    // Bit 0x8 makes 2.4.3 store the combos set at the end of this function. In 1.12.1 the same bit
    // leaves the header at 324 bytes.
    b.global_flags = 0x8 | 0x1;
    b.global_loops = {{1000}, {2000}};
    b.sequences.resize(3);
    b.sequences[0].id = 4;
    b.sequences[0].padding = 0xBEEF;
    b.sequences[1].flags = 0x40;
    b.sequences[2].bounds.radius = 2.5f;
    b.sequence_lookups = {0, -1, 2};
    b.playable_animation_lookup = {{0, 0}, {4, 1}};
    b.bones.resize(2);
    b.bones[0].translation = early_track<C3Vector>({{1, 2, 3}, {4, 5, 6}});
    // Bone 0 keeps the default parent of -1 and so is the root; bone 1 hangs below it.
    b.bones[1].parent_bone = 0;
    b.bones[1].pivot = {0.5f, 0, -1};
    // The rotation key type differs between the two versions, so the choice must be made at
    // compile time: the branch not taken would not compile.
    if constexpr (V == versions::vanilla)
        b.bones[1].rotation = early_track<formats::common::C4Quaternion>({{0, 0, 0, 1}});
    else {
        b.bones[1].rotation = early_track<M2CompQuat>({{32767, 32767, 32767, -1}});
        b.bones[1].bone_name_crc = 0x1234;
    }
    b.key_bone_lookup = {1, -1};
    b.vertices.resize(3);
    b.vertices[2].pos = {1, 1, 1};
    b.vertices[2].bone_weights = {255, 0, 0, 0};
    // These layouts hold the skin profiles inside the body, which gives arrays nested within an
    // array's records. The later bodies carry just a count.
    b.skin_profiles.resize(1);
    b.skin_profiles[0].indices = {0, 1, 2};
    b.skin_profiles[0].submeshes.resize(1);
    b.skin_profiles[0].batches.resize(1);
    b.skin_profiles[0].bone_count_max = 21;
    b.colors.resize(1);
    b.colors[0].alpha = early_track<formats::common::fixed16>({{32767}, {0}});
    // The second texture has an empty filename, so both a filled and an empty string slot are
    // covered.
    b.textures = {M2Texture{0, 3, "Creature\\Wolf\\Wolf.blp"}, M2Texture{11, 0, ""}};
    b.texture_weights.resize(2);
    // Runs on global loop 0, the 1000 entry above, instead of the sequence timeline. The index
    // must stay below the two entries of global_loops.
    b.texture_weights[1].weight = early_track<formats::common::fixed16>({{100}}, 0);
    b.texture_flipbooks.resize(1);
    b.texture_flipbooks[0].frames = early_track<std::uint16_t>({1, 2, 3});
    b.texture_transforms.resize(1);
    b.texture_transforms[0].rotation = early_track<formats::common::C4Quaternion>({{0, 0, 0.7f, 0.7f}});
    lookups_and_bounds(b);
    b.attachments.resize(1);
    b.attachments[0].unknown = 7;
    // Five one-byte values make a block of 5 bytes, so a block that follows it needs padding to
    // reach its aligned start.
    b.attachments[0].animate_attached = early_track<std::uint8_t>({1, 0, 1, 1, 0});
    b.attachment_lookup_table = {0, 0xFFFF};
    b.events.resize(1);
    // The word is stored little-endian, so its bytes in the file are 24 45 58 44, which read as
    // the text.
    b.events[0].identifier = 0x44584524;  // "$EXD"
    // An event's track has times but no values, so early_track cannot build it and the range over
    // the two timestamps is written by hand.
    b.events[0].enabled.timestamps = {5, 500};
    b.events[0].enabled.interpolation_ranges = {{0, 1}};
    b.lights.resize(1);
    b.lights[0].visibility = early_track<std::uint8_t>({1});
    b.lights[0].attenuation_end = early_track<float>({3.5f});
    b.cameras.resize(1);
    b.cameras[0].type = 0xFFFFFFFF;
    // One key made of three vectors, 36 bytes in all. The outer braces are the list of keys, the
    // next pair the key itself.
    b.cameras[0].positions = early_track<M2SplineKey<C3Vector>>({{{1, 2, 3}, {0, 0, 0}, {0, 0, 1}}});
    b.cameras[0].roll = early_track<M2SplineKey<float>>({{0.5f, 0, 0}});
    b.camera_lookup_table = {0};
    b.ribbon_emitters.resize(1);
    b.ribbon_emitters[0].texture_indices = {0};
    b.ribbon_emitters[0].material_indices = {0, 0};
    b.ribbon_emitters[0].tex_slot = early_track<std::uint16_t>({0, 1});
    b.particle_emitters.resize(2);
    b.particle_emitters[0].geometry_model_filename = "Spells\\Orb.mdx";
    b.particle_emitters[0].spline_points = {{1, 2, 3}, {4, 5, 6}};
    b.particle_emitters[0].tail_uv_anim = {-1, 3};
    b.particle_emitters[1].emission_rate = early_track<float>({10.0f, 20.0f});
    b.particle_emitters[1].enabled_in = early_track<std::uint8_t>({1});
    b.particle_emitters[1].tumble.maximum = {1, 1, 1};
    // 1.12.1 has no texture_combiner_combos member, so a plain if would fail to compile there.
    if constexpr (V == versions::tbc) {
        b.particle_emitters[1].particle_color_index = 11;
        b.texture_combiner_combos = {1, 2, 3};
    }
    return b;
}

// ---- 3.3.5 and 4.3.4: one timeline per sequence ----

// One array per sequence; timestamps 0, 33, 66, ... beside each entry's values.
template <class T>
M2TrackWotlk<T> wotlk_track(std::vector<std::vector<T>> per_sequence, std::uint16_t global = no_global_sequence) {
    M2TrackWotlk<T> t;
    t.interpolation_type = 1;
    t.global_sequence = global;
    // An empty inner vector still adds an empty entry to both arrays, which keeps entry i on
    // sequence i. For {{1, 0, 1}, {}, {1}, {0}} the timestamps become {{0, 33, 66}, {}, {0}, {0}}.
    for (const auto& values : per_sequence) {
        auto& times = t.timestamps.emplace_back();
        for (std::uint32_t i = 0; i < values.size(); ++i) times.push_back(i * 33);
        t.values.emplace_back(values.begin(), values.end());
    }
    return t;
}

// Sequence 0 and 3 own .anim files, 1 is an alias, 2 keeps its data in the model.
inline std::vector<M2Sequence<versions::wotlk>> four_sequences() {
    std::vector<M2Sequence<versions::wotlk>> s(4);
    s[0].id = 1;
    s[0].duration = 1000;
    s[1].id = 2;
    s[1].flags = 0x40;
    // The alias points at sequence 0, whose keys it plays; the tracks below therefore leave entry
    // 1 empty.
    s[1].alias_next = 0;
    s[2].id = 3;
    s[2].flags = 0x20;
    s[2].padding = 0xBEEF;
    s[3].id = 4;
    s[3].variation_index = 1;
    s[3].bounds.radius = 2.5f;
    return s;
}

// Every record type populated; the alias sequence's entries stay empty, as
// a file's alias owns no data.
template <ClientVersion V>
root::M2Root<V> wotlk_body() {
    root::M2Root<V> b;
    b.name = "Creature\\Rabbit\\Rabbit.m2";
    b.global_flags = 0x8 | 0x1;
    b.global_loops = {{1000}, {2000}};
    b.sequences = four_sequences();
    b.sequence_lookups = {0, -1, 2};
    b.bones.resize(2);
    b.bones[0].translation = wotlk_track<C3Vector>({{{1, 2, 3}, {4, 5, 6}}, {}, {{7, 8, 9}}, {{0, 0, 1}}});
    b.bones[0].rotation = wotlk_track<M2CompQuat>({{{32767, 32767, 32767, -1}}, {}, {}, {{1, 2, 3, 4}}});
    b.bones[1].parent_bone = 0;
    b.bones[1].bone_name_crc = 0x1234;
    b.bones[1].pivot = {0.5f, 0, -1};
    // A track on a global loop needs no entry per sequence: this one has a single entry and runs
    // on loop 1, the 2000 one.
    b.bones[1].scale = wotlk_track<C3Vector>({{{1, 1, 1}}}, 1);
    b.key_bone_lookup = {1, -1};
    b.vertices.resize(3);
    b.vertices[2].pos = {1, 1, 1};
    b.vertices[2].bone_weights = {255, 0, 0, 0};
    b.num_skin_profiles = 2;
    b.colors.resize(1);
    b.colors[0].alpha = wotlk_track<fixed16>({{{32767}, {0}}, {}, {{5}}, {}});
    b.textures = {M2Texture{0, 3, "Creature\\Rabbit\\RabbitSkin.blp"}, M2Texture{11, 0, ""}};
    b.texture_weights.resize(2);
    b.texture_weights[1].weight = wotlk_track<fixed16>({{{100}}}, 0);
    b.texture_transforms.resize(1);
    b.texture_transforms[0].rotation = wotlk_track<C4Quaternion>({{{0, 0, 0.7f, 0.7f}}, {}, {}, {}});
    b.texture_transforms[0].scaling = wotlk_track<C3Vector>({{}, {}, {{2, 2, 2}}, {}});
    lookups_and_bounds(b);
    b.attachments.resize(1);
    b.attachments[0].unknown = 7;
    b.attachments[0].animate_attached = wotlk_track<std::uint8_t>({{1, 0, 1}, {}, {1}, {0}});
    b.attachment_lookup_table = {0, 0xFFFF};
    b.events.resize(1);
    b.events[0].identifier = 0x48544424;  // "$DTH"
    b.events[0].enabled.timestamps = {{5, 500}, {}, {}, {9}};
    b.lights.resize(1);
    b.lights[0].visibility = wotlk_track<std::uint8_t>({{1}, {}, {1}, {}});
    // One entry for four sequences and no global loop: the outer array may be shorter than the
    // sequence list, and its length must survive the round trip.
    b.lights[0].attenuation_end = wotlk_track<float>({{3.5f}});
    b.cameras.resize(1);
    b.cameras[0].type = 0xFFFFFFFF;
    b.cameras[0].far_clip = 100;
    b.cameras[0].positions = wotlk_track<M2SplineKey<C3Vector>>({{{{1, 2, 3}, {0, 0, 0}, {0, 0, 1}}}});
    b.cameras[0].roll = wotlk_track<M2SplineKey<float>>({{}, {}, {{0.5f, 0, 0}}, {}});
    // A float in 3.3.5 and a track in 4.3.4, so neither assignment compiles for the other version.
    if constexpr (V == versions::wotlk)
        b.cameras[0].fov = 0.9f;
    else
        b.cameras[0].fov = wotlk_track<M2SplineKey<float>>({{{0.9f, 0, 0}}, {}, {}, {{1.1f, 0, 0}}});
    b.camera_lookup_table = {0};
    b.ribbon_emitters.resize(1);
    b.ribbon_emitters[0].texture_indices = {0};
    b.ribbon_emitters[0].material_indices = {0, 0};
    b.ribbon_emitters[0].tex_slot = wotlk_track<std::uint16_t>({{0, 1}, {}, {}, {2}});
    b.ribbon_emitters[0].priority_plane = -3;
    b.ribbon_emitters[0].ribbon_color_index = -2;
    b.ribbon_emitters[0].texture_transform_lookup_index = 5;
    b.particle_emitters.resize(2);
    auto& p = b.particle_emitters[0];
    p.geometry_model_filename = "Spells\\Orb.m2";
    p.particle_color_index = 11;
    p.spline_points = {{1, 2, 3}, {4, 5, 6}};
    // Times first, then values, in two arrays of equal length. Unlike the other tracks, these have
    // no layer per sequence.
    p.color_track = {{0, 16384, 32767}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    p.alpha_track = {{0, 32767}, {{32767}, {0}}};
    p.scale_track = {{0}, {{1, 2}}};
    p.head_uv_anim = {{0, 1}, {3, 4}};
    p.lifespan_variation = 0.25f;
    p.emission_rate_variation = 0.5f;
    p.base_spin_variation = 0.125f;
    b.particle_emitters[1].emission_rate = wotlk_track<float>({{10.0f, 20.0f}, {}, {}, {30.0f}});
    b.particle_emitters[1].enabled_in = wotlk_track<std::uint8_t>({{1}, {}, {1}, {}}, 0);
    b.particle_emitters[1].tumble.maximum = {1, 1, 1};
    if constexpr (V == versions::wotlk) {
        b.particle_emitters[1].particle_type = 2;
        b.particle_emitters[1].head_or_tail = 1;
    } else {
        b.particle_emitters[1].multi_tex_scale = {-4, 7};
        b.particle_emitters[1].multi_tex_scroll_mid = {M2Vec2FP69{1, 2}, M2Vec2FP69{3, 4}};
        b.particle_emitters[1].multi_tex_scroll_range = {M2Vec2FP69{5, 6}, M2Vec2FP69{7, 0xFFFF}};
    }
    // Stored only because global_flags has bit 0x8 set; without it the body read back would have
    // no combos and would differ.
    b.texture_combiner_combos = {1, 2, 3};
    return b;
}

// ---- 6.2.4 and 7.3.5: the 4.3.4 layout with the split blend time ----

// Every member kind the later bodies share with 4.3.4, sequences aside.
template <class Body>
Body shared_members() {
    Body b;
    b.name = "wolf";
    b.global_flags = 0x8 | 0x2000;
    b.global_loops = {{1000}};
    b.sequence_lookups = {0, -1};
    b.bones.resize(2);
    // Filled by hand with one entry for each of the two sequences late_body adds. The timestamps
    // and values must match in shape: two keys, then none.
    b.bones[0].translation.timestamps = {{0, 10}, {}};
    b.bones[0].translation.values = {{{1, 2, 3}, {4, 5, 6}}, {}};
    b.bones[1].parent_bone = 0;
    // global_loops has one entry here, so 0 is the only index that names a loop.
    b.bones[1].rotation.global_sequence = 0;
    b.bones[1].rotation.timestamps = {{7}};
    b.bones[1].rotation.values = {{M2CompQuat{1, 2, 3, 4}}};
    b.key_bone_lookup = {-1, 1};
    b.vertices.resize(2);
    b.vertices[1].pos = {1, 2, 3};
    b.num_skin_profiles = 2;
    b.colors.resize(1);
    b.textures.resize(1);
    b.materials = {{1, 2}};
    b.bone_lookup_table = {0, 1};
    b.texture_lookup_table = {0};
    b.bounding_sphere_radius = 2.5f;
    b.collision_triangles = {0, 1, 2};
    b.collision_vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    b.collision_normals = {{0, 0, 1}};
    b.attachments.resize(1);
    b.attachments[0].bone = 1;
    b.attachment_lookup_table = {0};
    // Default records, added so that each of these arrays has an element to write and read even
    // with empty tracks inside.
    b.events.resize(1);
    b.lights.resize(1);
    b.cameras.resize(1);
    b.camera_lookup_table = {0};
    b.ribbon_emitters.resize(1);
    b.particle_emitters.resize(1);
    b.texture_combiner_combos = {3, 4};
    return b;
}

// Sequence 0 owns an .anim file, 1 keeps its data in the model.
template <class Body>
Body late_body() {
    Body b = shared_members<Body>();
    b.sequences.resize(2);
    b.sequences[0].id = 4;
    // Two different halves, so swapping them or reading them as one 32-bit value would show.
    b.sequences[0].blend_time_in = 0x1122;
    b.sequences[0].blend_time_out = 0x3344;
    b.sequences[0].variation_next = -1;
    // Names no sequence, as there are just 0 and 1. The round trip expects it back unchanged, so a
    // body read must not resolve or reject it.
    b.sequences[0].alias_next = 7;
    b.sequences[1].id = 5;
    b.sequences[1].flags = 0x20;
    return b;
}

// The populated body of any layout.
template <ClientVersion V>
root::M2Root<V> populated_body() {
    // The branches must be if constexpr, since each builder uses members that other layouts lack.
    // A version not named here goes to late_body.
    if constexpr (Layout<V>::one_timeline)
        return early_body<V>();
    else if constexpr (V == versions::wotlk || V == versions::cata)
        return wotlk_body<V>();
    else
        return late_body<root::M2Root<V>>();
}

}  // namespace vostrel::m2_test
