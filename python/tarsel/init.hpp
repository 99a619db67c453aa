#pragma once
// Constructors, copies and comparison operators of a described class.

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/operators.h>

#include "core/describe.hpp"
#include "python/tarsel/convert.hpp"
#include "python/tarsel/method.hpp"
#include "python/tarsel/property.hpp"
#include "python/tarsel/traits.hpp"

namespace tarsel {
namespace nb = nanobind;
namespace describe = vostrel::describe;

// --- constructors and copies ------------------------------------------------------------------

// Copy-constructs a T at `dst` from the T at `src`.
using copy_fn = void (*)(void* dst, const void* src);
template <class T>
void copy_value(void* dst, const void* src) {
    new (dst) T(*static_cast<const T*>(src));
}

// __copy__ and __deepcopy__(memo), bound once for every class (tarsel.cpp): a
// new object of the source's own Python type (subclasses stay subclasses)
// holding a copy of its value, with the instance attributes copied (deeply
// when a memo is given).
void def_copy(nb::handle cls, copy_fn copy);

template <class Desc, class F>
struct field_param {
    using V = std::remove_const_t<typename F::value_type>;
    static constexpr bool by_object = bound_class<V> || bound_enum<V>;
    using type = std::conditional_t<by_object, nb::typed<nb::object, V>, V>;
};

// Whether the keyword constructor requires the member. A member that declares
// no default is required; so is, in a description that marks its optional
// members (has_default, optional_arg), every member left unmarked.
template <class T>
constexpr bool marks_optional_members() {
    bool marks = false;
    describe::for_each_field<T>([&](const auto& f, auto) { marks = marks || f.is(describe::optional_arg); });
    return marks;
}

template <class T, std::size_t I>
constexpr bool required_field() {
    constexpr auto f = describe::field_at<T, I>();
    if (f.is(describe::no_default)) return true;
    return marks_optional_members<T>() && !f.is(describe::has_default) && !f.is(describe::optional_arg);
}

template <class T, std::size_t I>
auto field_arg() {
    constexpr auto f = describe::field_at<T, I>();
    using F = std::remove_cvref_t<decltype(f)>;
    using V = std::remove_const_t<typename F::value_type>;
    const char* name = persist(f.name);
    if constexpr (required_field<T, I>()) {
        return nb::arg(name);
    } else if constexpr (bound_class<V> || bound_enum<V>) {
        auto a = nb::arg(name).none();
        a.sig("...");
        return a = nb::none();
    } else {
        const T defaults{};
        nb::object value = nb::cast(V(F::get(defaults)));
        if constexpr (is_optional<V>::value)
            return nb::arg(name).none() = std::move(value);
        else
            return nb::arg(name) = std::move(value);
    }
}

// The value a keyword argument gives a member: the argument converted, or the
// member's declared default for a class-typed argument left at None.
template <class T, std::size_t I, class P>
auto field_value(const T& defaults, P& value) {
    constexpr auto f = describe::field_at<T, I>();
    using F = std::remove_cvref_t<decltype(f)>;
    using V = std::remove_const_t<typename F::value_type>;
    if constexpr (bound_class<V> || bound_enum<V>) {
        if (!value.is_valid() || value.is_none()) {
            if (required_field<T, I>()) throw nb::type_error("a required argument may not be None");
            return V(F::get(defaults));
        }
        if constexpr (bound_enum<V>)
            return load_element<V>(value);
        else
            return load<V>(value);
    } else {
        check_member_text(value);
        return V(std::move(value));
    }
}

// The indices of the members Python sees (not hidden, not an absent era part).
template <class T>
constexpr auto shown_fields() {
    std::array<std::size_t, describe::field_count<T> + 1> idx{};
    std::size_t k = 0;
    describe::for_each_field<T>([&](const auto& f, auto i) {
        using F = std::remove_cvref_t<decltype(f)>;
        if (!F::is_absent && !f.is(describe::hidden)) idx[k++] = decltype(i)::value;
    });
    idx[describe::field_count<T>] = k;
    return idx;
}

template <class T, std::size_t... J>
auto shown_sequence(std::index_sequence<J...>) {
    constexpr auto idx = shown_fields<T>();
    return std::index_sequence<idx[J]...>{};
}

template <class T, std::size_t... I>
void def_field_init_impl(nb::handle cls, std::index_sequence<I...>) {
    auto fn = [](T* self,
                 typename field_param<T, std::remove_cvref_t<decltype(describe::field_at<T, I>())>>::type... values) {
        const T defaults{};
        // Every member is an argument: aggregate initialisation also serves
        // const members. A record with a base (a family's empty native base)
        // is filled member by member instead.
        if constexpr (sizeof...(I) == describe::field_count<T> &&
                      requires { T{field_value<T, I>(defaults, values)...}; }) {
            new (self) T{field_value<T, I>(defaults, values)...};
        } else {
            T obj{};
            ((describe::field_at<T, I>().get(obj) = field_value<T, I>(defaults, values)), ...);
            new (self) T(std::move(obj));
        }
    };
    def(cls, "__init__", fn, nb::is_method(), field_arg<T, I>()...);
}

// The keyword constructor of an aggregate: one argument per shown data member,
// in declaration order, each optional unless the member declares no default.
template <class T>
void def_field_init(nb::handle cls) {
    constexpr std::size_t shown = shown_fields<T>()[describe::field_count<T>];
    if constexpr (shown > 0)
        def_field_init_impl<T>(cls, decltype(shown_sequence<T>(std::make_index_sequence<shown>{})){});
}

template <class T, class... P>
void def_ctor(nb::handle cls, const describe::ctor_desc<P...>& c) {
    if constexpr (sizeof...(P) == 0) return;  // __init__() is bound already
    auto fn = [](T* self, typename param<P>::type... a) { new (self) T(param<P>::pass(a)...); };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        def(cls, "__init__", fn, nb::is_method(), nb::arg(persist(c.args[I].name))...);
    }(std::make_index_sequence<sizeof...(P)>{});
}

// __init__(), __copy__, __deepcopy__(memo), then the keyword constructor of an
// aggregate or the declared constructors of any other type.
template <class T>
void def_init_copy(nb::handle cls) {
    constexpr auto d = describe::description_v<T>;
    if constexpr (std::is_default_constructible_v<T>)
        if (!d.is(describe::abstract)) def(cls, "__init__", [](T* self) { new (self) T(); }, nb::is_method());
    if constexpr (std::is_copy_constructible_v<T>)
        if (!d.is(describe::no_copy)) def_copy(cls, &copy_value<T>);
    if (d.is(describe::abstract)) return;
    // A file entity starts empty and is filled by read(): no keyword constructor.
    if constexpr (is_entity<T>) {
        return;
    } else if constexpr (d.is(describe::aggregate)) {
        if constexpr (describe::field_count<T> > 0) def_field_init<T>(cls);
    } else {
        describe::apply([&](const auto&... c) { (def_ctor<T>(cls, c), ...); }, d.ctor_list);
    }
}

template <class T>
void def_comparisons(nb::handle cls) {
    constexpr auto d = describe::description_v<T>;
    if constexpr (d.is(describe::ordered)) {
        using P = nb::pointer_and_handle<T>;
        def(cls, "__lt__", [](P a, P b) { return self<T>(a.h) < self<T>(b.h); }, nb::is_method(), nb::is_operator());
        def(cls, "__le__", [](P a, P b) { return self<T>(a.h) <= self<T>(b.h); }, nb::is_method(), nb::is_operator());
        def(cls, "__gt__", [](P a, P b) { return self<T>(a.h) > self<T>(b.h); }, nb::is_method(), nb::is_operator());
        def(cls, "__ge__", [](P a, P b) { return self<T>(a.h) >= self<T>(b.h); }, nb::is_method(), nb::is_operator());
    }
    if constexpr (d.is(describe::has_eq)) {
        using P = nb::pointer_and_handle<T>;
        def(cls, "__eq__", [](P a, P b) { return self<T>(a.h) == self<T>(b.h); }, nb::is_method(), nb::is_operator());
    }
}

}  // namespace tarsel
