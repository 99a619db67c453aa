// Slice 1 of the world-object format's container classes.
#include "python/wmo/wmo_containers.hpp"

namespace vostrel_py {

static_assert(wmo::container_slices == 2, "one unit per slice: python/containers.cpp lists them");

std::span<const ContainerClass> containers::wmo_1() {
    return wmo::container_slice<1>();
}

}  // namespace vostrel_py
