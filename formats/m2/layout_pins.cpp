// The on-disk sizes of the offset-image records, checked once here rather
// than in every unit that includes the record headers.
#include "formats/m2/records.hpp"
#include "formats/m2/shell_payloads.hpp"

namespace vostrel::formats::m2::root::record {

static_assert(offset::disk_size_v<M2Texture> == 16);
// A track takes 28 bytes with one timeline and 20 with arrays per sequence, as the single-track
// M2TextureWeight below shows. A bone has three tracks, so 112 - 3 * 8 = 88; the 2.x record is 4
// bytes longer than the first.
static_assert(offset::disk_size_v<M2CompBone<versions::vanilla>> == 108);
static_assert(offset::disk_size_v<M2CompBone<versions::tbc>> == 112);
static_assert(offset::disk_size_v<M2CompBone<versions::wotlk>> == 88);
// Two tracks and nothing else: 2 * 28 = 56 and 2 * 20 = 40.
static_assert(offset::disk_size_v<M2Color<versions::vanilla>> == 56);
static_assert(offset::disk_size_v<M2Color<versions::wotlk>> == 40);
static_assert(offset::disk_size_v<M2TextureWeight<versions::vanilla>> == 28);
static_assert(offset::disk_size_v<M2TextureWeight<versions::wotlk>> == 20);
static_assert(offset::disk_size_v<M2TextureFlipbook<versions::vanilla>> == 28);
static_assert(offset::disk_size_v<M2TextureTransform<versions::vanilla>> == 84);
static_assert(offset::disk_size_v<M2TextureTransform<versions::wotlk>> == 60);
static_assert(offset::disk_size_v<M2Attachment<versions::vanilla>> == 48);
static_assert(offset::disk_size_v<M2Attachment<versions::wotlk>> == 40);
static_assert(offset::disk_size_v<M2Event<versions::vanilla>> == 44);
static_assert(offset::disk_size_v<M2Event<versions::wotlk>> == 36);
// Seven tracks after 16 fixed bytes: 16 + 7 * 28 = 212 and 16 + 7 * 20 = 156.
static_assert(offset::disk_size_v<M2Light<versions::vanilla>> == 212);
static_assert(offset::disk_size_v<M2Light<versions::wotlk>> == 156);
static_assert(offset::disk_size_v<M2Camera<versions::vanilla>> == 124);
static_assert(offset::disk_size_v<M2Camera<versions::wotlk>> == 100);
// The 4-byte field of view becomes a 20-byte track here: 100 - 4 + 20 = 116.
static_assert(offset::disk_size_v<M2Camera<versions::cata>> == 116);
static_assert(offset::disk_size_v<M2Ribbon<versions::vanilla>> == 220);
// The drop of 44 is no multiple of 8, so more than the tracks changes between these two.
static_assert(offset::disk_size_v<M2Ribbon<versions::wotlk>> == 176);
static_assert(offset::disk_size_v<M2Particle<versions::vanilla>> == 504);
// Equal to the vanilla size although the layout differs, so this check cannot tell the two apart.
static_assert(offset::disk_size_v<M2Particle<versions::tbc>> == 504);
static_assert(offset::disk_size_v<M2Particle<versions::wotlk>> == 476);
static_assert(offset::disk_size_v<M2Particle<versions::cata>> == 492);

}  // namespace vostrel::formats::m2::root::record

namespace vostrel::formats::m2::shell {

static_assert(offset::disk_size_v<M2ExtendedParticle> == 28);

}  // namespace vostrel::formats::m2::shell
