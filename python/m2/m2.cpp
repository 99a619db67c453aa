// vostrel.formats.m2: the model format's module tree, its records, the era
// classes of the versioned records and of the entity families, and the
// family installers. Every class comes from its type's description; nothing
// here binds a member by hand.
#include "python/m2/m2.hpp"

#include "python/m2/m2_parts.hpp"

namespace vostrel_py {
namespace {

using namespace m2;
namespace sk = vostrel::formats::m2::skeleton;
namespace sh = vostrel::formats::m2::shell;
namespace sn = vostrel::formats::m2::skin;
namespace ro = vostrel::formats::m2::root;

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
    tarsel::populate_types(p.m2_record, record_types{});
    m2::bind_tracks(p.m2_record);
    m2::bind_track_records(p.m2_record);
    m2::bind_layout_records(p.m2_record);
    tarsel::populate_types(p.m2_root, root_types{});
    tarsel::populate_types(p.m2_chunked_record, chunked_record_types{});
    tarsel::populate_types(p.m2_chunked, chunked_types{});
    tarsel::populate_types(p.m2_skin, skin_types{});
    tarsel::populate_types(p.m2_bone, bone_types{});
    tarsel::populate_types(p.m2, m2_types{});

    // The entity families, each era class derived from its family's base.
    m2::bind_skin_classes(p);
    m2::bind_early_root_classes(p);
    m2::bind_wotlk_root_classes(p);
    m2::bind_late_root_classes(p);
    m2::bind_shell_classes(p);
    // The whole models last: their members are the bodies, skins, shells and skeletons above.
    m2::bind_early_model_classes(p);
    m2::bind_chunked_model_classes(p);
}

}  // namespace vostrel_py
