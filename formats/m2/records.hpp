#pragma once
// The element records of the model bodies from 1.12.1 to 5.4.8, by family. A
// record template over the client version holds the track layout of its era;
// the records whose members differ between eras are specialised. Records that
// hold slots or tracks are walked member by member from their descriptions;
// the others are plain layouts copied in one block. Their sizes are pinned in
// record_pins.cpp.

#include "formats/m2/record_animations.hpp"
#include "formats/m2/record_base.hpp"
#include "formats/m2/record_bones.hpp"
#include "formats/m2/record_emitters.hpp"
#include "formats/m2/record_scene.hpp"
#include "formats/m2/record_sequences.hpp"

namespace vostrel::formats::m2::root::record {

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
