// The offset-image codecs of the vector members of the particle emitters of
// each layout, compiled once: with the cameras' and views'
// (camera_view_codecs.cpp) they took one unit about 20 s of the release build.
#include "formats/m2/record_vectors.hpp"

#define VOSTREL_M2_VECTOR(...)
#define VOSTREL_M2_MEMBER_VECTOR(...) VOSTREL_M2_MEMBER_CODECS(, __VA_ARGS__)
VOSTREL_M2_PARTICLE_EMITTER_VECTORS()
#undef VOSTREL_M2_MEMBER_VECTOR
#undef VOSTREL_M2_VECTOR
