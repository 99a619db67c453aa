// A record member its description does not name is never read, written or
// shown: the description check refuses the record.
#include <cstdint>

#include "core/describe.hpp"

namespace {
namespace describe = vostrel::describe;

struct Record {
    std::uint32_t id{};
    float x{};
    static constexpr auto description() {
        VOSTREL_SELF(Record);
#if VOSTREL_PROBE_OMIT
        return describe::type<vostrel_self>("Record").fields(VOSTREL_FIELD(id));
#else
        return describe::type<vostrel_self>("Record").fields(VOSTREL_FIELD(id), VOSTREL_FIELD(x));
#endif
    }
};

static_assert(describe::checked<Record>);
}  // namespace
