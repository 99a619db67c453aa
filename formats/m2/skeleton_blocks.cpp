// The skeleton's payload codecs, compiled once (skeleton.cpp holds the rest).
#include "formats/m2/skeleton.hpp"

namespace vostrel::formats::m2 {
template class M2OffsetBlock<skeleton::SkelHeader<versions::legion>>;
template class M2OffsetBlock<skeleton::SkelSequences<versions::legion>>;
template class M2OffsetBlock<skeleton::SkelAttachments<versions::legion>>;
template class M2OffsetBlock<skeleton::SkelBones<versions::legion>>;
}  // namespace vostrel::formats::m2
