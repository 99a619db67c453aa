// Every fixed-length array and vector class of the library, bound once in the
// root module so that every module can name them. Three groups, each sorted
// bytewise by Python name: arrays, vectors of plain elements, vectors of arrays
// or vectors. A format adds its containers here when it adds the element type.
#include "python/containers.hpp"

#include <string>
#include <vector>

#include "core/common_types.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "python/tarsel/containers.hpp"

#if __has_include("formats/chunk/chunk_blob.hpp")
#include "formats/chunk/chunk_blob.hpp"
#endif

namespace vostrel_py {
namespace {

using namespace vostrel::formats::common;
using vostrel::formats::ValidationIssue;
using tarsel::tarse_array;
using tarsel::tarse_vector;
using u8 = std::uint8_t;
using i8 = std::int8_t;
using u16 = std::uint16_t;
using i16 = std::int16_t;
using u32 = std::uint32_t;
using i32 = std::int32_t;

const ContainerClass array_classes[] = {
    {"ArrayC2Vectorx2", &tarse_array<C2Vector, 2>},
    {"ArrayC3Vectorx3", &tarse_array<C3Vector, 3>},
    {"ArrayC3Vectorx4", &tarse_array<C3Vector, 4>},
    {"ArrayC4Planex6", &tarse_array<C4Plane, 6>},
    {"ArrayC4Vectorx4", &tarse_array<C4Vector, 4>},
    {"ArrayCImVectorx256", &tarse_array<CImVector, 256>},
    {"ArrayCImVectorx3", &tarse_array<CImVector, 3>},
    {"ArrayFloatx16", &tarse_array<float, 16>},
    {"ArrayFloatx3", &tarse_array<float, 3>},
    {"ArrayIntx4", &tarse_array<i32, 4>},
    {"ArrayShortIntx2", &tarse_array<i16, 2>},
    {"ArrayShortIntx256", &tarse_array<i16, 256>},
    {"ArrayShortIntx289", &tarse_array<i16, 289>},
    {"ArrayShortIntx3", &tarse_array<i16, 3>},
    {"ArrayShortIntx9", &tarse_array<i16, 9>},
    {"ArrayShortUnsignedIntx16", &tarse_array<u16, 16>},
    {"ArrayShortUnsignedIntx3", &tarse_array<u16, 3>},
    {"ArraySignedCharx2", &tarse_array<i8, 2>},
    {"ArraySignedCharx3", &tarse_array<i8, 3>},
    {"ArrayUnsignedCharx16", &tarse_array<u8, 16>},
    {"ArrayUnsignedCharx2", &tarse_array<u8, 2>},
    {"ArrayUnsignedCharx32", &tarse_array<u8, 32>},
    {"ArrayUnsignedCharx4", &tarse_array<u8, 4>},
    {"ArrayUnsignedCharx8", &tarse_array<u8, 8>},
    {"ArrayUnsignedIntx4", &tarse_array<u32, 4>},
    {"ArrayUnsignedIntx6", &tarse_array<u32, 6>},
    {"ArrayUnsignedIntx8", &tarse_array<u32, 8>},
};

const ContainerClass vector_classes[] = {
    {"VectorC2Vector", &tarse_vector<C2Vector>},
    {"VectorC3Vector", &tarse_vector<C3Vector>},
    {"VectorC44Matrix", &tarse_vector<C44Matrix>},
    {"VectorC4Plane", &tarse_vector<C4Plane>},
    {"VectorC4Quaternion", &tarse_vector<C4Quaternion>},
    {"VectorCArgb", &tarse_vector<CArgb>},
    {"VectorCImVector", &tarse_vector<CImVector>},
#if __has_include("formats/chunk/chunk_blob.hpp")
    {"VectorChunkBlob", &tarse_vector<vostrel::formats::ChunkBlob>},
#endif
    {"VectorFloat", &tarse_vector<float>},
    {"VectorInt", &tarse_vector<i32>},
    {"VectorSMDoodadDef", &tarse_vector<SMDoodadDef>},
    {"VectorSMMapObjDef", &tarse_vector<SMMapObjDef>},
    {"VectorShortInt", &tarse_vector<i16>},
    {"VectorShortUnsignedInt", &tarse_vector<u16>},
    {"VectorString", &tarse_vector<std::string>},
    {"VectorUnsignedChar", &tarse_vector<u8>},
    {"VectorUnsignedInt", &tarse_vector<u32>},
    {"VectorVostrelFormatsValidationIssue", &tarse_vector<ValidationIssue>},
    {"Vectorfixed16", &tarse_vector<fixed16>},
};

const ContainerClass nested_classes[] = {
    {"VectorArrayUnsignedCharx2", &tarse_vector<std::array<u8, 2>>},
    {"VectorArrayUnsignedCharx4", &tarse_vector<std::array<u8, 4>>},
    {"VectorVectorFloat", &tarse_vector<std::vector<float>>},
    {"VectorVectorShortUnsignedInt", &tarse_vector<std::vector<u16>>},
    {"VectorVectorUnsignedChar", &tarse_vector<std::vector<u8>>},
    {"VectorVectorUnsignedInt", &tarse_vector<std::vector<u32>>},
    {"VectorVectorVostrelFormatsCommonC3Vector", &tarse_vector<std::vector<C3Vector>>},
    {"VectorVectorVostrelFormatsCommonC4Quaternion", &tarse_vector<std::vector<C4Quaternion>>},
    {"VectorVectorVostrelFormatsCommonFixed16", &tarse_vector<std::vector<fixed16>>},
};

}  // namespace

std::span<const ContainerClass> container_classes(ContainerGroup group) {
    switch (group) {
        case ContainerGroup::arrays: return array_classes;
        case ContainerGroup::vectors: return vector_classes;
        case ContainerGroup::nested_vectors: return nested_classes;
    }
    return {};
}

void bind_container_classes(nb::handle scope) {
    for (auto group : {ContainerGroup::arrays, ContainerGroup::vectors, ContainerGroup::nested_vectors})
        for (const auto& c : container_classes(group)) c.bind(scope, c.name);
}

}  // namespace vostrel_py
