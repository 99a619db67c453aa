// The vectors of the sequences and bones of each layout, compiled once.
#include "formats/m2/record_vectors.hpp"

#define VOSTREL_M2_VECTOR(...) VOSTREL_DEFINE_VECTOR(__VA_ARGS__)
#define VOSTREL_M2_MEMBER_VECTOR(...) VOSTREL_M2_VECTOR(__VA_ARGS__)
VOSTREL_M2_SEQUENCE_BONE_VECTORS()
#undef VOSTREL_M2_MEMBER_VECTOR
#undef VOSTREL_M2_VECTOR
