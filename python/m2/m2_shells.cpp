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
    bind_eras<rows::M2ChunkedFile>(p);
    bind_eras<rows::Skeleton>(p);
}

}  // namespace vostrel_py::m2
