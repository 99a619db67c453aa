// Slice 1 of the model format's container classes.
#include "python/m2/m2_containers.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::m2_1() {
    return m2::container_slice<1>();
}

}  // namespace vostrel_py
