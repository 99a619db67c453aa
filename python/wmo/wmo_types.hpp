#pragma once
// The world-object format's types as the package binds them: the typed rows
// of its families and the file operations of its entities (the descriptions
// of the family bases and of the whole object stand beside their types, in
// formats/wmo/family_descriptions.hpp). Shared by the module binder, the era
// classes, the facade and the container classes.

#include <string_view>
#include <tuple>

#include "core/entity_operations.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunked_file_docs.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "formats/wmo/family_descriptions.hpp"
#include "formats/wmo/checks.hpp"
#include "formats/wmo/wmo.hpp"
#include "python/families/catalogue.hpp"
#include "python/families/entity_adapters.hpp"
#include "python/families/families.hpp"
#include "python/families/era_containers.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/method.hpp"
#include "python/tarsel/traits.hpp"

namespace vostrel_py::wmo {

namespace fw = vostrel::formats::wmo;
namespace v = vostrel::versions;
using vostrel::ClientVersion;

// The format's families, one typed row each (python/families/catalogue.hpp).
namespace rows {
VOSTREL_PY_WMO_FAMILIES(VOSTREL_PY_TYPED_ROW)
}  // namespace rows

// The whole objects, whose members reach every record of the format: the
// container classes of the root module are generated from them.
using entity_types = layout_types<rows::WMO>;

// Root files, group files and group bodies: chunked entities (not their empty bases).
template <class T>
concept chunked_entity =
    (std::is_base_of_v<fw::root::WMORootBase, T> || std::is_base_of_v<fw::group::WMOGroupBase, T> ||
     std::is_base_of_v<fw::group::WMOGroupBodyBase, T>) &&
    !std::is_same_v<T, fw::root::WMORootBase> && !std::is_same_v<T, fw::group::WMOGroupBase> &&
    !std::is_same_v<T, fw::group::WMOGroupBodyBase>;

inline constexpr auto whole_validate_doc = vostrel::describe::entity::validate_summary(
    "object", "across the root file AND every group file", "the files", "An object");
inline constexpr std::string_view whole_validate_returns =
    "every violated contract, each with its member path\n(\"root...\" / \"groups[i]...\")";

// The whole object is read and written by its family methods (python/wmo/facade.cpp):
// only its checks are per class.
template <class T>
constexpr auto whole_operations() {
    return check_operations<T>(whole_validate_doc.view(), whole_validate_returns);
}

}  // namespace vostrel_py::wmo


namespace tarsel {

// A light extension's six gradient samples read as a list of live samples.
template <>
struct listed_array<std::array<vostrel::formats::wmo::root::chunks::LightExtension::Gradient, 6>> : std::true_type {};

template <class T>
    requires vostrel_py::wmo::chunked_entity<T>
struct entity_operations<T> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::chunked_operations<T>(); }
};

template <vostrel::ClientVersion V>
struct entity_operations<vostrel::formats::wmo::WMO<V>> {
    static constexpr bool present = true;
    static constexpr auto get() { return vostrel_py::wmo::whole_operations<vostrel::formats::wmo::WMO<V>>(); }
};

}  // namespace tarsel
