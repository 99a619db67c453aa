#pragma once
// The container types that bound members use, found at compile time: every
// std::array and std::vector reached from the described data members of the
// bound types (and from the member functions that hand out a reference to
// one), through arrays, vectors, optionals and nested records.

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/describe.hpp"
#include "python/tarsel/traits.hpp"

namespace tarsel {

template <class... T>
struct type_list {
    static constexpr std::size_t size = sizeof...(T);
};

// The compiler's own test of two types: a walk asks it of every pair of the
// types it has met and the type at hand, and std::is_same_v would instantiate
// a variable for each pair.
template <class T, class L>
inline constexpr bool contains_v = false;
template <class T, class... U>
inline constexpr bool contains_v<T, type_list<U...>> = (__is_same(T, U) || ...);

template <class... L>
struct concat;
template <>
struct concat<> {
    using type = type_list<>;
};
template <class... A>
struct concat<type_list<A...>> {
    using type = type_list<A...>;
};
template <class... A, class... B, class... Rest>
struct concat<type_list<A...>, type_list<B...>, Rest...> {
    using type = typename concat<type_list<A..., B...>, Rest...>::type;
};
template <class... L>
using concat_t = typename concat<L...>::type;

namespace detail {

template <class L, class T>
struct append;
template <class... U, class T>
struct append<type_list<U...>, T> {
    using type = type_list<U..., T>;
};

// The walk's state: the records already entered (a record reached twice, or
// through a vector of itself, is walked once) and the containers found so far.
template <class Records, class Containers>
struct walk_state {
    using records = Records;
    using containers = Containers;
};

template <class S, class T>
struct visit;

template <class S, class... T>
struct visit_all {
    using type = S;
};
template <class S, class T, class... Rest>
struct visit_all<S, T, Rest...> {
    using type = typename visit_all<typename visit<S, T>::type, Rest...>::type;
};

// The description as written. A walk only asks which members a record has,
// of what types and with which flags; description_v would also check each
// record it meets against its aggregate, which the units that bind the
// record as a class, or read and write its members, do.
template <class R>
inline constexpr auto written_description_v = vostrel::describe::of<R>();

// What a described member function hands out: a reference to a container is
// shown as a live view of its class; results by value need none.
template <class F>
struct result_of_pointer {
    using type = void;
};
#define TARSEL_RESULT_OF(QUALS)                        \
    template <class R, class C, class... A>            \
    struct result_of_pointer<R (C::*)(A...) QUALS> {   \
        using type = R;                                \
    };
TARSEL_RESULT_OF()
TARSEL_RESULT_OF(const)
TARSEL_RESULT_OF(noexcept)
TARSEL_RESULT_OF(const noexcept)
TARSEL_RESULT_OF(&)
TARSEL_RESULT_OF(const&)
#undef TARSEL_RESULT_OF
template <class R, class... A>
struct result_of_pointer<R (*)(A...)> {
    using type = R;
};
template <class R, class... A>
struct result_of_pointer<R (*)(A...) noexcept> {
    using type = R;
};

template <class R>
using viewed_type = std::conditional_t<std::is_lvalue_reference_v<R>, std::remove_cvref_t<R>, void>;

template <class M>
using method_view_type =
    viewed_type<typename result_of_pointer<std::remove_cvref_t<decltype(std::remove_cvref_t<M>::pointer)>>::type>;

// A member hidden from Python is no bound member: its type needs no class.
// A getter that hands out copies shows a new list, no view: its vector needs
// no class either. Each is read from its slot of the description's lists,
// which the walk takes apart as packs.
template <class R, std::size_t I, class F>
using shown_field_type =
    std::conditional_t<static_cast<const vostrel::describe::slot<I, F>&>(written_description_v<R>.field_list)
                           .value.is(vostrel::describe::hidden),
                       void, typename F::value_type>;
template <class R, std::size_t J, class M>
using shown_method_type =
    std::conditional_t<static_cast<const vostrel::describe::slot<J, M>&>(written_description_v<R>.method_list)
                           .value.is(vostrel::describe::copies),
                       void, method_view_type<M>>;

template <class R>
using field_list_of = std::remove_cvref_t<decltype(written_description_v<R>.field_list)>;
template <class R>
using method_list_of = std::remove_cvref_t<decltype(written_description_v<R>.method_list)>;

template <class S, class R, class Fields, class Methods>
struct visit_members;
template <class S, class R, std::size_t... I, class... F, std::size_t... J, class... M>
struct visit_members<S, R, vostrel::describe::list_of<std::index_sequence<I...>, F...>,
                     vostrel::describe::list_of<std::index_sequence<J...>, M...>> {
    using type = typename visit_all<S, shown_field_type<R, I, F>..., shown_method_type<R, J, M>...>::type;
};

template <class T>
constexpr bool walkable_record() {
    if constexpr (bounded_list<T>)
        return false;
    else if constexpr (std::is_class_v<T> && vostrel::describe::described<T>)
        return requires { written_description_v<T>.field_list; };
    else
        return false;
}

template <class S, class T>
struct visit {
    using type = S;
};

template <bool Seen, class S, class T>
struct enter_record {
    using type = S;
};
template <class S, class T>
struct enter_record<false, S, T> {
    using type = typename visit_members<walk_state<typename append<typename S::records, T>::type, typename S::containers>,
                                        T, field_list_of<T>, method_list_of<T>>::type;
};

template <class S, class T>
    requires(walkable_record<T>())
struct visit<S, T> : enter_record<contains_v<T, typename S::records>, S, T> {};

template <class S, class T>
struct visit<S, std::optional<T>> : visit<S, T> {};

template <bool Seen, class S, class C, class E>
struct enter_container {
    using type = S;
};
template <class S, class C, class E>
struct enter_container<false, S, C, E> {
    using type = typename visit<walk_state<typename S::records, typename append<typename S::containers, C>::type>,
                                E>::type;
};
template <class S, class C, class E>
struct visit_container : enter_container<contains_v<C, typename S::containers>, S, C, E> {};

template <class S, class E, std::size_t N>
struct visit<S, std::array<E, N>> : visit_container<S, std::array<E, N>, E> {};
// A member shown as a list needs the class of its items only.
template <class S, class E, std::size_t N>
    requires(listed_array<std::array<E, N>>::value)
struct visit<S, std::array<E, N>> : visit<S, E> {};
template <class S, class T>
    requires(bounded_list<T>)
struct visit<S, T> : visit<S, typename decltype(T::items)::value_type> {};
template <class S, class E, class A>
struct visit<S, std::vector<E, A>> : visit_container<S, std::vector<E, A>, E> {};

template <class L>
struct containers_of;
template <class... T>
struct containers_of<type_list<T...>> {
    using type = typename visit_all<walk_state<type_list<>, type_list<>>, T...>::type::containers;
};

}  // namespace detail

// Every array and vector type that a member of the listed types uses, in the
// order the walk meets them.
template <class Bound>
using containers_of = typename detail::containers_of<Bound>::type;

// The types of L that Drop does not list, in their order.
template <class L, class Drop>
struct without;
template <class... T, class Drop>
struct without<type_list<T...>, Drop> {
    using type = concat_t<type_list<>, std::conditional_t<contains_v<T, Drop>, type_list<>, type_list<T>>...>;
};
template <class L, class Drop>
using without_t = typename without<L, Drop>::type;

// The K-th of N slices of a list, by position modulo N: each slice is bound in
// a translation unit of its own.
template <class L, std::size_t K, std::size_t N>
struct slice;
template <class... T, std::size_t K, std::size_t N>
struct slice<type_list<T...>, K, N> {
    template <std::size_t... I>
    static auto pick(std::index_sequence<I...>)
        -> concat_t<std::conditional_t<I % N == K, type_list<std::tuple_element_t<I, std::tuple<T...>>>,
                                       type_list<>>...>;
    using type = decltype(pick(std::index_sequence_for<T...>{}));
};
template <class L, std::size_t K, std::size_t N>
using slice_t = typename slice<L, K, N>::type;

}  // namespace tarsel
