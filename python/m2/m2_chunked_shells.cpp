// The skeletons of vostrel.formats.m2 and the chunked shells of
// vostrel.formats.m2.chunked.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_shell_classes(const Package& p) {
    bind_eras<rows::M2ChunkedFile>(p);
    bind_eras<rows::Skeleton>(p);
}

}  // namespace vostrel_py::m2
