// Slice 3 of the model format's container classes.
#include "python/m2/m2_containers.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::m2_3() {
    return m2::container_slice<3>();
}

}  // namespace vostrel_py
