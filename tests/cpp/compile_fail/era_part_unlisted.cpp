// An era part the entity's part list leaves out is in no layout's bases and
// no description: the code that asks whether a layout holds it is refused,
// rather than compiling with the part silently absent from every release.
#include "core/version.hpp"
#include "formats/era.hpp"

namespace {
using vostrel::ClientVersion;
namespace describe = vostrel::describe;
namespace versions = vostrel::versions;
using namespace vostrel::formats;

inline constexpr ClientVersion old_from{2, 0, 0, 0};
inline constexpr ClientVersion new_from{11, 0, 0, 0};
inline constexpr auto gates = gates_of<old_from, new_from>;

struct PartOld {
    static constexpr ClientVersion since = old_from;
    int a{};
    friend constexpr bool operator==(const PartOld&, const PartOld&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(PartOld);
        return describe::make_list(VOSTREL_FIELD(a));
    }
};

struct PartNew {
    static constexpr ClientVersion since = new_from;
    int b{};
    friend constexpr bool operator==(const PartNew&, const PartNew&) = default;
    static constexpr auto fields() {
        VOSTREL_SELF(PartNew);
        return describe::make_list(VOSTREL_FIELD(b));
    }
};

#if VOSTREL_PROBE_OMIT
using parts = era_parts<PartOld>;
#else
using parts = era_parts<PartOld, PartNew>;
#endif
static_assert(parts::bounds_are_gates(gates));

template <ClientVersion V>
struct Entity : parts::bases<V> {};

static_assert(parts::has<versions::tww, PartNew>());
static_assert(!parts::has<versions::wotlk, PartNew>());
static_assert(sizeof(Entity<versions::tww>) > 0);
}  // namespace
