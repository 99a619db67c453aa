// The non-template parts of the family installers.
#include "python/families/families.hpp"

#include <unordered_map>

#include <nanobind/stl/string.h>

#include "core/entity_operations.hpp"
#include "fs/file_system.hpp"
#include "python/tarsel/property.hpp"

namespace vostrel_py {

// Builds the runtime side of `for_version` and of the `Any` alias, and remembers which release a
// Python object was made for. Each `for_version` call turns its argument into an expansion,
// matches it to an era class, calls that class for a new object and records the release in a
// process-wide table keyed by the object's address. `named_release` reads that table later. The
// per-release overloads must be defined before the general one, because a declined call moves on
// to the next overload.
const char* keep_text(std::string text) { return tarsel::persist(std::move(text)); }

namespace {
// A release named for an object, and the weak reference that forgets it
// when the object goes (before its memory can serve another object).
struct NamedRelease {
    int release;
    nb::object watch;
};
// Allocated once and never destroyed, so a weak reference callback that runs late in shutdown
// still finds a live table, and static destruction drops no Python references.
std::unordered_map<PyObject*, NamedRelease>& named_releases() {
    static auto* table = new std::unordered_map<PyObject*, NamedRelease>();
    return *table;
}
}  // namespace

void name_release(nb::handle object, int release) {
    auto& table = named_releases();
    if (auto at = table.find(object.ptr()); at != table.end()) {
        // The existing weak reference keeps serving the object, so just the number changes.
        // Storing -1 here reads back the same as having no entry.
        at->second.release = release;
        return;
    }
    if (release < 0) return;
    PyObject* key = object.ptr();
    // The callback captures the bare address. Owning a reference here would keep the object alive,
    // and the entry would never be erased.
    nb::object forget = nb::cpp_function([key](nb::handle) { named_releases().erase(key); });
    PyObject* watch = PyWeakref_NewRef(key, forget.ptr());
    // Creating the reference fails for a type without weak reference support; the Python error is
    // passed on and no entry is added.
    if (!watch) nb::raise_python_error();
    table.emplace(key, NamedRelease{release, nb::steal(watch)});
}

int named_release(nb::handle object) noexcept {
    const auto& table = named_releases();
    const auto at = table.find(object.ptr());
    return at == table.end() ? -1 : at->second.release;
}

int release_of(const vostrel::fs::FileSystem& fs) {
    const auto e = vostrel::to_expansion(fs.version());
    return e ? static_cast<int>(*e) : -1;
}

// Unlike the FileSystem overload, which answers -1, a build with no expansion throws here, since
// the values come from a family's own table.
int release_of(ClientVersion build) {
    auto e = vostrel::to_expansion(build);
    if (!e) throw std::logic_error("a family's release list holds a build that is no supported release");
    return static_cast<int>(*e);
}

const char* for_version_signature(std::string_view family, int release, std::span<const ClientVersion> gates,
                                  std::span<const ClientVersion> releases) {
    // The range is tested before the cast to an unsigned index, so -1 gives "<unknown>" instead of
    // a read far outside the names.
    const std::string_view member = release >= 0 && release < static_cast<int>(vostrel::expansion_count)
                                        ? vostrel::expansion_names[static_cast<std::size_t>(release)]
                                        : std::string_view("<unknown>");
    return keep_text("def for_version(expansion: typing.Literal[vostrel.Expansion." + std::string(member) + "]) -> " +
                     era_class_name(family, release, gates, releases));
}

std::optional<vostrel::Expansion> expansion_argument(nb::handle value) {
    vostrel::Expansion e{};
    if (PyBool_Check(value.ptr()) || !nb::try_cast(value, e)) return std::nullopt;
    return e;
}

void define_for_version_overload(nb::handle family_class, int release, nb::handle era_class, const char* signature) {
    if (!era_class.is_valid()) throw std::logic_error("for_version: an overload without its era class");
    FamilyEra era{release, nb::borrow(era_class)};
    nb::cpp_function_def(
        [era = std::move(era)](nb::handle expansion) -> nb::object {
            const auto e = expansion_argument(expansion);
            // With era.release 2, an argument of 3 or one that is no expansion declines, and the
            // binding library tries the next overload.
            if (!e || static_cast<int>(*e) != era.release) throw nb::next_overload();
            nb::object made = era.era_class();
            // Releases can share an era class, so the class alone can't tell which one the caller
            // asked for.
            name_release(made, era.release);
            return made;
        },
        nb::scope(family_class), nb::name("for_version"), nb::arg("expansion"), nb::sig(signature));
}

void define_for_version(nb::handle family_class, std::string_view family,
                        std::shared_ptr<std::vector<FamilyEra>> eras) {
    const char* signature = keep_text("def for_version(expansion: vostrel.Expansion) -> Any" + std::string(family));
    nb::cpp_function_def(
        [eras = std::move(eras)](nb::handle expansion) -> nb::object {
            const auto release = expansion_argument(expansion);
            // A value that is no expansion declines the call, while a real expansion absent from
            // the list reaches the ValueError below.
            if (!release) throw nb::next_overload();
            for (const auto& e : *eras) {
                if (e.release != static_cast<int>(*release)) continue;
                nb::object made = e.era_class();
                name_release(made, e.release);
                return made;
            }
            throw nb::value_error("no vostrel instantiation for that expansion");
        },
        nb::scope(family_class), nb::name("for_version"), nb::arg("expansion"), nb::sig(signature));
}

void install_any_alias(nb::handle module, std::string_view family, std::span<const ClientVersion> gates,
                       std::span<const ClientVersion> releases) {
    nb::object alias;
    for (const auto& r : releases) {
        const int release = release_of(r);
        nb::object cls = nb::getattr(module, era_class_name(family, release, gates, releases).c_str());
        if (!alias.is_valid()) {
            alias = std::move(cls);
        } else {
            // Neighbouring releases may yield the same class; Python's union drops repeats, so
            // classes A, A, B end as A | B.
            PyObject* joined = PyNumber_Or(alias.ptr(), cls.ptr());
            if (!joined) nb::raise_python_error();
            // PyNumber_Or returns a new reference, which steal takes over without another
            // increment; the previous partial union is released by the assignment.
            alias = nb::steal(joined);
        }
    }
    nb::setattr(module, ("Any" + std::string(family)).c_str(), alias);
}

void* checked_storage(nb::handle self, nb::handle cls) { return tarsel::owner_storage(self, cls); }

namespace {
namespace entity = vostrel::describe::entity;
constexpr auto family_validate_summary = entity::validate_summary("file", {}, "the result", "A file");
constexpr auto family_ensure_valid_summary = entity::wrapped(entity::ensure_valid_summary);

const char* with_returns(std::string_view summary, std::string_view returns) {
    return tarsel::persist(std::string(summary) + "\n\nReturns:\n    " + std::string(returns));
}
}  // namespace

const char* const family_validate_doc =
    with_returns(family_validate_summary.view(), "every violated contract, each with its member path");
const char* const family_ensure_valid_doc =
    with_returns(family_ensure_valid_summary.view(), entity::ensure_valid_returns);

}  // namespace vostrel_py
