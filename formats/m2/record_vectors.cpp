// The vectors of the records that have one layout, compiled once.
#include "formats/m2/record_vectors.hpp"

#define VOSTREL_M2_VECTOR(...) VOSTREL_DEFINE_VECTOR(__VA_ARGS__)
#define VOSTREL_M2_MEMBER_VECTOR(...) VOSTREL_M2_VECTOR(__VA_ARGS__)
#define VOSTREL_M2_SHARED_MEMBER_VECTOR(...)
VOSTREL_M2_PLAIN_RECORD_VECTORS()
#undef VOSTREL_M2_SHARED_MEMBER_VECTOR
#undef VOSTREL_M2_MEMBER_VECTOR
#undef VOSTREL_M2_VECTOR
