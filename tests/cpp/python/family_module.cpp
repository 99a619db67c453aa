// A test-only extension module: a small class family bound through tarsel's
// family helper, for tests/python/test_tarsel_family.py.
#include <array>
#include <cstdint>

#include <nanobind/stl/string.h>

#include "core/version.hpp"
#include "python/tarsel/family.hpp"

namespace family_test {
namespace nb = nanobind;
using vostrel::ClientVersion;
namespace describe = vostrel::describe;

// Sample derives from this and names it as base in its description, so Python sees the era classes
// under one common class.
struct SampleBase {
    static constexpr auto description() {
        return describe::type<SampleBase>("SampleBase", "The family base.").ctors(describe::ctor<>());
    }
};

// The layout of one era: `major` records the build the layout was made for.
template <ClientVersion V>
struct Sample : SampleBase {
    // Starts at the template argument's major version, so a default-constructed object tells which
    // instantiation Python got.
    std::uint32_t major{V.major};
    static constexpr auto description() {
        VOSTREL_SELF(Sample);
        return describe::type<vostrel_self, SampleBase>({}, "One era's layout.")
            .ctors(describe::ctor<>())
            .fields(VOSTREL_FIELD(major, "The major version of the layout's build."));
    }
};

// A layout that does not change after Cata: every later build maps to one type.
template <ClientVersion V>
struct Late {
    std::uint32_t major{};
    static constexpr auto description() {
        VOSTREL_SELF(Late);
        return describe::type<vostrel_self>({}).fields(VOSTREL_FIELD(major));
    }
};
// Clamps V at Cata: MoP and WoD both give Late<cata>, although the gate in late_gates lies between
// them.
template <ClientVersion V>
using LateLayout = Late<(V < vostrel::versions::cata ? V : vostrel::versions::cata)>;

// Newest first, whereas the releases ascend. Cata and MoP reach the first gate, Wotlk only the
// second, vanilla and TBC neither.
inline constexpr std::array<ClientVersion, 2> gates{vostrel::versions::cata, vostrel::versions::wotlk};
inline constexpr std::array<ClientVersion, 5> releases{vostrel::versions::vanilla, vostrel::versions::tbc,
                                                       vostrel::versions::wotlk, vostrel::versions::cata,
                                                       vostrel::versions::mop};
inline constexpr std::array<ClientVersion, 1> late_gates{vostrel::versions::wod};
inline constexpr std::array<ClientVersion, 2> late_releases{vostrel::versions::mop, vostrel::versions::wod};

// Turns each era into a (major, class) tuple. The borrow takes its own reference, so the list
// keeps the classes alive after the vector is gone.
nb::list eras_list(const std::vector<tarsel::family_era>& eras) {
    nb::list out;
    for (const auto& e : eras) out.append(nb::make_tuple(e.release.major, nb::borrow(e.era_class)));
    return out;
}
}  // namespace family_test

// The name must match the built extension's file name, or Python finds no init function on import.
NB_MODULE(tarsel_family_test, m) {
    using namespace family_test;
    // The base comes before the family, since nanobind needs a base class registered when a
    // derived one is created. Populating then looks the class up by the name its description gave
    // it.
    tarsel::create_class<SampleBase>(m);
    tarsel::populate_class<SampleBase>(m.attr("SampleBase"));
    m.attr("sample_eras") = eras_list(tarsel::bind_family<Sample, gates, releases>(m, "Sample"));
    // Binds the same family under the same name again, keeping the result apart so that both lists
    // can be compared from Python.
    m.attr("sample_eras_again") = eras_list(tarsel::bind_family<Sample, gates, releases>(m, "Sample"));
    m.attr("late_eras") = eras_list(tarsel::bind_family<LateLayout, late_gates, late_releases>(m, "Late"));
}
