// The cameras and particle emitters of vostrel.formats.m2.root.record, whose
// layouts follow the body's.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_emitter_records(nb::handle record) {
    era_records<rd::M2Camera, rec::camera_layouts>(record, "M2Camera");
    era_records<rd::M2Particle, rec::particle_layouts>(record, "M2Particle");
}

}  // namespace vostrel_py::m2
