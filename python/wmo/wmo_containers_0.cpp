// Slice 0 of the world-object format's container classes.
#include "python/wmo/wmo_containers.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::wmo_0() {
    return wmo::container_slice<0>();
}

}  // namespace vostrel_py
