// The skeleton payloads and skeletons of vostrel.formats.m2 and the chunked
// shells of vostrel.formats.m2.chunked.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_shell_classes(const Package& p) {
    namespace sk = vostrel::formats::m2::skeleton;
    era<sk::SkelHeader<v::legion>>(p.m2, "SkelHeaderLegionPlus");
    era<sk::SkelSequences<v::legion>>(p.m2, "SkelSequencesLegionPlus");
    era<sk::SkelBones<v::legion>>(p.m2, "SkelBonesLegionPlus");
    era<sk::SkelAttachments<v::legion>>(p.m2, "SkelAttachmentsLegionPlus");
    tarsel::bind_family<M2ChunkedFileOf, catalogue::m2_chunked_gates, catalogue::m2_chunked_releases,
                        fm::shell::M2ChunkedFileBase>(p.m2_chunked, "M2ChunkedFile");
    tarsel::bind_family<SkeletonOf, catalogue::skeleton_gates, catalogue::skeleton_releases, sk::SkeletonBase>(
        p.m2, "Skeleton");
}

}  // namespace vostrel_py::m2
