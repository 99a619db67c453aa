// The skeleton payloads of vostrel.formats.m2 (the chunked shells and the
// skeletons are bound in m2_chunked_shells.cpp).
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_skeleton_payloads(const Package& p) {
    namespace sk = vostrel::formats::m2::skeleton;
    era_records<sk::SkelHeader, sk::layouts>(p.m2, "SkelHeader");
    era_records<sk::SkelSequences, sk::layouts>(p.m2, "SkelSequences");
    era_records<sk::SkelBones, sk::layouts>(p.m2, "SkelBones");
    era_records<sk::SkelAttachments, sk::layouts>(p.m2, "SkelAttachments");
}

}  // namespace vostrel_py::m2
