// The model facade's file-system methods: reading and writing whole models
// and skeletons through a FileSystem.
#include <nanobind/nanobind.h>

#include "fs/file_key.hpp"
#include "fs/file_system.hpp"
#include "fs/read_context.hpp"
#include "python/families/facade.hpp"
#include "python/m2/m2_parts.hpp"
#include "python/tarsel/convert.hpp"

namespace vostrel_py::m2 {
namespace {

namespace sk = vostrel::formats::m2::skeleton;
using vostrel::fs::FileKey;
using vostrel::fs::FileSystem;

// Shared by the whole model's read and write; the skeleton's methods pass no such text, as they
// check self against one class.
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
}  // namespace

// The handle passed in goes unused: the methods land on the class registered for S, so that class
// must be bound before this runs.
void skeleton_io(nb::handle) {
    // On the one era class: a skeleton has a single layout.
    using S = sk::Skeleton<vostrel::versions::legion>;
    nb::handle skeleton_class = nb::type<S>();
    nb::cpp_function_def(
        [](nb::handle self, FileSystem& source, const FileKey& key) {
            // A plain handle accepts any Python object, so nanobind does not check self here;
            // checked_storage is given the type S, and the cast must name that same type.
            S& skeleton = *static_cast<S*>(checked_storage(self, nb::type<S>()));
            // The callback fills the object that read_through hands it, not the captured skeleton,
            // so the choice of target stays with read_through.
            read_through(self, skeleton, source, key, [&](S& into) {
                // The result of the read is returned rather than unwrapped here; source and key go
                // along so that a failure can be tied to its file.
                return vostrel::fs::naming_the_file(into.read(source, key), source, key);
            });
        },
        nb::scope(skeleton_class), nb::name("read"), nb::is_method(), nb::arg("source"), nb::arg("key"),
        nb::sig(fs_read_signature), skel_read_doc);
    nb::cpp_function_def(
        [](nb::handle self, FileSystem& dest, const FileKey& key) {
            // Writing takes the skeleton as const, and so needs no counterpart to read_through.
            const S& skeleton = *static_cast<const S*>(checked_storage(self, nb::type<S>()));
            // The lambda returns nothing, so a failure reported in the result of write reaches
            // Python through unwrap.
            tarsel::unwrap(skeleton.write(dest, key));
        },
        nb::scope(skeleton_class), nb::name("write"), nb::is_method(), nb::arg("dest"), nb::arg("key"),
        nb::sig(fs_write_signature), skel_write_doc);
}

// Unlike the skeleton's methods, these go on the family class passed in, and Models lists the era
// classes they serve.
void model_io(nb::handle m2_class) {
    using Models = EraClassesOf<rows::M2>;
    // The generic lambda is compiled once per concrete model type, so each era runs its own read.
    bind_fs_read<Models>(m2_class, read_doc, mismatch, [](auto& model, FileSystem& source, const FileKey& key) {
        return vostrel::fs::naming_the_file(model.read(source, key), source, key);
    });
    // Returns the result of write as it is, leaving bind_fs_write to deal with it.
    bind_fs_write<Models>(
        m2_class, write_doc, mismatch,
        [](const auto& model, FileSystem& dest, const FileKey& key) { return model.write(dest, key); });
}

}  // namespace vostrel_py::m2
