// The offset-image codecs of the vector members of the records that have one
// layout, compiled once (record_vectors.cpp holds the vectors themselves).
#include "formats/m2/record_vectors.hpp"

#define VOSTREL_M2_VECTOR(...)
#define VOSTREL_M2_MEMBER_VECTOR(...) VOSTREL_M2_MEMBER_CODECS(, __VA_ARGS__)
#define VOSTREL_M2_SHARED_MEMBER_VECTOR(...) VOSTREL_M2_MEMBER_CODECS(, __VA_ARGS__)
VOSTREL_M2_PLAIN_RECORD_VECTORS()
#undef VOSTREL_M2_SHARED_MEMBER_VECTOR
#undef VOSTREL_M2_MEMBER_VECTOR
#undef VOSTREL_M2_VECTOR
