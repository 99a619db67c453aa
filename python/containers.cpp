// The container classes of every part, gathered and bound once each.
#include "python/containers.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel_py {

namespace {
// The classes created, in their order, waiting for their methods.
std::vector<std::pair<nb::handle, void (*)(nb::handle)>>& created() {
    // Allocated once and not deleted, so no destructor touches the list at exit. The handles own
    // nothing; the list just carries them from creation to fill_container_classes.
    static auto* classes = new std::vector<std::pair<nb::handle, void (*)(nb::handle)>>();
    return *classes;
}
}  // namespace

void create_container_classes(nb::handle scope) {
    using Source = std::span<const ContainerClass> (*)();
#define VOSTREL_CONTAINER_UNIT_SOURCE(unit) containers::unit,
    constexpr Source sources[] = {VOSTREL_CONTAINER_UNITS(VOSTREL_CONTAINER_UNIT_SOURCE)};
#undef VOSTREL_CONTAINER_UNIT_SOURCE
    std::vector<ContainerClass> classes;
    for (Source source : sources) std::ranges::copy(source(), std::back_inserter(classes));
    // One type gives one group and one name, so after sorting a class reached by two parts stands
    // next to itself, and the loop below compares with the previous entry alone.
    std::ranges::sort(classes, [](const ContainerClass& a, const ContainerClass& b) {
        if (a.group != b.group) return a.group < b.group;
        return std::string_view(a.name) < std::string_view(b.name);
    });
    // Points into classes, which must not grow or be reordered from here on.
    const ContainerClass* previous = nullptr;
    for (const auto& c : classes) {
        if (previous && std::string_view(previous->name) == c.name) {
            if (*previous->type != *c.type)
                throw std::logic_error(std::string("two container classes are named ") + c.name);
            continue;  // the same class, reached by two parts
        }
        created().emplace_back(c.create(scope, c.name), c.fill);
        previous = &c;
    }
}

void fill_container_classes() {
    // A fill may name the class of another entry, so this runs after creation has finished.
    // Clearing the list makes a second call do nothing.
    for (const auto& [cls, fill] : created()) fill(cls);
    created().clear();
}

}  // namespace vostrel_py
