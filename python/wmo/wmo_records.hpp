#pragma once
// The chunk records of vostrel.formats.wmo.root.chunks and
// vostrel.formats.wmo.group.chunks, created with the module tree (wmo.cpp) and
// filled in a unit of their own (python/CMakeLists.txt, wmo_records).

#include "python/tarsel/module.hpp"
#include "python/wmo/wmo_types.hpp"

namespace tarsel {
// The fog bands and gradient samples are classes nested in their records.
template <>
struct nested_classes<vostrel::formats::wmo::root::chunks::SMOFog> {
    static void bind(nb::handle owner) {
        tarse_class<vostrel::formats::wmo::root::chunks::SMOFog::Fog>(owner, "Fog");
    }
};
template <>
struct nested_classes<vostrel::formats::wmo::root::chunks::LightExtension> {
    static void bind(nb::handle owner) {
        tarse_class<vostrel::formats::wmo::root::chunks::LightExtension::Gradient>(owner, "Gradient");
    }
};
}  // namespace tarsel

namespace vostrel_py::wmo {

namespace rc = vostrel::formats::wmo::root::chunks;
namespace gc = vostrel::formats::wmo::group::chunks;

using root_chunk_records =
    tarsel::type_list<rc::HeaderFlags, rc::MaterialFlags, rc::LightType, rc::DoodadFlags, rc::SMOHeader,
                      rc::SMOMaterial, rc::UVAnimation, rc::SMOGroupInfo, rc::GroupInfo2, rc::SMOPortal,
                      rc::SMOPortalRef, rc::PortalExtra, rc::SMOVisibleBlock, rc::SMOLight, rc::LightExtension,
                      rc::NewLight, rc::SMODoodadSet, rc::SMODoodadDef, rc::SMOFog, rc::FogExtra, rc::AmbientVolume,
                      rc::AmbientBoxVolume>;
using group_chunk_records =
    tarsel::type_list<gc::GroupFlags, gc::GroupFlags2, gc::PolyFlags, gc::WMOGroupHeaderBase, gc::WMOBatchBase,
                      gc::SMOPoly, gc::Poly2, gc::RenderBatchOverride, gc::ShadowBatch, gc::CAaBspNode,
                      gc::PointLight, gc::PointLightAnim, gc::LightSet, gc::SMOMVert, gc::SMOLVert, gc::SMOLTile,
                      gc::MLIQData>;

}  // namespace vostrel_py::wmo
