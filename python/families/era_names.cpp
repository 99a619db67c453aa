/*
 * Builds an era class name by mapping a release to its gate, finding the first listed release with
 * that gate and appending the span that starts there.
 */
#include "python/families/era_names.hpp"

#include <stdexcept>

namespace vostrel_py {
namespace {

// Keeps the greatest gate seen, so the gates need no order; a build below them all yields the
// value-initialised version.
vostrel::ClientVersion gate_of(vostrel::ClientVersion build, std::span<const vostrel::ClientVersion> gates) {
    vostrel::ClientVersion gate{};
    for (const auto& g : gates)
        if (g <= build && gate < g) gate = g;
    return gate;
}

}  // namespace

std::string era_class_name(std::string_view family, int release, std::span<const vostrel::ClientVersion> gates,
                           std::span<const vostrel::ClientVersion> releases) {
    if (releases.empty() || release < 0 || release >= static_cast<int>(vostrel::expansion_count))
        throw std::invalid_argument("era_class_name: no release list, or a release outside the supported ones");
    const vostrel::ClientVersion gate = gate_of(vostrel::version_table[static_cast<std::size_t>(release)], gates);
    // A release the family does not serve falls to the first listed release.
    vostrel::ClientVersion first = releases.front();
    // Stopping at the first match gives the era's earliest release only if the list ascends.
    for (const auto& r : releases)
        if (gate_of(r, gates) == gate) {
            first = r;
            break;
        }
    return std::string(family) + vostrel::era_span_name(first, gates, releases);
}

}  // namespace vostrel_py
