// The skeleton payloads and skeletons of vostrel.formats.m2 and the chunked
// shells of vostrel.formats.m2.chunked.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_shell_classes(const Package& p) {
    namespace sk = vostrel::formats::m2::skeleton;
    era_records<sk::SkelHeader, sk::layouts>(p.m2, "SkelHeader");
    era_records<sk::SkelSequences, sk::layouts>(p.m2, "SkelSequences");
    era_records<sk::SkelBones, sk::layouts>(p.m2, "SkelBones");
    era_records<sk::SkelAttachments, sk::layouts>(p.m2, "SkelAttachments");
    bind_eras<rows::M2ChunkedFile>(p);
    bind_eras<rows::Skeleton>(p);
}

}  // namespace vostrel_py::m2
