// The model facade: for_version on the five model families, reading and
// writing whole models and skeletons through a FileSystem, converting a model
// between client versions, then validation and the Any aliases, in that order.
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include "fs/file_key.hpp"
#include "fs/file_system.hpp"
#include "python/families/era_names.hpp"
#include "python/families/families.hpp"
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

constexpr std::size_t release_count = std::size(cat::all_releases);

// The whole-model class serving release I (5.4.8 shares 4.3.4's).
template <std::size_t I>
using whole_at = era_type<M2Of, cat::m2_gates, cat::all_releases, I>;

template <class M>
M* model_of(nb::handle self) {
    nb::handle cls = nb::type<M>();
    if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr()))) return nullptr;
    return static_cast<M*>(checked_storage(self, cls));
}

// Runs `call` on the native model of the first whole-model class, in release
// order, of which self is an instance; false when self is none of them.
template <class Call>
bool with_model(nb::handle self, Call&& call) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
            auto* model = model_of<whole_at<I>>(self);
            if (!model) return false;
            call(*model);
            return true;
        }() || ...);
    }(std::make_index_sequence<release_count>{});
}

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
const char* const read_sig = "def read(self, source: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None";
const char* const write_sig = "def write(self, dest: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None";

void define_read_write(nb::handle m2_class) {
    nb::cpp_function_def(
        [](nb::handle self, FileSystem& source, const FileKey& key) {
            const bool matched = with_model(self, [&](auto& model) {
                // A read replaces every member: NumPy arrays into the old
                // vectors must not be left pointing at freed buffers.
                tarsel::guard_overwrite(model);
                tarsel::unwrap(model.read(source, key));
            });
            if (!matched) throw nb::type_error("expected an M2 instance");
        },
        nb::scope(m2_class), nb::name("read"), nb::is_method(), nb::arg("source"), nb::arg("key"),
        nb::sig(read_sig), read_doc);
    nb::cpp_function_def(
        [](nb::handle self, FileSystem& dest, const FileKey& key) {
            const bool matched =
                with_model(self, [&](const auto& model) { tarsel::unwrap(model.write(dest, key)); });
            if (!matched) throw nb::type_error("expected an M2 instance");
        },
        nb::scope(m2_class), nb::name("write"), nb::is_method(), nb::arg("dest"), nb::arg("key"), nb::sig(write_sig),
        write_doc);
}

// --- conversion --------------------------------------------------------------------------------

std::string conversion_message(std::string_view source, std::string_view target) {
    return fmt::format("M2 conversion {} -> {} has no complete convert_step ladder yet", source, target);
}

// The source release of self: the first release (in Expansion order) whose
// class self is an instance of, so an M2CataToMop model is always Cata.
int source_release(nb::handle self) {
    int found = -1;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((nb::type<whole_at<I>>().is_valid() &&
                PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(nb::type<whole_at<I>>().ptr())) &&
                (found = static_cast<int>(I), true)) ||
               ...);
    }(std::make_index_sequence<release_count>{});
    return found;
}

// The conversion to release T: a complete, independent copy when the source
// has T's layout; no step between layouts exists.
template <std::size_t T>
nb::object convert_to(nb::handle self) {
    using Target = whole_at<T>;
    const int source = source_release(self);
    if (source < 0) throw nb::type_error("convert() expects an M2 instance");
    if (Target* model = model_of<Target>(self)) return nb::cast(Target(*model), nb::rv_policy::move);
    tarsel::raise(vostrel::make_error(
        vostrel::ErrorCode::NotImplemented,
        conversion_message(vostrel::expansion_names[static_cast<std::size_t>(source)], vostrel::expansion_names[T])));
}

void define_convert(nb::handle m2_class) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto typed = [&]<std::size_t T>(std::integral_constant<std::size_t, T>) {
            const std::string signature =
                std::string("def convert(self, target: typing.Literal[vostrel.Expansion.") +
                std::string(vostrel::expansion_names[T]) + "]) -> " +
                era_class_name("M2", static_cast<int>(T), cat::m2_gates, cat::all_releases);
            nb::cpp_function_def(
                [](nb::handle self, vostrel::Expansion target) -> nb::object {
                    if (static_cast<std::size_t>(target) != T) throw nb::next_overload();
                    return convert_to<T>(self);
                },
                nb::scope(m2_class), nb::name("convert"), nb::is_method(), nb::arg("target"),
                nb::sig(keep_text(signature)));
        };
        (typed(std::integral_constant<std::size_t, I>{}), ...);
        nb::cpp_function_def(
            [](nb::handle self, vostrel::Expansion target) -> nb::object {
                const auto index = static_cast<std::size_t>(target);
                nb::object out;
                const bool known = ((index == I && (out = convert_to<I>(self), true)) || ...);
                if (!known) throw nb::value_error("no vostrel instantiation for that target expansion");
                return out;
            },
            nb::scope(m2_class), nb::name("convert"), nb::is_method(), nb::arg("target"),
            nb::sig("def convert(self, target: vostrel.Expansion) -> AnyM2"), convert_doc);
    }(std::make_index_sequence<release_count>{});
}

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
        nb::sig(read_sig), skel_read_doc);
    nb::cpp_function_def(
        [](nb::handle self, FileSystem& dest, const FileKey& key) {
            const S& skeleton = *static_cast<const S*>(checked_storage(self, nb::type<S>()));
            tarsel::unwrap(skeleton.write(dest, key));
        },
        nb::scope(skeleton_class), nb::name("write"), nb::is_method(), nb::arg("dest"), nb::arg("key"),
        nb::sig(write_sig), skel_write_doc);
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

    define_read_write(m2_class);
    define_convert(m2_class);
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
