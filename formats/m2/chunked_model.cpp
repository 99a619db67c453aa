// The shell's payload codecs and its chunk engine per client version, compiled once.
#include "formats/m2/chunked_model.hpp"

namespace vostrel::formats::m2 {
template class M2OffsetBlock<shell::Exp2Data>;
template class M2OffsetBlock<shell::PabcData>;
template class M2OffsetBlock<shell::Pgd1Data>;
template class M2OffsetBlock<shell::PsbcData>;
}  // namespace vostrel::formats::m2

VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::shell::M2ChunkedFile<vostrel::versions::legion>);
VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::shell::M2ChunkedFile<vostrel::versions::bfa>);
VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::shell::M2ChunkedFile<vostrel::versions::shadowlands>);
VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::shell::M2ChunkedFile<vostrel::versions::dragonflight>);
VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::shell::M2ChunkedFile<vostrel::versions::tww>);
