// An aggregate's description that leaves a member out does not compile.
#include <cstdint>

#include "core/describe.hpp"

namespace {
struct Pair {
    std::uint32_t first{};
    std::uint32_t second{};
    static constexpr auto description() {
        VOSTREL_SELF(Pair);
        return vostrel::describe::type<vostrel_self>("Pair").fields(VOSTREL_FIELD(first));
    }
};
}  // namespace

static_assert(vostrel::describe::checked<Pair>);
