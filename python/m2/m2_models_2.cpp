// vostrel.formats.m2: the whole models of Legion and later clients (chunked files).
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_chunked_model_classes(const Package& p) {
    bind_eras<rows::M2, legion_index>(p);
}

}  // namespace vostrel_py::m2
