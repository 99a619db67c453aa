// The container classes of every slice, bound in their registration order.
#include "python/containers.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel_py {

void bind_container_classes(nb::handle scope) {
    std::vector<ContainerClass> classes;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (std::ranges::copy(container_slice<K>(), std::back_inserter(classes)), ...);
    }(std::make_index_sequence<VOSTREL_PY_CONTAINER_SLICES>{});
    std::ranges::sort(classes, [](const ContainerClass& a, const ContainerClass& b) {
        if (a.group != b.group) return a.group < b.group;
        return std::string_view(a.name) < std::string_view(b.name);
    });
    for (const auto& c : classes) c.bind(scope, c.name);
}

}  // namespace vostrel_py
