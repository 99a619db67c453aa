// The model facade: for_version on the five model families, reading and
// writing whole models and skeletons through a FileSystem (facade_io.cpp),
// converting a model between client versions and validation
// (facade_checks.cpp), then the Any aliases, in that order.
#include <nanobind/nanobind.h>

#include "python/families/facade.hpp"
#include "python/m2/m2.hpp"
#include "python/m2/m2_parts.hpp"

namespace vostrel_py {

void bind_m2_families(const Package& p) {
    using namespace m2;
    namespace cat = catalogue;
    nb::object m2_class = nb::getattr(p.m2, "M2");
    nb::object skeleton_class = nb::getattr(p.m2, "Skeleton");

    install_for_version<M2Of, cat::m2_gates, cat::all_releases>(m2_class, "M2");
    install_for_version<M2RootOf, cat::m2_root_gates, cat::m2_root_releases>(nb::getattr(p.m2_root, "M2Root"),
                                                                             "M2Root");
    install_for_version<SkinOf, cat::skin_gates, cat::skin_releases>(nb::getattr(p.m2_skin, "Skin"), "Skin");
    install_for_version<M2ChunkedFileOf, cat::m2_chunked_gates, cat::m2_chunked_releases>(
        nb::getattr(p.m2_chunked, "M2ChunkedFile"), "M2ChunkedFile");
    install_for_version<SkeletonOf, cat::skeleton_gates, cat::skeleton_releases>(skeleton_class, "Skeleton");

    bind_model_io(m2_class);
    bind_model_checks(p);

    install_any_alias(p.m2, "M2", cat::m2_gates, cat::all_releases);
    install_any_alias(p.m2_root, "M2Root", cat::m2_root_gates, cat::m2_root_releases);
    install_any_alias(p.m2_skin, "Skin", cat::skin_gates, cat::skin_releases);
    install_any_alias(p.m2_chunked, "M2ChunkedFile", cat::m2_chunked_gates, cat::m2_chunked_releases);
    install_any_alias(p.m2, "Skeleton", cat::skeleton_gates, cat::skeleton_releases);
}

}  // namespace vostrel_py
