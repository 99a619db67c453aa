#pragma once
// The element records of the model bodies from 1.12.1 to 5.4.8. A record
// template over the client version holds the track layout of its era; the
// records whose members differ between eras are specialised. Records that
// hold slots or tracks are walked member by member from their descriptions;
// the others are plain layouts copied in one block. The plain records' sizes
// are pinned below their declarations, the offset-image records' on-disk sizes
// in layout_pins.cpp.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common_types.hpp"
#include "core/describe.hpp"
#include "core/version.hpp"
#include "formats/m2/offset_block.hpp"
#include "formats/m2/track.hpp"

namespace vostrel::formats::m2::root {

enum class GlobalFlags : std::uint32_t {
    TiltX = 0x1,
    TiltY = 0x2,
    UseTextureCombinerCombos = 0x8,
    LoadPhysData = 0x20,
    Unk0x80 = 0x80,
    CameraRelated = 0x100,
    NewParticleRecord = 0x200,
    TextureTransformsUseBoneSequences = 0x800,
    ChunkedAnimFiles = 0x2000,
};

}  // namespace vostrel::formats::m2::root

namespace vostrel::formats::m2::root::record {

using common::CAaBox;
using common::CImVector;
using common::CRange;

enum class BoneFlags : std::uint32_t {
    IgnoreParentTranslate = 0x1,
    IgnoreParentScale = 0x2,
    IgnoreParentRotation = 0x4,
    SphericalBillboard = 0x8,
    CylindricalBillboardLockX = 0x10,
    CylindricalBillboardLockY = 0x20,
    CylindricalBillboardLockZ = 0x40,
    Transformed = 0x200,
    KinematicBone = 0x400,
    HelmetAnimScaled = 0x1000,
    SequenceId = 0x2000,
};

enum class SequenceFlags : std::uint32_t {
    SetsRuntimeBlend = 0x1,
    TiltIn = 0x2,
    TiltOut = 0x4,
    TiltFixed = 0x8,
    LoadedLowPriority = 0x10,
    DataInM2 = 0x20,
    Alias = 0x40,
    Blended = 0x80,
    StoredInModel = 0x100,
    SplitBlendTimes = 0x200,
    Legion0x800 = 0x800,
};

enum class MaterialFlags : std::uint16_t {
    Unlit = 0x1,
    Unfogged = 0x2,
    TwoSided = 0x4,
    DepthTest = 0x8,
    DepthWrite = 0x10,
    NoCustomAlpha = 0x800,
};

// Where a sequence's per-sequence track data lives when a whole model is read.
enum class SequenceRoute : std::uint8_t { none, body, external };

// Alias first (it owns no data), then the flags that keep data in the body.
constexpr SequenceRoute read_route(std::uint32_t sequence_flags) noexcept {
    if (sequence_flags & 0x40) return SequenceRoute::none;
    if (sequence_flags & 0x130) return SequenceRoute::body;
    return SequenceRoute::external;
}

struct M2Box {
    C3Vector minimum{};
    C3Vector maximum{};
    friend bool operator==(const M2Box&, const M2Box&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Box);
        return describe::type<vostrel_self>("M2Box", "A model-space box: minimum and maximum corner vectors.")
            .fields(VOSTREL_FIELD(minimum, "The minimum corner."), VOSTREL_FIELD(maximum, "The maximum corner."));
    }
};

struct M2Vec2FP69 {
    std::uint16_t x{0};
    std::uint16_t y{0};
    friend bool operator==(const M2Vec2FP69&, const M2Vec2FP69&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Vec2FP69);
        return describe::type<vostrel_self>("M2Vec2FP69", "A 2D vector of 6.9 fixed-point values (raw u16 storage).")
            .fields(VOSTREL_FIELD(x, "Raw 6.9 fixed-point x component."),
                    VOSTREL_FIELD(y, "Raw 6.9 fixed-point y component."));
    }
};

struct M2Bounds {
    CAaBox extent{};
    float radius{0};
    friend bool operator==(const M2Bounds&, const M2Bounds&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Bounds);
        return describe::type<vostrel_self>("M2Bounds", "A bounding volume: axis-aligned extent plus sphere radius.")
            .fields(VOSTREL_FIELD(extent, "The axis-aligned extent."),
                    VOSTREL_FIELD(radius, "The bounding-sphere radius."));
    }
};

struct M2Loop {
    std::uint32_t timestamp{0};
    friend bool operator==(const M2Loop&, const M2Loop&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Loop);
        return describe::type<vostrel_self>("M2Loop", "A global-loop entry: the timestamp a global sequence wraps at.")
            .fields(VOSTREL_FIELD(timestamp, "The timestamp the global sequence wraps at."));
    }
};

struct M2SequenceFallback {
    std::int16_t fallback_animation_id{0};
    std::int16_t flags{0};
    friend bool operator==(const M2SequenceFallback&, const M2SequenceFallback&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2SequenceFallback);
        return describe::type<vostrel_self>(
                   "M2SequenceFallback",
                   "A pre-WotLK playable-animation fallback: the substitute animation id plus how to play it (0 "
                   "normal, 1 backwards, 2 frame-by-frame, 3 freeze).")
            .fields(VOSTREL_FIELD(fallback_animation_id, "Substitute animation id in AnimationData.dbc."),
                    VOSTREL_FIELD(flags, "Playback mode: 0 normal, 1 backwards, 2 frame-by-frame, 3 freeze."));
    }
};

struct M2Vertex {
    C3Vector pos{};
    std::array<std::uint8_t, 4> bone_weights{};
    std::array<std::uint8_t, 4> bone_indices{};
    C3Vector normal{};
    std::array<C2Vector, 2> tex_coords{};
    friend bool operator==(const M2Vertex&, const M2Vertex&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Vertex);
        return describe::type<vostrel_self>("M2Vertex",
                                            "An M2 vertex: position, 4-bone weights/indices, normal and two texture "
                                            "coordinate sets.")
            .fields(VOSTREL_FIELD(pos, "Position in model space."),
                    VOSTREL_FIELD(bone_weights, "Influence weights of the four bones; they sum to 255."),
                    VOSTREL_FIELD(bone_indices, "The four influencing bone indices."),
                    VOSTREL_FIELD(normal, "Normal in model space."),
                    VOSTREL_FIELD(tex_coords, "Two UV sets; the shader picks which are used."));
    }
};

struct M2Material {
    std::uint16_t flags{0};
    std::uint16_t blending_mode{0};
    friend bool operator==(const M2Material&, const M2Material&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Material);
        return describe::type<vostrel_self>(
                   "M2Material",
                   "An M2 material: render flags (see MaterialFlags) and the blending mode (see "
                   "M2/Rendering M2BLEND).")
            .fields(VOSTREL_FIELD(flags, "See MaterialFlags."),
                    VOSTREL_FIELD(blending_mode, "M2BLEND blending mode (see M2/Rendering)."));
    }
};

struct M2Texture {
    std::uint32_t type{0};
    std::uint32_t flags{0};
    std::string filename;
    friend bool operator==(const M2Texture&, const M2Texture&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Texture);
        return describe::type<vostrel_self>(
                   "M2Texture",
                   "A texture definition: type 0 references the filename (TXID FileDataIDs "
                   "replace it in 8.0+); non-zero types are runtime component slots (skin, hair, "
                   "monster skins, ...).")
            .fields(VOSTREL_FIELD(type, "0 = filename-referenced, else a component slot.", describe::no_default),
                    VOSTREL_FIELD(flags, "0x1 wrap X, 0x2 wrap Y.", describe::no_default),
                    VOSTREL_FIELD(filename, "For type 0; the serializer writes the NUL inside the count.",
                                  describe::no_default));
    }
};

namespace detail {

template <ClientVersion V>
struct M2Sequence;

template <>
struct M2Sequence<versions::vanilla> {
    std::uint16_t id{0};
    std::uint16_t variation_index{0};
    std::uint32_t start_timestamp{0};
    std::uint32_t end_timestamp{0};
    float movespeed{0};
    std::uint32_t flags{0};
    std::int16_t frequency{0};
    std::uint16_t padding{0};
    M2Range replay{};
    std::uint32_t blend_time{0};
    M2Bounds bounds{};
    std::int16_t variation_next{-1};
    std::uint16_t alias_next{0};

    bool is_alias() const noexcept { return (flags & 0x40) != 0; }
    bool owns_anim_file() const noexcept { return (flags & 0x170) == 0; }
    friend bool operator==(const M2Sequence&, const M2Sequence&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Sequence);
        return describe::type<vostrel_self>(
                   {}, "An animation sequence, pre-WotLK layout: global start/end timestamps, one u32 blend time.")
            .fields(VOSTREL_FIELD(id, "Animation id in AnimationData.dbc."),
                    VOSTREL_FIELD(variation_index, "Which variation of the animation this is."),
                    VOSTREL_FIELD(start_timestamp, "Slice start on the global timeline."),
                    VOSTREL_FIELD(end_timestamp, "Slice end on the global timeline."),
                    VOSTREL_FIELD(movespeed, "Character move speed during the sequence."),
                    VOSTREL_FIELD(flags, "See SequenceFlags."),
                    VOSTREL_FIELD(frequency, "Playback probability weight (sums to 0x7FFF per id)."),
                    VOSTREL_FIELD(padding, "Unused alignment padding."),
                    VOSTREL_FIELD(replay, "Random repetition bounds; both 0 = no repeat."),
                    VOSTREL_FIELD(blend_time, "Transition blend duration, milliseconds."),
                    VOSTREL_FIELD(bounds, "Bounds while the sequence plays."),
                    VOSTREL_FIELD(variation_next, "Next variation index, -1 if none."),
                    VOSTREL_FIELD(alias_next, "Alias target (flags & 0x40 chains)."))
            .methods(VOSTREL_METHOD(is_alias,
                                    "Whether this sequence is an alias (flag 0x40): it owns NO track data \xe2\x80\x94"
                                    " resolve it by "
                                    "following alias_next. Files still carry stale array records for aliases (dead "
                                    "offsets, junk values), so they are never chased."),
                     VOSTREL_METHOD(owns_anim_file,
                                    "Whether this sequence owns an external .anim file: its data is low-priority "
                                    "(0x10/0x20/0x100 all clear) and it is no alias."));
    }
};

// From 3.3.5 on a sequence has its own timeline: a duration replaces the
// slice of the global one.
template <>
struct M2Sequence<versions::wotlk> {
    std::uint16_t id{0};
    std::uint16_t variation_index{0};
    std::uint32_t duration{0};
    float movespeed{0};
    std::uint32_t flags{0};
    std::int16_t frequency{0};
    std::uint16_t padding{0};
    M2Range replay{};
    std::uint32_t blend_time{0};
    M2Bounds bounds{};
    std::int16_t variation_next{-1};
    std::uint16_t alias_next{0};

    bool is_alias() const noexcept { return (flags & 0x40) != 0; }
    bool owns_anim_file() const noexcept { return (flags & 0x170) == 0; }
    friend bool operator==(const M2Sequence&, const M2Sequence&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Sequence);
        return describe::type<vostrel_self>(
                   {}, "An animation sequence, WotLK through MoP layout: an own duration, one u32 blend time.")
            .fields(VOSTREL_FIELD(id, "Animation id in AnimationData.dbc."),
                    VOSTREL_FIELD(variation_index, "Which variation of the animation this is."),
                    VOSTREL_FIELD(duration, "Sequence length, milliseconds."),
                    VOSTREL_FIELD(movespeed, "Character move speed during the sequence."),
                    VOSTREL_FIELD(flags, "See SequenceFlags."),
                    VOSTREL_FIELD(frequency, "Playback probability weight (sums to 0x7FFF per id)."),
                    VOSTREL_FIELD(padding, "Unused alignment padding."),
                    VOSTREL_FIELD(replay, "Random repetition bounds; both 0 = no repeat."),
                    VOSTREL_FIELD(blend_time, "Transition blend duration, milliseconds."),
                    VOSTREL_FIELD(bounds, "Bounds while the sequence plays."),
                    VOSTREL_FIELD(variation_next, "Next variation index, -1 if none."),
                    VOSTREL_FIELD(alias_next, "Alias target (flags & 0x40 chains)."))
            .methods(VOSTREL_METHOD(is_alias,
                                    "Whether this sequence is an alias (flag 0x40): it owns NO track data \xe2\x80\x94"
                                    " resolve it by "
                                    "following alias_next. Files still carry stale array records for aliases (dead "
                                    "offsets, junk values), so they are never chased."),
                     VOSTREL_METHOD(owns_anim_file,
                                    "Whether this sequence owns an external .anim file: its data is low-priority "
                                    "(0x10/0x20/0x100 all clear) and it is no alias."));
    }
};

template <ClientVersion V>
struct M2CompBone;

// 1.12.1: raw quaternion rotations, no name CRC.
template <>
struct M2CompBone<versions::vanilla> {
    std::int32_t key_bone_id{-1};
    std::uint32_t flags{0};
    std::int16_t parent_bone{-1};
    std::uint16_t submesh_id{0};
    M2TrackVanilla<C3Vector> translation{};
    M2TrackVanilla<C4Quaternion> rotation{};
    M2TrackVanilla<C3Vector> scale{};
    C3Vector pivot{};
    friend bool operator==(const M2CompBone&, const M2CompBone&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2CompBone);
        return describe::type<vostrel_self>({}, "A bone, vanilla layout: raw-quaternion rotations, no name CRC.")
            .fields(VOSTREL_FIELD(key_bone_id, "Key-bone-lookup back reference, -1 if none."),
                    VOSTREL_FIELD(flags, "See BoneFlags."),
                    VOSTREL_FIELD(parent_bone, "Parent bone index, -1 for roots."),
                    VOSTREL_FIELD(submesh_id, "Mesh part id."),
                    VOSTREL_FIELD(translation, "Translation keyframes, relative to the parent bone."),
                    VOSTREL_FIELD(rotation, "Rotation keyframes as raw quaternions."),
                    VOSTREL_FIELD(scale, "Scale keyframes."), VOSTREL_FIELD(pivot, "The bone's pivot point."));
    }
};

// From 2.4.3 on: compressed-quaternion rotations and the debug name CRC; the
// tracks take the layout of the version (one timeline before 3.3.5, per
// sequence from it on).
template <ClientVersion V>
struct M2CompBone {
    std::int32_t key_bone_id{-1};
    std::uint32_t flags{0};
    std::int16_t parent_bone{-1};
    std::uint16_t submesh_id{0};
    std::uint32_t bone_name_crc{0};
    TrackOf<C3Vector, V> translation{};
    TrackOf<M2CompQuat, V> rotation{};
    TrackOf<C3Vector, V> scale{};
    C3Vector pivot{};
    friend bool operator==(const M2CompBone&, const M2CompBone&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2CompBone);
        return describe::type<vostrel_self>({},
                                            "A bone (TBC+): compressed-quaternion rotations plus the debug name CRC; "
                                            "the track era inside follows the entity version.")
            .fields(VOSTREL_FIELD(key_bone_id, "Key-bone-lookup back reference, -1 if none."),
                    VOSTREL_FIELD(flags, "See BoneFlags."),
                    VOSTREL_FIELD(parent_bone, "Parent bone index, -1 for roots."),
                    VOSTREL_FIELD(submesh_id, "Mesh part id."),
                    VOSTREL_FIELD(bone_name_crc, "CRC of the authoring bone name (debug only)."),
                    VOSTREL_FIELD(translation, "Translation keyframes, relative to the parent bone."),
                    VOSTREL_FIELD(rotation, "Rotation keyframes as compressed quaternions."),
                    VOSTREL_FIELD(scale, "Scale keyframes."), VOSTREL_FIELD(pivot, "The bone's pivot point."));
    }
};

template <ClientVersion V>
struct M2Color {
    TrackOf<C3Vector, V> color{};
    TrackOf<fixed16, V> alpha{};
    friend bool operator==(const M2Color&, const M2Color&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Color);
        return describe::type<vostrel_self>(
                   {}, "A vertex color + alpha animation pair, referenced from skin batches by color index.")
            .fields(VOSTREL_FIELD(color, "RGB vertex color."), VOSTREL_FIELD(alpha, "0 transparent .. 0x7FFF opaque."));
    }
};

template <ClientVersion V>
struct M2TextureWeight {
    TrackOf<fixed16, V> weight{};
    friend bool operator==(const M2TextureWeight&, const M2TextureWeight&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2TextureWeight);
        return describe::type<vostrel_self>({}, "A global texture weight (transparency) track.")
            .fields(VOSTREL_FIELD(weight, "0 transparent .. 0x7FFF opaque; multiplies the color block's alpha."));
    }
};

template <ClientVersion V>
struct M2TextureFlipbook {
    M2TrackVanilla<std::uint16_t> frames{};
    friend bool operator==(const M2TextureFlipbook&, const M2TextureFlipbook&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2TextureFlipbook);
        return describe::type<vostrel_self>({}, "A pre-WotLK texture flipbook slot; never observed engaged in files.")
            .fields(VOSTREL_FIELD(frames, "Frame index keyframes."));
    }
};

template <ClientVersion V>
struct M2TextureTransform {
    TrackOf<C3Vector, V> translation{};
    TrackOf<C4Quaternion, V> rotation{};
    TrackOf<C3Vector, V> scaling{};
    friend bool operator==(const M2TextureTransform&, const M2TextureTransform&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2TextureTransform);
        return describe::type<vostrel_self>({},
                                            "A UV animation: translation/rotation/scaling keyframes for the "
                                            "texture matrix (rotation pivots at texture center 0.5, 0.5).")
            .fields(VOSTREL_FIELD(translation, "UV translation keyframes."),
                    VOSTREL_FIELD(rotation, "UV rotation keyframes, pivoting at the texture center."),
                    VOSTREL_FIELD(scaling, "UV scaling keyframes."));
    }
};

template <ClientVersion V>
struct M2Attachment {
    std::uint32_t id{0};
    std::uint16_t bone{0};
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
    std::uint32_t identifier{0};
    std::uint32_t data{0};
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

template <ClientVersion V>
struct M2Camera {
    std::uint32_t type{0};
    float fov{0};
    float far_clip{0};
    float near_clip{0};
    M2TrackVanilla<M2SplineKey<C3Vector>> positions{};
    C3Vector position_base{};
    M2TrackVanilla<M2SplineKey<C3Vector>> target_position{};
    C3Vector target_position_base{};
    M2TrackVanilla<M2SplineKey<float>> roll{};
    friend bool operator==(const M2Camera&, const M2Camera&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Camera);
        return describe::type<vostrel_self>({},
                                            "A camera, pre-Cata layout: a static diagonal FOV plus "
                                            "position/target/roll spline tracks.")
            .fields(VOSTREL_FIELD(type, "0 portrait, 1 character info, -1 flyby."),
                    VOSTREL_FIELD(fov, "Diagonal field of view, radians."),
                    VOSTREL_FIELD(far_clip, "Far clip distance."), VOSTREL_FIELD(near_clip, "Near clip distance."),
                    VOSTREL_FIELD(positions, "Spline track moving the camera, one spline per segment."),
                    VOSTREL_FIELD(position_base, "Pivot point the position splines are relative to."),
                    VOSTREL_FIELD(target_position, "Spline track moving the look-at target, one spline per segment."),
                    VOSTREL_FIELD(target_position_base, "Pivot point the target splines are relative to."),
                    VOSTREL_FIELD(roll, "0 .. 2*pi."));
    }
};

#define VOSTREL_M2_CAMERA_DOCS_TYPE VOSTREL_FIELD(type, "0 portrait, 1 character info, -1 flyby.")
#define VOSTREL_M2_CAMERA_DOCS_REST                                                                        \
    VOSTREL_FIELD(far_clip, "Far clip distance."), VOSTREL_FIELD(near_clip, "Near clip distance."),        \
        VOSTREL_FIELD(positions, "Spline track moving the camera, one spline per segment."),               \
        VOSTREL_FIELD(position_base, "Pivot point the position splines are relative to."),                 \
        VOSTREL_FIELD(target_position, "Spline track moving the look-at target, one spline per segment."), \
        VOSTREL_FIELD(target_position_base, "Pivot point the target splines are relative to."),            \
        VOSTREL_FIELD(roll, "0 .. 2*pi.")

template <>
struct M2Camera<versions::wotlk> {
    std::uint32_t type{0};
    float fov{0};
    float far_clip{0};
    float near_clip{0};
    M2TrackWotlk<M2SplineKey<C3Vector>> positions{};
    C3Vector position_base{};
    M2TrackWotlk<M2SplineKey<C3Vector>> target_position{};
    C3Vector target_position_base{};
    M2TrackWotlk<M2SplineKey<float>> roll{};
    friend bool operator==(const M2Camera&, const M2Camera&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Camera);
        return describe::type<vostrel_self>({},
                                            "A camera, pre-Cata layout: a static diagonal FOV plus "
                                            "position/target/roll spline tracks.")
            .fields(VOSTREL_M2_CAMERA_DOCS_TYPE, VOSTREL_FIELD(fov, "Diagonal field of view, radians."),
                    VOSTREL_M2_CAMERA_DOCS_REST);
    }
};

// From 4.3.4 on the field of view is animated and moves to the end.
template <>
struct M2Camera<versions::cata> {
    std::uint32_t type{0};
    float far_clip{0};
    float near_clip{0};
    M2TrackWotlk<M2SplineKey<C3Vector>> positions{};
    C3Vector position_base{};
    M2TrackWotlk<M2SplineKey<C3Vector>> target_position{};
    C3Vector target_position_base{};
    M2TrackWotlk<M2SplineKey<float>> roll{};
    M2TrackWotlk<M2SplineKey<float>> fov{};
    friend bool operator==(const M2Camera&, const M2Camera&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(M2Camera);
        return describe::type<vostrel_self>({},
                                            "A camera (Cata+): the FOV becomes a spline track at the record "
                                            "tail.")
            .fields(VOSTREL_M2_CAMERA_DOCS_TYPE, VOSTREL_M2_CAMERA_DOCS_REST,
                    VOSTREL_FIELD(fov, "Diagonal field of view, radians."));
    }
};

#undef VOSTREL_M2_CAMERA_DOCS_TYPE
#undef VOSTREL_M2_CAMERA_DOCS_REST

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

using detail::M2Attachment;
using detail::M2Camera;
using detail::M2Color;
using detail::M2CompBone;
using detail::M2Event;
using detail::M2Light;
using detail::M2Particle;
using detail::M2Ribbon;
using detail::M2Sequence;
using detail::M2TextureFlipbook;
using detail::M2TextureTransform;
using detail::M2TextureWeight;

}  // namespace vostrel::formats::m2::root::record
