// The offset-image codecs of the vector members of the cameras and embedded
// views of each layout, compiled once (particle_codecs.cpp holds the particle
// emitters', emitter_view_vectors.cpp the vectors themselves).
#include "formats/m2/record_vectors.hpp"

#define VOSTREL_M2_VECTOR(...)
#define VOSTREL_M2_MEMBER_VECTOR(...) VOSTREL_M2_MEMBER_CODECS(, __VA_ARGS__)
VOSTREL_M2_CAMERA_VIEW_VECTORS()
#undef VOSTREL_M2_MEMBER_VECTOR
#undef VOSTREL_M2_VECTOR
