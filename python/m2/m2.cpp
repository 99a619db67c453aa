// vostrel.formats.m2: the model format's part of the module tree, its
// records, and the era classes of the versioned records and of the entity
// families (each in its unit, m2_parts.hpp). Every class comes from its type's description; nothing
// here binds a member by hand.
#include "python/m2/m2.hpp"

#include "python/m2/m2_parts.hpp"
#include "python/module_tree.hpp"

namespace vostrel_py {
namespace {

using namespace m2;
namespace sk = vostrel::formats::m2::skeleton;
namespace sh = vostrel::formats::m2::shell;
namespace sn = vostrel::formats::m2::skin;
namespace ro = vostrel::formats::m2::root;

// The plain records and enums each module holds from the start, in creation order.
using m2_types = tarsel::type_list<fm::SequenceKey, sk::SkelParentData, sk::SkeletonBase, fm::M2Base>;
using m2_root_types = tarsel::type_list<ro::GlobalFlags, ro::M2RootBase>;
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

namespace {

constexpr ModuleTypes model_types = module_types<m2_types>;
constexpr ModuleTypes body_types = module_types<m2_root_types>;
// The versioned records (the tracks and the records of each layout) join the
// plain ones in the members pass, before any other module's records, which
// name them in their signatures.
constexpr ModuleTypes body_records{
    [](nb::handle record) { tarsel::create_types(record, record_types{}); },
    [](nb::handle record) {
        tarsel::populate_types(record, record_types{});
        m2::bind_tracks(record);
        m2::bind_track_records(record);
        m2::bind_layout_records(record);
        m2::bind_emitter_records(record);
    },
};
constexpr ModuleTypes shell_types = module_types<chunked_types>;
constexpr ModuleTypes shell_records = module_types<chunked_record_types>;
constexpr ModuleTypes skin_module_types = module_types<skin_types>;
constexpr ModuleTypes bone_module_types = module_types<bone_types>;

void bind_eras(const Package& p) {
    // The entity families, each era class derived from its family's base.
    m2::bind_skin_classes(p);
    m2::bind_early_root_classes(p);
    m2::bind_wotlk_root_classes(p);
    m2::bind_late_root_classes(p);
    m2::bind_skeleton_payloads(p);
    m2::bind_shell_classes(p);
    // The whole models last: their members are the bodies, skins, shells and skeletons above.
    m2::bind_early_model_classes(p);
    m2::bind_offset_model_classes(p);
    m2::bind_chunked_model_classes(p);
}

}  // namespace

constexpr ModuleNode m2_modules[] = {
    {&Package::m2, &Package::formats, "m2",
     "The M2 model format: the M2 assembly (the MD20 body plus every baked\n"
     "satellite file) and the shared Skeleton entity, with the per-family\n"
     "submodules mirroring the C++ layout (root, root.record, chunked,\n"
     "chunked.record, skin, bone).",
     &model_types},
    {&Package::m2_root, &Package::m2, "root", "The MD20 model body (M2Root) with its per-version classes.",
     &body_types},
    {&Package::m2_record, &Package::m2_root, "record",
     "M2 body record structs (sequences, bones, tracks, textures, cameras, emitters) and their flag "
     "enums.",
     &body_records},
    {&Package::m2_chunked, &Package::m2, "chunked",
     "The Legion+ chunked .m2 shell (M2ChunkedFile) with its per-version classes and the "
     "companion-chunk payload records (AFID entries, extended particles, parent-model overrides).",
     &shell_types},
    {&Package::m2_chunked_record, &Package::m2_chunked, "record",
     "Companion-chunk payload records of the chunked .m2 shell.", &shell_records},
    {&Package::m2_skin, &Package::m2, "skin",
     "The external LOD view entity (.skin file, WotLK+) and the skin profile records (submeshes, render "
     "batches).",
     &skin_module_types},
    {&Package::m2_bone, &Package::m2, "bone", "The .bone facial-pose file entity (WoD+).", &bone_module_types},
};

constexpr ModuleTree m2_tree{m2_modules, bind_eras, bind_m2_families};

}  // namespace vostrel_py
