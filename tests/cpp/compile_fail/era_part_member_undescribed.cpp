// A member of an era part that its fields() leave out is never read,
// written, validated or shown: the entity's part list refuses the part.
#include <cstdint>

#include "core/version.hpp"
#include "formats/era.hpp"

namespace {
using vostrel::ClientVersion;
namespace describe = vostrel::describe;
namespace versions = vostrel::versions;
using namespace vostrel::formats;

struct PartNew {
    static constexpr ClientVersion since = versions::tbc;
    std::uint32_t id{};
    float x{};
    static constexpr auto fields() {
        VOSTREL_SELF(PartNew);
#if VOSTREL_PROBE_OMIT
        return describe::make_list(VOSTREL_FIELD(id));
#else
        return describe::make_list(VOSTREL_FIELD(id), VOSTREL_FIELD(x));
#endif
    }
};

using parts = era_parts<PartNew>;
static_assert(parts::has<versions::wotlk, PartNew>());
}  // namespace
