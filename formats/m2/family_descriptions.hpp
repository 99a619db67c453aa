/*
 * Compile-time specialisations of describe::external attach names, docstrings and field lists to
 * types that are defined in the included headers. The abstract bases get a name and a text only,
 * while the whole model for a version V gets a shared docstring plus its described members. Which
 * members those are is settled by holds_skins<V> and holds_shell<V>, so the list for an older
 * layout never names a member that layout lacks. The root and unloaded_anims descriptors are built
 * once and close each of the three lists, and the skins descriptor is shared through a macro.
 */
#pragma once
// The descriptions of the model's family bases (the Python base class of
// every era of a family) and of the whole model: the body with its skins,
// satellite files and skeleton as one entity.

#include <string_view>

#include "core/describe.hpp"
#include "formats/m2/chunked_model.hpp"
#include "formats/m2/m2.hpp"
#include "formats/m2/root.hpp"
#include "formats/m2/skeleton.hpp"
#include "formats/m2/skin_profile.hpp"

namespace vostrel::formats::m2 {

// This text goes to each concrete M2<V>, whereas M2Base below carries its own, so a change to what
// a whole model promises usually touches both.
inline constexpr std::string_view whole_model_doc =
    "A whole model for one client version: the MD20 body with skins and\n"
    "external sequence data baked in. A written model is canonical-layout\n"
    "and re-reads equal (no byte-perfect guarantee for offset formats).\n"
    "\n"
    "See https://wowdev.wiki/M2 for the format.";

}  // namespace vostrel::formats::m2

namespace vostrel::describe {

// The Python name is repeated inside the text, in the for_version call and in the M2Root* pattern,
// so a rename has to change all of them together.
template <>
struct external<formats::m2::root::M2RootBase> {
    static constexpr auto description() {
        return type<formats::m2::root::M2RootBase>(
            "M2Root",
            "An MD20 model body, abstract over the client version. Construct a\n"
            "concrete version with M2Root.for_version(expansion); the per-version\n"
            "M2Root* classes are subclasses. See https://wowdev.wiki/M2.");
    }
};

// The family starts at the m2_chunked_container gate, 7.0.1.20740. Below that build a model is a
// bare MD20 body and has no class under this base.
template <>
struct external<formats::m2::shell::M2ChunkedFileBase> {
    static constexpr auto description() {
        return type<formats::m2::shell::M2ChunkedFileBase>(
            "M2ChunkedFile",
            "A chunked .m2 shell (Legion+), abstract over the client version.\n"
            "Construct a concrete version with M2ChunkedFile.for_version(expansion); the\n"
            "per-version M2ChunkedFile* classes are subclasses. See https://wowdev.wiki/M2#Chunks.");
    }
};

template <>
struct external<formats::m2::skin::SkinBase> {
    static constexpr auto description() {
        return type<formats::m2::skin::SkinBase>(
            "Skin",
            "An external model LOD view (.skin file), abstract over the client\n"
            "version. Construct a concrete version with Skin.for_version(expansion);\n"
            "the per-version Skin* classes are subclasses. See https://wowdev.wiki/M2/.skin.");
    }
};

// The skeleton family has no gates of its own, so its single layout serves every release from the
// chunked shell on, and a layout change made without a gate reaches all of them at once.
template <>
struct external<formats::m2::skeleton::SkeletonBase> {
    static constexpr auto description() {
        return type<formats::m2::skeleton::SkeletonBase>(
            "Skeleton",
            "A shared model skeleton (.skel, Legion 7.3+), abstract over the client\n"
            "version. Construct a concrete version with\n"
            "Skeleton.for_version(expansion); the per-version Skeleton* classes are\n"
            "subclasses. See https://wowdev.wiki/M2/.skel.");
    }
};

template <>
struct external<formats::m2::M2Base> {
    static constexpr auto description() {
        return type<formats::m2::M2Base>(
            "M2",
            "A whole model (the .m2 file with its satellite files), abstract over\n"
            "the client version. Construct a concrete version with\n"
            "M2.for_version(expansion); the per-version M2* classes are\n"
            "subclasses. See https://wowdev.wiki/M2.");
    }
};

// This is a macro and not a shared constant because naming the member is an error on layouts
// without skins; it must expand only inside branches where V has them. It relies on vostrel_self
// from the enclosing description(), and is undefined at the end so that it does not leak to
// includers.
#define VOSTREL_M2_SKINS_FIELD                                            \
    VOSTREL_FIELD(skins,                                                  \
                  "The model's LOD views, in view order (\"{model}0N.skin\"\n" \
                  "files, WotLK+). The source of truth for the view\n"       \
                  "count: write() stamps the body's num_skin_profiles\n"     \
                  "layout field from this vector's length.")

// One partial specialisation covers every version, so a member common to all layouts has to be
// added to each of the three lists below, and a gated one only to the branches that hold it.
template <ClientVersion V>
struct external<formats::m2::detail::M2<V>> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::m2::detail::M2<V>);
        constexpr auto head = type<vostrel_self>({}, formats::m2::whole_model_doc);
        constexpr auto root = VOSTREL_FIELD(
            root,
            "The MD20 body \xe2\x80\x94 the model's root, uniform across every era (pre-Legion it IS the file; Legion+ "
            "it is the decoded MD21 image, whose transport blob `chunks` drops after read).");
        // Which .anim files a read could not load: what the read found, not model data.
        constexpr auto unloaded = VOSTREL_FIELD(
            unloaded_anims,
            "The keys of the .anim files the last read asked for and could not\n"
            "load (or found holding less than the model declares), ascending.\n"
            "Their sequences read empty; the tracks keep the headers of the\n"
            "arrays that lie there, and write() leaves those files alone and\n"
            "refuses keys given to those sequences.",
            read_only);
        // The tests run from the oldest layout up, and the last branch relies on both having
        // failed. A 2.x model stops here, since its views are still part of root.
        if constexpr (!formats::m2::holds_skins<V>) {
            return head.fields(root, unloaded);
        } else if constexpr (!formats::m2::holds_shell<V>) {
            return head.fields(VOSTREL_M2_SKINS_FIELD, root, unloaded);
        } else {
            // The SFID entries are shared between two members: with num_skin_profiles at 4 and six
            // entries, the first four are skins and the other two are lod_skins. Moving a view
            // from one vector to the other therefore also changes the count that write() stamps.
            return head.fields(
                VOSTREL_M2_SKINS_FIELD,
                VOSTREL_FIELD(chunks,
                              "The chunked .m2 stream (Legion+): the satellite chunks\n"
                              "(FileDataIDs, extended particles, parent overrides)\n"
                              "plus preserved unknown chunks. The MD21 transport blob\n"
                              "inside is TRANSIENT: read() decodes it into `root` and\n"
                              "drops the bytes; write() re-encodes root into the\n"
                              "stream and refreshes the FileDataID chunks."),
                VOSTREL_FIELD(lod_skins, "The LOD-band skins (the SFID entries beyond num_skin_profiles), in band order."),
                VOSTREL_FIELD(phys,
                              "The referenced .phys file bytes (PFID), baked in verbatim \xe2\x80\x94 structured physics "
                              "is a follow-up milestone. Inline physics (PFDC) stays a chunk on the stream."),
                VOSTREL_FIELD(skel,
                              "The shared skeleton (SKID), fully baked in \xe2\x80\x94 bones,\n"
                              "attachments, sequences and the parent link. Engaged\n"
                              "exactly when the chunk stream carries a skeleton\n"
                              "FileDataID; skeletons are shared between models, so\n"
                              "edit with care or write the .skel standalone."),
                VOSTREL_FIELD(bone_files,
                              "The .bone facial-pose files (BFID; the skeleton's when skel-based), in variant order."),
                root, unloaded);
        }
    }
};

#undef VOSTREL_M2_SKINS_FIELD

}  // namespace vostrel::describe
