// The root module `vostrel`: core value types, the versions constants, the
// conversions between versions and expansions, every array and vector class,
// and the database module; and the two start-up passes over the module tree.
#include <set>
#include <string>

#include <nanobind/stl/string.h>

#include "python/bound_types.hpp"
#include "python/containers.hpp"
#include "python/db/db.hpp"
#include "python/package.hpp"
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
    for (const vostrel::ReleaseRow& r : vostrel::release_table)
        m.attr(std::string(r.short_name).c_str()) = nb::cast(vostrel::ClientVersion(r.version));
}

// The parts of the tree in their order (python/package.hpp).
const ModuleTree* const tree[] = {&fs_tree,  &formats_tree, &wmo_tree, &m2_tree,   &wdt_tree,
                                  &wdl_tree, &adt_tree,     &blp_tree, &audit_tree};

// The container classes, as the root made them: the types of members, reached
// through the members, which `from vostrel import *` does not bind.
std::set<std::string>& container_names() {
    static std::set<std::string> names;
    return names;
}

std::set<std::string> own_names(nb::handle module) {
    std::set<std::string> out;
    for (auto [key, value] : nb::borrow<nb::dict>(module.attr("__dict__"))) out.insert(nb::cast<std::string>(key));
    return out;
}

// `__all__` of a module and of the modules below it: every name that does not
// begin with an underscore, shadows no builtin (the exception class
// NotImplemented stays reachable as vostrel.NotImplemented) and is not in
// `hidden`. A module that makes its names on first access (its own __dir__)
// answers for itself.
void set_public_names(nb::handle module, const std::set<std::string>& hidden) {
    nb::dict own = nb::borrow<nb::dict>(module.attr("__dict__"));
    if (own.contains("__dir__")) return;
    nb::module_ builtins = nb::module_::import_("builtins");
    const std::string below = nb::cast<std::string>(module.attr("__name__")) + ".";
    nb::list names;
    for (auto [key, value] : own) {
        const auto name = nb::cast<std::string>(key);
        if (name.starts_with('_') || hidden.contains(name) || nb::hasattr(builtins, key)) continue;
        if (PyModule_Check(value.ptr())) {
            if (!nb::cast<std::string>(value.attr("__name__")).starts_with(below)) continue;
            set_public_names(value, {});
        }
        names.append(key);
    }
    names.sort();
    module.attr("__all__") = names;
}

// vostrel itself: its types, the container classes, vostrel.versions and the
// conversions between versions and expansions.
void create_root(nb::module_& m) {
    m.doc() = "Reading and writing World of Warcraft client files: client filesystem access\n"
              "(MPQ and CASC), listfile databases, and a project-directory overlay for\n"
              "modding.";
    tarsel::create_types(m, root_types{});
    const auto before = own_names(m);
    create_container_classes(m);
    for (auto& name : own_names(m))
        if (!before.contains(name)) container_names().insert(name);

    nb::module_ versions = tarsel::submodule(m, "versions");
    create_versions(versions);
    tarsel::bind_functions(m, to_client_version_desc, to_expansion_desc, expansion_of_desc);
}

}  // namespace

void bind_package(nb::module_& root) {
    Package p{root};
    create_root(root);
    for (const auto part : tree)
        for (const ModuleNode& node : part->modules) {
            nb::module_ parent = nb::borrow<nb::module_>(p.*node.parent);
            nb::module_ m = tarsel::submodule(parent, node.name);
            if (node.doc) m.doc() = node.doc;
            if (node.types) node.types->create(m);
            p.*node.module = m;
        }
    // The database binder creates and fills its classes in one step: no other
    // module names them.
    nb::module_ database = tarsel::submodule(root, "db");
    db::bind_module(database);

    tarsel::populate_types(p.root, root_types{});
    for (const auto part : tree)
        for (const ModuleNode& node : part->modules)
            if (node.types) node.types->populate(p.*node.module);
    // The era classes name the records above as members.
    for (const auto part : tree)
        if (part->eras) part->eras(p);
    // The family methods name every era class, so they come once all exist.
    for (const auto part : tree)
        if (part->families) part->families(p);
    fill_container_classes();
}

void set_public_names(nb::module_& root) { set_public_names(root, container_names()); }

}  // namespace vostrel_py
