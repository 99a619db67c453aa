// Description features the binding generator relies on: overload selection by
// signature, trailing default arguments, and the member count of aggregates
// with base classes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/describe.hpp"

namespace {
namespace describe = vostrel::describe;

struct Overloaded {
    int pick(int) { return 1; }
    int pick(int) const { return 2; }
    int pick(std::string_view) noexcept { return 3; }
    int pick(int, int) const { return 4; }
};

TEST(DescribeOverload, PicksEachOverloadBySignature) {
    Overloaded o;
    EXPECT_EQ((o.*describe::overload<int(int)>(&Overloaded::pick))(0), 1);
    EXPECT_EQ((o.*describe::overload<int(int) const>(&Overloaded::pick))(0), 2);
    EXPECT_EQ((o.*describe::overload<int(std::string_view) noexcept>(&Overloaded::pick))("x"), 3);
    EXPECT_EQ((o.*describe::overload<int(int, int) const>(&Overloaded::pick))(0, 0), 4);
}

enum class Policy : std::uint8_t { Keep = 2, Drop = 5 };

TEST(DescribeArgs, OnlyTrailingDefaultsCount) {
    using describe::arg;
    struct Case {
        std::array<arg, 3> args;
        std::size_t trailing;
    };
    const Case cases[] = {
        {{arg{"a"}, arg{"b"}, arg{"c"}}, 0},
        {{arg{"a"}, arg{"b"}, arg{"c", "", 0}}, 1},
        {{arg{"a"}, arg{"b", "", Policy::Keep}, arg{"c", "", 7}}, 2},
        {{arg{"a", "", 1}, arg{"b"}, arg{"c"}}, 0},  // a default before a required argument is not one
        {{arg{"a", "", 1}, arg{"b"}, arg{"c", "", 2}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(describe::trailing_defaults(c.args), c.trailing);
    constexpr arg policy{"policy", "", Policy::Drop};
    static_assert(policy.fallback.given && policy.fallback.value == 5);
}

// An aggregate over an empty CRTP base: the base takes one initialiser of its
// own, and the description still names exactly the members.
template <class D>
struct Engine {};
struct Entity : Engine<Entity> {
    std::uint32_t version{};
    std::uint16_t flags{};
    static constexpr auto description() {
        VOSTREL_SELF(Entity);
        return describe::type<vostrel_self>("Entity").fields(VOSTREL_FIELD(version), VOSTREL_FIELD(flags));
    }
};
struct Record {
    std::uint32_t id{};
    float x{};
    static constexpr auto description() {
        VOSTREL_SELF(Record);
        return describe::type<vostrel_self>("Record").size(8).fields(VOSTREL_FIELD(id), VOSTREL_FIELD(x));
    }
};

TEST(DescribeChecks, BasesAreCountedApartFromMembers) {
    static_assert(describe::detail::base_count<Entity>() == 1 && describe::detail::base_count<Record>() == 0);
    static_assert(describe::aggregate_arity<Entity> == 3);
    static_assert(describe::checked<Entity, Record>);
    SUCCEED();
}

// The count is searched by doubling and halving: lengths at and around the
// powers of two, and members that are themselves aggregates or strings.
struct NoMembers {};
struct OneMember { int a; };
struct FourMembers { int a, b, c, d; };
struct FiveMembers { int a; float b; std::string c; Record d; std::vector<int> e; };
struct SeventeenMembers { int a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16; };

TEST(DescribeChecks, AggregateArityAtEveryBoundary) {
    static_assert(describe::aggregate_arity<NoMembers> == 0);
    static_assert(describe::aggregate_arity<OneMember> == 1);
    static_assert(describe::aggregate_arity<FourMembers> == 4);
    static_assert(describe::aggregate_arity<FiveMembers> == 5);
    static_assert(describe::aggregate_arity<SeventeenMembers> == 17);
    SUCCEED();
}

}  // namespace
