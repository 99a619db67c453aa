// vostrel.audit: the round-trip report and the auditor, from their type
// descriptions.
#include "audit/auditor.hpp"
#include "audit/report.hpp"
#include "python/package.hpp"
#include "python/tarsel/container_set.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {

namespace {
using audit_types = tarsel::type_list<vostrel::audit::RoundtripReport, vostrel::audit::Auditor>;
}  // namespace

void create_audit(Package& p) {
    nb::module_ m = tarsel::submodule(p.root, "audit");
    m.doc() = "Exhaustive round-trip auditing: enumerate a client's files (see\n"
              "FileSystem.enumerate_paths) and round-trip them one at a time through\n"
              "the matching format entity, collecting per-file outcome reports \xe2\x80\x94\n"
              "read->write->compare only, no semantic validation.";
    tarsel::create_types(m, audit_types{});
    p.audit = m;
}

void populate_audit(const Package& p) { tarsel::populate_types(p.audit, audit_types{}); }

}  // namespace vostrel_py
