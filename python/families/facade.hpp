#pragma once
// The family methods of a whole entity (a model, a world object): read and
// write through a FileSystem and the conversion ladder, dispatched over the
// era classes of its family. Each format binds them with its own texts.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include "core/error.hpp"
#include "core/version.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system.hpp"
#include "fs/read_context.hpp"
#include "python/families/era_names.hpp"
#include "python/families/families.hpp"
#include "python/tarsel/convert.hpp"

namespace vostrel_py {

inline constexpr const char* fs_read_signature =
    "def read(self, source: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None";
inline constexpr const char* fs_write_signature =
    "def write(self, dest: vostrel.fs.FileSystem, key: vostrel.FileKey) -> None";

// The era classes of a family, in release order (a class serves every release
// of its era); EraClassesOf<Row> those of a catalogue row.
template <template <ClientVersion> class Family, const auto& Gates, const auto& Releases>
struct EraClasses {
    static constexpr std::size_t count = std::size(Releases);
    static constexpr const auto& gates = Gates;
    static constexpr const auto& releases = Releases;
    template <std::size_t I>
    using at = era_type<Family, Gates, Releases, I>;

    template <std::size_t I>
    static bool holds(nb::handle self) {
        nb::handle cls = nb::type<at<I>>();
        return cls.is_valid() && PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr()));
    }

    // The first release whose class self is an instance of (its era's first
    // release), or -1.
    static int source_release(nb::handle self) {
        int found = -1;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((holds<I>(self) && (found = static_cast<int>(I), true)) || ...);
        }(std::make_index_sequence<count>{});
        return found;
    }

    // The first release of the era of each release.
    static constexpr auto era_starts = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::size_t, count>{tarsel::era_start<Gates, Releases, I>()...};
    }(std::make_index_sequence<count>{});

    // Whether self's class serves `release` (-1: none).
    static bool serves(nb::handle self, int release) {
        const int source = source_release(self);
        return source >= 0 && release >= 0 && release < static_cast<int>(count) &&
               era_starts[static_cast<std::size_t>(release)] == static_cast<std::size_t>(source);
    }

    // After a read through a FileSystem: self is named for the release its
    // settings name, when its class serves that one (else it keeps its name).
    static void name_read(nb::handle self, const vostrel::fs::FileSystem& source) {
        const int release = release_of(source);
        if (serves(self, release)) name_release(self, release);
    }

    // Runs `call` on the native value of the first era class self is an
    // instance of; false when it is none of them.
    template <class Call>
    static bool visit(nb::handle self, Call&& call) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return ([&] {
                if (!holds<I>(self)) return false;
                call(*static_cast<at<I>*>(checked_storage(self, nb::type<at<I>>())));
                return true;
            }() || ...);
        }(std::make_index_sequence<count>{});
    }

    // The conversion to release T: a complete, independent copy when self has
    // T's layout; no step between two layouts exists yet. The refusal names
    // the source by the release the caller named for it (Wotlk), else by the
    // first release its class serves (Vanilla). The copy is named for T.
    template <std::size_t T>
    static nb::object convert_to(nb::handle self, std::string_view family, const char* mismatch) {
        const int source = source_release(self);
        if (source < 0) throw nb::type_error(mismatch);
        const auto s = static_cast<std::size_t>(source);
        if (tarsel::era_start<Gates, Releases, T>() != s) {
            const int named = named_release(self);
            const std::string from =
                serves(self, named) ? std::string(vostrel::expansion_names[static_cast<std::size_t>(named)])
                                    : std::string(vostrel::expansion_names[s]);
            tarsel::raise(vostrel::make_error(vostrel::ErrorCode::NotImplemented,
                                              fmt::format("{} conversion {} -> {} has no complete convert_step "
                                                          "ladder yet",
                                                          family, from, vostrel::expansion_names[T])));
        }
        const auto& value = *static_cast<const at<T>*>(checked_storage(self, nb::type<at<T>>()));
        nb::object copy = nb::cast(at<T>(value), nb::rv_policy::move);
        name_release(copy, static_cast<int>(T));
        return copy;
    }
};

template <const auto& Row>
using EraClassesOf = EraClasses<std::remove_cvref_t<decltype(Row)>::template type,
                                std::remove_cvref_t<decltype(Row)>::gates,
                                std::remove_cvref_t<decltype(Row)>::releases>;

// A read refuses while NumPy still points into the entity, wherever: into
// one of its vectors or into a member no vector holds.
template <class T>
void refuse_read_while_exported(nb::handle self, const T& entity) {
    tarsel::refuse_if_entity_exported(self, "read into this entity");
    tarsel::guard_overwrite(entity);
}

// Reads into a new value with `read(value)`, which then replaces `entity`
// (the value of `self`), as every read of an entity does (replace_whole): one
// that fails before it has changed the new value (a missing file) replaces
// nothing, and the entity and its views stay as they were.
template <class T, class Read>
void read_replacing(nb::handle self, T& entity, Read&& read) {
    refuse_read_while_exported(self, entity);
    tarsel::unwrap(tarsel::replace_whole(self, entity, read));
}

// A read through a FileSystem: `read(value)` reads the file of `key` from
// `source`. A file the source does not hold replaces nothing: the read of it
// into a new value fails as it would, and the entity and its views stay as
// they were. Otherwise the views held on the entity detach and the read runs
// in place, so that a read over a filled entity reuses its storage; one that
// fails then leaves what it read.
template <class T, class Read>
void read_through(nb::handle self, T& entity, vostrel::fs::FileSystem& source, const vostrel::FileKey& key,
                  Read&& read) {
    // The set's lock comes before anything is touched, so that other threads
    // may run while it is waited for; the read then sees one save's set whole.
    const auto set = tarsel::unwrap(source.hold_set_for_read(vostrel::fs::detail::WaitPolicy::let_others_run));
    refuse_read_while_exported(self, entity);
    if (!source.exists(key)) {
        read_replacing(self, entity, read);
        return;
    }
    tarsel::detach_views(self);
    tarsel::unwrap(read(entity));
}

// read(source, key): `Read{}(entity, source, key)` reads the entity, as
// read_through does.
template <class Eras, class Read>
void bind_fs_read(nb::handle cls, const char* doc, const char* mismatch, Read) {
    nb::cpp_function_def(
        [mismatch](nb::handle self, vostrel::fs::FileSystem& source, const vostrel::FileKey& key) {
            const bool matched = Eras::visit(self, [&](auto& entity) {
                read_through(self, entity, source, key, [&](auto& into) {
                    return vostrel::fs::naming_the_file(Read{}(into, source, key), source, key);
                });
            });
            if (!matched) throw nb::type_error(mismatch);
            Eras::name_read(self, source);
        },
        nb::scope(cls), nb::name("read"), nb::is_method(), nb::arg("source"), nb::arg("key"),
        nb::sig(fs_read_signature), doc);
}

// write(dest, key): `Write{}(entity, dest, key)` stores the entity's files.
template <class Eras, class Write>
void bind_fs_write(nb::handle cls, const char* doc, const char* mismatch, Write) {
    nb::cpp_function_def(
        [mismatch](nb::handle self, vostrel::fs::FileSystem& dest, const vostrel::FileKey& key) {
            const bool matched =
                Eras::visit(self, [&](const auto& entity) { tarsel::unwrap(Write{}(entity, dest, key)); });
            if (!matched) throw nb::type_error(mismatch);
        },
        nb::scope(cls), nb::name("write"), nb::is_method(), nb::arg("dest"), nb::arg("key"),
        nb::sig(fs_write_signature), doc);
}

// read(source, key, <extra>) and write(dest, key, <extra>): the same with one
// more argument of type A, passed on after the key (a terrain tile's
// alpha-map depth, which its files do not record), under `signature`.
template <class Eras, class A, class Read>
void bind_fs_read(nb::handle cls, const char* signature, const char* extra, const char* doc, const char* mismatch,
                  Read) {
    nb::cpp_function_def(
        [mismatch](nb::handle self, vostrel::fs::FileSystem& source, const vostrel::FileKey& key, A a) {
            const bool matched = Eras::visit(self, [&](auto& entity) {
                read_through(self, entity, source, key, [&](auto& into) {
                    return vostrel::fs::naming_the_file(Read{}(into, source, key, a), source, key);
                });
            });
            if (!matched) throw nb::type_error(mismatch);
            Eras::name_read(self, source);
        },
        nb::scope(cls), nb::name("read"), nb::is_method(), nb::arg("source"), nb::arg("key"), nb::arg(extra),
        nb::sig(signature), doc);
}
template <class Eras, class A, class Write>
void bind_fs_write(nb::handle cls, const char* signature, const char* extra, const char* doc, const char* mismatch,
                   Write) {
    nb::cpp_function_def(
        [mismatch](nb::handle self, vostrel::fs::FileSystem& dest, const vostrel::FileKey& key, A a) {
            const bool matched =
                Eras::visit(self, [&](const auto& entity) { tarsel::unwrap(Write{}(entity, dest, key, a)); });
            if (!matched) throw nb::type_error(mismatch);
        },
        nb::scope(cls), nb::name("write"), nb::is_method(), nb::arg("dest"), nb::arg("key"), nb::arg(extra),
        nb::sig(signature), doc);
}

// read(source, key) and write(dest, key) on each era class itself, as further
// overloads beside the byte forms its description gives it: a class takes only
// its own instances (and those of its Python subclasses). `Read{}(entity,
// source, key)` reads the entity, as read_through does; `Write{}(entity,
// dest, key)` stores its files.
template <class Eras, class Read, class Write>
void bind_era_fs_io(const char* read_doc, const char* write_doc, Read, Write) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&]<std::size_t R>(std::integral_constant<std::size_t, R>) {
            if constexpr (tarsel::era_start<Eras::gates, Eras::releases, R>() == R) {
                using T = typename Eras::template at<R>;
                nb::handle cls = nb::type<T>();
                nb::cpp_function_def(
                    [](nb::pointer_and_handle<T> self, vostrel::fs::FileSystem& source, const vostrel::FileKey& key) {
                        read_through(self.h, tarsel::self<T>(self.h), source, key, [&](T& into) {
                            return vostrel::fs::naming_the_file(Read{}(into, source, key), source, key);
                        });
                        Eras::name_read(self.h, source);
                    },
                    nb::scope(cls), nb::name("read"), nb::is_method(), nb::arg("source"), nb::arg("key"),
                    nb::sig(fs_read_signature), read_doc);
                nb::cpp_function_def(
                    [](nb::pointer_and_handle<T> self, vostrel::fs::FileSystem& dest, const vostrel::FileKey& key) {
                        tarsel::unwrap(Write{}(std::as_const(tarsel::self<T>(self.h)), dest, key));
                    },
                    nb::scope(cls), nb::name("write"), nb::is_method(), nb::arg("dest"), nb::arg("key"),
                    nb::sig(fs_write_signature), write_doc);
            }
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<Eras::count>{});
}

// convert(target): one overload per release, typed by its literal, then the
// general one. `family` names the family ("M2"); `mismatch` is the TypeError
// text for a self of no era class.
template <class Eras>
void bind_convert(nb::handle cls, const char* family, const char* mismatch, const char* doc) {
    constexpr std::size_t n = Eras::count;
    using Converter = nb::object (*)(nb::handle, std::string_view, const char*);
    static constexpr auto converters = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Converter, n>{&Eras::template convert_to<I>...};
    }(std::make_index_sequence<n>{});
    for (std::size_t i = 0; i < n; ++i) {
        const int release = static_cast<int>(i);
        const char* sig = keep_text(std::string("def convert(self, target: typing.Literal[vostrel.Expansion.") +
                                    std::string(vostrel::expansion_names[i]) + "]) -> " +
                                    era_class_name(family, release, Eras::gates, Eras::releases));
        nb::cpp_function_def(
            [release, family, mismatch](nb::handle self, nb::handle target) -> nb::object {
                const auto e = expansion_argument(target);
                if (!e || static_cast<int>(*e) != release) throw nb::next_overload();
                return converters[static_cast<std::size_t>(release)](self, family, mismatch);
            },
            nb::scope(cls), nb::name("convert"), nb::is_method(), nb::arg("target"), nb::sig(sig));
    }
    nb::cpp_function_def(
        [family, mismatch](nb::handle self, nb::handle target) -> nb::object {
            const auto e = expansion_argument(target);
            if (!e) throw nb::next_overload();
            const auto t = static_cast<std::size_t>(*e);
            if (t >= n) throw nb::value_error("no vostrel instantiation for that target expansion");
            return converters[t](self, family, mismatch);
        },
        nb::scope(cls), nb::name("convert"), nb::is_method(), nb::arg("target"),
        nb::sig(keep_text("def convert(self, target: vostrel.Expansion) -> Any" + std::string(family))), doc);
}

// convert()'s docstring and its TypeError text for an object of another family.
struct FamilyConvert {
    const char* doc = nullptr;
    const char* mismatch = nullptr;
};

// What a family class gets beside for_version and its Any alias: validate()
// and ensure_valid(), the reads and writes `io` installs on it (through a
// FileSystem, or other forms a format has), and convert(). A constant, so
// that a family compiles only the methods it gets.
struct FamilyMethods {
    bool validate = false;
    void (*io)(nb::handle family_class) = nullptr;
    const FamilyConvert* convert = nullptr;
};

// The one installer of a family's methods, in their order: for_version, the
// reads and writes, convert, validate() and ensure_valid(); then the module's
// Any alias, once the class is complete.
template <const auto& Row, bool Validate, const FamilyConvert* Convert>
void install_family(const Package& p, void (*io)(nb::handle family_class)) {
    using R = std::remove_cvref_t<decltype(Row)>;
    nb::handle module = p.*Row.module;
    nb::object cls = nb::getattr(module, Row.name);
    install_for_version<R::template type, R::gates, R::releases>(cls, Row.name);
    if (io) io(cls);
    if constexpr (Convert != nullptr) bind_convert<EraClassesOf<Row>>(cls, Row.name, Convert->mismatch, Convert->doc);
    if constexpr (Validate) {
        static_assert(requires(const era_type<R::template type, R::gates, R::releases, 0>& t) { t.validate(); },
                      "validate() is asked of a family whose layouts have no checks");
        install_validate<R::template type, R::gates, R::releases>(cls, Row.name);
    }
    install_any_alias(module, Row.name, R::gates, R::releases);
}

// One row of a format's catalogue rows handed to the installer, its typed
// row taken from the format's namespace `rows`.
#define VOSTREL_PY_INSTALL_ROW(Name, slot, Template, Gates, Releases, Base, Methods)                    \
    {                                                                                                 \
        constexpr ::vostrel_py::FamilyMethods methods Methods;                                        \
        ::vostrel_py::install_family<rows::Name, methods.validate, methods.convert>(p, methods.io); \
    }

}  // namespace vostrel_py
