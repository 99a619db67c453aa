#pragma once
// The whole model as Python sees it: the description of M2<V> (the satellite
// parts and the body, each a live view) and its checking methods. The era
// classes are made from this description like every other class; the family
// methods (read, write, convert) are the facade's (facade.cpp).

#include <string>
#include <type_traits>

#include "core/describe.hpp"
#include "core/entity_operations.hpp"
#include "formats/m2/m2.hpp"
#include "python/families/entity_adapters.hpp"
#include "python/tarsel/method.hpp"

namespace vostrel_py::m2 {

template <vostrel::ClientVersion V>
using M2Of = vostrel::formats::m2::detail::M2<V>;

inline constexpr std::string_view whole_model_doc =
    "A whole model for one client version: the MD20 body with skins and\n"
    "external sequence data baked in. A written model is canonical-layout\n"
    "and re-reads equal (no byte-perfect guarantee for offset formats).\n"
    "\n"
    "See https://wowdev.wiki/M2 for the format.";

inline constexpr auto whole_validate_doc = vostrel::describe::entity::validate_summary(
    "model", "across the body AND every skin", "the model", "A model");
inline constexpr std::string_view whole_validate_returns =
    "every violated contract, each with its member path\n(\"root...\" / \"skins[i]...\")";

// Whether this build's whole model checks itself (the model's validate()).
template <class M>
inline constexpr bool whole_model_validates = requires(const M& m) { m.validate(); };

template <class M>
constexpr auto whole_operations() {
    if constexpr (whole_model_validates<M>)
        return check_operations<M>(whole_validate_doc.view(), whole_validate_returns);
    else
        return vostrel::describe::list<>{};
}

}  // namespace vostrel_py::m2

namespace vostrel::describe {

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

#define VOSTREL_M2_SKINS_FIELD                                            \
    VOSTREL_FIELD(skins,                                                  \
                  "The model's LOD views, in view order (\"{model}0N.skin\"\n" \
                  "files, WotLK+). The source of truth for the view\n"       \
                  "count: write() stamps the body's num_skin_profiles\n"     \
                  "layout field from this vector's length.")

template <ClientVersion V>
struct external<formats::m2::detail::M2<V>> {
    static constexpr auto description() {
        VOSTREL_SELF(formats::m2::detail::M2<V>);
        constexpr auto head = type<vostrel_self>({}, vostrel_py::m2::whole_model_doc);
        constexpr auto root = VOSTREL_FIELD(
            root,
            "The MD20 body \xe2\x80\x94 the model's root, uniform across every era (pre-Legion it IS the file; Legion+ "
            "it is the decoded MD21 image, whose transport blob `chunks` drops after read).");
        // Which .anim files a read could not load: bookkeeping for save, not model data.
        constexpr auto unloaded = VOSTREL_FIELD(unloaded_anims, "", hidden);
        if constexpr (V < formats::m2::m2_per_sequence_timelines) {
            return head.fields(root, unloaded);
        } else if constexpr (V < formats::m2::m2_chunked_container) {
            return head.fields(VOSTREL_M2_SKINS_FIELD, root, unloaded);
        } else {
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

namespace tarsel {

template <vostrel::ClientVersion V>
struct entity_operations<vostrel::formats::m2::detail::M2<V>> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::m2::whole_operations<vostrel::formats::m2::detail::M2<V>>(); }
};

}  // namespace tarsel
