// The skeleton's payload codecs and chunk engine, compiled once.
#include "formats/m2/skeleton.hpp"

namespace vostrel::formats::m2 {
template class M2OffsetBlock<skeleton::SkelHeader<versions::legion>>;
template class M2OffsetBlock<skeleton::SkelSequences<versions::legion>>;
}  // namespace vostrel::formats::m2

VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::skeleton::Skeleton<vostrel::versions::legion>);
