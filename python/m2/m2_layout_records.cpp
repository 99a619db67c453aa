// The records of vostrel.formats.m2.root.record whose layouts follow the body's:
// sequences and bones here, cameras and particle emitters in
// m2_emitter_records.cpp (together they took one unit over 20 s).
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {

void bind_layout_records(nb::handle record) {
    era_records<rd::M2Sequence, rec::sequence_layouts>(record, "M2Sequence");
    era_records<rd::M2CompBone, rec::bone_layouts>(record, "M2CompBone");
}

}  // namespace vostrel_py::m2
