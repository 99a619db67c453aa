#pragma once
// Era parts: the members a range of client versions adds to an entity, held
// as a base of the entity's template (or as a member). A layout that lacks a
// part holds `absent<Part>` in its place: no member, no byte, no chunk and no
// Python property.

#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <type_traits>

#include "core/describe.hpp"
#include "core/version.hpp"

namespace vostrel::formats {

template <class Part>
struct absent {
    static constexpr auto fields() { return describe::list<>{}; }
    friend constexpr bool operator==(const absent&, const absent&) = default;
};

// An era part states the first build that has it, `since`, and where a later
// build drops it again, the first build without it, `until`. A part every
// build has up to its `until` begins with `first_build`. Each bound is a gate
// of the part's family (the entity asserts it with `bounds_are_gates`), so a
// part is present in all the builds a layout serves or in none of them.
inline constexpr ClientVersion first_build{};

template <class Part>
concept era_bounded = requires {
    { Part::since } -> std::convertible_to<ClientVersion>;
};

template <era_bounded Part>
constexpr bool part_present(ClientVersion v) {
    if constexpr (requires { Part::until; })
        return Part::since <= v && v < Part::until;
    else
        return Part::since <= v;
}

// Whether a layout `V` holds the era part `Part`.
template <ClientVersion V, era_bounded Part>
inline constexpr bool has_part = part_present<Part>(V);

// `Part` where the layout `V` holds it, else its placeholder.
template <ClientVersion V, era_bounded Part>
using era_part = std::conditional_t<has_part<V, Part>, Part, absent<Part>>;

// Whether the entity `Entity` holds the era part `Part`: for code that has
// the entity's type rather than its layout.
template <class Entity, class Part>
inline constexpr bool holds_part = std::is_base_of_v<Part, Entity>;

// A member of a record that one of its layouts holds and another lacks:
// `Member` where `Present` holds, else its placeholder. Records decide by
// their own short layout lists rather than by parts.
template <bool Present, class Member>
using era_member = std::conditional_t<Present, Member, absent<Member>>;

// Whether every bound `Parts` state is one of `gates` (or the first build).
template <class... Parts>
constexpr bool bounds_are_gates(std::span<const ClientVersion> gates) {
    auto is_gate = [&](ClientVersion b) {
        if (b == first_build) return true;
        for (const ClientVersion& g : gates)
            if (g == b) return true;
        return false;
    };
    auto part_ok = [&]<class Part>() {
        if constexpr (requires { Part::until; })
            return is_gate(Part::since) && is_gate(Part::until);
        else
            return is_gate(Part::since);
    };
    return (part_ok.template operator()<Parts>() && ...);
}

namespace era_detail {

// How many of `fields` are members of `Part`.
template <class Part, class List>
constexpr std::size_t fields_of_part(const List& fields) {
    return describe::apply(
        [](const auto&... f) {
            return (std::size_t{0} + ... +
                    std::size_t{std::is_same_v<typename std::remove_cvref_t<decltype(f)>::owner_type, Part>});
        },
        fields);
}

// Whether the part's `fields()` names each of its data members, as a
// record's description must (describe::check_description): a member left out
// is never read, written, validated or shown. The entity's own check counts
// a part as one initialiser and never looks inside it. A part without
// `fields()` is described by its entity's own code (a member the binding
// never shows).
template <class Part>
constexpr bool fields_name_every_member() {
    if constexpr (!requires { Part::fields(); } || !std::is_aggregate_v<Part> ||
                  requires { Part::uncounted_members; })
        return true;
    else
        return describe::aggregate_arity<Part> ==
               describe::detail::base_count<Part>() + fields_of_part<Part>(Part::fields());
}

template <class Part, class... Parts>
inline constexpr std::size_t times_listed = (std::size_t{std::is_same_v<Part, Parts>} + ... + 0);

}  // namespace era_detail

// The era parts of an entity, listed once: the entity derives its bases
// (`bases<V>`), the parts' members in its description (`fields<V>()`) and
// the check that each part begins and ends at a gate of its family from this
// one list, and asks whether a layout holds a part through it (`has`), so
// that a part the list leaves out is refused wherever the entity's code
// names it rather than existing in no layout.
template <class... Parts>
struct era_parts {
    static_assert((era_bounded<Parts> && ...), "an era part states the first build that has it (since)");
    static_assert(((era_detail::times_listed<Parts, Parts...> == 1) && ...), "an era part is listed twice");
    static_assert((era_detail::fields_name_every_member<Parts>() && ...),
                  "The fields() of this era part do not name every data member (name each one, or declare "
                  "uncounted_members where a C array member makes them uncountable).");

    // The bases of layout `V`: each part it holds, the placeholder of each
    // other.
    template <ClientVersion V>
    struct bases : era_part<V, Parts>... {
        friend constexpr bool operator==(const bases&, const bases&) = default;
    };

    // Whether `Part` is one of the list.
    template <class Part>
    static constexpr bool lists = era_detail::times_listed<Part, Parts...> == 1;

    // Whether layout `V` holds `Part`, which the list must name.
    template <ClientVersion V, class Part>
    static constexpr bool has() {
        static_assert(lists<Part>, "this era part is not in the entity's part list: no layout holds it");
        return has_part<V, Part>;
    }

    // Whether the entity `Entity` holds `Part`: for code that has the
    // entity's type rather than its layout.
    template <class Entity, class Part>
    static constexpr bool holds() {
        static_assert(lists<Part>, "this era part is not in the entity's part list: no layout holds it");
        return std::is_base_of_v<Part, Entity>;
    }

    // The described members of the parts layout `V` holds, in list order.
    template <ClientVersion V>
    static constexpr auto fields() {
        return describe::cat(era_part<V, Parts>::fields()...);
    }

    // Whether a description that places the parts' members among the
    // entity's own, at their places in the file, names the members of each
    // part layout `V` holds exactly once.
    template <ClientVersion V, class List>
    static constexpr bool spliced_once(const List& fields) {
        return ((era_detail::fields_of_part<era_part<V, Parts>>(fields) ==
                 decltype(era_part<V, Parts>::fields())::size) &&
                ...);
    }

    // Whether every bound the parts state is one of `gates` (or the first build).
    static constexpr bool bounds_are_gates(std::span<const ClientVersion> gates) {
        return formats::bounds_are_gates<Parts...>(gates);
    }
};

namespace era_detail {

template <std::size_t N>
struct gate_set {
    std::array<ClientVersion, N> items{};
    std::size_t size = 0;
};

// The distinct builds of `all` but the first build, ascending.
template <std::size_t N>
constexpr gate_set<N> sorted_gates(const std::array<ClientVersion, N>& all) {
    gate_set<N> set;
    for (const ClientVersion& g : all) {
        if (g == first_build) continue;
        std::size_t at = set.size;
        bool seen = false;
        for (std::size_t i = 0; i < set.size; ++i) {
            seen = seen || set.items[i] == g;
            if (g < set.items[i] && at == set.size) at = i;
        }
        if (seen) continue;
        for (std::size_t i = set.size; i > at; --i) set.items[i] = set.items[i - 1];
        set.items[at] = g;
        ++set.size;
    }
    return set;
}

template <class... Tables>
constexpr auto joined(const Tables&... tables) {
    std::array<ClientVersion, (std::size_t{0} + ... + Tables{}.size())> all{};
    std::size_t k = 0;
    auto append = [&](const auto& table) {
        for (const ClientVersion& g : table) all[k++] = g;
    };
    (append(tables), ...);
    return all;
}

// The set's builds in an array of their number.
template <auto Set>
inline constexpr auto trimmed = [] {
    std::array<ClientVersion, Set.size> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Set.items[i];
    return out;
}();

}  // namespace era_detail

// A family's gates from the bounds its parts and records state: each
// distinct build once, ascending.
template <ClientVersion... Bounds>
inline constexpr auto gates_of =
    era_detail::trimmed<era_detail::sorted_gates(std::array<ClientVersion, sizeof...(Bounds)>{Bounds...})>;

// The gates of an entity made of files of several families: theirs together,
// each once, ascending.
template <const auto&... Tables>
inline constexpr auto gates_union = era_detail::trimmed<era_detail::sorted_gates(era_detail::joined(Tables...))>;

// The initial value of an era member: `value` where the layout has the
// member, nothing where it stands absent.
template <class Member, class V>
constexpr Member era_value(V value) {
    if constexpr (describe::placeholder<Member>)
        return Member{};
    else
        return static_cast<Member>(value);
}

// A family's table: its gates, the builds from which its layout differs from
// the builds below them (in any order), and the client releases it serves,
// ascending. A release reads and writes the layout of the first served release
// at or after the last gate at or below it (the first release's, below every
// gate); each distinct result is one instance of the family's template.
constexpr ClientVersion layout_for(std::span<const ClientVersion> gates, std::span<const ClientVersion> releases,
                                   ClientVersion release) {
    // By value, not by address: the sanitizers' checks make a comparison of
    // addresses no constant expression.
    bool below_every_gate = true;
    ClientVersion gate{};
    for (const ClientVersion& g : gates)
        if (g <= release && (below_every_gate || gate < g)) {
            gate = g;
            below_every_gate = false;
        }
    if (below_every_gate) return releases.front();
    for (const ClientVersion& r : releases)
        if (r >= gate) return r;
    return releases.back();
}

// The layout of a family named by the releases that introduced each of its
// layouts (ascending) that serves `release`: the last at or below it.
constexpr ClientVersion era_of(std::span<const ClientVersion> layouts, ClientVersion release) {
    return layout_for(layouts, layouts, release);
}

// Whether `v` is one of `layouts`: the constraint of a family's template.
constexpr bool is_layout(std::span<const ClientVersion> layouts, ClientVersion v) {
    for (const ClientVersion& l : layouts)
        if (l == v) return true;
    return false;
}

// The layouts of a family: layout_for over its releases, each once, ascending.
// Each is one instance of the family's template.
constexpr std::size_t layout_count(std::span<const ClientVersion> gates, std::span<const ClientVersion> releases) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < releases.size(); ++i) n += layout_for(gates, releases, releases[i]) == releases[i];
    return n;
}

template <std::size_t N>
constexpr std::array<ClientVersion, N> layouts_of(std::span<const ClientVersion> gates,
                                                  std::span<const ClientVersion> releases) {
    std::array<ClientVersion, N> out{};
    std::size_t k = 0;
    for (const ClientVersion& r : releases)
        if (layout_for(gates, releases, r) == r && k < N) out[k++] = r;
    return out;
}

// The layouts of the family whose table is `Gates` and `Releases`.
template <const auto& Gates, const auto& Releases>
inline constexpr auto family_layouts = layouts_of<layout_count(Gates, Releases)>(Gates, Releases);

// The layouts of `Layouts` from `First` on: those that have an era part.
template <const auto& Layouts, ClientVersion First>
inline constexpr auto layouts_from = [] {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const ClientVersion& v : Layouts) n += v >= First;
        return n;
    }();
    std::array<ClientVersion, count> out{};
    std::size_t k = 0;
    for (const ClientVersion& v : Layouts)
        if (v >= First) out[k++] = v;
    return out;
}();

// The client releases from `First` on, ascending.
template <ClientVersion First>
inline constexpr auto& releases_from = layouts_from<version_table, First>;

}  // namespace vostrel::formats

// Explicit instantiation lists of a family's template: M(0) ... M(N-1), one
// per layout index. The preprocessor cannot count a table, so each family
// states its number of layouts as a macro beside its table, checked there
// against the table and here against the list's table.
#define VOSTREL_LAYOUT_INDICES_1(M) M(0)
#define VOSTREL_LAYOUT_INDICES_2(M) VOSTREL_LAYOUT_INDICES_1(M) M(1)
#define VOSTREL_LAYOUT_INDICES_3(M) VOSTREL_LAYOUT_INDICES_2(M) M(2)
#define VOSTREL_LAYOUT_INDICES_4(M) VOSTREL_LAYOUT_INDICES_3(M) M(3)
#define VOSTREL_LAYOUT_INDICES_5(M) VOSTREL_LAYOUT_INDICES_4(M) M(4)
#define VOSTREL_LAYOUT_INDICES_6(M) VOSTREL_LAYOUT_INDICES_5(M) M(5)
#define VOSTREL_LAYOUT_INDICES_7(M) VOSTREL_LAYOUT_INDICES_6(M) M(6)
#define VOSTREL_LAYOUT_INDICES_8(M) VOSTREL_LAYOUT_INDICES_7(M) M(7)
#define VOSTREL_LAYOUT_INDICES_9(M) VOSTREL_LAYOUT_INDICES_8(M) M(8)
#define VOSTREL_LAYOUT_INDICES_10(M) VOSTREL_LAYOUT_INDICES_9(M) M(9)
#define VOSTREL_LAYOUT_INDICES_11(M) VOSTREL_LAYOUT_INDICES_10(M) M(10)
#define VOSTREL_LAYOUT_INDICES_12(M) VOSTREL_LAYOUT_INDICES_11(M) M(11)
#define VOSTREL_LAYOUT_INDICES_13(M) VOSTREL_LAYOUT_INDICES_12(M) M(12)
#define VOSTREL_LAYOUT_INDICES_14(M) VOSTREL_LAYOUT_INDICES_13(M) M(13)
#define VOSTREL_LAYOUT_INDICES_15(M) VOSTREL_LAYOUT_INDICES_14(M) M(14)
#define VOSTREL_LAYOUT_INDICES_16(M) VOSTREL_LAYOUT_INDICES_15(M) M(15)
#define VOSTREL_FOR_EACH_LAYOUT(layouts, N, M) VOSTREL_FOR_EACH_LAYOUT_EXPANDED(layouts, N, M)

// A part of such a list, for instances too costly to compile in one unit:
// M(FIRST) ... M(FIRST + COUNT - 1). The units that share a list each name
// their part, and the unit of the last part checks that the parts end at the
// table's end (VOSTREL_LAST_LAYOUTS).
#define VOSTREL_LAYOUT_RANGE_1(F, M) M((F) + 0)
#define VOSTREL_LAYOUT_RANGE_2(F, M) VOSTREL_LAYOUT_RANGE_1(F, M) M((F) + 1)
#define VOSTREL_LAYOUT_RANGE_3(F, M) VOSTREL_LAYOUT_RANGE_2(F, M) M((F) + 2)
#define VOSTREL_LAYOUT_RANGE_4(F, M) VOSTREL_LAYOUT_RANGE_3(F, M) M((F) + 3)
#define VOSTREL_LAYOUT_RANGE_5(F, M) VOSTREL_LAYOUT_RANGE_4(F, M) M((F) + 4)
#define VOSTREL_LAYOUT_RANGE_6(F, M) VOSTREL_LAYOUT_RANGE_5(F, M) M((F) + 5)
#define VOSTREL_LAYOUT_RANGE_7(F, M) VOSTREL_LAYOUT_RANGE_6(F, M) M((F) + 6)
#define VOSTREL_LAYOUT_RANGE_8(F, M) VOSTREL_LAYOUT_RANGE_7(F, M) M((F) + 7)
#define VOSTREL_FOR_LAYOUTS_IN(layouts, FIRST, COUNT, M) VOSTREL_FOR_LAYOUTS_IN_EXPANDED(layouts, FIRST, COUNT, M)
#define VOSTREL_FOR_LAYOUTS_IN_EXPANDED(layouts, FIRST, COUNT, M)                                      \
    static_assert((FIRST) + (COUNT) <= (layouts).size(), "this part of the instances runs past the " \
                                                         "family table");                           \
    VOSTREL_LAYOUT_RANGE_##COUNT(FIRST, M)
#define VOSTREL_LAST_LAYOUTS(layouts, N, FIRST, COUNT, M) VOSTREL_LAST_LAYOUTS_EXPANDED(layouts, N, FIRST, COUNT, M)
#define VOSTREL_LAST_LAYOUTS_EXPANDED(layouts, N, FIRST, COUNT, M)                                     \
    static_assert((layouts).size() == (N) && (FIRST) + (COUNT) == (N),                              \
                  "the parts of the instances do not end at the family table's end");               \
    VOSTREL_LAYOUT_RANGE_##COUNT(FIRST, M)
#define VOSTREL_FOR_EACH_LAYOUT_EXPANDED(layouts, N, M)                                                   \
    static_assert((layouts).size() == (N), "the family table has another number of layouts than this " \
                                            "list of instances");                                       \
    VOSTREL_LAYOUT_INDICES_##N(M)
