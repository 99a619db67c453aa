// An era part whose bound is no gate of its family would begin between two
// layouts: the family's bounds check, derived from the entity's part list,
// refuses the list.
#include "core/version.hpp"
#include "formats/era.hpp"

namespace {
using vostrel::ClientVersion;
namespace describe = vostrel::describe;
using namespace vostrel::formats;

inline constexpr ClientVersion old_from{2, 0, 0, 0};
inline constexpr ClientVersion new_from{11, 0, 0, 0};
#if VOSTREL_PROBE_OMIT
inline constexpr auto gates = gates_of<old_from>;
#else
inline constexpr auto gates = gates_of<old_from, new_from>;
#endif

struct PartOld {
    static constexpr ClientVersion since = old_from;
    int a{};
    static constexpr auto fields() {
        VOSTREL_SELF(PartOld);
        return describe::make_list(VOSTREL_FIELD(a));
    }
};

struct PartNew {
    static constexpr ClientVersion since = new_from;
    int b{};
    static constexpr auto fields() {
        VOSTREL_SELF(PartNew);
        return describe::make_list(VOSTREL_FIELD(b));
    }
};

using parts = era_parts<PartOld, PartNew>;
static_assert(parts::bounds_are_gates(gates), "a part of the entity begins at no gate of its family");
}  // namespace
