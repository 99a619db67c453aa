#pragma once
// What every element record of the model bodies shares: the flag sets and
// the plain records (boxes, bounds, loops, vertices, materials, textures).
// The record families that follow (records.hpp gathers them) hold tracks
// and differ between eras.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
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
    if (sequence_flags & std::to_underlying(SequenceFlags::Alias)) return SequenceRoute::none;
    constexpr std::uint32_t in_body = std::to_underlying(SequenceFlags::LoadedLowPriority) |
                                      std::to_underlying(SequenceFlags::DataInM2) |
                                      std::to_underlying(SequenceFlags::StoredInModel);
    if (sequence_flags & in_body) return SequenceRoute::body;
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

}  // namespace vostrel::formats::m2::root::record
