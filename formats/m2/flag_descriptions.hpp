/*
 * Each specialisation of describe::external turns one C++ flag enumeration into a described one: a
 * name, a summary and a list of enumerators with their texts. The numeric values come from the
 * enumerations themselves, so only names and meanings are kept here. The record fields stay plain
 * integers, which lets them carry bits that have no enumerator. The lists are written by hand, so
 * a flag added to an enumeration also needs an entry here, and its quoted name has to be kept
 * equal to the identifier.
 */
#pragma once
// The descriptions of the model's flag enumerations: the vocabulary for the
// plain integer flag fields of the header, bones, materials and sequences.

#include "core/describe.hpp"
#include "formats/m2/records.hpp"
#include "formats/m2/root.hpp"

namespace vostrel::describe {

// Several of these bits say how other data is to be read and not how the model looks, so clearing
// one can leave a body whose blocks no longer match its header.
template <>
struct external<formats::m2::root::GlobalFlags> {
    static constexpr auto description() {
        using F = formats::m2::root::GlobalFlags;
        return enumeration<F>("GlobalFlags",
                              "M2 global flags: tilt behavior, the texture-combiner-combo gate, physics participation "
                              "and exporter-era markers.")
            .values(enumerator(F::TiltX, "TiltX", "Tilt the model over X (flying mounts)."),
                    enumerator(F::TiltY, "TiltY", "Tilt the model over Y."),
                    enumerator(F::UseTextureCombinerCombos, "UseTextureCombinerCombos",
                               "The texture_combiner_combos block trails the header (TBC+)."),
                    enumerator(F::LoadPhysData, "LoadPhysData", "Request the .phys file (MoP+)."),
                    enumerator(F::Unk0x80, "Unk0x80", "Unset stops demon-hunter tattoos glowing (WoD+)."),
                    enumerator(F::CameraRelated, "CameraRelated", "Camera related (WoD+)."),
                    enumerator(F::NewParticleRecord, "NewParticleRecord",
                               "Cata: particle records are the 492-byte layout even below v272."),
                    enumerator(F::TextureTransformsUseBoneSequences, "TextureTransformsUseBoneSequences",
                               "Texture transforms animate on the bone's sequence (Legion+)."),
                    enumerator(F::ChunkedAnimFiles, "ChunkedAnimFiles", "The .anim files are chunked (Legion+)."));
    }
};

// The three IgnoreParent bits are independent, so a bone can drop its parent's scale and still
// follow its translation and rotation.
template <>
struct external<formats::m2::root::record::BoneFlags> {
    static constexpr auto description() {
        using F = formats::m2::root::record::BoneFlags;
        // SequenceId changes the meaning of other fields: where it is set, parent_bone and
        // submesh_id together are an id, so code that walks the bone hierarchy must test it before
        // using parent_bone as an index.
        return enumeration<F>("BoneFlags",
                              "M2CompBone flags: parent-transform exemptions, billboarding and physics participation.")
            .values(
                enumerator(F::IgnoreParentTranslate, "IgnoreParentTranslate", "Do not inherit parent translation."),
                enumerator(F::IgnoreParentScale, "IgnoreParentScale", "Do not inherit parent scale."),
                enumerator(F::IgnoreParentRotation, "IgnoreParentRotation", "Do not inherit parent rotation."),
                enumerator(F::SphericalBillboard, "SphericalBillboard", "Always face the viewer."),
                enumerator(F::CylindricalBillboardLockX, "CylindricalBillboardLockX", "Billboard around the X axis."),
                enumerator(F::CylindricalBillboardLockY, "CylindricalBillboardLockY", "Billboard around the Y axis."),
                enumerator(F::CylindricalBillboardLockZ, "CylindricalBillboardLockZ", "Billboard around the Z axis."),
                enumerator(F::Transformed, "Transformed", "Has an animated transform."),
                enumerator(F::KinematicBone, "KinematicBone", "MoP+: physics may drive this bone."),
                enumerator(F::HelmetAnimScaled, "HelmetAnimScaled", "Scale by the helmet-anim-scaling record."),
                enumerator(F::SequenceId, "SequenceId", "BfA+: parent_bone/submesh_id form a sequence id."));
    }
};

// The bits have mixed polarity. Unlit, Unfogged and TwoSided switch something off when set, while
// DepthTest and DepthWrite switch something on, so a value of zero means lit, fogged and culled
// but with no depth test or write.
template <>
struct external<formats::m2::root::record::MaterialFlags> {
    static constexpr auto description() {
        using F = formats::m2::root::record::MaterialFlags;
        return enumeration<F>("MaterialFlags", "M2Material render flags.")
            .values(enumerator(F::Unlit, "Unlit", "No lighting."), enumerator(F::Unfogged, "Unfogged", "No fog."),
                    enumerator(F::TwoSided, "TwoSided", "No backface culling."),
                    enumerator(F::DepthTest, "DepthTest", "Depth test enabled."),
                    enumerator(F::DepthWrite, "DepthWrite", "Depth write enabled."),
                    enumerator(F::NoCustomAlpha, "NoCustomAlpha",
                               "MoP+: force fully opaque/transparent for custom elements."));
    }
};

// These bits steer loading as well as playback, so editing them can change which file a sequence's
// track data is looked for in.
template <>
struct external<formats::m2::root::record::SequenceFlags> {
    static constexpr auto description() {
        using F = formats::m2::root::record::SequenceFlags;
        // The mask 0x130 is 0x100 + 0x20 + 0x10, so it already contains the 0x20 named beside it;
        // 0x100 is StoredInModel. An Alias entry owns no data of its own, so its chain has to be
        // followed before the owner's location is decided. The dash is spelled as UTF-8 bytes, and
        // the space after \x94 matters: a hex escape swallows any hex digits that follow it
        // directly.
        return enumeration<F>("SequenceFlags",
                              "M2Sequence flags \xe2\x80\x94 the 0x20/0x40/0x130 combination decides where the "
                              "sequence's track data lives (.m2 vs .anim file).")
            .values(enumerator(F::SetsRuntimeBlend, "SetsRuntimeBlend", "Sets 0x80 when loaded (M2Init)."),
                    enumerator(F::TiltIn, "TiltIn", "Model tilts over X/Y by the end of the animation."),
                    enumerator(F::TiltOut, "TiltOut", "Model starts tilted and returns upright."),
                    enumerator(F::TiltFixed, "TiltFixed", "Model stays tilted for the whole animation."),
                    enumerator(F::LoadedLowPriority, "LoadedLowPriority",
                               "Set at runtime for loaded low-priority sequences."),
                    enumerator(F::DataInM2, "DataInM2",
                               "Primary bone sequence: track data is in the .m2 itself, not an .anim file."),
                    enumerator(F::Alias, "Alias",
                               "The sequence is an alias: follow alias_next until an entry without this flag owns "
                               "the data."),
                    enumerator(F::Blended, "Blended", "Blend (lerp) into/out of this sequence."),
                    enumerator(F::StoredInModel, "StoredInModel", "Sequence stored in the model (0x100)."),
                    enumerator(F::SplitBlendTimes, "SplitBlendTimes", "blend_time is the in/out pair, not one u32."),
                    enumerator(F::Legion0x800, "Legion0x800", "Seen in Legion 24500 models."));
    }
};

}  // namespace vostrel::describe
