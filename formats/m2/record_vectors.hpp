#pragma once
// The vectors the body and skin record trees hold, instantiated once in the
// units formats/m2/CMakeLists.txt writes (core/record_vectors.hpp), with the
// offset-image codecs of those that records hold in their images.

#include <vector>

#include "core/record_vectors.hpp"
#include "formats/m2/root.hpp"
#include "formats/m2/skin_profile.hpp"

// Names of the model's namespaces: an explicit instantiation of std::vector
// stands outside them.
#define VOSTREL_M2_(name) ::vostrel::formats::m2::name
#define VOSTREL_M2_COMMON_(name) ::vostrel::formats::common::name
#define VOSTREL_M2_RECORD_(name) ::vostrel::formats::m2::root::record::name

// Each vector of a record that has one layout.
#define VOSTREL_M2_PLAIN_RECORD_VECTORS()                                                                          \
    VOSTREL_M2_SHARED_MEMBER_VECTOR(VOSTREL_M2_COMMON_(C2Vector))                                                  \
    VOSTREL_M2_SHARED_MEMBER_VECTOR(VOSTREL_M2_COMMON_(C3Vector))                                                  \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_COMMON_(C4Quaternion))                                                     \
    VOSTREL_M2_VECTOR(VOSTREL_M2_COMMON_(C44Matrix))                                                               \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_COMMON_(fixed16))                                                          \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Bounds))                                                         \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2CompQuat))                                                       \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Loop))                                                           \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Material))                                                       \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Range))                                                          \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2SequenceFallback))                                               \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2SplineKey)<float>)                                               \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2SplineKey)<VOSTREL_M2_COMMON_(C3Vector)>)                        \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Texture))                                                        \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Vertex))                                                         \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2TextureFlipbook)<::vostrel::versions::vanilla>)                  \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_(skin::M2Batch))                                                           \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_(skin::M2ShadowBatch))                                                     \
    VOSTREL_M2_VECTOR(VOSTREL_M2_(HeldArrays::Entry))                                                              \
    VOSTREL_M2_MEMBER_VECTOR(std::vector<VOSTREL_M2_COMMON_(C3Vector)>)                                            \
    VOSTREL_M2_MEMBER_VECTOR(std::vector<VOSTREL_M2_COMMON_(C4Quaternion)>)                                        \
    VOSTREL_M2_MEMBER_VECTOR(std::vector<VOSTREL_M2_COMMON_(fixed16)>)                                             \
    VOSTREL_M2_MEMBER_VECTOR(std::vector<VOSTREL_M2_RECORD_(M2CompQuat)>)                                          \
    VOSTREL_M2_MEMBER_VECTOR(std::vector<VOSTREL_M2_RECORD_(M2SplineKey)<float>>)                                  \
    VOSTREL_M2_MEMBER_VECTOR(std::vector<VOSTREL_M2_RECORD_(M2SplineKey)<VOSTREL_M2_COMMON_(C3Vector)>>)

// Each vector of a record per layout of its family's table.
#define VOSTREL_M2_TRACKED_RECORD_VECTORS(I)                                                                       \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Attachment)<VOSTREL_M2_RECORD_(record_layouts)[I]>)              \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Color)<VOSTREL_M2_RECORD_(record_layouts)[I]>)                   \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Event)<VOSTREL_M2_RECORD_(record_layouts)[I]>)                   \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Light)<VOSTREL_M2_RECORD_(record_layouts)[I]>)                   \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Ribbon)<VOSTREL_M2_RECORD_(record_layouts)[I]>)                  \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2TextureTransform)<VOSTREL_M2_RECORD_(record_layouts)[I]>)        \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2TextureWeight)<VOSTREL_M2_RECORD_(record_layouts)[I]>)
#define VOSTREL_M2_SEQUENCE_VECTORS(I)                                                                             \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Sequence)<VOSTREL_M2_RECORD_(sequence_layouts)[I]>)
#define VOSTREL_M2_BONE_VECTORS(I) \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2CompBone)<VOSTREL_M2_RECORD_(bone_layouts)[I]>)
#define VOSTREL_M2_CAMERA_VECTORS(I)                                                                               \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Camera)<VOSTREL_M2_RECORD_(camera_layouts)[I]>)
#define VOSTREL_M2_PARTICLE_VECTORS(I)                                                                             \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_RECORD_(M2Particle)<VOSTREL_M2_RECORD_(particle_layouts)[I]>)
#define VOSTREL_M2_SKIN_VECTORS(I) VOSTREL_M2_VECTOR(VOSTREL_M2_(skin::Skin)<VOSTREL_M2_(skin::layouts)[I]>)
// The views the bodies before 3.3.5 hold (the first two body layouts), and their sections.
#define VOSTREL_M2_EMBEDDED_VIEW_VECTORS(I)                                                                        \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_(skin::M2SkinProfile)<VOSTREL_M2_(root::layouts)[I]>)                      \
    VOSTREL_M2_MEMBER_VECTOR(VOSTREL_M2_(skin::detail::M2SkinSection)<VOSTREL_M2_(skin::detail::section_layouts)[I]>)

// Applies VOSTREL_M2_VECTOR, or VOSTREL_M2_MEMBER_VECTOR for a vector that is
// a member of a record's image, or VOSTREL_M2_SHARED_MEMBER_VECTOR for such a
// vector of a shared record, which the shared records compile themselves
// (VOSTREL_COMMON_RECORD_VECTORS) (all three defined by the includer), to every vector
// above, in the groups that the units formats/m2/CMakeLists.txt writes
// compile, a unit for each list below (PLAIN_RECORD, TRACKED, ...): together
// they would outgrow a unit.
#define VOSTREL_M2_RECORD_VECTORS()                                                                                \
    VOSTREL_M2_PLAIN_RECORD_VECTORS()                                                                              \
    VOSTREL_M2_TRACK_RECORD_VECTORS()                                                                              \
    VOSTREL_M2_EMITTER_VIEW_VECTORS()

#define VOSTREL_M2_TRACK_RECORD_VECTORS() VOSTREL_M2_TRACKED_VECTORS() VOSTREL_M2_SEQUENCE_BONE_VECTORS()
#define VOSTREL_M2_TRACKED_VECTORS()                                                                               \
    VOSTREL_FOR_EACH_LAYOUT(VOSTREL_M2_RECORD_(record_layouts), VOSTREL_M2_RECORD_LAYOUTS,                         \
                            VOSTREL_M2_TRACKED_RECORD_VECTORS)
#define VOSTREL_M2_SEQUENCE_BONE_VECTORS()                                                                         \
    VOSTREL_FOR_EACH_LAYOUT(VOSTREL_M2_RECORD_(sequence_layouts), VOSTREL_M2_SEQUENCE_LAYOUTS,                     \
                            VOSTREL_M2_SEQUENCE_VECTORS)                                                           \
    VOSTREL_FOR_EACH_LAYOUT(VOSTREL_M2_RECORD_(bone_layouts), VOSTREL_M2_BONE_LAYOUTS, VOSTREL_M2_BONE_VECTORS)

#define VOSTREL_M2_EMITTER_VIEW_VECTORS() VOSTREL_M2_CAMERA_VIEW_VECTORS() VOSTREL_M2_PARTICLE_EMITTER_VECTORS()
#define VOSTREL_M2_CAMERA_VIEW_VECTORS()                                                                           \
    VOSTREL_FOR_EACH_LAYOUT(VOSTREL_M2_RECORD_(camera_layouts), VOSTREL_M2_CAMERA_LAYOUTS, VOSTREL_M2_CAMERA_VECTORS) \
    VOSTREL_FOR_EACH_LAYOUT(VOSTREL_M2_(skin::layouts), VOSTREL_M2_SKIN_LAYOUTS, VOSTREL_M2_SKIN_VECTORS)          \
    VOSTREL_FOR_EACH_LAYOUT(VOSTREL_M2_(skin::detail::section_layouts), 2, VOSTREL_M2_EMBEDDED_VIEW_VECTORS)
#define VOSTREL_M2_PARTICLE_EMITTER_VECTORS()                                                                      \
    VOSTREL_FOR_EACH_LAYOUT(VOSTREL_M2_RECORD_(particle_layouts), VOSTREL_M2_PARTICLE_LAYOUTS,                     \
                            VOSTREL_M2_PARTICLE_VECTORS)

// The offset-image codec of a member of such a vector type, for the vectors
// (VOSTREL_M2_MEMBER_VECTOR above) that records hold in their images. A
// unit walking a record tree calls these through its records' walks: with the
// declarations below it calls the one copy rather than compiling the member's
// whole subtree of records again, which would make each unit that holds a
// body layout pay for nearly every record of the model.
#define VOSTREL_M2_MEMBER_CODECS(prefix, ...)                                                                      \
    prefix template vostrel::Result<void> vostrel::formats::m2::offset::read_member<std::vector<__VA_ARGS__>>(     \
        std::vector<__VA_ARGS__>&, vostrel::ByteSpan, std::uint64_t&, vostrel::formats::m2::offset::ReadState&,    \
        std::string_view, bool);                                                                                   \
    prefix template vostrel::Result<void> vostrel::formats::m2::offset::write_member<std::vector<__VA_ARGS__>>(    \
        const std::vector<__VA_ARGS__>&, std::uint64_t, std::uint64_t&, vostrel::formats::m2::offset::WriteState&, \
        std::string_view, bool);

#define VOSTREL_M2_VECTOR(...) VOSTREL_EXTERN_VECTOR(__VA_ARGS__)
#define VOSTREL_M2_MEMBER_VECTOR(...)                                                                              \
    VOSTREL_EXTERN_VECTOR(__VA_ARGS__) VOSTREL_M2_MEMBER_CODECS(extern, __VA_ARGS__)
#define VOSTREL_M2_SHARED_MEMBER_VECTOR(...) VOSTREL_M2_MEMBER_CODECS(extern, __VA_ARGS__)
VOSTREL_M2_RECORD_VECTORS()
#undef VOSTREL_M2_SHARED_MEMBER_VECTOR
#undef VOSTREL_M2_MEMBER_VECTOR
#undef VOSTREL_M2_VECTOR
