// The shell's payload codecs and its chunk engine per client version, compiled once.
#include "formats/m2/chunked_model.hpp"

namespace vostrel::formats::m2 {
template class M2OffsetBlock<shell::Exp2Data>;
template class M2OffsetBlock<shell::PabcData>;
template class M2OffsetBlock<shell::Pgd1Data>;
template class M2OffsetBlock<shell::PsbcData>;
}  // namespace vostrel::formats::m2

#define VOSTREL_M2_SHELL_INSTANTIATE(I) \
    VOSTREL_INSTANTIATE_CHUNKED(vostrel::formats::m2::shell::M2ChunkedFile<vostrel::formats::m2::shell::layouts[I]>);
VOSTREL_FOR_EACH_LAYOUT(vostrel::formats::m2::shell::layouts, VOSTREL_M2_SHELL_LAYOUTS, VOSTREL_M2_SHELL_INSTANTIATE)
#undef VOSTREL_M2_SHELL_INSTANTIATE
