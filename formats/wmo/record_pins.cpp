// The file layouts of the world object's byte-image records, pinned once here
// rather than in every unit that includes the record headers.
#include "core/record_pin.hpp"
#include "formats/wmo/group_records.hpp"
#include "formats/wmo/liquid.hpp"
#include "formats/wmo/root_records.hpp"

namespace vostrel::formats::wmo::root::chunks {

// The pinned numbers are bytes: the size of the record, then offsets of members from its start. A
// size alone would not notice two members of equal width changing places, so offsets are pinned as
// well. Here n_groups, n_portals and n_doodad_sets must stay at 4, 8 and 24, because
// WMORoot::patch_derived_counts finds them by offsetof when it overwrites them in a written
// header.
VOSTREL_PIN_RECORD(SMOHeader, 64);
VOSTREL_PIN_OFFSET(SMOHeader, n_groups, 4);
VOSTREL_PIN_OFFSET(SMOHeader, n_portals, 8);
VOSTREL_PIN_OFFSET(SMOHeader, n_lights, 12);
VOSTREL_PIN_OFFSET(SMOHeader, n_doodad_names, 16);
VOSTREL_PIN_OFFSET(SMOHeader, n_doodad_defs, 20);
VOSTREL_PIN_OFFSET(SMOHeader, n_doodad_sets, 24);
VOSTREL_PIN_OFFSET(SMOHeader, ambient_color, 28);
VOSTREL_PIN_OFFSET(SMOHeader, wmo_id, 32);
// The box fills the 24 bytes from 36 to 60, which leaves four bytes for flags and num_lod up to
// the end at 64.
VOSTREL_PIN_OFFSET(SMOHeader, bounding_box, 36);
VOSTREL_PIN_OFFSET(SMOHeader, flags, 60);
VOSTREL_PIN_OFFSET(SMOHeader, num_lod, 62);

VOSTREL_PIN_RECORD(SMOMaterial, 64);
VOSTREL_PIN_OFFSET(SMOMaterial, texture_1, 12);
VOSTREL_PIN_OFFSET(SMOMaterial, sidn_color, 16);
VOSTREL_PIN_OFFSET(SMOMaterial, frame_sidn_color, 20);
VOSTREL_PIN_OFFSET(SMOMaterial, texture_2, 24);
VOSTREL_PIN_OFFSET(SMOMaterial, diff_color, 28);
VOSTREL_PIN_OFFSET(SMOMaterial, ground_type, 32);
VOSTREL_PIN_OFFSET(SMOMaterial, texture_3, 36);
VOSTREL_PIN_OFFSET(SMOMaterial, color_2, 40);
VOSTREL_PIN_OFFSET(SMOMaterial, flags_2, 44);
// From 48 to the end this leaves 16 bytes. They are part of the record in the file and count in
// its size, whatever they hold.
VOSTREL_PIN_OFFSET(SMOMaterial, run_time_data, 48);

VOSTREL_PIN_RECORD(UVAnimation, 16);

// Four bytes, a 24-byte box and a 4-byte name offset: 4 + 24 + 4 = 32.
VOSTREL_PIN_RECORD(SMOGroupInfo, 32);
VOSTREL_PIN_OFFSET(SMOGroupInfo, bounding_box, 4);
VOSTREL_PIN_OFFSET(SMOGroupInfo, name_offset, 28);

VOSTREL_PIN_RECORD(GroupInfo2, 8);
VOSTREL_PIN_OFFSET(GroupInfo2, lod_index, 4);

VOSTREL_PIN_RECORD(SMOPortal, 20);
VOSTREL_PIN_OFFSET(SMOPortal, count, 2);
VOSTREL_PIN_OFFSET(SMOPortal, plane, 4);

// Four members two bytes apart. The filler has to stay declared: without it the record would be 6
// bytes, and the second reference of a list would begin two bytes early.
VOSTREL_PIN_RECORD(SMOPortalRef, 8);
VOSTREL_PIN_OFFSET(SMOPortalRef, group_index, 2);
VOSTREL_PIN_OFFSET(SMOPortalRef, side, 4);
VOSTREL_PIN_OFFSET(SMOPortalRef, filler, 6);

VOSTREL_PIN_RECORD(PortalExtra, 16);
VOSTREL_PIN_OFFSET(PortalExtra, unknown_3, 12);

VOSTREL_PIN_RECORD(SMOVisibleBlock, 4);
VOSTREL_PIN_OFFSET(SMOVisibleBlock, count, 2);

VOSTREL_PIN_RECORD(SMOLight, 48);
VOSTREL_PIN_OFFSET(SMOLight, use_atten, 1);
VOSTREL_PIN_OFFSET(SMOLight, color, 4);
VOSTREL_PIN_OFFSET(SMOLight, position, 8);
VOSTREL_PIN_OFFSET(SMOLight, intensity, 20);
// The rotation takes 16 bytes here, from 24 to 40, while NewLight gives its own 12, from 32 to 44,
// so the one cannot be copied into the other as raw bytes.
VOSTREL_PIN_OFFSET(SMOLight, rotation, 24);
VOSTREL_PIN_OFFSET(SMOLight, atten_start, 40);
VOSTREL_PIN_OFFSET(SMOLight, atten_end, 44);

// The nested record is pinned on its own, since a change of its size would move whatever follows
// it in LightExtension.
VOSTREL_PIN_RECORD(LightExtension::Gradient, 16);
VOSTREL_PIN_OFFSET(LightExtension::Gradient, value, 12);
VOSTREL_PIN_RECORD(LightExtension, 100);
VOSTREL_PIN_OFFSET(LightExtension, pad_96, 96);
// The last of the 100 bytes, so the index is a single byte and can tell at most 256 lights apart.
VOSTREL_PIN_OFFSET(LightExtension, light_index, 99);

VOSTREL_PIN_RECORD(NewLight, 184);
VOSTREL_PIN_OFFSET(NewLight, doodad_set, 12);
VOSTREL_PIN_OFFSET(NewLight, inner_color, 16);
VOSTREL_PIN_OFFSET(NewLight, position, 20);
VOSTREL_PIN_OFFSET(NewLight, rotation, 32);
VOSTREL_PIN_OFFSET(NewLight, atten_start, 44);
VOSTREL_PIN_OFFSET(NewLight, atten_end, 48);
VOSTREL_PIN_OFFSET(NewLight, intensity, 52);
VOSTREL_PIN_OFFSET(NewLight, outer_color, 56);
VOSTREL_PIN_OFFSET(NewLight, blend_start, 60);
VOSTREL_PIN_OFFSET(NewLight, blend_end, 64);
VOSTREL_PIN_OFFSET(NewLight, unk_68, 68);
VOSTREL_PIN_OFFSET(NewLight, flicker_intensity, 72);
VOSTREL_PIN_OFFSET(NewLight, flicker_speed, 76);
VOSTREL_PIN_OFFSET(NewLight, flicker_mode, 80);
VOSTREL_PIN_OFFSET(NewLight, unknown_1, 84);
VOSTREL_PIN_OFFSET(NewLight, unk_96, 96);
VOSTREL_PIN_OFFSET(NewLight, light_cookie_fdid, 100);
VOSTREL_PIN_OFFSET(NewLight, unk_104, 104);
VOSTREL_PIN_OFFSET(NewLight, falloff, 124);
VOSTREL_PIN_OFFSET(NewLight, inner_angle, 128);
VOSTREL_PIN_OFFSET(NewLight, outer_angle, 132);
// This member and the next are two bytes wide, 136 to 138 and 138 to 140, after members that stand
// four bytes apart.
VOSTREL_PIN_OFFSET(NewLight, scale_half, 136);
VOSTREL_PIN_OFFSET(NewLight, intensity_multiplier_half, 138);
VOSTREL_PIN_OFFSET(NewLight, unk_140, 140);

VOSTREL_PIN_RECORD(SMODoodadSet, 32);
VOSTREL_PIN_OFFSET(SMODoodadSet, start_index, 20);
VOSTREL_PIN_OFFSET(SMODoodadSet, count, 24);
VOSTREL_PIN_OFFSET(SMODoodadSet, pad_28, 28);

VOSTREL_PIN_RECORD(SMODoodadDef, 40);
VOSTREL_PIN_OFFSET(SMODoodadDef, position, 4);
VOSTREL_PIN_OFFSET(SMODoodadDef, orientation, 16);
VOSTREL_PIN_OFFSET(SMODoodadDef, scale, 32);
VOSTREL_PIN_OFFSET(SMODoodadDef, color, 36);

// SMOFog holds two of these, at 24 and at 36, and 36 + 12 = 48 closes it without a gap.
VOSTREL_PIN_RECORD(SMOFog::Fog, 12);
VOSTREL_PIN_RECORD(SMOFog, 48);
VOSTREL_PIN_OFFSET(SMOFog, position, 4);
VOSTREL_PIN_OFFSET(SMOFog, smaller_radius, 16);
VOSTREL_PIN_OFFSET(SMOFog, larger_radius, 20);
VOSTREL_PIN_OFFSET(SMOFog, fog, 24);
VOSTREL_PIN_OFFSET(SMOFog, under_water_fog, 36);

VOSTREL_PIN_RECORD(FogExtra, 16);
VOSTREL_PIN_OFFSET(FogExtra, unk_2, 2);

VOSTREL_PIN_RECORD(AmbientVolume, 48);
VOSTREL_PIN_OFFSET(AmbientVolume, start, 12);
VOSTREL_PIN_OFFSET(AmbientVolume, end, 16);
VOSTREL_PIN_OFFSET(AmbientVolume, color_1, 20);
VOSTREL_PIN_OFFSET(AmbientVolume, flags, 32);
VOSTREL_PIN_OFFSET(AmbientVolume, doodad_set_id, 36);
VOSTREL_PIN_OFFSET(AmbientVolume, unk_38, 38);

// From `end` on, the members repeat the tail of AmbientVolume 80 bytes further in: 16 becomes 96
// for end, 20 becomes 100 for color_1, 32 becomes 112 for flags, and the size 48 becomes 128.
VOSTREL_PIN_RECORD(AmbientBoxVolume, 128);
VOSTREL_PIN_OFFSET(AmbientBoxVolume, end, 96);
VOSTREL_PIN_OFFSET(AmbientBoxVolume, color_1, 100);
VOSTREL_PIN_OFFSET(AmbientBoxVolume, flags, 112);
VOSTREL_PIN_OFFSET(AmbientBoxVolume, doodad_set_id, 116);
VOSTREL_PIN_OFFSET(AmbientBoxVolume, unk_118, 118);

}  // namespace vostrel::formats::wmo::root::chunks

namespace vostrel::formats::wmo::group::chunks {

// Pinned once per version, since the members of the template differ between versions while the
// size stays 68.
VOSTREL_PIN_RECORD(SMOGroupHeader<versions::vanilla>, 68);
VOSTREL_PIN_OFFSET(SMOGroupHeader<versions::vanilla>, bounding_box, 12);
VOSTREL_PIN_OFFSET(SMOGroupHeader<versions::vanilla>, portal_start, 36);
VOSTREL_PIN_OFFSET(SMOGroupHeader<versions::vanilla>, fog_ids, 48);
VOSTREL_PIN_OFFSET(SMOGroupHeader<versions::vanilla>, flags2, 60);
VOSTREL_PIN_OFFSET(SMOGroupHeader<versions::vanilla>, unused, 64);
VOSTREL_PIN_RECORD(SMOGroupHeader<versions::shadowlands>, 68);
VOSTREL_PIN_OFFSET(SMOGroupHeader<versions::shadowlands>, group_liquid, 52);
// This index and the next take the four bytes at 64 that the vanilla header keeps as `unused`: 64
// + 2 + 2 = 68, so the size does not change.
VOSTREL_PIN_OFFSET(SMOGroupHeader<versions::shadowlands>, parent_or_first_child_split_group_index, 64);
VOSTREL_PIN_OFFSET(SMOGroupHeader<versions::shadowlands>, next_split_child_group_index, 66);
VOSTREL_PIN_RECORD(SMOBatch<versions::vanilla>, 24);
VOSTREL_PIN_OFFSET(SMOBatch<versions::vanilla>, box_max, 6);
VOSTREL_PIN_OFFSET(SMOBatch<versions::vanilla>, start_index, 12);
VOSTREL_PIN_OFFSET(SMOBatch<versions::vanilla>, flags, 22);
VOSTREL_PIN_RECORD(SMOBatch<versions::legion>, 24);
// Bytes 10 and 11 hold this id in the Legion layout, where the vanilla one has the end of box_max.
// start_index stays at 12 in both.
VOSTREL_PIN_OFFSET(SMOBatch<versions::legion>, material_id_large, 10);
VOSTREL_PIN_OFFSET(SMOBatch<versions::legion>, start_index, 12);
VOSTREL_PIN_OFFSET(SMOBatch<versions::legion>, material_id, 23);
VOSTREL_PIN_RECORD(SMOPoly, 2);
VOSTREL_PIN_RECORD(Poly2, 4);
VOSTREL_PIN_RECORD(RenderBatchOverride, 8);
// As long as an SMOBatch, with start and flags at the same 12 and 22 as its start_index and flags,
// but a separate type that has to be kept right by itself.
VOSTREL_PIN_RECORD(ShadowBatch, 24);
VOSTREL_PIN_OFFSET(ShadowBatch, start, 12);
VOSTREL_PIN_OFFSET(ShadowBatch, count, 16);
VOSTREL_PIN_OFFSET(ShadowBatch, flags, 22);
VOSTREL_PIN_RECORD(CAaBspNode, 16);
VOSTREL_PIN_OFFSET(CAaBspNode, face_start, 8);
VOSTREL_PIN_OFFSET(CAaBspNode, plane_dist, 12);
VOSTREL_PIN_RECORD(PointLight, 44);
VOSTREL_PIN_OFFSET(PointLight, intensity, 20);
VOSTREL_PIN_OFFSET(PointLight, unknown_4, 40);
VOSTREL_PIN_RECORD(PointLightAnim, 96);
VOSTREL_PIN_OFFSET(PointLightAnim, atten_start, 20);
VOSTREL_PIN_OFFSET(PointLightAnim, rotation, 32);
VOSTREL_PIN_OFFSET(PointLightAnim, flicker_mode, 52);
VOSTREL_PIN_OFFSET(PointLightAnim, light_texture_fdid, 72);
VOSTREL_PIN_RECORD(LightSet, 8);

// as_magma() and set_magma() go through std::bit_cast, which compiles only between types of equal
// size, so this record and SMOMVert can only change size together.
VOSTREL_PIN_RECORD(SMOLVert, 8);
VOSTREL_PIN_RECORD(SMOMVert, 8);
// MLIQData::size() multiplies list lengths by these sizes: 9 x 9 vertices and 8 x 8 tiles with
// nothing trailing give 30 + 81 * 8 + 64 * 1 = 742 bytes. Padding in the tile would break that
// sum.
VOSTREL_PIN_RECORD(SMOLTile, 1);

}  // namespace vostrel::formats::wmo::group::chunks
