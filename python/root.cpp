// The root module `vostrel`: core value types, the versions constants, the
// conversions between versions and expansions, every array and vector class,
// and the submodules fs, formats, audit and db; and the two start-up passes
// over the whole package.
#include "python/adt/adt.hpp"
#include "python/bound_types.hpp"
#include "python/containers.hpp"
#include "python/db/db.hpp"
#include "python/m2/m2.hpp"
#include "python/package.hpp"
#include "python/wdl/wdl.hpp"
#include "python/wdt/wdt.hpp"
#include "python/wmo/wmo.hpp"
#include "python/tarsel/module.hpp"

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

void create_versions(nb::module_& m) {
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
}

}  // namespace

void create_root(Package& p) {
    nb::module_& m = p.root;
    m.doc() = "Reading and writing World of Warcraft client files: client filesystem access\n"
              "(MPQ and CASC), listfile databases, and a project-directory overlay for\n"
              "modding.";
    tarsel::create_types(m, root_types{});
    create_container_classes(m);

    nb::module_ versions = tarsel::submodule(m, "versions");
    create_versions(versions);
    tarsel::bind_functions(m, to_client_version_desc, to_expansion_desc, expansion_of_desc);

    create_fs(p);
    create_formats(p);
    create_audit(p);
    // The database binder creates and fills its classes in one step: no other
    // module names them.
    nb::module_ database = tarsel::submodule(m, "db");
    db::bind_module(database);
}

void populate_root(const Package& p) {
    tarsel::populate_types(p.root, root_types{});
}

void bind_package(nb::module_& root) {
    Package p{root};
    create_root(p);
    populate_root(p);
    populate_fs(p);
    populate_formats(p);
    populate_blp(p);
    populate_audit(p);
    // The family methods name every era class, so they come once all exist.
    bind_wmo_families(p);
    bind_m2_families(p);
    bind_wdt_families(p);
    bind_wdl_families(p);
    bind_adt_families(p);
    fill_container_classes();
}

}  // namespace vostrel_py
