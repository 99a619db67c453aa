// The model facade: for_version on the five model families, reading and
// writing whole models and skeletons through a FileSystem, converting a model
// between client versions, then validation and the Any aliases, in that order.
#include <nanobind/nanobind.h>

#include "fs/file_key.hpp"
#include "fs/file_system.hpp"
#include "python/families/facade.hpp"
#include "python/m2/m2.hpp"
#include "python/m2/m2_types.hpp"
#include "python/tarsel/convert.hpp"

namespace vostrel_py {
namespace {

using namespace m2;
namespace cat = catalogue;
namespace sk = vostrel::formats::m2::skeleton;
using vostrel::fs::FileKey;
using vostrel::fs::FileSystem;

using Models = EraClasses<M2Of, cat::m2_gates, cat::all_releases>;
const char* const mismatch = "expected an M2 instance";

const char* const read_doc =
    "Load the model and every satellite file it references (.skin/.anim/\n"
    ".skel/.bone/.phys) from a client filesystem, replacing this entity's\n"
    "contents.\n\nArgs:\n    source: the filesystem gateway\n    key: the .m2 identity (path and/or FileDataID)\n\n"
    "Returns:\n    nothing; raises on a missing file or malformed model";
const char* const write_doc =
    "Serialize the model, re-splitting and writing its satellite files,\n"
    "through the filesystem's project overlay; satellite names derive from\n"
    "the key.\n\nArgs:\n    dest: the filesystem gateway\n    key: the .m2 identity; must resolve to a path\n\n"
    "Returns:\n    nothing; raises when the key has no path or a file fails to write";
const char* const convert_doc =
    "Rebuild this model as the target expansion's concrete class, stepping\n"
    "the version ladder one adjacent release at a time (this instance is\n"
    "left unchanged). The return type narrows when the target is a literal.\n\nArgs:\n"
    "    target: the expansion to convert to\n\nReturns:\n"
    "    the converted model; raises when a ladder step is not implemented";
const char* const skel_read_doc =
    "Load the .skel (and its .anim files) from a client filesystem,\n"
    "replacing this entity's contents.\n\nArgs:\n    source: the filesystem gateway\n"
    "    key: the .skel identity (path and/or FileDataID)\n\nReturns:\n"
    "    nothing; raises on a missing file or malformed chunk stream";
const char* const skel_write_doc =
    "Serialize the .skel (and its .anim files) through the filesystem's\n"
    "project overlay; file names derive from the key.\n\nArgs:\n    dest: the filesystem gateway\n"
    "    key: the .skel identity; must resolve to a path\n\nReturns:\n"
    "    nothing; raises when the key has no path or a file fails to write";
// --- skeletons ---------------------------------------------------------------------------------

void define_skeleton_io(nb::handle skeleton_class) {
    using S = sk::Skeleton<vostrel::versions::legion>;
    nb::cpp_function_def(
        [](nb::handle self, FileSystem& source, const FileKey& key) {
            S& skeleton = *static_cast<S*>(checked_storage(self, nb::type<S>()));
            tarsel::guard_overwrite(skeleton);
            tarsel::unwrap(skeleton.read(source, key));
        },
        nb::scope(skeleton_class), nb::name("read"), nb::is_method(), nb::arg("source"), nb::arg("key"),
        nb::sig(fs_read_signature), skel_read_doc);
    nb::cpp_function_def(
        [](nb::handle self, FileSystem& dest, const FileKey& key) {
            const S& skeleton = *static_cast<const S*>(checked_storage(self, nb::type<S>()));
            tarsel::unwrap(skeleton.write(dest, key));
        },
        nb::scope(skeleton_class), nb::name("write"), nb::is_method(), nb::arg("dest"), nb::arg("key"),
        nb::sig(fs_write_signature), skel_write_doc);
}

}  // namespace

void bind_m2_families(const Package& p) {
    nb::object m2_class = nb::getattr(p.m2, "M2");
    nb::object root_class = nb::getattr(p.m2_root, "M2Root");
    nb::object skin_class = nb::getattr(p.m2_skin, "Skin");
    nb::object chunked_class = nb::getattr(p.m2_chunked, "M2ChunkedFile");
    nb::object skeleton_class = nb::getattr(p.m2, "Skeleton");

    install_for_version<M2Of, cat::m2_gates, cat::all_releases>(m2_class, "M2");
    install_for_version<M2RootOf, cat::m2_root_gates, cat::m2_root_releases>(root_class, "M2Root");
    install_for_version<SkinOf, cat::skin_gates, cat::skin_releases>(skin_class, "Skin");
    install_for_version<M2ChunkedFileOf, cat::m2_chunked_gates, cat::m2_chunked_releases>(chunked_class,
                                                                                          "M2ChunkedFile");
    install_for_version<SkeletonOf, cat::skeleton_gates, cat::skeleton_releases>(skeleton_class, "Skeleton");

    bind_fs_read<Models>(m2_class, read_doc, mismatch,
                         [](auto& model, FileSystem& source, const FileKey& key) { return model.read(source, key); });
    bind_fs_write<Models>(
        m2_class, write_doc, mismatch,
        [](const auto& model, FileSystem& dest, const FileKey& key) { return model.write(dest, key); });
    bind_convert<Models>(m2_class, "M2", "convert() expects an M2 instance", convert_doc);
    define_skeleton_io(nb::type<sk::Skeleton<vostrel::versions::legion>>());

    install_validate<M2Of, cat::m2_gates, cat::all_releases>(m2_class, "M2");
    install_validate<M2RootOf, cat::m2_root_gates, cat::m2_root_releases>(root_class, "M2Root");
    install_validate<SkinOf, cat::skin_gates, cat::skin_releases>(skin_class, "Skin");
    install_validate<M2ChunkedFileOf, cat::m2_chunked_gates, cat::m2_chunked_releases>(chunked_class,
                                                                                       "M2ChunkedFile");
    install_validate<SkeletonOf, cat::skeleton_gates, cat::skeleton_releases>(skeleton_class, "Skeleton");

    install_any_alias(p.m2, "M2", cat::m2_gates, cat::all_releases);
    install_any_alias(p.m2_root, "M2Root", cat::m2_root_gates, cat::m2_root_releases);
    install_any_alias(p.m2_skin, "Skin", cat::skin_gates, cat::skin_releases);
    install_any_alias(p.m2_chunked, "M2ChunkedFile", cat::m2_chunked_gates, cat::m2_chunked_releases);
    install_any_alias(p.m2, "Skeleton", cat::skeleton_gates, cat::skeleton_releases);
}

}  // namespace vostrel_py
