#pragma once
// The model format's types as the package binds them: the typed rows of its
// families and the file operations of its entities (the descriptions of the
// family bases and of the whole model stand beside their types, in
// formats/m2/family_descriptions.hpp). Shared by the module binder and the
// container classes.

#include <string_view>
#include <tuple>
#include <vector>

#include "core/entity_operations.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunked_file_docs.hpp"
#include "formats/m2/bone_file.hpp"
#include "formats/m2/chunked_model.hpp"
#include "formats/m2/family_descriptions.hpp"
#include "formats/m2/records.hpp"
#include "formats/m2/root.hpp"
#include "formats/m2/shell_payloads.hpp"
#include "formats/m2/skeleton.hpp"
#include "formats/m2/skin_profile.hpp"
#include "python/families/catalogue.hpp"
#include "python/families/entity_adapters.hpp"
#include "python/families/families.hpp"
#include "python/families/era_containers.hpp"
#include "python/m2/whole_model.hpp"
#include "python/tarsel/container_name.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/method.hpp"

namespace vostrel_py::m2 {

namespace fm = vostrel::formats::m2;
namespace rec = vostrel::formats::m2::root::record;
namespace rd = vostrel::formats::m2::root::record::detail;
namespace v = vostrel::versions;
using vostrel::ClientVersion;
using vostrel::formats::common::C2Vector;
using vostrel::formats::common::C3Vector;
using vostrel::formats::common::C4Quaternion;
using vostrel::formats::common::fixed16;

// The format's families, one typed row each (python/families/catalogue.hpp).
namespace rows {
VOSTREL_PY_M2_FAMILIES(VOSTREL_PY_TYPED_ROW)
}  // namespace rows

// The entities whose members reach every record of the format: the container
// classes of the root module are generated from them.
using entity_types = tarsel::concat_t<layout_types<rows::M2Root>, layout_types<rows::Skin>,
                                      layout_types<rows::M2ChunkedFile>, layout_types<rows::Skeleton>,
                                      layout_types<rows::M2>>;

// --- file operations -----------------------------------------------------------------------

inline constexpr std::string_view offset_read_doc =
    "Deserialize file bytes into this entity, replacing its contents. Offsets resolve against the given buffer; "
    "sequence-gated data is read inline.";
inline constexpr std::string_view offset_write_doc =
    "Serialize this entity in vostrel's canonical layout (an offset format has no byte-perfect round-trip "
    "guarantee; a written entity re-reads equal instead).";
inline constexpr auto offset_validate_doc = vostrel::describe::entity::validate_summary(
    "file", "companion-array counts, lookup ranges", "the result", "A file");

// An offset image's read of its own file: the walk and the file's refusals.
template <class T>
vostrel::Result<void> offset_read(T& entity, vostrel::ByteSpan data) {
    return entity.read_bytes(data);
}

template <class T>
constexpr auto offset_operations() {
    return file_operations<T, &offset_read<T>>(offset_read_doc,
                              vostrel::describe::arg{"data", "the file (or containing-chunk payload) bytes"},
                              offset_write_doc, "the file bytes", offset_validate_doc.view(),
                              "every violated contract, in member order");
}

// A skeleton's effective satellite tables, as new vectors: a script that
// changes them changes neither the skeleton's own tables nor its parent's.
inline std::vector<fm::AnimFileEntry> effective_anim_fdids(const fm::skeleton::Skeleton<v::legion>& skeleton) {
    return skeleton.effective_anim_fdids();
}
inline std::vector<std::uint32_t> effective_bone_fdids(const fm::skeleton::Skeleton<v::legion>& skeleton) {
    return skeleton.effective_bone_fdids();
}

}  // namespace vostrel_py::m2

namespace tarsel {

// Offset images that are whole files or chunk payloads (bodies, skins, skeleton and shell chunks).
template <class T>
    requires std::is_base_of_v<vostrel::formats::m2::M2OffsetBase, T>
struct entity_operations<T> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::m2::offset_operations<T>(); }
};
template <vostrel::ClientVersion V>
struct entity_operations<vostrel::formats::m2::shell::M2ChunkedFile<V>> {
    static constexpr bool present = true;
    static constexpr auto get() {
        return vostrel_py::chunked_operations<vostrel::formats::m2::shell::M2ChunkedFile<V>>();
    }
};
template <>
struct entity_operations<vostrel::formats::m2::bone::BoneFile> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::chunked_operations<vostrel::formats::m2::bone::BoneFile>(); }
};
template <>
struct entity_operations<vostrel::formats::m2::skeleton::Skeleton<vostrel::versions::legion>> {
    static constexpr bool present = true;
    static constexpr auto get() {
        using S = vostrel::formats::m2::skeleton::Skeleton<vostrel::versions::legion>;
        return vostrel::describe::cat(
            vostrel_py::chunked_operations<S>(),
            vostrel::describe::make_list(
                vostrel::describe::method<&vostrel_py::m2::effective_anim_fdids>(
                    "effective_anim_fdids", "The effective AFID entries: own when present, else the parent's."),
                vostrel::describe::method<&vostrel_py::m2::effective_bone_fdids>(
                    "effective_bone_fdids", "The effective BFID entries: own when present, else the parent's.")));
    }
};

// Spline keys of either value type share an identifier: their vectors take the qualified form.
template <class T>
struct container_name<std::vector<vostrel::formats::m2::root::record::M2SplineKey<T>>>
    : qualified_vector<vostrel::formats::m2::root::record::M2SplineKey<T>> {};
template <class T>
struct container_name<std::vector<vostrel::formats::m2::root::record::M2SplineKey<T>,
                                  vostrel::formats::m2::HeldSlotAllocator<vostrel::formats::m2::root::record::M2SplineKey<T>>>> {
    static constexpr class_name text = [] {
        class_name out;
        out += vostrel::formats::m2::HeldSlotAllocator<T>::container_word;
        naming::append_qualified<vostrel::formats::m2::root::record::M2SplineKey<T>>(out);
        return out;
    }();
    static constexpr std::string_view value = text.view();
};

}  // namespace tarsel
