// vostrel.audit: the round-trip report and the auditor, from their type
// descriptions.
#include "audit/auditor.hpp"
#include "audit/report.hpp"
#include "python/module_tree.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {

namespace {
using audit_types = tarsel::type_list<vostrel::audit::RoundtripReport, vostrel::audit::Auditor>;
// A named constant at namespace scope, because the node below keeps its address, which must stay
// valid and be a constant expression.
constexpr ModuleTypes audit_module_types = module_types<audit_types>;
// One row, whose parent is the root package, so the module becomes vostrel.audit and not a child
// of vostrel.formats.
constexpr ModuleNode audit_modules[] = {
    {&Package::audit, &Package::root, "audit",
     "Exhaustive round-trip auditing: enumerate a client's files (see\n"
     "FileSystem.enumerate_paths) and round-trip them one at a time through\n"
     "the matching format entity, collecting per-file outcome reports \xe2\x80\x94\n"
     "read->write->compare only, no semantic validation.",
     &audit_module_types},
};

}  // namespace

// Only the module table is given: unlike the terrain tree, this one passes no era or family
// binder.
constexpr ModuleTree audit_tree{audit_modules};

}  // namespace vostrel_py
