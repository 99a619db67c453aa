#pragma once
// The world-object format's types as the package binds them: the family
// templates over the builds their eras are instantiated at, the descriptions
// of the family bases and of the whole object, and the file operations of its
// entities. Shared by the module binder and the container classes.

#include <string_view>
#include <tuple>

#include "core/entity_operations.hpp"
#include "core/version.hpp"
#include "formats/chunk/chunked_file_docs.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "formats/wmo/validation.hpp"
#include "formats/wmo/wmo.hpp"
#include "python/families/entity_adapters.hpp"
#include "python/families/era_containers.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/method.hpp"
#include "python/tarsel/traits.hpp"

namespace vostrel_py::wmo {

namespace fw = vostrel::formats::wmo;
namespace v = vostrel::versions;
using vostrel::ClientVersion;

template <ClientVersion V>
using WMOOf = fw::WMO<V>;
template <ClientVersion V>
using WMORootOf = fw::root::WMORoot<V>;
template <ClientVersion V>
using WMOGroupOf = fw::group::WMOGroup<V>;
template <ClientVersion V>
using WMOGroupBodyOf = fw::group::WMOGroupBody<V>;
template <ClientVersion V>
using WMOGroupHeaderOf = fw::group::chunks::SMOGroupHeader<V>;
template <ClientVersion V>
using WMOBatchOf = fw::group::chunks::SMOBatch<V>;

// The entities whose members reach every record of the format: the container
// classes of the root module are generated from them.
using entity_types = tarsel::type_list<WMOOf<v::vanilla>, WMOOf<v::cata>, WMOOf<v::mop>, WMOOf<v::wod>,
                                       WMOOf<v::legion>, WMOOf<v::bfa>, WMOOf<v::shadowlands>,
                                       WMOOf<v::dragonflight>, WMOOf<v::tww>>;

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

// The whole object is read and written by its family methods (python/wmo/wmo.cpp):
// only its checks are per class.
template <class T>
constexpr auto whole_operations() {
    return check_operations<T>(whole_validate_doc.view(), whole_validate_returns);
}

}  // namespace vostrel_py::wmo

namespace vostrel::describe {

template <>
struct external<formats::wmo::WMOBase> {
    static constexpr auto description() {
        return type<formats::wmo::WMOBase>(
            "WMO",
            "A whole world map object, abstract over the client version \xe2\x80\x94 the root\n"
            "file and all its group files as one entity. Construct the concrete\n"
            "version with WMO.for_version(expansion), then read()/write(); the\n"
            "per-version WMO* classes are subclasses.");
    }
};

template <>
struct external<formats::wmo::root::WMORootBase> {
    static constexpr auto description() {
        return type<formats::wmo::root::WMORootBase>(
            "WMORoot",
            "A WMO root file, abstract over the client version. The root file lists the\n"
            "object's shared data (materials, doodads, portals, lights, fog and the\n"
            "group table); the geometry lives in the separate group files. Construct a\n"
            "concrete version with WMORoot.for_version(expansion); the per-version\n"
            "WMORoot* classes are subclasses.");
    }
};

template <>
struct external<formats::wmo::group::WMOGroupBodyBase> {
    static constexpr auto description() {
        return type<formats::wmo::group::WMOGroupBodyBase>(
            "WMOGroupBody",
            "The MOGP container payload, abstract over the client version. Construct a\n"
            "concrete version with WMOGroupBody.for_version(expansion).");
    }
};

template <>
struct external<formats::wmo::group::WMOGroupBase> {
    static constexpr auto description() {
        return type<formats::wmo::group::WMOGroupBase>(
            "WMOGroup",
            "One WMO group file, abstract over the client version. A group file holds\n"
            "the 3D model data (geometry, render batches, collision, liquid) for one\n"
            "unit of a world map object. Construct a concrete version with\n"
            "WMOGroup.for_version(expansion); the per-version WMOGroup* classes are\n"
            "subclasses.");
    }
};

template <>
struct external<formats::wmo::group::chunks::WMOGroupHeaderBase> {
    static constexpr auto description() {
        return type<formats::wmo::group::chunks::WMOGroupHeaderBase>(
            "WMOGroupHeader",
            "A MOGP group header, abstract over the client version. Construct a concrete version with "
            "WMOGroupHeader.for_version(expansion).");
    }
};

template <>
struct external<formats::wmo::group::chunks::WMOBatchBase> {
    static constexpr auto description() {
        return type<formats::wmo::group::chunks::WMOBatchBase>(
            "WMOBatch",
            "A MOBA render batch, abstract over the client version. Construct a concrete version with "
            "WMOBatch.for_version(expansion).");
    }
};

// The whole object: its root and its group files.
template <ClientVersion V>
struct external<formats::wmo::WMO<V>> {
    static constexpr auto description() {
        using vostrel_self = formats::wmo::WMO<V>;
        return type<vostrel_self>({},
                                  "A whole world map object for one client version: the root file and all\n"
                                  "its group files as one entity. Group files are located by GFID (Legion+\n"
                                  "clients) or the \"{root}_NNN.wmo\" naming convention. An entity read from\n"
                                  "a client and left unmodified rewrites byte-for-byte.")
            .fields(VOSTREL_FIELD(root, "The root file contents."),
                    VOSTREL_FIELD(groups, "The group files, in group order."));
    }
};

}  // namespace vostrel::describe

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
