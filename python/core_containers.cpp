// The container classes of the core types, the file system and the formats
// module with formats.common and formats.blp.
#include "python/bound_types.hpp"
#include "python/container_table.hpp"

namespace vostrel_py {

std::span<const ContainerClass> containers::core() {
    return container_classes<described_types>();
}

}  // namespace vostrel_py
