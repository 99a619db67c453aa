/*
 * Defines the flag vocabularies and the version-independent value records that model bodies are
 * built from, plus the rule that decides where a sequence's track data is read. The records store
 * flags as plain integers, while the scoped enums name the bits, so code testing a bit has to
 * convert the enumerator first, as read_route does. Records describe themselves through a static
 * description(), whereas the flag enums, which cannot have member functions, get theirs from
 * specializations of describe::external. Those specializations must sit in the describe namespace,
 * which is why the record namespace is closed and reopened around them.
 */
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

// The values are single-bit masks with gaps between them. As a scoped enum it has no built-in
// bitwise operators, so masks are combined through std::to_underlying.
enum class GlobalFlags : std::uint32_t {
    TiltX = 0x1,
    TiltY = 0x2,
    // This bit affects how the data is laid out, not just how the model is drawn: it says whether
    // one more block follows the header.
    UseTextureCombinerCombos = 0x8,
    LoadPhysData = 0x20,
    Unk0x80 = 0x80,
    CameraRelated = 0x100,
    // A version check alone cannot settle the particle record size, since this bit selects the
    // 492-byte layout for versions below 272 as well.
    NewParticleRecord = 0x200,
    TextureTransformsUseBoneSequences = 0x800,
    ChunkedAnimFiles = 0x2000,
};

}  // namespace vostrel::formats::m2::root

namespace vostrel::formats::m2::root::record {

using common::CAaBox;
using common::CImVector;
using common::CRange;

// The three parent exemptions are independent bits, so a bone that ignores its parent's whole
// transform carries 0x1 | 0x2 | 0x4 = 0x7.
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

// Four of these bits steer read_route: Alias, LoadedLowPriority, DataInM2 and StoredInModel.
// Changing one of their values changes where track data is looked for.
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
    // Decides how the blend_time storage is interpreted, so it has to be tested before that field
    // is used.
    SplitBlendTimes = 0x200,
    Legion0x800 = 0x800,
};

// The underlying type is 16 bits wide to match M2Material::flags. Polarity is mixed: Unlit,
// Unfogged and TwoSided switch something off, while the depth bits switch something on. A value of
// 0 is therefore lit, fogged and culled with no depth test or write, and 0x18 adds both depth
// operations.
enum class MaterialFlags : std::uint16_t {
    Unlit = 0x1,
    Unfogged = 0x2,
    TwoSided = 0x4,
    DepthTest = 0x8,
    DepthWrite = 0x10,
    NoCustomAlpha = 0x800,
};

}  // namespace vostrel::formats::m2::root::record

// The flag sets as Python binds them: the vocabulary for the plain integer
// flag fields of the header, bones, materials and sequences.
namespace vostrel::describe {

// Attaches a description to an enum from outside. The enumerators are listed by hand, so a new
// flag needs an entry here as well as in the enum.
template <>
struct external<formats::m2::root::GlobalFlags> {
    static constexpr auto description() {
        using F = formats::m2::root::GlobalFlags;
        return enumeration<F>("GlobalFlags",
                              "M2 global flags: tilt behavior, the texture-combiner-combo gate, physics participation "
                              "and exporter-era markers.")
            .values(VOSTREL_ENUMERATOR(F, TiltX, "Tilt the model over X (flying mounts)."),
                    VOSTREL_ENUMERATOR(F, TiltY, "Tilt the model over Y."),
                    VOSTREL_ENUMERATOR(F, UseTextureCombinerCombos,
                                       "The texture_combiner_combos block trails the header (TBC+)."),
                    VOSTREL_ENUMERATOR(F, LoadPhysData, "Request the .phys file (MoP+)."),
                    VOSTREL_ENUMERATOR(F, Unk0x80, "Unset stops demon-hunter tattoos glowing (WoD+)."),
                    VOSTREL_ENUMERATOR(F, CameraRelated, "Camera related (WoD+)."),
                    VOSTREL_ENUMERATOR(F, NewParticleRecord,
                                       "Cata: particle records are the 492-byte layout even below v272."),
                    VOSTREL_ENUMERATOR(F, TextureTransformsUseBoneSequences,
                                       "Texture transforms animate on the bone's sequence (Legion+)."),
                    VOSTREL_ENUMERATOR(F, ChunkedAnimFiles, "The .anim files are chunked (Legion+)."));
    }
};

// The texts refer to bone fields such as parent_bone and submesh_id, whose meaning changes when
// SequenceId is set.
template <>
struct external<formats::m2::root::record::BoneFlags> {
    static constexpr auto description() {
        using F = formats::m2::root::record::BoneFlags;
        return enumeration<F>("BoneFlags",
                              "M2CompBone flags: parent-transform exemptions, billboarding and physics participation.")
            .values(
                VOSTREL_ENUMERATOR(F, IgnoreParentTranslate, "Do not inherit parent translation."),
                VOSTREL_ENUMERATOR(F, IgnoreParentScale, "Do not inherit parent scale."),
                VOSTREL_ENUMERATOR(F, IgnoreParentRotation, "Do not inherit parent rotation."),
                VOSTREL_ENUMERATOR(F, SphericalBillboard, "Always face the viewer."),
                VOSTREL_ENUMERATOR(F, CylindricalBillboardLockX, "Billboard around the X axis."),
                VOSTREL_ENUMERATOR(F, CylindricalBillboardLockY, "Billboard around the Y axis."),
                VOSTREL_ENUMERATOR(F, CylindricalBillboardLockZ, "Billboard around the Z axis."),
                VOSTREL_ENUMERATOR(F, Transformed, "Has an animated transform."),
                VOSTREL_ENUMERATOR(F, KinematicBone, "MoP+: physics may drive this bone."),
                VOSTREL_ENUMERATOR(F, HelmetAnimScaled, "Scale by the helmet-anim-scaling record."),
                VOSTREL_ENUMERATOR(F, SequenceId, "BfA+: parent_bone/submesh_id form a sequence id."));
    }
};

template <>
struct external<formats::m2::root::record::MaterialFlags> {
    static constexpr auto description() {
        using F = formats::m2::root::record::MaterialFlags;
        return enumeration<F>("MaterialFlags", "M2Material render flags.")
            .values(VOSTREL_ENUMERATOR(F, Unlit, "No lighting."), VOSTREL_ENUMERATOR(F, Unfogged, "No fog."),
                    VOSTREL_ENUMERATOR(F, TwoSided, "No backface culling."),
                    VOSTREL_ENUMERATOR(F, DepthTest, "Depth test enabled."),
                    VOSTREL_ENUMERATOR(F, DepthWrite, "Depth write enabled."),
                    VOSTREL_ENUMERATOR(F, NoCustomAlpha,
                                       "MoP+: force fully opaque/transparent for custom elements."));
    }
};

// The 0x130 in the text is 0x100 | 0x20 | 0x10, the same mask that read_route builds, so the two
// have to be kept in step.
template <>
struct external<formats::m2::root::record::SequenceFlags> {
    static constexpr auto description() {
        using F = formats::m2::root::record::SequenceFlags;
        // A hex escape takes in every hex digit that follows it, so the space after the last one
        // must stay to end it.
        return enumeration<F>("SequenceFlags",
                              "M2Sequence flags \xe2\x80\x94 the 0x20/0x40/0x130 combination decides where the "
                              "sequence's track data lives (.m2 vs .anim file).")
            .values(VOSTREL_ENUMERATOR(F, SetsRuntimeBlend, "Sets 0x80 when loaded (M2Init)."),
                    VOSTREL_ENUMERATOR(F, TiltIn, "Model tilts over X/Y by the end of the animation."),
                    VOSTREL_ENUMERATOR(F, TiltOut, "Model starts tilted and returns upright."),
                    VOSTREL_ENUMERATOR(F, TiltFixed, "Model stays tilted for the whole animation."),
                    VOSTREL_ENUMERATOR(F, LoadedLowPriority,
                                       "Set at runtime for loaded low-priority sequences."),
                    VOSTREL_ENUMERATOR(F, DataInM2,
                                       "Primary bone sequence: track data is in the .m2 itself, not an .anim file."),
                    VOSTREL_ENUMERATOR(F, Alias,
                                       "The sequence is an alias: follow alias_next until an entry without this flag "
                                       "owns the data."),
                    VOSTREL_ENUMERATOR(F, Blended, "Blend (lerp) into/out of this sequence."),
                    VOSTREL_ENUMERATOR(F, StoredInModel, "Sequence stored in the model (0x100)."),
                    VOSTREL_ENUMERATOR(F, SplitBlendTimes, "blend_time is the in/out pair, not one u32."),
                    VOSTREL_ENUMERATOR(F, Legion0x800, "Seen in Legion 24500 models."));
    }
};

}  // namespace vostrel::describe

namespace vostrel::formats::m2::root::record {

// Where a sequence's per-sequence track data lives when a whole model is read.
enum class SequenceRoute : std::uint8_t { none, body, external };

// Alias first (it owns no data), then the flags that keep data in the body.
constexpr SequenceRoute read_route(std::uint32_t sequence_flags) noexcept {
    // The order matters when bits are combined: 0x60 is Alias plus DataInM2, and it must yield
    // none. With the mask test first it would yield body, and the alias would be read as though it
    // owned tracks.
    if (sequence_flags & std::to_underlying(SequenceFlags::Alias)) return SequenceRoute::none;
    // The mask comes to 0x10 | 0x20 | 0x100 = 0x130.
    constexpr std::uint32_t in_body = std::to_underlying(SequenceFlags::LoadedLowPriority) |
                                      std::to_underlying(SequenceFlags::DataInM2) |
                                      std::to_underlying(SequenceFlags::StoredInModel);
    // One bit of the mask is enough; they need not all be set. For example 0x21 & 0x130 leaves
    // 0x20, so the route is body.
    if (sequence_flags & in_body) return SequenceRoute::body;
    // Everything else lands here, including a flags value of 0 and unrelated bits: 0x81 has
    // nothing in common with 0x40 or 0x130, so its data is external.
    return SequenceRoute::external;
}

// The corners are kept exactly as given. Nothing here sorts them or checks that minimum lies below
// maximum, so code that builds a box has to keep that order.
struct M2Box {
    C3Vector minimum{};
    C3Vector maximum{};
    friend bool operator==(const M2Box&, const M2Box&) = default;
    static constexpr auto description() {
        // This line has to come first, because the return statement names vostrel_self.
        VOSTREL_SELF(M2Box);
        return describe::type<vostrel_self>("M2Box", "A model-space box: minimum and maximum corner vectors.")
            .fields(VOSTREL_FIELD(minimum, "The minimum corner."), VOSTREL_FIELD(maximum, "The maximum corner."));
    }
};

// Nine fractional bits mean that the real value is the raw one divided by 512: raw 256 is 0.5 and
// raw 768 is 1.5. The components stay raw, so equality is an exact integer comparison and no
// rounding occurs until a user converts them.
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

// The box and the radius are stored independently; changing one does not update the other.
// Equality compares floats exactly, so a NaN radius makes a value unequal even to itself.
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

// With a timestamp of 1000, a running time of 2500 falls at 500 within the loop. The default is 0,
// so code that takes a remainder by this value must handle zero first.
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
    // A mode number despite its name, not a set of bits: 3 means freeze, not 1 and 2 together.
    // Compare it for equality and do not mask it.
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

// Weights and indices are parallel arrays: slot i of bone_weights applies to the bone in slot i of
// bone_indices, so reordering one means reordering the other.
struct M2Vertex {
    C3Vector pos{};
    // Because the sum is 255, a weight's share is its value divided by 255: weights 128, 127, 0, 0
    // give about 0.502 and 0.498. A default-constructed vertex has all four at zero and does not
    // meet that sum, so code that creates vertices must fill them in.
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
    // Held as a raw integer rather than as MaterialFlags, so bits that the enum does not name are
    // kept and take part in equality.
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

// The type decides whether the filename matters, so read it first. The members start at zero or
// empty in C++, yet the description marks all three with no_default.
struct M2Texture {
    std::uint32_t type{0};
    // The two wrap bits are independent: 0 wraps neither axis and 0x3 wraps both.
    std::uint32_t flags{0};
    // The stored count includes the terminator, so a five-character name is written with a count
    // of 6. Size calculations have to allow for that extra byte.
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
