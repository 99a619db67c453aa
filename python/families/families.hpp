#pragma once
// Versioned format families in Python: the family base class of every format
// whose layout changed between clients carries `for_version` (a new, empty
// object of the era class serving an Expansion), `validate`/`ensure_valid`
// over any era class, and its module the `Any` + family alias, the union of
// its era classes.

#include <array>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/validation.hpp"
#include "core/version.hpp"
#include "formats/era.hpp"
#include "fs/file_system_fwd.hpp"
#include "python/families/era_names.hpp"
#include "python/package.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/family.hpp"
#include "python/tarsel/views.hpp"

namespace vostrel_py {
namespace nb = nanobind;
using vostrel::ClientVersion;

// A row of the family catalogue (python/families/catalogue.hpp) with its
// types: the template, its tables and its native base, the Python name and
// the module that holds the family.
template <template <ClientVersion> class Template, const auto& Gates, const auto& Releases, class Base>
struct FamilyRow {
    template <ClientVersion V>
    using type = Template<V>;
    static constexpr const auto& gates = Gates;
    static constexpr const auto& releases = Releases;
    using base = Base;
    const char* name;
    nb::object Package::*module;
};

// The typed rows of a format's catalogue rows, one constant per family named
// after it (expanded inside the format's namespace of rows).
#define VOSTREL_PY_TYPED_ROW(Name, slot, Template, Gates, Releases, Base, Methods) \
    inline constexpr ::vostrel_py::FamilyRow<Template, Gates, Releases, Base> Name{#Name, &::vostrel_py::Package::slot};

// The instances of a row's template at each layout of its family, as a type
// list (the era classes, one per distinct layout).
template <class Row, class Indices>
struct layout_types_of;
template <class Row, std::size_t... I>
struct layout_types_of<Row, std::index_sequence<I...>> {
    static constexpr const auto& layouts = vostrel::formats::family_layouts<Row::gates, Row::releases>;
    using type = tarsel::type_list<typename Row::template type<layouts[I]>...>;
};
template <const auto& Row>
using layout_types = typename layout_types_of<
    std::remove_cvref_t<decltype(Row)>,
    std::make_index_sequence<vostrel::formats::family_layouts<std::remove_cvref_t<decltype(Row)>::gates,
                                                              std::remove_cvref_t<decltype(Row)>::releases>
                                 .size()>>::type;

// Keeps a text handed to the binding library (which keeps only the pointer)
// alive until the process exits.
const char* keep_text(std::string text);

// "def for_version(expansion: typing.Literal[vostrel.Expansion.<release>]) -> <era class>", kept.
const char* for_version_signature(std::string_view family, int release, std::span<const ClientVersion> gates,
                                  std::span<const ClientVersion> releases);

// The release an expansion argument (for_version, convert) names: an
// Expansion, or an int equal to one of its values; a bool, though Python
// counts it an int, names none.
std::optional<vostrel::Expansion> expansion_argument(nb::handle value);

// One release a family serves and the class serving it.
struct FamilyEra {
    int release;
    nb::object era_class;
};

// The overload of `for_version` answering one release; declines every other.
void define_for_version_overload(nb::handle family_class, int release, nb::handle era_class, const char* signature);

// The last overload: any served release by search, ValueError for the others.
void define_for_version(nb::handle family_class, std::string_view family, std::shared_ptr<std::vector<FamilyEra>> eras);

// Sets the module attribute "Any" + family to the union of the era classes.
void install_any_alias(nb::handle module, std::string_view family, std::span<const ClientVersion> gates,
                       std::span<const ClientVersion> releases);

// The Expansion value of a supported build.
int release_of(ClientVersion build);

// The release a caller named for an object of a family (its for_version, the
// FileSystem it was read through, a conversion's target), which the object
// does not keep: it is kept beside the object until the object goes. -1 for
// none; naming -1 forgets it.
void name_release(nb::handle object, int release);
int named_release(nb::handle object) noexcept;

// The Expansion value of the release a FileSystem's settings named, or -1.
int release_of(const vostrel::fs::FileSystem& fs);

// --- for_version ---------------------------------------------------------------------------

// The class instantiation serving each release is the one at its era's
// first release (tarsel::era_start).
template <template <ClientVersion> class Family, const auto& Gates, const auto& Releases, std::size_t I>
using era_type = Family<Releases[tarsel::era_start<Gates, Releases, I>()]>;

template <template <ClientVersion> class Family, const auto& Gates, const auto& Releases>
void install_for_version(nb::handle family_class, std::string_view family) {
    auto eras = std::make_shared<std::vector<FamilyEra>>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&]<std::size_t R>(std::integral_constant<std::size_t, R>) {
            nb::handle cls = nb::type<era_type<Family, Gates, Releases, R>>();
            if (!cls.is_valid())
                throw std::runtime_error("for_version of " + std::string(family) + ": an era class is not registered");
            const int release = release_of(Releases[R]);
            define_for_version_overload(family_class, release, cls,
                                        for_version_signature(family, release, Gates, Releases));
            eras->push_back({release, nb::borrow(cls)});
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<std::size(Releases)>{});
    define_for_version(family_class, family, std::move(eras));
}

// The index of a release in a catalogue row's list of releases: where a
// family whose era classes are bound over several units is split.
template <const auto& Row>
constexpr std::size_t release_index(ClientVersion release) {
    const auto& releases = std::remove_cvref_t<decltype(Row)>::releases;
    for (std::size_t i = 0; i < std::size(releases); ++i)
        if (releases[i] == release) return i;
    throw "the family does not serve that release";
}

// The era classes of a catalogue row's family (tarsel::bind_family) in the
// module the row names; the part [First, Last) of its releases when the
// family is bound over several units.
template <const auto& Row, std::size_t First = 0, std::size_t Last = SIZE_MAX>
void bind_eras(const Package& p) {
    using R = std::remove_cvref_t<decltype(Row)>;
    constexpr std::size_t last = Last == SIZE_MAX ? std::size(R::releases) : Last;
    tarsel::bind_family<R::template type, R::gates, R::releases, typename R::base, First, last>(p.*Row.module,
                                                                                                Row.name);
}

// --- validation dispatch -------------------------------------------------------------------

// The object behind `self` when it is an instance of `cls`; TypeError for an
// instance whose __init__ never built the native value.
void* checked_storage(nb::handle self, nb::handle cls);

// Fills `report` and returns true when `self` is an instance of T's class.
template <class T>
bool try_validate_as(nb::handle self, vostrel::formats::ValidationReport& report) {
    nb::handle cls = nb::type<T>();
    if (!cls.is_valid() || !PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr()))) return false;
    report = static_cast<const T*>(checked_storage(self, cls))->validate();
    return true;
}

template <template <ClientVersion> class Family, const auto& Gates, const auto& Releases>
void dispatch_validate(nb::handle self, std::string_view family, vostrel::formats::ValidationReport& report) {
    const bool matched = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (try_validate_as<era_type<Family, Gates, Releases, I>>(self, report) || ...);
    }
    (std::make_index_sequence<std::size(Releases)>{});
    if (!matched) throw nb::type_error(("expected a " + std::string(family) + " instance").c_str());
}

extern const char* const family_validate_doc;
extern const char* const family_ensure_valid_doc;

// validate() and ensure_valid() on the family base class, over every era class.
template <template <ClientVersion> class Family, const auto& Gates, const auto& Releases>
void install_validate(nb::handle family_class, std::string_view family) {
    const char* name = keep_text(std::string(family));
    nb::cpp_function_def(
        [name](nb::handle self) {
            vostrel::formats::ValidationReport report;
            dispatch_validate<Family, Gates, Releases>(self, name, report);
            return report;
        },
        nb::scope(family_class), nb::name("validate"), nb::is_method(),
        nb::sig("def validate(self) -> vostrel.formats.ValidationReport"), nb::rv_policy::move, family_validate_doc);
    nb::cpp_function_def(
        [name](nb::handle self) {
            vostrel::formats::ValidationReport report;
            dispatch_validate<Family, Gates, Releases>(self, name, report);
            auto result = report.to_result();
            if (!result) tarsel::raise(result.error());
        },
        nb::scope(family_class), nb::name("ensure_valid"), nb::is_method(), nb::sig("def ensure_valid(self) -> None"),
        family_ensure_valid_doc);
}

}  // namespace vostrel_py
