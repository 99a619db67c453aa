// for_version, validate/ensure_valid and the Any aliases of the model families.
#include "python/m2/m2.hpp"
#include "python/m2/m2_parts.hpp"

namespace vostrel_py {

// Every call pairs a family's class template with that family's own gates and releases, and with
// the module its classes live in.
void bind_m2_families(const Package& p) {
    using namespace m2;
    namespace cat = catalogue;
    install_family<M2RootOf, cat::m2_root_gates, cat::m2_root_releases>(p.m2_root, "M2Root", true);
    install_family<SkinOf, cat::skin_gates, cat::skin_releases>(p.m2_skin, "Skin", true);
    install_family<M2ChunkedFileOf, cat::m2_chunked_gates, cat::m2_chunked_releases>(p.m2_chunked, "M2ChunkedFile",
                                                                                     true);
    // Skeletons have no submodule, so this family goes into p.m2 itself.
    install_family<SkeletonOf, cat::skeleton_gates, cat::skeleton_releases>(p.m2, "Skeleton", true);
}

}  // namespace vostrel_py
