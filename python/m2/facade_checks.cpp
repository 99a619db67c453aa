// The model facade's conversion and validation: converting a model between
// client versions, and validate() on the five model families.
#include <nanobind/nanobind.h>

#include "python/families/facade.hpp"
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {
namespace {

namespace cat = catalogue;

const char* const convert_doc =
    "Rebuild this model as the target expansion's concrete class, stepping\n"
    "the version ladder one adjacent release at a time (this instance is\n"
    "left unchanged). The return type narrows when the target is a literal.\n\nArgs:\n"
    "    target: the expansion to convert to\n\nReturns:\n"
    "    the converted model; raises when a ladder step is not implemented";
}  // namespace

// Looks the five family classes up by name in their modules, so those must already hold them: a
// missing attribute raises here. Only M2 gets convert(); validation goes on all five.
void bind_model_checks(const Package& p) {
    using Models = EraClasses<M2Of, cat::m2_gates, cat::all_releases>;
    nb::object m2_class = nb::getattr(p.m2, "M2");
    nb::object root_class = nb::getattr(p.m2_root, "M2Root");
    nb::object skin_class = nb::getattr(p.m2_skin, "Skin");
    nb::object chunked_class = nb::getattr(p.m2_chunked, "M2ChunkedFile");
    // Skeleton sits in p.m2 beside M2, while the other three come from submodules.
    nb::object skeleton_class = nb::getattr(p.m2, "Skeleton");

    // Models spans cat::all_releases, the same gates and releases that M2's validation takes on
    // the next line.
    bind_convert<Models>(m2_class, "M2", "convert() expects an M2 instance", convert_doc);
    // Each call names a class template with the gates and releases of its own family; the three
    // must stay matched, since the release lists are separate per family.
    install_validate<M2Of, cat::m2_gates, cat::all_releases>(m2_class, "M2");
    install_validate<M2RootOf, cat::m2_root_gates, cat::m2_root_releases>(root_class, "M2Root");
    install_validate<SkinOf, cat::skin_gates, cat::skin_releases>(skin_class, "Skin");
    install_validate<M2ChunkedFileOf, cat::m2_chunked_gates, cat::m2_chunked_releases>(chunked_class,
                                                                                       "M2ChunkedFile");
    install_validate<SkeletonOf, cat::skeleton_gates, cat::skeleton_releases>(skeleton_class, "Skeleton");
}

}  // namespace vostrel_py::m2
