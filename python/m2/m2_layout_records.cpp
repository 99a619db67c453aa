// The records of vostrel.formats.m2.root.record whose layouts follow the body's:
// sequences, bones, cameras and particle emitters.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_layout_records(nb::handle record) {
    era<rd::M2Sequence<v::vanilla>>(record, "M2SequenceVanillaToTbc");
    era<rd::M2Sequence<v::wotlk>>(record, "M2SequenceWotlkToMop");
    era<rd::M2Sequence<v::wod>>(record, "M2SequenceWodPlus");
    era<rd::M2CompBone<v::vanilla>>(record, "M2CompBoneVanilla");
    era<rd::M2CompBone<v::tbc>>(record, "M2CompBoneTbc");
    era<rd::M2CompBone<v::wotlk>>(record, "M2CompBoneWotlkPlus");
    era<rd::M2Camera<v::vanilla>>(record, "M2CameraVanillaToTbc");
    era<rd::M2Camera<v::wotlk>>(record, "M2CameraWotlk");
    era<rd::M2Camera<v::cata>>(record, "M2CameraCataPlus");
    era<rd::M2Particle<v::vanilla>>(record, "M2ParticleVanilla");
    era<rd::M2Particle<v::tbc>>(record, "M2ParticleTbc");
    era<rd::M2Particle<v::wotlk>>(record, "M2ParticleWotlk");
    era<rd::M2Particle<v::cata>>(record, "M2ParticleCataPlus");
}

}  // namespace vostrel_py::m2
