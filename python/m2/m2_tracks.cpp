// The spline keys, ramps and animation tracks of vostrel.formats.m2.root.record.
#include "python/m2/m2_parts.hpp"

namespace vostrel_py::m2 {
namespace {

// The tracks of one layout over every value type, named "M2Track" + value + suffix.
template <ClientVersion V>
void tracks(nb::handle scope, const char* suffix) {
    // T is not deducible from the argument, so each call below names it explicitly. With value
    // "Float", the bound name is "M2TrackFloat" followed by the suffix.
    auto one = [&]<class T>(const char* value) {
        era<rd::M2Track<T, V>>(scope, keep_text(std::string("M2Track") + value + suffix));
    };
    // The type and its text are paired by hand: a mismatched pair would still compile and put a
    // track under another value type's name.
    one.template operator()<C3Vector>("C3Vector");
    one.template operator()<C4Quaternion>("C4Quaternion");
    one.template operator()<rec::M2CompQuat>("CompQuat");
    one.template operator()<float>("Float");
    one.template operator()<fixed16>("Fixed16");
    one.template operator()<std::uint8_t>("UInt8");
    one.template operator()<std::uint16_t>("UInt16");
    one.template operator()<rec::M2SplineKey<C3Vector>>("SplineC3Vector");
    one.template operator()<rec::M2SplineKey<float>>("SplineFloat");
}

}  // namespace

void bind_tracks(nb::handle record) {
    // These seven types do not depend on the client version, so they are bound once, outside the
    // per-layout loop, under names without a suffix.
    era<rec::M2SplineKey<C3Vector>>(record, "M2SplineKeyC3Vector");
    era<rec::M2SplineKey<float>>(record, "M2SplineKeyFloat");
    era<rec::FBlock<C3Vector>>(record, "FBlockC3Vector");
    era<rec::FBlock<C2Vector>>(record, "FBlockC2Vector");
    era<rec::FBlock<fixed16>>(record, "FBlockFixed16");
    era<rec::FBlock<std::uint16_t>>(record, "FBlockUInt16");
    era<rec::M2PartTrack<fixed16>>(record, "M2PartTrackFixed16");
    // The span becomes the suffix that tells one layout's nine track classes from another's.
    for_each_layout<rec::record_layouts>([&]<ClientVersion V>(const char* span) { tracks<V>(record, span); });
}

}  // namespace vostrel_py::m2
