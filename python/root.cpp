// The root module `vostrel`: core value types, the versions constants, the
// conversions between versions and expansions, every array and vector class,
// and the submodules fs, formats, audit and db.
#include "python/root.hpp"

#include "core/version.hpp"
#include "python/containers.hpp"
#include "python/hooks.hpp"
#include "python/tarsel/module.hpp"

#if __has_include("fs/file_key.hpp")
#include "fs/file_key.hpp"
#define VOSTREL_PY_HAS_FILE_KEY 1
#endif

namespace vostrel_py {
namespace {

namespace describe = vostrel::describe;
using describe::arg;

constexpr auto to_client_version_desc = describe::method<&vostrel::to_client_version>(
    "to_client_version",
    "The last-minor-of-major client version vostrel targets for this expansion (the versions constant).",
    "the matching versions constant", arg{"expansion", "the expansion"});
constexpr auto to_expansion_desc = describe::method<&vostrel::to_expansion>(
    "to_expansion", "The expansion whose targeted release is exactly this version.",
    "the expansion, or None if the version is not one of the versions constants",
    arg{"version", "a full client version"});
constexpr auto expansion_of_desc = describe::method<&vostrel::expansion_of>(
    "expansion_of",
    "The expansion a client version belongs to, by major version — works for any build, not just the targeted "
    "releases.",
    "the expansion, or None for unknown majors", arg{"version", "a full client version"});

void bind_versions(nb::module_& m) {
    m.doc() = "The last-minor-of-major release of every finished expansion (Midnight 12.x is\n"
              "ongoing and has no final build yet).";
    namespace v = vostrel::versions;
    const std::pair<const char*, vostrel::ClientVersion> constants[] = {
        {"vanilla", v::vanilla}, {"tbc", v::tbc},         {"wotlk", v::wotlk},
        {"cata", v::cata},       {"mop", v::mop},         {"wod", v::wod},
        {"legion", v::legion},   {"bfa", v::bfa},         {"shadowlands", v::shadowlands},
        {"dragonflight", v::dragonflight}, {"tww", v::tww},
    };
    for (const auto& [name, version] : constants) m.attr(name) = nb::cast(vostrel::ClientVersion(version));
    tarsel::install_live_module(m, nb::dict());
}

// A submodule whose binder belongs to another part of the Python layer: its
// binders are registered under its dotted path below `vostrel`.
void bind_registered(nb::module_& parent, const char* name, const char* path, const char* doc) {
    nb::module_ sub = tarsel::submodule(parent, name);
    if (run_binders(path, sub) == 0) {
        // Not built into this module yet: the module exists with its docstring.
        sub.doc() = doc;
        tarsel::install_live_module(sub, nb::dict());
    }
}

}  // namespace

void bind_root(nb::module_& m) {
    m.doc() = "Reading and writing World of Warcraft client files: client filesystem access\n"
              "(MPQ and CASC), listfile databases, and a project-directory overlay for\n"
              "modding.";
    nb::dict live;

    // Types pass.
    tarsel::tarse_enum<vostrel::StorageKind>(m);
    tarsel::create_class<vostrel::ClientVersion>(m);
    tarsel::tarse_enum<vostrel::Locale>(m);
    tarsel::tarse_enum<vostrel::Expansion>(m);
    tarsel::create_class<vostrel::FileDataID>(m);
#ifdef VOSTREL_PY_HAS_FILE_KEY
    tarsel::create_class<vostrel::FileKey>(m);
#endif
    bind_container_classes(m);

    // Members pass.
    tarsel::tarse_class<vostrel::ClientVersion>(m);
    nb::module_ versions = tarsel::submodule(m, "versions");
    bind_versions(versions);
    tarsel::bind_functions(m, to_client_version_desc, to_expansion_desc, expansion_of_desc);
    tarsel::tarse_class<vostrel::FileDataID>(m);
#ifdef VOSTREL_PY_HAS_FILE_KEY
    tarsel::tarse_class<vostrel::FileKey>(m);
#endif
    nb::module_ fs = tarsel::submodule(m, "fs");
    bind_fs(fs);
    nb::module_ formats = tarsel::submodule(m, "formats");
    bind_formats(formats);
    bind_registered(m, "audit", "audit",
                    "Exhaustive round-trip auditing: enumerate a client's files (see\n"
                    "FileSystem.enumerate_paths) and round-trip them one at a time through\n"
                    "the matching format entity, collecting per-file outcome reports —\n"
                    "read->write->compare only, no semantic validation.");
    bind_registered(m, "db", "db",
                    "Client-side database files (DBFilesClient): the runtime-schema Table and the value types it "
                    "shares.");

    tarsel::install_live_module(m, live);
}

}  // namespace vostrel_py
