// The records of vostrel.formats.m2.root.record whose layouts follow the body's:
// sequences, bones, cameras and particle emitters.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_layout_records(nb::handle record) {
    era_records<rd::M2Sequence, rec::sequence_layouts>(record, "M2Sequence");
    era_records<rd::M2CompBone, rec::bone_layouts>(record, "M2CompBone");
    era_records<rd::M2Camera, rec::camera_layouts>(record, "M2Camera");
    era_records<rd::M2Particle, rec::particle_layouts>(record, "M2Particle");
}

}  // namespace vostrel_py::m2
