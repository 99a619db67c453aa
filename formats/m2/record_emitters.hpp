#pragma once
// The ribbon and particle emitter records.

#include "formats/m2/record_base.hpp"

namespace vostrel::formats::m2::root::record {
namespace detail {

// The last three members belong to the file layout from 3.3.5 on; the
// earlier layout keeps them in memory only.
template <ClientVersion V>
struct M2Ribbon {
    std::uint32_t ribbon_id{0xFFFF'FFFF};
    std::uint32_t bone_index{0};
    C3Vector position{};
    std::vector<std::uint16_t> texture_indices;
    std::vector<std::uint16_t> material_indices;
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
    std::int16_t priority_plane{0};
    std::int8_t ribbon_color_index{0};
    std::int8_t texture_transform_lookup_index{0};
    friend bool operator==(const M2Ribbon&, const M2Ribbon&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Ribbon);
        constexpr unsigned tail = V >= versions::wotlk ? describe::none : describe::off_image;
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

template <ClientVersion V>
struct M2Particle;

// The members both pre-WotLK emitter layouts share after the blend and
// emitter-type bytes, from `particle_type` on.
#define VOSTREL_M2_PARTICLE_TAIL_MEMBERS                                 \
    std::uint8_t particle_type{0};                                       \
    std::uint8_t head_or_tail{0};                                        \
    std::int16_t priority_plane{0};                                      \
    std::uint16_t rows{0};                                               \
    std::uint16_t columns{0};                                            \
    M2TrackVanilla<float> emission_speed{};                              \
    M2TrackVanilla<float> speed_variation{};                             \
    M2TrackVanilla<float> vertical_range{};                              \
    M2TrackVanilla<float> horizontal_range{};                            \
    M2TrackVanilla<float> gravity{};                                     \
    M2TrackVanilla<float> lifespan{};                                    \
    M2TrackVanilla<float> emission_rate{};                               \
    M2TrackVanilla<float> emission_area_width{};                         \
    M2TrackVanilla<float> emission_area_length{};                        \
    M2TrackVanilla<float> z_source{};                                    \
    float mid_point{0};                                                  \
    std::array<CImVector, 3> color_values{};                             \
    std::array<float, 3> scale_values{};                                 \
    std::array<std::uint16_t, 3> lifespan_uv_anim{};                     \
    std::array<std::uint16_t, 3> decay_uv_anim{};                        \
    std::array<std::int16_t, 2> tail_uv_anim{};                          \
    std::array<std::int16_t, 2> tail_decay_uv_anim{};                    \
    float tail_length{0};                                                \
    float twinkle_speed{0};                                              \
    float twinkle_percent{0};                                            \
    CRange twinkle_scale{};                                              \
    float inherit_velocity_scale{0};                                     \
    float drag{0};                                                       \
    float spin{0};                                                       \
    M2Box tumble{};                                                      \
    C3Vector wind_vector{};                                              \
    float wind_time{0};                                                  \
    float follow_speed1{0};                                              \
    float follow_scale1{0};                                              \
    float follow_speed2{0};                                              \
    float follow_scale2{0};                                              \
    std::vector<C3Vector> spline_points;                                 \
    M2TrackVanilla<std::uint8_t> enabled_in{}

#define VOSTREL_M2_PARTICLE_TAIL_FIELDS                                                                                \
    VOSTREL_FIELD(particle_type, "Render type; in practice implied by flags and model."),                              \
        VOSTREL_FIELD(head_or_tail, "0 head, 1 tail, 2 both."),                                                        \
        VOSTREL_FIELD(priority_plane, "Render priority plane."), VOSTREL_FIELD(rows, "Flipbook tiling."),              \
        VOSTREL_FIELD(columns, "Flipbook tiling."), VOSTREL_FIELD(emission_speed, "Base emission velocity."),          \
        VOSTREL_FIELD(speed_variation, "Random emission-speed variation (0..1)."),                                     \
        VOSTREL_FIELD(                                                                                                 \
            vertical_range,                                                                                            \
            "Max polar angle (0..pi): of the initial velocity for plane, of the position for sphere emitters."),       \
        VOSTREL_FIELD(                                                                                                 \
            horizontal_range,                                                                                          \
            "Max azimuth angle (0..2*pi): of the initial velocity for plane, of the position for sphere emitters."),   \
        VOSTREL_FIELD(gravity, "Gravity; a compressed direction vector under the CompressedGravity flag."),            \
        VOSTREL_FIELD(lifespan, "Seconds each particle stays alive."),                                                 \
        VOSTREL_FIELD(emission_rate, "Particles emitted per second."),                                                 \
        VOSTREL_FIELD(emission_area_width, "Plane: emission area width; sphere: max radius."),                         \
        VOSTREL_FIELD(emission_area_length, "Plane: emission area length; sphere: min radius."),                       \
        VOSTREL_FIELD(z_source, "If > 0, initial velocity points from (0, 0, z_source) to the spawn point."),          \
        VOSTREL_FIELD(mid_point, "Parametric middle of the lifespan."),                                                \
        VOSTREL_FIELD(color_values, "Start/middle/end BGRA multiply."),                                                \
        VOSTREL_FIELD(scale_values, "Start/middle/end scale."),                                                        \
        VOSTREL_FIELD(lifespan_uv_anim, "Head flipbook cells, first half of life (start/middle/end)."),                \
        VOSTREL_FIELD(decay_uv_anim, "Head flipbook cells, second half of life (start/middle/end)."),                  \
        VOSTREL_FIELD(tail_uv_anim, "Tail flipbook cells, first half of life (start/end)."),                           \
        VOSTREL_FIELD(tail_decay_uv_anim, "Tail flipbook cells, second half of life (start/end)."),                    \
        VOSTREL_FIELD(tail_length, "Multiplier to the computed tail length."),                                         \
        VOSTREL_FIELD(twinkle_speed, "Blinking speed."),                                                               \
        VOSTREL_FIELD(twinkle_percent, "Fraction of the time visible (1.0 = always)."),                                \
        VOSTREL_FIELD(twinkle_scale, "Min/max random scale variation."),                                               \
        VOSTREL_FIELD(inherit_velocity_scale, "Scales velocity inherited from the parent particle."),                  \
        VOSTREL_FIELD(drag, "Speed is multiplied by exp(-drag * t)."),                                                 \
        VOSTREL_FIELD(spin, "1.0 = one full turn over the lifetime."),                                                 \
        VOSTREL_FIELD(tumble, "Angular velocity bounds (model particles)."),                                           \
        VOSTREL_FIELD(wind_vector, "Static wind, unless DynamicWind flag."),                                           \
        VOSTREL_FIELD(wind_time, "Undocumented; paired with the static wind vector."),                                 \
        VOSTREL_FIELD(follow_speed1, "Emitter-follow ramp: at this emitter speed particles follow by follow_scale1."), \
        VOSTREL_FIELD(follow_scale1, "Fraction of emitter motion applied at follow_speed1."),                          \
        VOSTREL_FIELD(follow_speed2, "Second point of the emitter-follow ramp."),                                      \
        VOSTREL_FIELD(follow_scale2, "Fraction of emitter motion applied at follow_speed2."),                          \
        VOSTREL_FIELD(spline_points, "Spline emitter path."), VOSTREL_FIELD(enabled_in, "Bool track: emitter active.")

template <>
struct M2Particle<versions::vanilla> {
    std::uint32_t particle_id{0xFFFF'FFFF};
    std::uint32_t flags{0};
    C3Vector position{};
    std::uint16_t bone_id{0};
    std::uint16_t texture_id{0};
    std::string geometry_model_filename;
    std::string recursion_model_filename;
    std::uint16_t blending_type{0};
    std::uint16_t emitter_type{0};
    VOSTREL_M2_PARTICLE_TAIL_MEMBERS;
    friend bool operator==(const M2Particle&, const M2Particle&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Particle);
        return describe::type<vostrel_self>({},
                                            "A particle emitter, vanilla layout: wide u16 blending/emitter header, "
                                            "static color/scale/UV ramps, a single spin value.")
            .fields(VOSTREL_FIELD(particle_id, "Always -1 in known files."),
                    VOSTREL_FIELD(
                        flags, "Particle flag bits; see the flag table at https://wowdev.wiki/M2#Particle_emitters."),
                    VOSTREL_FIELD(position, "Relative to the bone."),
                    VOSTREL_FIELD(bone_id, "The bone the emitter attaches to."),
                    VOSTREL_FIELD(texture_id, "Into the model's textures."),
                    VOSTREL_FIELD(geometry_model_filename, "Spawns model particles when set."),
                    VOSTREL_FIELD(recursion_model_filename, "Child emitters come from this model."),
                    VOSTREL_FIELD(blending_type,
                                  "Blend mode; see the blending-type table at https://wowdev.wiki/M2#Blending_types."),
                    VOSTREL_FIELD(emitter_type, "1 plane, 2 sphere, 3 spline, 4 bone."),
                    VOSTREL_M2_PARTICLE_TAIL_FIELDS);
    }
};

template <>
struct M2Particle<versions::tbc> {
    std::uint32_t particle_id{0xFFFF'FFFF};
    std::uint32_t flags{0};
    C3Vector position{};
    std::uint16_t bone_id{0};
    std::uint16_t texture_id{0};
    std::string geometry_model_filename;
    std::string recursion_model_filename;
    std::uint8_t blending_type{0};
    std::uint8_t emitter_type{0};
    std::uint16_t particle_color_index{0};
    VOSTREL_M2_PARTICLE_TAIL_MEMBERS;
    friend bool operator==(const M2Particle&, const M2Particle&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Particle);
        return describe::type<vostrel_self>({},
                                            "A particle emitter, TBC layout: byte-packed blending/emitter beside the "
                                            "ParticleColor.dbc index; ramps still static.")
            .fields(VOSTREL_FIELD(particle_id, "Always -1 in known files."),
                    VOSTREL_FIELD(
                        flags, "Particle flag bits; see the flag table at https://wowdev.wiki/M2#Particle_emitters."),
                    VOSTREL_FIELD(position, "Relative to the bone."),
                    VOSTREL_FIELD(bone_id, "The bone the emitter attaches to."),
                    VOSTREL_FIELD(texture_id, "Into the model's textures."),
                    VOSTREL_FIELD(geometry_model_filename, "Spawns model particles when set."),
                    VOSTREL_FIELD(recursion_model_filename, "Child emitters come from this model."),
                    VOSTREL_FIELD(blending_type,
                                  "Blend mode; see the blending-type table at https://wowdev.wiki/M2#Blending_types."),
                    VOSTREL_FIELD(emitter_type, "1 plane, 2 sphere, 3 spline, 4 bone."),
                    VOSTREL_FIELD(particle_color_index, "ParticleColor.dbc row selector (0/11/12/13)."),
                    VOSTREL_M2_PARTICLE_TAIL_FIELDS);
    }
};

#undef VOSTREL_M2_PARTICLE_TAIL_MEMBERS
#undef VOSTREL_M2_PARTICLE_TAIL_FIELDS

// The particle emitter from 3.3.5 on. The two layouts differ in two bytes
// at 0x2C (render type and head/tail in 3.3.5, the multi-texture scales
// later) and in the multi-texture scroll values that 4.3.4 appends.
#define VOSTREL_M2_PARTICLE_WOTLK_HEAD_MEMBERS                           \
    std::uint32_t particle_id{0xFFFF'FFFF};                              \
    std::uint32_t flags{0};                                              \
    C3Vector position{};                                                 \
    std::uint16_t bone_id{0};                                            \
    std::uint16_t texture_id{0};                                         \
    std::string geometry_model_filename;                                 \
    std::string recursion_model_filename;                                \
    std::uint8_t blending_type{0};                                       \
    std::uint8_t emitter_type{0};                                        \
    std::uint16_t particle_color_index{0}

#define VOSTREL_M2_PARTICLE_WOTLK_BODY_MEMBERS                           \
    std::int16_t priority_plane{0};                                      \
    std::uint16_t rows{0};                                               \
    std::uint16_t columns{0};                                            \
    M2TrackWotlk<float> emission_speed{};                                \
    M2TrackWotlk<float> speed_variation{};                               \
    M2TrackWotlk<float> vertical_range{};                                \
    M2TrackWotlk<float> horizontal_range{};                              \
    M2TrackWotlk<float> gravity{};                                       \
    M2TrackWotlk<float> lifespan{};                                      \
    float lifespan_variation{0};                                         \
    M2TrackWotlk<float> emission_rate{};                                 \
    float emission_rate_variation{0};                                    \
    M2TrackWotlk<float> emission_area_width{};                           \
    M2TrackWotlk<float> emission_area_length{};                          \
    M2TrackWotlk<float> z_source{};                                      \
    FBlock<C3Vector> color_track{};                                      \
    FBlock<fixed16> alpha_track{};                                       \
    FBlock<C2Vector> scale_track{};                                      \
    C2Vector scale_vary{};                                               \
    FBlock<std::uint16_t> head_uv_anim{};                                \
    FBlock<std::uint16_t> tail_uv_anim{};                                \
    float tail_length{0};                                                \
    float twinkle_speed{0};                                              \
    float twinkle_percent{0};                                            \
    CRange twinkle_scale{};                                              \
    float inherit_velocity_scale{0};                                     \
    float drag{0};                                                       \
    float base_spin{0};                                                  \
    float base_spin_variation{0};                                        \
    float spin_speed{0};                                                 \
    float spin_speed_variation{0};                                       \
    M2Box tumble{};                                                      \
    C3Vector wind_vector{};                                              \
    float wind_time{0};                                                  \
    float follow_speed1{0};                                              \
    float follow_scale1{0};                                              \
    float follow_speed2{0};                                              \
    float follow_scale2{0};                                              \
    std::vector<C3Vector> spline_points;                                 \
    M2TrackWotlk<std::uint8_t> enabled_in{}

#define VOSTREL_M2_PARTICLE_WOTLK_HEAD_FIELDS(texture_id_doc)                                                          \
    VOSTREL_FIELD(particle_id, "Always -1 in known files."),                                                           \
        VOSTREL_FIELD(flags, "Particle flag bits; see the flag table at https://wowdev.wiki/M2#Particle_emitters."),   \
        VOSTREL_FIELD(position, "Relative to the bone."), VOSTREL_FIELD(bone_id, "The bone the emitter attaches to."), \
        VOSTREL_FIELD(texture_id, texture_id_doc),                                                                     \
        VOSTREL_FIELD(geometry_model_filename, "Spawns model particles when set."),                                    \
        VOSTREL_FIELD(recursion_model_filename, "Child emitters come from this model."),                               \
        VOSTREL_FIELD(blending_type,                                                                                   \
                      "Blend mode; see the blending-type table at https://wowdev.wiki/M2#Blending_types."),            \
        VOSTREL_FIELD(emitter_type, "1 plane, 2 sphere, 3 spline, 4 bone."),                                           \
        VOSTREL_FIELD(particle_color_index, "ParticleColor.dbc row selector (0/11/12/13).")

#define VOSTREL_M2_PARTICLE_WOTLK_BODY_FIELDS                                                                          \
    VOSTREL_FIELD(priority_plane, "Render priority plane."), VOSTREL_FIELD(rows, "Flipbook tiling."),                  \
        VOSTREL_FIELD(columns, "Flipbook tiling."), VOSTREL_FIELD(emission_speed, "Base emission velocity."),          \
        VOSTREL_FIELD(speed_variation, "Random emission-speed variation (0..1)."),                                     \
        VOSTREL_FIELD(                                                                                                 \
            vertical_range,                                                                                            \
            "Max polar angle (0..pi): of the initial velocity for plane, of the position for sphere emitters."),       \
        VOSTREL_FIELD(                                                                                                 \
            horizontal_range,                                                                                          \
            "Max azimuth angle (0..2*pi): of the initial velocity for plane, of the position for sphere emitters."),   \
        VOSTREL_FIELD(gravity, "Gravity; a compressed direction vector under the CompressedGravity flag."),            \
        VOSTREL_FIELD(lifespan, "Seconds each particle stays alive."),                                                 \
        VOSTREL_FIELD(lifespan_variation, "+ lifespan_variation * random(-1, 1)."),                                    \
        VOSTREL_FIELD(emission_rate, "Particles emitted per second."),                                                 \
        VOSTREL_FIELD(emission_rate_variation, "+ emission_rate_variation * random(-1, 1), rerolled per update."),     \
        VOSTREL_FIELD(emission_area_width, "Plane: emission area width; sphere: max radius."),                         \
        VOSTREL_FIELD(emission_area_length, "Plane: emission area length; sphere: min radius."),                       \
        VOSTREL_FIELD(z_source, "If > 0, initial velocity points from (0, 0, z_source) to the spawn point."),          \
        VOSTREL_FIELD(color_track, "Usually 3 keys: start/middle/end."),                                               \
        VOSTREL_FIELD(alpha_track, "Opacity ramp: 0 transparent .. 0x7FFF opaque."),                                   \
        VOSTREL_FIELD(scale_track, "Particle size ramp."),                                                             \
        VOSTREL_FIELD(scale_vary, "Random per-particle scale variation."),                                             \
        VOSTREL_FIELD(head_uv_anim, "Head flipbook cell ramp."),                                                       \
        VOSTREL_FIELD(tail_uv_anim, "Tail flipbook cell ramp."),                                                       \
        VOSTREL_FIELD(tail_length, "Multiplier to the computed tail length."),                                         \
        VOSTREL_FIELD(twinkle_speed, "Blinking speed."),                                                               \
        VOSTREL_FIELD(twinkle_percent, "Fraction of the time visible (1.0 = always)."),                                \
        VOSTREL_FIELD(twinkle_scale, "Min/max random scale variation."),                                               \
        VOSTREL_FIELD(inherit_velocity_scale, "Scales velocity inherited from the parent particle."),                  \
        VOSTREL_FIELD(drag, "Speed is multiplied by exp(-drag * t)."),                                                 \
        VOSTREL_FIELD(base_spin, "Initial quad rotation."),                                                            \
        VOSTREL_FIELD(base_spin_variation, "Random variation of base_spin."),                                          \
        VOSTREL_FIELD(spin_speed, "Quad rotation per second."),                                                        \
        VOSTREL_FIELD(spin_speed_variation, "Random variation of spin_speed."),                                        \
        VOSTREL_FIELD(tumble, "Angular velocity bounds (model particles)."),                                           \
        VOSTREL_FIELD(wind_vector, "Static wind, unless DynamicWind flag."),                                           \
        VOSTREL_FIELD(wind_time, "Undocumented; paired with the static wind vector."),                                 \
        VOSTREL_FIELD(follow_speed1, "Emitter-follow ramp: at this emitter speed particles follow by follow_scale1."), \
        VOSTREL_FIELD(follow_scale1, "Fraction of emitter motion applied at follow_speed1."),                          \
        VOSTREL_FIELD(follow_speed2, "Second point of the emitter-follow ramp."),                                      \
        VOSTREL_FIELD(follow_scale2, "Fraction of emitter motion applied at follow_speed2."),                          \
        VOSTREL_FIELD(spline_points, "Spline emitter path."), VOSTREL_FIELD(enabled_in, "Bool track: emitter active.")

template <>
struct M2Particle<versions::wotlk> {
    VOSTREL_M2_PARTICLE_WOTLK_HEAD_MEMBERS;
    std::uint8_t particle_type{0};
    std::uint8_t head_or_tail{0};
    VOSTREL_M2_PARTICLE_WOTLK_BODY_MEMBERS;
    friend bool operator==(const M2Particle&, const M2Particle&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Particle);
        return describe::type<vostrel_self>({},
                                            "A particle emitter, WotLK-era layout (476 bytes): FBlock ramps, "
                                            "lifespan/emission variation, four spin fields.")
            .fields(VOSTREL_M2_PARTICLE_WOTLK_HEAD_FIELDS("Into the model's textures."),
                    VOSTREL_FIELD(particle_type, "Render type; in practice implied by flags and model."),
                    VOSTREL_FIELD(head_or_tail, "0 head, 1 tail, 2 both."), VOSTREL_M2_PARTICLE_WOTLK_BODY_FIELDS);
    }
};

template <>
struct M2Particle<versions::cata> {
    VOSTREL_M2_PARTICLE_WOTLK_HEAD_MEMBERS;
    std::array<std::int8_t, 2> multi_tex_scale{};
    VOSTREL_M2_PARTICLE_WOTLK_BODY_MEMBERS;
    std::array<M2Vec2FP69, 2> multi_tex_scroll_mid{};
    std::array<M2Vec2FP69, 2> multi_tex_scroll_range{};
    friend bool operator==(const M2Particle&, const M2Particle&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Particle);
        return describe::type<vostrel_self>({},
                                            "A particle emitter (Cata+, 492 bytes): multi-textured \xe2\x80\x94 packed "
                                            "texture ids, multiTexScale, trailing scroll parameters.")
            .fields(VOSTREL_M2_PARTICLE_WOTLK_HEAD_FIELDS("3x5-bit texture ids under the MultiTexture flag."),
                    VOSTREL_FIELD(multi_tex_scale, "2.5 fixed-point per extra layer."),
                    VOSTREL_M2_PARTICLE_WOTLK_BODY_FIELDS, VOSTREL_FIELD(multi_tex_scroll_mid, "Per extra layer."),
                    VOSTREL_FIELD(multi_tex_scroll_range, "Per extra layer."));
    }
};

#undef VOSTREL_M2_PARTICLE_WOTLK_HEAD_MEMBERS
#undef VOSTREL_M2_PARTICLE_WOTLK_BODY_MEMBERS
#undef VOSTREL_M2_PARTICLE_WOTLK_HEAD_FIELDS
#undef VOSTREL_M2_PARTICLE_WOTLK_BODY_FIELDS

}  // namespace detail
}  // namespace vostrel::formats::m2::root::record
