/*
 * Defines a struct template for each record kind, with members typed by client version so that a
 * track takes the form its era uses. Each struct holds the values in memory, while its
 * description() lists the same members with their documentation in file order. Because these
 * records contain tracks, they are walked member by member through that list, so the order in
 * description() decides the byte layout. The camera is the one record here whose order also
 * changes between eras. M2Root maps its own version to a record era before naming these types, so
 * several body layouts can share one record type.
 */
#pragma once
// The records a model places in its scene: attachments, events, lights and
// cameras.

#include <string_view>
#include <type_traits>

#include "formats/era.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/record_base.hpp"

namespace vostrel::formats::m2::root::record {
namespace detail {

// V is meant to be an entry of record_layouts, which is what M2Root passes: the extern vectors and
// member codecs in record_vectors.hpp are declared for those entries only. No requires clause here
// checks it, and a different V makes a distinct type that does not fit the body's vector.
template <ClientVersion V>
struct M2Attachment {
    std::uint32_t id{0};
    std::uint16_t bone{0};
    // Kept so that a value found in a file takes part in comparison and in the description. It
    // also fills bytes 6 and 7 of the record, which puts position at offset 8.
    std::uint16_t unknown{0};
    C3Vector position{};
    TrackOf<std::uint8_t, V> animate_attached{};
    friend bool operator==(const M2Attachment&, const M2Attachment&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Attachment);
        return describe::type<vostrel_self>({},
                                            "An attachment point (weapons, effects, name plates), relative to a "
                                            "bone.")
            .fields(VOSTREL_FIELD(id,
                                  "The attachment slot: an id from the client's attachment id table (see "
                                  "https://wowdev.wiki/M2#Attachment_IDs)."),
                    VOSTREL_FIELD(bone, "The bone the point follows."),
                    VOSTREL_FIELD(unknown, "Unknown; almost always 0 (vanilla's BogBeast.m2 carries values here)."),
                    VOSTREL_FIELD(position, "Relative to the bone, typically its pivot."),
                    VOSTREL_FIELD(animate_attached, "Bool track: animate the attached model."));
    }
};

template <ClientVersion V>
struct M2Event {
    // With the first character in the low byte, as md20_magic packs "MD20", the tag "$DTH" is the
    // number 0x48544424.
    std::uint32_t identifier{0};
    std::uint32_t data{0};
    // Takes 32 bits here, against 16 in M2Attachment and M2Light. Narrowing it to match them would
    // move position from offset 12 to 10.
    std::uint32_t bone{0};
    C3Vector position{};
    TrackBaseOf<V> enabled{};
    friend bool operator==(const M2Event&, const M2Event&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Event);
        return describe::type<vostrel_self>({},
                                            "A timed event ($DTH death thud, footsteps, sounds); every "
                                            "enabled-track key fires.")
            .fields(VOSTREL_FIELD(identifier, "Usually a '$xxx' four-char tag stored raw."),
                    VOSTREL_FIELD(data, "Payload passed on fire (sound entry id, ...)."),
                    VOSTREL_FIELD(bone, "The bone the event hangs off."),
                    VOSTREL_FIELD(position, "Relative to the bone."),
                    VOSTREL_FIELD(enabled, "Timestamp-only track: each key fires the event."));
    }
};

template <ClientVersion V>
struct M2Light {
    std::uint16_t type{1};
    // Signed so that -1 can stand for no bone, so test it before using it as an index. Together
    // with type, the defaults give a point light attached to nothing.
    std::int16_t bone{-1};
    C3Vector position{};
    TrackOf<C3Vector, V> ambient_color{};
    TrackOf<float, V> ambient_intensity{};
    TrackOf<C3Vector, V> diffuse_color{};
    TrackOf<float, V> diffuse_intensity{};
    TrackOf<float, V> attenuation_start{};
    TrackOf<float, V> attenuation_end{};
    TrackOf<std::uint8_t, V> visibility{};
    friend bool operator==(const M2Light&, const M2Light&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Light);
        return describe::type<vostrel_self>({}, "A model light: type 0 directional (login screens only), 1 point.")
            .fields(VOSTREL_FIELD(type, "0 directional, 1 point."),
                    VOSTREL_FIELD(bone, "Bone to attach to, -1 for none."),
                    VOSTREL_FIELD(position, "Relative to the bone, if any."),
                    VOSTREL_FIELD(ambient_color, "RGB ambient color (no alpha)."),
                    VOSTREL_FIELD(ambient_intensity, "Multiplies the ambient color; defaults to 1.0."),
                    VOSTREL_FIELD(diffuse_color, "RGB diffuse color (no alpha)."),
                    VOSTREL_FIELD(diffuse_intensity, "Multiplies the diffuse color; defaults to 1.0."),
                    VOSTREL_FIELD(attenuation_start, "Distance where attenuation begins."),
                    VOSTREL_FIELD(attenuation_end, "Distance where the light fades out entirely."),
                    VOSTREL_FIELD(visibility, "Bool track: the light is enabled."));
    }
};

// A camera: position, target and roll spline tracks of its record era. From
// 4.3.4 on the field of view is a spline track too, and moves to the end of
// the record.
template <ClientVersion V>
    requires(is_layout(camera_layouts, V))
struct M2Camera {
    // Decides both the type of fov and its place in description(), so the two cannot drift apart.
    // Code that handles either layout has to branch on it at compile time, because fov is a plain
    // float in one and a track in the other.
    static constexpr bool animated_fov = V >= spline_fov_from;
    template <class K>
    using Spline = TrackOf<M2SplineKey<K>, V>;

    // Unsigned, so a flyby's -1 is held as 0xFFFFFFFF, and a test such as type < 0 is never true.
    std::uint32_t type{0};
    // Declared second in both layouts, although the file puts the animated form last. The order of
    // members in memory is therefore not the file order, which has to come from description().
    std::conditional_t<animated_fov, Spline<float>, float> fov{};
    float far_clip{0};
    float near_clip{0};
    Spline<C3Vector> positions{};
    C3Vector position_base{};
    Spline<C3Vector> target_position{};
    C3Vector target_position_base{};
    Spline<float> roll{};
    friend bool operator==(const M2Camera&, const M2Camera&) = default;

    static constexpr std::string_view summary =
        animated_fov ? "A camera (Cata+): the FOV becomes a spline track at the record tail."
                     : "A camera, pre-Cata layout: a static diagonal FOV plus position/target/roll spline tracks.";
    // The file order: the field of view after the type, or last once it is animated.
    static constexpr auto description() {
        VOSTREL_SELF(M2Camera);
        const auto type_field = VOSTREL_FIELD(type, "0 portrait, 1 character info, -1 flyby.");
        const auto fov_field = VOSTREL_FIELD(fov, "Diagonal field of view, radians.");
        const auto rest = describe::make_list(
            VOSTREL_FIELD(far_clip, "Far clip distance."), VOSTREL_FIELD(near_clip, "Near clip distance."),
            VOSTREL_FIELD(positions, "Spline track moving the camera, one spline per segment."),
            VOSTREL_FIELD(position_base, "Pivot point the position splines are relative to."),
            VOSTREL_FIELD(target_position, "Spline track moving the look-at target, one spline per segment."),
            VOSTREL_FIELD(target_position_base, "Pivot point the target splines are relative to."),
            VOSTREL_FIELD(roll, "0 .. 2*pi."));
        // Unpacks the shared members into r..., so that both layouts reuse one list and differ
        // only in where fov_field is put beside it.
        return describe::apply(
            [&](const auto&... r) {
                const auto desc = describe::type<vostrel_self>({}, summary);
                // With the static float, type and fov take 8 bytes, so far_clip lies at offset 8
                // and near_clip at 12. With the animated one they lie at 4 and 8, and fov follows
                // roll. The choice is made at compile time, so each instantiation has a single
                // return type.
                if constexpr (animated_fov)
                    return desc.fields(type_field, r..., fov_field);
                else
                    return desc.fields(type_field, fov_field, r...);
            },
            rest);
    }
};

}  // namespace detail
}  // namespace vostrel::formats::m2::root::record
