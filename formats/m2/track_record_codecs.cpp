// The offset-image codecs of the vector members of the tracked records,
// sequences and bones of each layout, compiled once (track_record_vectors.cpp
// and sequence_bone_vectors.cpp hold the vectors themselves).
#include "formats/m2/record_vectors.hpp"

#define VOSTREL_M2_VECTOR(...)
#define VOSTREL_M2_MEMBER_VECTOR(...) VOSTREL_M2_MEMBER_CODECS(, __VA_ARGS__)
VOSTREL_M2_TRACK_RECORD_VECTORS()
#undef VOSTREL_M2_MEMBER_VECTOR
#undef VOSTREL_M2_VECTOR
