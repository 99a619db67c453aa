// A record whose size differs from the file size its description states does not compile.
#include <cstdint>

#include "core/describe.hpp"

namespace {
struct Padded {
    std::uint32_t id{};
    std::uint16_t kind{};
    static constexpr auto description() {
        VOSTREL_SELF(Padded);
        return vostrel::describe::type<vostrel_self>("Padded").size(6).fields(VOSTREL_FIELD(id), VOSTREL_FIELD(kind));
    }
};
}  // namespace

static_assert(vostrel::describe::checked<Padded>);
