// The world object's family methods: the whole object's reads and writes and
// its convert texts, named by the format's catalogue rows, which the one
// installer walks.
#include <nanobind/nanobind.h>

#include "fs/read_context.hpp"
#include "python/families/facade.hpp"
#include "python/tarsel/module.hpp"
#include "python/wmo/wmo.hpp"
#include "python/wmo/wmo_types.hpp"

namespace vostrel_py {
namespace {

using namespace wmo;
using Objects = EraClassesOf<rows::WMO>;
const char* const mismatch = "expected a WMO instance";

// Runs `f` on the native object behind `self` as the first whole-object era
// class it is an instance of; TypeError for any other object.
template <class F>
void with_wmo(nb::handle self, F&& f) {
    if (!Objects::visit(self, std::forward<F>(f))) throw nb::type_error(mismatch);
}

void check(vostrel::Result<void> result) {
    if (!result) tarsel::raise(result.error());
}

constexpr const char* read_fs_doc =
    "Load the assembly \xe2\x80\x94 the root file and every numbered group file \xe2\x80\x94 from\n"
    "a client filesystem, replacing this entity's contents.\n\nArgs:\n    source: the filesystem gateway\n"
    "    key: the root file identity; the \"_000\" \xe2\x80\xa6 group keys derive from it\n\n"
    "Returns:\n    nothing; raises on a missing file or malformed chunk stream";
constexpr const char* read_stream_doc =
    "Parse the assembly from memory: the root image plus one buffer (or\n"
    "binary file-like) per group file, in group order.\n\nArgs:\n"
    "    source (Buffer | BinaryIO): the root file bytes\n"
    "    groups (Sequence[Buffer | BinaryIO]): every group file's bytes, ordered\n\n"
    "Returns:\n    nothing; raises on a malformed chunk stream";
constexpr const char* write_fs_doc =
    "Serialize the root and every group file through the filesystem's\nproject overlay.\n\nArgs:\n"
    "    dest: the filesystem gateway\n"
    "    key: the root file identity; must resolve to a path, from which the\n        group file names derive\n\n"
    "Returns:\n    nothing; raises when the key has no path or a file fails to write";
constexpr const char* write_stream_doc =
    "Serialize into binary sinks: the root into dest, each group into its\n"
    "own sink \xe2\x80\x94 exactly one per group, in group order.\n\nArgs:\n"
    "    dest (BinaryIO): where the root file bytes are written\n"
    "    groups (Sequence[BinaryIO]): one binary sink per group file, ordered\n\n"
    "Returns:\n    nothing; raises when the sink count mismatches the group count";
constexpr FamilyConvert object_convert{
    "Rebuild this assembly as the target expansion's concrete class,\n"
    "stepping the version ladder one adjacent release at a time (this\n"
    "instance is left unchanged). The return type narrows when the target\n"
    "is a literal.\n\nArgs:\n    target: the expansion to convert to\n\n"
    "Returns:\n    the converted assembly; raises when a ladder step is not implemented",
    "convert() expects a WMO instance"};

// Every read and write replaces or reads the whole object: a read refuses to
// run while NumPy still points into it, as the generated reads do.
void object_io(nb::handle cls) {
    using vostrel::fs::FileSystem;
    bind_fs_read<Objects>(cls, read_fs_doc, mismatch, [](auto& w, FileSystem& source, const vostrel::FileKey& key) {
        return vostrel::fs::naming_the_file(w.read(source, key), source, key);
    });
    nb::cpp_function_def(
        [](nb::handle self, nb::handle source, nb::handle groups) {
            // Every argument is taken in before the object is looked at, so a
            // failing file-like leaves it as it was.
            std::vector<std::uint8_t> root = tarsel::bytes_from_object(source);
            const Py_ssize_t n = nb::len(groups);
            std::vector<std::vector<std::uint8_t>> files;
            files.reserve(static_cast<std::size_t>(n));
            for (Py_ssize_t i = 0; i < n; ++i) files.push_back(tarsel::bytes_from_object(groups[i]));
            std::vector<vostrel::ByteSpan> views;
            views.reserve(files.size());
            for (const auto& f : files) views.push_back(std::as_bytes(std::span(f)));
            with_wmo(self, [&](auto& w) {
                read_replacing(self, w, [&](auto& into) { return into.read(std::as_bytes(std::span(root)), views); });
            });
        },
        nb::scope(cls), nb::name("read"), nb::is_method(), nb::arg("source"), nb::arg("groups"),
        nb::sig("def read(self, source: collections.abc.Buffer | typing.BinaryIO, groups: "
                "collections.abc.Sequence[collections.abc.Buffer | typing.BinaryIO]) -> None"),
        read_stream_doc);
    bind_fs_write<Objects>(cls, write_fs_doc, mismatch,
                           [](const auto& w, FileSystem& dest, const vostrel::FileKey& key) { return w.save(dest, key); });
    nb::cpp_function_def(
        [](nb::handle self, nb::handle dest, nb::handle groups) {
            with_wmo(self, [&](auto& w) {
                if (static_cast<std::size_t>(nb::len(groups)) != w.groups.size())
                    throw nb::value_error("write() needs exactly one output per group file");
                // What the save through a file system refuses, in its words.
                check(w.check_writable());
                auto root = w.root.write();
                if (!root) tarsel::raise(root.error());
                dest.attr("write")(tarsel::to_pybytes(std::span<const std::byte>(*root)));
                // The sinks run Python code that may change the object: the
                // group count is read again at every step.
                for (std::size_t i = 0; i < w.groups.size(); ++i) {
                    auto bytes = w.groups[i].write();
                    if (!bytes) tarsel::raise(bytes.error());
                    nb::object sink = groups[i];
                    sink.attr("write")(tarsel::to_pybytes(std::span<const std::byte>(*bytes)));
                }
            });
        },
        nb::scope(cls), nb::name("write"), nb::is_method(), nb::arg("dest"), nb::arg("groups"),
        nb::sig("def write(self, dest: typing.BinaryIO, groups: collections.abc.Sequence[typing.BinaryIO]) -> None"),
        write_stream_doc);
}

}  // namespace

void bind_wmo_families(const Package& p) { VOSTREL_PY_WMO_FAMILIES(VOSTREL_PY_INSTALL_ROW) }

}  // namespace vostrel_py
