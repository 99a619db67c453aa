/*
 * Defines the ribbon and particle emitter records as templates on the client version, so that one
 * definition yields each on-disk layout. Comparisons of V against era constants choose the member
 * types, drop members or mark them as outside the file image. Each record lists its members in a
 * constexpr description(), and the disk sizes that result are checked in record_pins.cpp. The two
 * records treat version-dependent members differently: the ribbon keeps its late members in memory
 * for every version, while the particle replaces those a layout lacks with an empty type.
 */
#pragma once
// The ribbon and particle emitter records.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/record_base.hpp"

namespace vostrel::formats::m2::root::record {
namespace detail {

// The last three members belong to the file layout from 3.3.5 on; the
// earlier layout keeps them in memory only.
template <ClientVersion V>
struct M2Ribbon {
    // All bits set, which is the -1 of the description read as an unsigned value.
    std::uint32_t ribbon_id{0xFFFF'FFFF};
    std::uint32_t bone_index{0};
    C3Vector position{};
    // Owned by the record in memory. In the file image a vector member takes eight bytes, a count
    // and an offset, however many elements it has, so the length does not change the record size.
    std::vector<std::uint16_t> texture_indices;
    std::vector<std::uint16_t> material_indices;
    // Six members of this record are tracks, at 28 bytes each before 3.3.5 and 20 from it on, so
    // the track layout alone takes 48 bytes off the record.
    TrackOf<C3Vector, V> color{};
    TrackOf<fixed16, V> alpha{};
    TrackOf<float, V> height_above{};
    TrackOf<float, V> height_below{};
    float edges_per_second{0};
    float edge_lifetime{0};
    float gravity{0};
    std::uint16_t texture_rows{0};
    std::uint16_t texture_cols{0};
    TrackOf<std::uint16_t, V> tex_slot{};
    TrackOf<std::uint8_t, V> visibility{};
    // These three are plain members, not era_member, so they can be named for every V without a
    // version check. Before 3.3.5 a value set here has no place in the file.
    std::int16_t priority_plane{0};
    std::int8_t ribbon_color_index{0};
    std::int8_t texture_transform_lookup_index{0};
    // Compares the in-memory tail as well, even for layouts that do not store it. The floats
    // follow the usual rules: a NaN makes a record unequal to its own copy, and 0.0 equals -0.0.
    friend bool operator==(const M2Ribbon&, const M2Ribbon&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Ribbon);
        // Decides whether the last three members count as file bytes. Vanilla leaves them out: 36
        // bytes up to the vectors, 6 x 28 of tracks, 12 of floats and 4 of tiling make 220. For
        // 3.3.5 it is 36 + 6 x 20 + 12 + 4 = 172, and the tail of 2 + 1 + 1 bytes brings it to
        // 176.
        constexpr unsigned tail = V >= m2_per_sequence_timelines ? describe::none : describe::off_image;
        return describe::type<vostrel_self>({},
                                            "A ribbon (trail) emitter; the priority/color-index tail exists WotLK+.")
            .fields(
                VOSTREL_FIELD(ribbon_id, "Always -1 in known files."),
                VOSTREL_FIELD(bone_index, "The bone the ribbon trails from."),
                VOSTREL_FIELD(position, "Relative to that bone."),
                VOSTREL_FIELD(texture_indices, "Into the model's textures."),
                VOSTREL_FIELD(material_indices, "Into the model's materials."),
                VOSTREL_FIELD(color, "RGB multiplier for the material."),
                VOSTREL_FIELD(alpha, "0 transparent .. 0x7FFF opaque."),
                VOSTREL_FIELD(height_above, "Ribbon width above the bone origin."),
                VOSTREL_FIELD(height_below, "Ribbon width below the bone origin; do not set equal to height_above."),
                VOSTREL_FIELD(edges_per_second, "Quad emission rate."),
                VOSTREL_FIELD(edge_lifetime, "Seconds a quad stays around."),
                VOSTREL_FIELD(gravity, "Sinks/rises the ribbon over time."),
                VOSTREL_FIELD(texture_rows, "Flipbook tiling."), VOSTREL_FIELD(texture_cols, "Flipbook tiling."),
                VOSTREL_FIELD(tex_slot, "Animated flipbook cell index."),
                VOSTREL_FIELD(visibility, "Bool track: ribbon visible."),
                VOSTREL_FIELD(priority_plane, "Render priority plane (WotLK+).", tail),
                VOSTREL_FIELD(ribbon_color_index, "ParticleColor.dbc replacement-color index (WotLK+).", tail),
                VOSTREL_FIELD(
                    texture_transform_lookup_index,
                    "Index into the texture-transform combos, applied only under global flag 0x20000 (WotLK+).", tail));
    }
};

// A particle emitter. 2.4.3 packs the blending and emitter bytes beside the
// ParticleColor.dbc index; 3.3.5 turns the static color, scale and cell
// ramps into FBlocks, adds the lifespan and emission-rate variations and
// splits the spin into four; 4.3.4 takes the two bytes at 0x2C (render type
// and head/tail until then) for the multi-texture scales and appends the
// multi-texture scroll values. A member a layout lacks is `absent`.
template <ClientVersion V>
    requires(is_layout(particle_layouts, V))
struct M2Particle {
    // The three flags build on each other, each later era keeping the changes of the earlier ones:
    // 2.4.3 sets just this one, 3.3.5 adds ramp_blocks and 4.3.4 adds multi_texture. The requires
    // clause above turns a V that is_layout does not accept for particle_layouts into a compile
    // error.
    static constexpr bool packed_header = V >= packed_records_from;
    // Uses the same constant that brings the ribbon tail into the file, so the ramps and that tail
    // change at one version.
    static constexpr bool ramp_blocks = V >= m2_per_sequence_timelines;
    static constexpr bool multi_texture = V >= spline_fov_from;
    using HeaderByte = std::conditional_t<packed_header, std::uint8_t, std::uint16_t>;
    template <class T>
    using Track = TrackOf<T, V>;
    template <class T>
    using Static = era_member<!ramp_blocks, T>;
    template <class T>
    using Ramped = era_member<ramp_blocks, T>;

    // Member order follows the disk order, with the alternatives of both eras interleaved at the
    // place where each belongs.
    std::uint32_t particle_id{0xFFFF'FFFF};
    std::uint32_t flags{0};
    C3Vector position{};
    std::uint16_t bone_id{0};
    // Sixteen bits in every layout, but the meaning changes with multi_texture: three ids of five
    // bits fit into 15 bits, which limits each packed id to 0..31.
    std::uint16_t texture_id{0};
    // Each file name takes eight bytes in the record image, a count and an offset, with the
    // characters stored elsewhere.
    std::string geometry_model_filename;
    std::string recursion_model_filename;
    // The header stays four bytes wide in every layout: two 16-bit values in vanilla, two bytes
    // plus the 16-bit color index from 2.4.3 on. That is why the next member starts at 0x2C in all
    // of them: 24 bytes of ids, flags and position, 16 of file names and these 4 make 44.
    HeaderByte blending_type{0};
    HeaderByte emitter_type{0};
    // The attribute lets an empty member share storage with its neighbors where the compiler
    // supports it. It affects memory alone; sizeof of this struct says nothing about the size on
    // disk.
    [[no_unique_address]] era_member<packed_header, std::uint16_t> particle_color_index{};
    [[no_unique_address]] era_member<!multi_texture, std::uint8_t> particle_type{};
    [[no_unique_address]] era_member<!multi_texture, std::uint8_t> head_or_tail{};
    // Takes the place of the two single bytes above under the opposite condition, so
    // priority_plane stays at byte 46 whichever pair is present.
    [[no_unique_address]] era_member<multi_texture, std::array<std::int8_t, 2>> multi_tex_scale{};
    std::int16_t priority_plane{0};
    std::uint16_t rows{0};
    std::uint16_t columns{0};
    // Ten tracks lie between here and z_source, and enabled_in is the eleventh. Going from 28 to
    // 20 bytes each saves 88 bytes in 3.3.5, which outweighs the 60 bytes of new fields: 504 - 88
    // + 60 = 476.
    Track<float> emission_speed{};
    Track<float> speed_variation{};
    Track<float> vertical_range{};
    Track<float> horizontal_range{};
    Track<float> gravity{};
    Track<float> lifespan{};
    // Sits directly behind the track it varies, as emission_rate_variation does, and so moves the
    // members after it by four bytes from 3.3.5 on.
    [[no_unique_address]] Ramped<float> lifespan_variation{};
    Track<float> emission_rate{};
    [[no_unique_address]] Ramped<float> emission_rate_variation{};
    Track<float> emission_area_width{};
    Track<float> emission_area_length{};
    Track<float> z_source{};
    // From here to tail_decay_uv_anim lies the ramp section. The static form takes 4 + 12 + 12 + 6
    // + 6 + 4 + 4 = 48 bytes, the block form 88: five FBlocks of 16 bytes and the 8 bytes of
    // scale_vary.
    [[no_unique_address]] Static<float> mid_point{};
    [[no_unique_address]] Static<std::array<CImVector, 3>> color_values{};
    [[no_unique_address]] Static<std::array<float, 3>> scale_values{};
    [[no_unique_address]] Static<std::array<std::uint16_t, 3>> lifespan_uv_anim{};
    [[no_unique_address]] Static<std::array<std::uint16_t, 3>> decay_uv_anim{};
    [[no_unique_address]] Ramped<FBlock<C3Vector>> color_track{};
    [[no_unique_address]] Ramped<FBlock<fixed16>> alpha_track{};
    [[no_unique_address]] Ramped<FBlock<C2Vector>> scale_track{};
    [[no_unique_address]] Ramped<C2Vector> scale_vary{};
    [[no_unique_address]] Ramped<FBlock<std::uint16_t>> head_uv_anim{};
    // Present in all layouts under one name, so it switches type instead of using Static or
    // Ramped. Before 3.3.5 it is a pair of signed cells, afterwards an FBlock of unsigned ones;
    // generic code has to branch on ramp_blocks before touching its contents.
    std::conditional_t<ramp_blocks, FBlock<std::uint16_t>, std::array<std::int16_t, 2>> tail_uv_anim{};
    [[no_unique_address]] Static<std::array<std::int16_t, 2>> tail_decay_uv_anim{};
    float tail_length{0};
    float twinkle_speed{0};
    float twinkle_percent{0};
    CRange twinkle_scale{};
    float inherit_velocity_scale{0};
    float drag{0};
    // One float before 3.3.5, replaced by the four below from then on, which adds 12 bytes.
    [[no_unique_address]] Static<float> spin{};
    [[no_unique_address]] Ramped<float> base_spin{};
    [[no_unique_address]] Ramped<float> base_spin_variation{};
    [[no_unique_address]] Ramped<float> spin_speed{};
    [[no_unique_address]] Ramped<float> spin_speed_variation{};
    M2Box tumble{};
    C3Vector wind_vector{};
    float wind_time{0};
    float follow_speed1{0};
    float follow_scale1{0};
    float follow_speed2{0};
    float follow_scale2{0};
    // The points are owned here and take 12 bytes each outside the record; the record image holds
    // eight bytes for them.
    std::vector<C3Vector> spline_points;
    Track<std::uint8_t> enabled_in{};
    // Two arrays of two 4-byte values add 16 bytes, taking the record from 476 to 492. Since they
    // come last, no earlier member moves from its 3.3.5 position.
    [[no_unique_address]] era_member<multi_texture, std::array<M2Vec2FP69, 2>> multi_tex_scroll_mid{};
    [[no_unique_address]] era_member<multi_texture, std::array<M2Vec2FP69, 2>> multi_tex_scroll_range{};
    friend bool operator==(const M2Particle&, const M2Particle&) = default;

    // Tests the newest era first because the flags overlap: a 4.3.4 layout also satisfies
    // ramp_blocks and packed_header and would get an older text if those were asked earlier.
    static constexpr std::string_view summary =
        multi_texture ? "A particle emitter (Cata+, 492 bytes): multi-textured \xe2\x80\x94 packed texture ids, "
                        "multiTexScale, trailing scroll parameters."
        : ramp_blocks ? "A particle emitter, WotLK-era layout (476 bytes): FBlock ramps, lifespan/emission variation, "
                        "four spin fields."
        : packed_header
            ? "A particle emitter, TBC layout: byte-packed blending/emitter beside the ParticleColor.dbc index; ramps "
              "still static."
            : "A particle emitter, vanilla layout: wide u16 blending/emitter header, static color/scale/UV ramps, a "
              "single spin value.";
    // Lists the members of all eras without a version check; the absent ones add nothing to the
    // disk size, as the pinned totals show. A new member has to be listed here at its disk
    // position, and the sizes in record_pins.cpp then have to be adapted.
    static constexpr auto description() {
        VOSTREL_SELF(M2Particle);
        return describe::type<vostrel_self>({}, summary)
            .fields(
                VOSTREL_FIELD(particle_id, "Always -1 in known files."),
                VOSTREL_FIELD(flags, "Particle flag bits; see the flag table at https://wowdev.wiki/M2#Particle_emitters."),
                VOSTREL_FIELD(position, "Relative to the bone."),
                VOSTREL_FIELD(bone_id, "The bone the emitter attaches to."),
                VOSTREL_FIELD(texture_id, multi_texture ? "3x5-bit texture ids under the MultiTexture flag."
                                                        : "Into the model's textures."),
                VOSTREL_FIELD(geometry_model_filename, "Spawns model particles when set."),
                VOSTREL_FIELD(recursion_model_filename, "Child emitters come from this model."),
                VOSTREL_FIELD(blending_type,
                              "Blend mode; see the blending-type table at https://wowdev.wiki/M2#Blending_types."),
                VOSTREL_FIELD(emitter_type, "1 plane, 2 sphere, 3 spline, 4 bone."),
                VOSTREL_FIELD(particle_color_index, "ParticleColor.dbc row selector (0/11/12/13)."),
                VOSTREL_FIELD(particle_type, "Render type; in practice implied by flags and model."),
                VOSTREL_FIELD(head_or_tail, "0 head, 1 tail, 2 both."),
                VOSTREL_FIELD(multi_tex_scale, "2.5 fixed-point per extra layer."),
                VOSTREL_FIELD(priority_plane, "Render priority plane."), VOSTREL_FIELD(rows, "Flipbook tiling."),
                VOSTREL_FIELD(columns, "Flipbook tiling."), VOSTREL_FIELD(emission_speed, "Base emission velocity."),
                VOSTREL_FIELD(speed_variation, "Random emission-speed variation (0..1)."),
                VOSTREL_FIELD(
                    vertical_range,
                    "Max polar angle (0..pi): of the initial velocity for plane, of the position for sphere emitters."),
                VOSTREL_FIELD(
                    horizontal_range,
                    "Max azimuth angle (0..2*pi): of the initial velocity for plane, of the position for sphere emitters."),
                VOSTREL_FIELD(gravity, "Gravity; a compressed direction vector under the CompressedGravity flag."),
                VOSTREL_FIELD(lifespan, "Seconds each particle stays alive."),
                VOSTREL_FIELD(lifespan_variation, "+ lifespan_variation * random(-1, 1)."),
                VOSTREL_FIELD(emission_rate, "Particles emitted per second."),
                VOSTREL_FIELD(emission_rate_variation, "+ emission_rate_variation * random(-1, 1), rerolled per update."),
                VOSTREL_FIELD(emission_area_width, "Plane: emission area width; sphere: max radius."),
                VOSTREL_FIELD(emission_area_length, "Plane: emission area length; sphere: min radius."),
                VOSTREL_FIELD(z_source, "If > 0, initial velocity points from (0, 0, z_source) to the spawn point."),
                VOSTREL_FIELD(mid_point, "Parametric middle of the lifespan."),
                VOSTREL_FIELD(color_values, "Start/middle/end BGRA multiply."),
                VOSTREL_FIELD(scale_values, "Start/middle/end scale."),
                VOSTREL_FIELD(lifespan_uv_anim, "Head flipbook cells, first half of life (start/middle/end)."),
                VOSTREL_FIELD(decay_uv_anim, "Head flipbook cells, second half of life (start/middle/end)."),
                VOSTREL_FIELD(color_track, "Usually 3 keys: start/middle/end."),
                VOSTREL_FIELD(alpha_track, "Opacity ramp: 0 transparent .. 0x7FFF opaque."),
                VOSTREL_FIELD(scale_track, "Particle size ramp."),
                VOSTREL_FIELD(scale_vary, "Random per-particle scale variation."),
                VOSTREL_FIELD(head_uv_anim, "Head flipbook cell ramp."),
                VOSTREL_FIELD(tail_uv_anim, ramp_blocks ? "Tail flipbook cell ramp."
                                                        : "Tail flipbook cells, first half of life (start/end)."),
                VOSTREL_FIELD(tail_decay_uv_anim, "Tail flipbook cells, second half of life (start/end)."),
                VOSTREL_FIELD(tail_length, "Multiplier to the computed tail length."),
                VOSTREL_FIELD(twinkle_speed, "Blinking speed."),
                VOSTREL_FIELD(twinkle_percent, "Fraction of the time visible (1.0 = always)."),
                VOSTREL_FIELD(twinkle_scale, "Min/max random scale variation."),
                VOSTREL_FIELD(inherit_velocity_scale, "Scales velocity inherited from the parent particle."),
                VOSTREL_FIELD(drag, "Speed is multiplied by exp(-drag * t)."),
                VOSTREL_FIELD(spin, "1.0 = one full turn over the lifetime."),
                VOSTREL_FIELD(base_spin, "Initial quad rotation."),
                VOSTREL_FIELD(base_spin_variation, "Random variation of base_spin."),
                VOSTREL_FIELD(spin_speed, "Quad rotation per second."),
                VOSTREL_FIELD(spin_speed_variation, "Random variation of spin_speed."),
                VOSTREL_FIELD(tumble, "Angular velocity bounds (model particles)."),
                VOSTREL_FIELD(wind_vector, "Static wind, unless DynamicWind flag."),
                VOSTREL_FIELD(wind_time, "Undocumented; paired with the static wind vector."),
                VOSTREL_FIELD(follow_speed1, "Emitter-follow ramp: at this emitter speed particles follow by follow_scale1."),
                VOSTREL_FIELD(follow_scale1, "Fraction of emitter motion applied at follow_speed1."),
                VOSTREL_FIELD(follow_speed2, "Second point of the emitter-follow ramp."),
                VOSTREL_FIELD(follow_scale2, "Fraction of emitter motion applied at follow_speed2."),
                VOSTREL_FIELD(spline_points, "Spline emitter path."),
                VOSTREL_FIELD(enabled_in, "Bool track: emitter active."),
                VOSTREL_FIELD(multi_tex_scroll_mid, "Per extra layer."),
                VOSTREL_FIELD(multi_tex_scroll_range, "Per extra layer."));
    }
};

}  // namespace detail
}  // namespace vostrel::formats::m2::root::record
