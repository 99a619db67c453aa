/*
 * Defines the M2 bone record as one class template with two layouts: a full specialization for
 * versions::vanilla and a primary template for the other versions. Each holds a few fixed fields,
 * three keyframe tracks and a pivot, compares member by member, and offers a constexpr
 * description() that pairs its members with their texts. The layouts share their member names
 * apart from bone_name_crc, and their rotation keys differ in type, so code templated on the
 * version has to branch at those two places.
 */
#pragma once
// The bone records: raw quaternions in 1.12.1, compressed ones with the
// debug name CRC from 2.4.3 on.

#include "formats/m2/record_base.hpp"

namespace vostrel::formats::m2::root::record {
namespace detail {

// Declared first because the vanilla specialization comes before the primary definition and needs
// a template to specialize.
template <ClientVersion V>
struct M2CompBone;

// 1.12.1: raw quaternion rotations, no name CRC.
template <>
struct M2CompBone<versions::vanilla> {
    std::int32_t key_bone_id{-1};
    std::uint32_t flags{0};
    std::int16_t parent_bone{-1};
    std::uint16_t submesh_id{0};
    // A vanilla track takes 28 bytes on disk: 12 bytes of fields before it, 3 x 28 of tracks and
    // 12 of pivot give the 108 that record_pins.cpp checks.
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
    // Moves the first track from byte 12 to byte 16 compared with vanilla.
    std::uint32_t bone_name_crc{0};
    // With 28-byte tracks 2.4.3 comes to 16 + 84 + 12 = 112 bytes; from 3.3.5 on a track takes 20,
    // giving 16 + 60 + 12 = 88.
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

}  // namespace detail
}  // namespace vostrel::formats::m2::root::record
