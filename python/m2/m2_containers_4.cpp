// Slice 4 of the model format's container classes.
#include "python/m2/m2_containers.hpp"

namespace vostrel_py {

static_assert(m2::container_slices == 5, "one unit per slice: python/containers.cpp lists them");

std::span<const ContainerClass> containers::m2_4() {
    return m2::container_slice<4>();
}

}  // namespace vostrel_py
