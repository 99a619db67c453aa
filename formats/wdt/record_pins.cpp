// The file layouts of the map description's byte-image records, pinned once
// here rather than in every unit that includes the record headers.
#include "core/describe.hpp"
#include "core/record_pin.hpp"
#include "formats/wdt/fogs.hpp"
#include "formats/wdt/lights.hpp"
#include "formats/wdt/occlusion.hpp"
#include "formats/wdt/particulates.hpp"
#include "formats/wdt/root_records.hpp"

namespace vostrel::formats::wdt {

namespace root::chunks {
using Header = SMMapHeader<versions::vanilla>;
using HeaderFdids = SMMapHeader<versions::bfa>;
// The layout before 8.1 is two words and an array of six, 4 + 4 + 6 * 4 = 32 bytes, with the array
// starting at 8.
VOSTREL_PIN_RECORD(Header, 32);
VOSTREL_PIN_OFFSET(Header, something, 4);
VOSTREL_PIN_OFFSET(Header, unused, 8);
// Eight 4-byte words give the same 32 bytes as the older layout, so the size cannot tell the two
// apart. The offsets can: two ids swapped in the struct would keep the size but move off their
// multiples of 4.
VOSTREL_PIN_RECORD(HeaderFdids, 32);
VOSTREL_PIN_OFFSET(HeaderFdids, lgt_fdid, 4);
VOSTREL_PIN_OFFSET(HeaderFdids, occ_fdid, 8);
VOSTREL_PIN_OFFSET(HeaderFdids, fogs_fdid, 12);
VOSTREL_PIN_OFFSET(HeaderFdids, mpv_fdid, 16);
VOSTREL_PIN_OFFSET(HeaderFdids, tex_fdid, 20);
VOSTREL_PIN_OFFSET(HeaderFdids, wdl_fdid, 24);
VOSTREL_PIN_OFFSET(HeaderFdids, pd4_fdid, 28);
VOSTREL_PIN_RECORD(SMAreaInfo, 8);
VOSTREL_PIN_RECORD(MapFileDataIDs, 32);
VOSTREL_PIN_OFFSET(MapFileDataIDs, minimap_texture, 28);
static_assert(describe::checked<Header, HeaderFdids, SMAreaInfo, MapFileDataIDs>);
}  // namespace root::chunks

namespace occlusion::chunks {
// tile_y at 2 leaves two bytes for what precedes it, and the two words at 4 and 8 close the record
// at 12 without padding.
VOSTREL_PIN_RECORD(OcclusionIndex, 12);
VOSTREL_PIN_OFFSET(OcclusionIndex, tile_y, 2);
VOSTREL_PIN_OFFSET(OcclusionIndex, offset, 4);
VOSTREL_PIN_OFFSET(OcclusionIndex, size, 8);
static_assert(describe::checked<OcclusionIndex>);
}  // namespace occlusion::chunks

namespace lights::chunks {
VOSTREL_PIN_RECORD(MapPointLightLegacy, 36);
VOSTREL_PIN_OFFSET(MapPointLightLegacy, color, 8);
VOSTREL_PIN_OFFSET(MapPointLightLegacy, position, 12);
VOSTREL_PIN_OFFSET(MapPointLightLegacy, unknown, 24);
VOSTREL_PIN_RECORD(MapPointLight, 52);
VOSTREL_PIN_OFFSET(MapPointLight, attenuation_start, 20);
VOSTREL_PIN_OFFSET(MapPointLight, rotation, 32);
VOSTREL_PIN_OFFSET(MapPointLight, tile_x, 44);
VOSTREL_PIN_OFFSET(MapPointLight, mlta_index, 48);
VOSTREL_PIN_OFFSET(MapPointLight, texture_index, 50);
// Agrees with MapPointLight up to texture_index at 50; flags at 52 and scale_half at 54 are the
// four bytes that take the record from 52 to 56.
VOSTREL_PIN_RECORD(MapPointLight3, 56);
VOSTREL_PIN_OFFSET(MapPointLight3, texture_index, 50);
VOSTREL_PIN_OFFSET(MapPointLight3, flags, 52);
VOSTREL_PIN_OFFSET(MapPointLight3, scale_half, 54);
// The tail from tile_x on is spaced as in MapPointLight but sits 12 bytes later: 44, 48 and 50
// there become 56, 60 and 62 here.
VOSTREL_PIN_RECORD(MapSpotLight, 64);
VOSTREL_PIN_OFFSET(MapSpotLight, spotlight_radius, 44);
VOSTREL_PIN_OFFSET(MapSpotLight, outer_angle, 52);
VOSTREL_PIN_OFFSET(MapSpotLight, tile_x, 56);
VOSTREL_PIN_OFFSET(MapSpotLight, mlta_index, 60);
VOSTREL_PIN_OFFSET(MapSpotLight, texture_index, 62);
VOSTREL_PIN_RECORD(LightAnimation, 12);
VOSTREL_PIN_OFFSET(LightAnimation, function, 8);
static_assert(describe::checked<MapPointLightLegacy, MapPointLight, MapPointLight3, MapSpotLight, LightAnimation>);
}  // namespace lights::chunks

namespace fogs::chunks {
// The unk_ names here carry their offset in hexadecimal, 0x18 = 24 and 0x28 = 40, so moving one
// makes its name wrong too.
VOSTREL_PIN_RECORD(VolumetricFog, 104);
VOSTREL_PIN_OFFSET(VolumetricFog, unk_18, 24);
VOSTREL_PIN_OFFSET(VolumetricFog, position, 28);
VOSTREL_PIN_OFFSET(VolumetricFog, unk_28, 40);
VOSTREL_PIN_OFFSET(VolumetricFog, rotation, 44);
VOSTREL_PIN_OFFSET(VolumetricFog, radius, 60);
VOSTREL_PIN_OFFSET(VolumetricFog, animation_periods, 72);
VOSTREL_PIN_OFFSET(VolumetricFog, flags, 88);
VOSTREL_PIN_OFFSET(VolumetricFog, model_fdid, 92);
VOSTREL_PIN_OFFSET(VolumetricFog, fog_level, 96);
VOSTREL_PIN_OFFSET(VolumetricFog, id, 100);
// Here the unk_ numbers are not offsets: unk_1 spans the 64 bytes from 4 to 68, and unk_3 the 24
// bytes from 72 to the end at 96.
VOSTREL_PIN_RECORD(VolumetricFogExtra, 96);
VOSTREL_PIN_OFFSET(VolumetricFogExtra, unk_1, 4);
VOSTREL_PIN_OFFSET(VolumetricFogExtra, fog_id, 68);
VOSTREL_PIN_OFFSET(VolumetricFogExtra, unk_3, 72);
static_assert(describe::checked<VolumetricFog, VolumetricFogExtra>);
}  // namespace fogs::chunks

namespace mpv::chunks {
VOSTREL_PIN_RECORD(ParticulatePoint, 16);
VOSTREL_PIN_OFFSET(ParticulatePoint, unk_8, 8);
VOSTREL_PIN_OFFSET(ParticulatePoint, unk_c, 12);
// 4 bytes of count, 24 of box, 8 * 4 of indices and 4 for complete make 64. A different index
// capacity would move complete and change the record size.
VOSTREL_PIN_RECORD(ParticulateBounds, 64);
VOSTREL_PIN_OFFSET(ParticulateBounds, bounds, 4);
VOSTREL_PIN_OFFSET(ParticulateBounds, point_indices, 28);
VOSTREL_PIN_OFFSET(ParticulateBounds, complete, 60);
// A static_assert, so a record whose description fails the check stops the build here instead of
// surfacing when a file is read.
static_assert(describe::checked<ParticulatePoint, ParticulateBounds>);
}  // namespace mpv::chunks

}  // namespace vostrel::formats::wdt
