// The records of vostrel.formats.m2.root.record that hold tracks, in both track layouts.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {
namespace {

// The records of one track layout, named after the layout's span.
template <ClientVersion V>
void track_records(nb::handle scope, const char* span) {
    auto name = [&](const char* record) { return keep_text(std::string(record) + span); };
    era<rd::M2TrackBase<V>>(scope, name("M2EventTrack"));
    era<rd::M2Color<V>>(scope, name("M2Color"));
    era<rd::M2TextureWeight<V>>(scope, name("M2TextureWeight"));
    era<rd::M2TextureFlipbook<V>>(scope, name("M2TextureFlipbook"));
    era<rd::M2TextureTransform<V>>(scope, name("M2TextureTransform"));
    era<rd::M2Attachment<V>>(scope, name("M2Attachment"));
    era<rd::M2Event<V>>(scope, name("M2Event"));
    era<rd::M2Light<V>>(scope, name("M2Light"));
    era<rd::M2Ribbon<V>>(scope, name("M2Ribbon"));
}

}  // namespace

void bind_track_records(nb::handle record) {
    for_each_layout<rec::record_layouts>([&]<ClientVersion V>(const char* span) { track_records<V>(record, span); });
}

}  // namespace vostrel_py::m2
