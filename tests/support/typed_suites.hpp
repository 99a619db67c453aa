#pragma once
// Typed suites whose list of types is split over several units, so that each
// unit instantiates the records of its own types alone. The cases keep the
// names one list would give them (Suite/3.Case), whichever unit runs them:
// a part is named by the places of its types in the whole list.
//
//   using Early = ::testing::Types<A, B>;
//   using Late = ::testing::Types<C>;
//   using Whole = JoinedTypes<Early, Late>;
//   TYPED_TEST_SUITE(Suite, Late, PlaceIn<Whole>);  // Suite/2, in its unit

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace vostrel::testing {

namespace detail {

template <class... Parts>
struct Joined;

template <class... Ts>
struct Joined<::testing::Types<Ts...>> {
    using type = ::testing::Types<Ts...>;
};

template <class... Ts, class... Us, class... Rest>
struct Joined<::testing::Types<Ts...>, ::testing::Types<Us...>, Rest...>
    : Joined<::testing::Types<Ts..., Us...>, Rest...> {};

}  // namespace detail

// The parts' types one after another: the whole list the parts are named in.
template <class... Parts>
using JoinedTypes = typename detail::Joined<Parts...>::type;

// The name generator of a part of `Whole`, a ::testing::Types list.
template <class Whole>
struct PlaceIn;

template <class... Ts>
struct PlaceIn<::testing::Types<Ts...>> {
    template <class T>
    static std::string GetName(int) {
        // Twice in the whole list, a type would run in two parts under one name.
        static_assert((std::size_t{std::is_same_v<T, Ts>} + ...) == 1, "a part's type stands once in the whole list");
        constexpr std::array<bool, sizeof...(Ts)> is_it{std::is_same_v<T, Ts>...};
        std::size_t place = 0;
        while (!is_it[place]) ++place;
        return std::to_string(place);
    }
};

}  // namespace vostrel::testing
