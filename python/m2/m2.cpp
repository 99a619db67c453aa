// vostrel.formats.m2: the model format's module tree, its records, the era
// classes of the versioned records and of the entity families, and the
// family installers. Every class comes from its type's description; nothing
// here binds a member by hand.
#include "python/m2/m2.hpp"

#include "python/families/families.hpp"
#include "python/m2/m2_types.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {
namespace {

using namespace m2;
namespace cat = catalogue;
namespace sk = vostrel::formats::m2::skeleton;
namespace sh = vostrel::formats::m2::shell;
namespace sn = vostrel::formats::m2::skin;
namespace sd = vostrel::formats::m2::skin::detail;
namespace ro = vostrel::formats::m2::root;
using std::uint16_t;
using std::uint8_t;

// The plain records and enums each module holds from the start, in creation order.
using m2_types = tarsel::type_list<sk::SkelParentData, sk::SkeletonBase, fm::M2Base>;
using root_types = tarsel::type_list<ro::GlobalFlags, ro::M2RootBase>;
using record_types = tarsel::type_list<rec::M2Range, rec::M2Bounds, rec::M2Loop, rec::M2CompQuat, rec::M2Box,
                                       rec::BoneFlags, rec::M2Vec2FP69, rec::M2Vertex, rec::MaterialFlags,
                                       rec::M2Material, rec::M2Texture, rec::SequenceFlags, rec::M2SequenceFallback>;
using chunked_types = tarsel::type_list<sh::M2ChunkedFileBase>;
using chunked_record_types =
    tarsel::type_list<fm::AnimFileEntry, sh::M2ExtendedParticleSimple, sh::M2ExtendedParticle, sh::M2LightDetail,
                      sh::Exp2Data, sh::PabcData, sh::PsbcData, sh::Pgd1Data>;
using skin_types = tarsel::type_list<sn::M2Batch, sn::M2ShadowBatch, sn::SkinBase>;
using bone_types = tarsel::type_list<fm::bone::BoneFilePrelude, fm::bone::BoneFile>;

// One era class of a versioned record: its type and its Python name.
template <class T>
void era(nb::handle scope, const char* name) {
    tarsel::tarse_class<T>(scope, name);
}

// The tracks of one layout over every value type, named prefix + value + suffix.
template <ClientVersion V>
void tracks(nb::handle scope, const char* suffix) {
    auto one = [&]<class T>(const char* value) {
        era<rd::M2Track<T, V>>(scope, keep_text(std::string("M2Track") + value + suffix));
    };
    one.template operator()<C3Vector>("C3Vector");
    one.template operator()<C4Quaternion>("C4Quaternion");
    one.template operator()<rec::M2CompQuat>("CompQuat");
    one.template operator()<float>("Float");
    one.template operator()<fixed16>("Fixed16");
    one.template operator()<uint8_t>("UInt8");
    one.template operator()<uint16_t>("UInt16");
    one.template operator()<rec::M2SplineKey<C3Vector>>("SplineC3Vector");
    one.template operator()<rec::M2SplineKey<float>>("SplineFloat");
}

// The records of one track layout that hold tracks, named after the layout's span.
template <ClientVersion V>
void track_records(nb::handle scope, const char* span) {
    auto name = [&](const char* record) { return keep_text(std::string(record) + span); };
    era<rd::M2TrackBase<V>>(scope, name("M2EventTrack"));
    era<rd::M2Color<V>>(scope, name("M2Color"));
    era<rd::M2TextureWeight<V>>(scope, name("M2TextureWeight"));
    era<rd::M2TextureFlipbook<V>>(scope, name("M2TextureFlipbook"));
    era<rd::M2TextureTransform<V>>(scope, name("M2TextureTransform"));
    era<rd::M2Attachment<V>>(scope, name("M2Attachment"));
    era<rd::M2Event<V>>(scope, name("M2Event"));
    era<rd::M2Light<V>>(scope, name("M2Light"));
    era<rd::M2Ribbon<V>>(scope, name("M2Ribbon"));
}

void bind_records(nb::handle record) {
    tarsel::populate_types(record, record_types{});
    era<rec::M2SplineKey<C3Vector>>(record, "M2SplineKeyC3Vector");
    era<rec::M2SplineKey<float>>(record, "M2SplineKeyFloat");
    era<rec::FBlock<C3Vector>>(record, "FBlockC3Vector");
    era<rec::FBlock<C2Vector>>(record, "FBlockC2Vector");
    era<rec::FBlock<fixed16>>(record, "FBlockFixed16");
    era<rec::FBlock<uint16_t>>(record, "FBlockUInt16");
    tracks<v::vanilla>(record, "VanillaToTbc");
    track_records<v::vanilla>(record, "VanillaToTbc");
    tracks<v::wotlk>(record, "WotlkPlus");
    track_records<v::wotlk>(record, "WotlkPlus");
    era<rd::M2Sequence<v::vanilla>>(record, "M2SequenceVanillaToTbc");
    era<rd::M2Sequence<v::wotlk>>(record, "M2SequenceWotlkToMop");
    era<rd::M2Sequence<v::wod>>(record, "M2SequenceWodPlus");
    era<rd::M2CompBone<v::vanilla>>(record, "M2CompBoneVanilla");
    era<rd::M2CompBone<v::tbc>>(record, "M2CompBoneTbc");
    era<rd::M2CompBone<v::wotlk>>(record, "M2CompBoneWotlkPlus");
    era<rd::M2Camera<v::vanilla>>(record, "M2CameraVanillaToTbc");
    era<rd::M2Camera<v::wotlk>>(record, "M2CameraWotlk");
    era<rd::M2Camera<v::cata>>(record, "M2CameraCataPlus");
    era<rd::M2Particle<v::vanilla>>(record, "M2ParticleVanilla");
    era<rd::M2Particle<v::tbc>>(record, "M2ParticleTbc");
    era<rd::M2Particle<v::wotlk>>(record, "M2ParticleWotlk");
    era<rd::M2Particle<v::cata>>(record, "M2ParticleCataPlus");
}

void bind_skin_records(nb::handle skin) {
    tarsel::populate_types(skin, skin_types{});
    era<sd::M2SkinSection<v::vanilla>>(skin, "M2SkinSectionVanilla");
    era<sd::M2SkinSection<v::tbc>>(skin, "M2SkinSectionTbcPlus");
    era<sd::M2SkinProfile<v::vanilla>>(skin, "M2SkinProfileVanilla");
    era<sd::M2SkinProfile<v::tbc>>(skin, "M2SkinProfileTbcToWotlk");
    era<sd::M2SkinProfile<v::cata>>(skin, "M2SkinProfileCataPlus");
}

void bind_skeleton_payloads(nb::handle m2) {
    era<sk::SkelHeader<v::legion>>(m2, "SkelHeaderLegionPlus");
    era<sk::SkelSequences<v::legion>>(m2, "SkelSequencesLegionPlus");
    era<sk::SkelBones<v::legion>>(m2, "SkelBonesLegionPlus");
    era<sk::SkelAttachments<v::legion>>(m2, "SkelAttachmentsLegionPlus");
}

}  // namespace

void create_m2(Package& p, nb::module_& formats) {
    nb::module_ m2 = tarsel::submodule(formats, "m2");
    m2.doc() =
        "The M2 model format: the M2 assembly (the MD20 body plus every baked\n"
        "satellite file) and the shared Skeleton entity, with the per-family\n"
        "submodules mirroring the C++ layout (root, root.record, chunked,\n"
        "chunked.record, skin, bone).";
    tarsel::create_types(m2, m2_types{});

    nb::module_ root = tarsel::submodule(m2, "root");
    root.doc() = "The MD20 model body (M2Root) with its per-version classes.";
    tarsel::create_types(root, root_types{});
    nb::module_ record = tarsel::submodule(root, "record");
    record.doc() =
        "M2 body record structs (sequences, bones, tracks, textures, cameras, emitters) and their flag "
        "enums.";
    tarsel::create_types(record, record_types{});

    nb::module_ chunked = tarsel::submodule(m2, "chunked");
    chunked.doc() =
        "The Legion+ chunked .m2 shell (M2ChunkedFile) with its per-version classes and the "
        "companion-chunk payload records (AFID entries, extended particles, parent-model overrides).";
    tarsel::create_types(chunked, chunked_types{});
    nb::module_ chunked_record = tarsel::submodule(chunked, "record");
    chunked_record.doc() = "Companion-chunk payload records of the chunked .m2 shell.";
    tarsel::create_types(chunked_record, chunked_record_types{});

    nb::module_ skin = tarsel::submodule(m2, "skin");
    skin.doc() =
        "The external LOD view entity (.skin file, WotLK+) and the skin profile records (submeshes, render "
        "batches).";
    tarsel::create_types(skin, skin_types{});

    nb::module_ bone = tarsel::submodule(m2, "bone");
    bone.doc() = "The .bone facial-pose file entity (WoD+).";
    tarsel::create_types(bone, bone_types{});

    p.m2 = m2;
    p.m2_root = root;
    p.m2_record = record;
    p.m2_chunked = chunked;
    p.m2_chunked_record = chunked_record;
    p.m2_skin = skin;
    p.m2_bone = bone;
}

void populate_m2(const Package& p) {
    // The records first: the era classes name them as members.
    bind_records(p.m2_record);
    tarsel::populate_types(p.m2_root, root_types{});
    tarsel::populate_types(p.m2_chunked_record, chunked_record_types{});
    tarsel::populate_types(p.m2_chunked, chunked_types{});
    bind_skin_records(p.m2_skin);
    tarsel::populate_types(p.m2_bone, bone_types{});
    tarsel::populate_types(p.m2, m2_types{});
    bind_skeleton_payloads(p.m2);

    // The entity families, each era class derived from its family's base.
    tarsel::bind_family<M2RootOf, cat::m2_root_gates, cat::m2_root_releases, ro::M2RootBase>(p.m2_root, "M2Root");
    tarsel::bind_family<M2ChunkedFileOf, cat::m2_chunked_gates, cat::m2_chunked_releases, sh::M2ChunkedFileBase>(
        p.m2_chunked, "M2ChunkedFile");
    tarsel::bind_family<SkinOf, cat::skin_gates, cat::skin_releases, sn::SkinBase>(p.m2_skin, "Skin");
    tarsel::bind_family<SkeletonOf, cat::skeleton_gates, cat::skeleton_releases, sk::SkeletonBase>(p.m2, "Skeleton");
    // The whole models last: their members are the bodies, skins, shells and skeletons above.
    tarsel::bind_family<M2Of, cat::m2_gates, cat::all_releases, fm::M2Base>(p.m2, "M2");
}

}  // namespace vostrel_py
