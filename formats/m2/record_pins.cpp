// The on-disk sizes of the offset-image records and the layouts of the
// byte-image records, checked once here rather than in every unit that
// includes the record headers.
#include "core/record_pin.hpp"
#include "formats/m2/anim_buffers.hpp"
#include "formats/m2/bone_file.hpp"
#include "formats/m2/chunked_model.hpp"
#include "formats/m2/fixed_offset.hpp"
#include "formats/m2/records.hpp"
#include "formats/m2/root.hpp"
#include "formats/m2/shell_payloads.hpp"
#include "formats/m2/skeleton.hpp"
#include "formats/m2/skin_profile.hpp"
#include "formats/m2/track.hpp"

namespace vostrel::formats::m2::root::record {

// These checks use disk_size_v and not sizeof, because records such as M2Ribbon and M2Particle
// hold strings, vectors and members outside the image, whose memory size differs from the file
// size.
static_assert(offset::disk_size_v<M2Texture> == 16);
static_assert(offset::disk_size_v<M2CompBone<versions::vanilla>> == 108);
// Four bytes more than vanilla, for the name CRC; the tracks are still 28 bytes each.
static_assert(offset::disk_size_v<M2CompBone<versions::tbc>> == 112);
// Three tracks shrink by 8 bytes each: 112 - 24 = 88.
static_assert(offset::disk_size_v<M2CompBone<versions::wotlk>> == 88);
static_assert(offset::disk_size_v<M2Color<versions::vanilla>> == 56);
static_assert(offset::disk_size_v<M2Color<versions::wotlk>> == 40);
// The size of a single track, 28 bytes before 3.3.5 and 20 from it on, which helps in checking the
// other pairs by hand.
static_assert(offset::disk_size_v<M2TextureWeight<versions::vanilla>> == 28);
static_assert(offset::disk_size_v<M2TextureWeight<versions::wotlk>> == 20);
static_assert(offset::disk_size_v<M2TextureFlipbook<versions::vanilla>> == 28);
static_assert(offset::disk_size_v<M2TextureTransform<versions::vanilla>> == 84);
static_assert(offset::disk_size_v<M2TextureTransform<versions::wotlk>> == 60);
static_assert(offset::disk_size_v<M2Attachment<versions::vanilla>> == 48);
static_assert(offset::disk_size_v<M2Attachment<versions::wotlk>> == 40);
static_assert(offset::disk_size_v<M2Event<versions::vanilla>> == 44);
static_assert(offset::disk_size_v<M2Event<versions::wotlk>> == 36);
// The 56 bytes between the two light layouts equal the saving of seven tracks at 8 bytes each.
static_assert(offset::disk_size_v<M2Light<versions::vanilla>> == 212);
static_assert(offset::disk_size_v<M2Light<versions::wotlk>> == 156);
static_assert(offset::disk_size_v<M2Camera<versions::vanilla>> == 124);
static_assert(offset::disk_size_v<M2Camera<versions::wotlk>> == 100);
// The camera is pinned for a third layout because it grows again in Cata, by 16 bytes.
static_assert(offset::disk_size_v<M2Camera<versions::cata>> == 116);
static_assert(offset::disk_size_v<M2Ribbon<versions::vanilla>> == 220);
static_assert(offset::disk_size_v<M2Ribbon<versions::wotlk>> == 176);
static_assert(offset::disk_size_v<M2Particle<versions::vanilla>> == 504);
// Equal to vanilla although the header differs: 2 + 2 bytes became 1 + 1 + 2. The size alone would
// not catch a mix-up of these two layouts.
static_assert(offset::disk_size_v<M2Particle<versions::tbc>> == 504);
static_assert(offset::disk_size_v<M2Particle<versions::wotlk>> == 476);
// 476 plus the 16 bytes of scroll values; the multi-texture scales reuse two existing bytes and
// add none.
static_assert(offset::disk_size_v<M2Particle<versions::cata>> == 492);

}  // namespace vostrel::formats::m2::root::record

namespace vostrel::formats::m2::shell {

static_assert(offset::disk_size_v<M2ExtendedParticle> == 28);

}  // namespace vostrel::formats::m2::shell

// The byte-image records.

namespace vostrel::formats::m2 {

// From here on the records are byte images, whose layout in memory has to match the file, so a
// changed member type or added padding must stop the build.
VOSTREL_PIN_RECORD(SequenceKey, 4);
VOSTREL_PIN_RECORD(AnimFileEntry, 8);

}  // namespace vostrel::formats::m2

namespace vostrel::formats::m2::bone {

VOSTREL_PIN_RECORD(BoneFilePrelude, 4);

}  // namespace vostrel::formats::m2::bone

namespace vostrel::formats::m2::shell {

VOSTREL_PIN_RECORD(M2LightDetail, 12);
VOSTREL_PIN_RECORD(M2ExtendedParticleSimple, 12);

}  // namespace vostrel::formats::m2::shell

namespace vostrel::formats::m2::root::record {

VOSTREL_PIN_RECORD(M2Box, 24);
// M2Particle stores four of these at its end, which gives the 16 bytes Cata adds.
VOSTREL_PIN_RECORD(M2Vec2FP69, 4);
VOSTREL_PIN_RECORD(M2Bounds, 28);
VOSTREL_PIN_RECORD(M2Loop, 4);
VOSTREL_PIN_RECORD(M2SequenceFallback, 4);
VOSTREL_PIN_RECORD(M2Vertex, 48);
VOSTREL_PIN_RECORD(M2Material, 4);
VOSTREL_PIN_RECORD(M2Range, 8);
// Half the 16 bytes of a raw quaternion of four floats.
VOSTREL_PIN_RECORD(M2CompQuat, 8);
// Three values per key: 3 x 12 bytes for a vector, 3 x 4 for a float.
VOSTREL_PIN_RECORD(M2SplineKey<C3Vector>, 36);
VOSTREL_PIN_RECORD(M2SplineKey<float>, 12);

}  // namespace vostrel::formats::m2::root::record

namespace vostrel::formats::m2::root::record::detail {

VOSTREL_PIN_RECORD(M2Sequence<versions::vanilla>, 68);
VOSTREL_PIN_RECORD(M2Sequence<versions::wotlk>, 64);
// Same total as 3.3.5, so the size cannot show a field that moved within the record; the offsets
// below cover that.
VOSTREL_PIN_RECORD(M2Sequence<versions::wod>, 64);
// Leaves four bytes up to bounds at 32.
VOSTREL_PIN_OFFSET(M2Sequence<versions::wod>, blend_time_in, 28);
VOSTREL_PIN_OFFSET(M2Sequence<versions::wod>, bounds, 32);
// The last two bytes of the 64.
VOSTREL_PIN_OFFSET(M2Sequence<versions::wod>, alias_next, 62);

}  // namespace vostrel::formats::m2::root::record::detail

namespace vostrel::formats::m2::skeleton {

VOSTREL_PIN_RECORD(SkelParentData, 16);
// Pins the position as well, since fields could trade places without changing the total of 16.
VOSTREL_PIN_OFFSET(SkelParentData, parent_skel_file_id, 8);

}  // namespace vostrel::formats::m2::skeleton

namespace vostrel::formats::m2::skin::detail {

VOSTREL_PIN_RECORD(M2SkinSection<versions::vanilla>, 32);
// 16 bytes longer than the vanilla section, so an array of sections must be walked with the stride
// of its own version.
VOSTREL_PIN_RECORD(M2SkinSection<versions::tbc>, 48);

}  // namespace vostrel::formats::m2::skin::detail

namespace vostrel::formats::m2::skin {

VOSTREL_PIN_RECORD(M2Batch, 24);
VOSTREL_PIN_RECORD(M2ShadowBatch, 12);

}  // namespace vostrel::formats::m2::skin

namespace vostrel::formats::m2::root {

// The view count of the bodies that keep their views in .skin files, which a
// save writes beside the body.
static_assert(offset::fixed_offset<M2Root<versions::wotlk>, &M2Root<versions::wotlk>::num_skin_profiles>() == 68);
// The same offset is required in the Legion layout, so a header field added or resized ahead of
// the count in either version stops the build.
static_assert(offset::fixed_offset<M2Root<versions::legion>, &M2Root<versions::legion>::num_skin_profiles>() == 68);

}  // namespace vostrel::formats::m2::root
