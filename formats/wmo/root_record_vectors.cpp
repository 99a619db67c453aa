// The vectors of the root records, compiled once (core/record_vectors.hpp).
#include "formats/wmo/root_records.hpp"

VOSTREL_WMO_ROOT_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
