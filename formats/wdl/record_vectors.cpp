// The vectors of the low-resolution map's records, compiled once (core/record_vectors.hpp).
#include "formats/wdl/records.hpp"

VOSTREL_WDL_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
