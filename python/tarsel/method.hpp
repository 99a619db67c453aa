#pragma once
// Methods: member, static and free functions bound from their descriptions,
// made once per signature with the function captured as data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/describe.hpp"
#include "python/tarsel/convert.hpp"
#include "python/tarsel/docstring.hpp"
#include "python/tarsel/property.hpp"
#include "python/tarsel/traits.hpp"
#include "python/tarsel/views.hpp"

namespace tarsel {
namespace nb = nanobind;
namespace describe = vostrel::describe;

// --- methods ------------------------------------------------------------------------------------

// How a parameter of a native function appears to the binding library.
template <class A>
struct param {
    using D = std::remove_cvref_t<A>;
    using type = D;
    static decltype(auto) pass(type& v) { return std::move(v); }
};
template <>
struct param<std::span<const std::byte>> {
    using type = ByteArg;
    static std::span<const std::byte> pass(type& v) { return v.span(); }
};
template <>
struct param<std::string_view> {
    using type = std::string;
    static std::string_view pass(type& v) { return v; }
};
// Enumerations take only members of their own class (never an int or a member of another enum).
template <class A>
    requires bound_enum<std::remove_cvref_t<A>>
struct param<A> {
    using D = std::remove_cvref_t<A>;
    using type = nb::typed<nb::object, D>;
    static D pass(type& v) { return load_element<D>(v); }
};
template <class A>
    requires bound_class<std::remove_cvref_t<A>>
struct param<A> {
    using D = std::remove_cvref_t<A>;
    using type = nb::pointer_and_handle<D>;
    static D& pass(type& v) { return tarsel::self<D>(v.h); }
};

// A parameter of a method whose text arguments are file names.
template <class A, bool FileNames>
struct param_in : param<A> {};
template <class A>
    requires(std::is_same_v<std::remove_cvref_t<A>, std::string_view> ||
             std::is_same_v<std::remove_cvref_t<A>, std::string>)
struct param_in<A, true> {
    using type = FileName;
    static const std::string& pass(type& v) { return v.checked(); }
};
// A constructor parameter declared as the name of a file.
template <>
struct param<describe::file_name> {
    using type = FileName;
    static std::string_view pass(type& v) { return v.checked(); }
};

template <class R>
struct is_result : std::false_type {};
template <class T>
struct is_result<vostrel::Result<T>> : std::true_type {};

// The Python form of a value a native function returned.
template <class R>
nb::object convert_return(R&& value) {
    using D = std::remove_cvref_t<R>;
    if constexpr (is_result<D>::value) {
        using T = typename D::value_type;
        if (!value) raise(value.error());
        if constexpr (std::is_void_v<T>)
            return nb::none();
        else
            return convert_return(std::move(*value));
    } else if constexpr (std::is_same_v<D, std::vector<std::byte>>) {
        return to_pybytes(value);
    } else if constexpr (std::is_same_v<D, std::string_view> || std::is_same_v<D, std::string>) {
        return text_of(value);
    } else if constexpr (is_std_vector<D>::value) {
        if (nb::type<D>().is_valid()) return nb::cast(std::move(value), nb::rv_policy::move);
        nb::list out;
        for (auto& e : value) out.append(convert_return(std::move(e)));
        return out;
    } else if constexpr (bound_class<D>) {
        return nb::cast(D(std::move(value)), nb::rv_policy::move);
    } else {
        return nb::cast(std::forward<R>(value));
    }
}

// The Python form of a result of a method whose text results are file names.
template <bool FileNames, class R>
nb::object convert_result(R&& value) {
    using D = std::remove_cvref_t<R>;
    if constexpr (!FileNames) {
        return convert_return(std::forward<R>(value));
    } else if constexpr (is_result<D>::value) {
        if (!value) raise(value.error());
        return convert_result<true>(std::move(*value));
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        return file_name_of(value);
    } else if constexpr (std::is_same_v<D, std::vector<std::string>>) {
        nb::list out;
        for (const auto& e : value) out.append(file_name_of(e));
        return out;
    } else {
        return convert_return(std::forward<R>(value));
    }
}

template <class Sig>
struct fn_traits;
#define TARSEL_MEMBER_TRAITS(QUALS)                          \
    template <class R, class C, class... A>                  \
    struct fn_traits<R (C::*)(A...) QUALS> {                 \
        using owner = C;                                     \
        using ret = R;                                       \
        using plain = R (C::*)(A...) QUALS;                  \
        static constexpr bool member = true;                 \
        static constexpr std::size_t arity = sizeof...(A);   \
    };
TARSEL_MEMBER_TRAITS()
TARSEL_MEMBER_TRAITS(const)
TARSEL_MEMBER_TRAITS(noexcept)
TARSEL_MEMBER_TRAITS(const noexcept)
#undef TARSEL_MEMBER_TRAITS
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
    using ret = R;
    static constexpr bool member = false;
    static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct fn_traits<R (*)(A...) noexcept> : fn_traits<R (*)(A...)> {};

// Accessors whose results are viewed, one table per signature: a view's link
// carries its accessor's place in the table as its index.
template <class Sig>
std::deque<Sig>& accessor_table() {
    static auto* table = new std::deque<Sig>();
    return *table;
}

template <class Sig>
std::size_t accessor_slot(Sig fn) {
    auto& table = accessor_table<Sig>();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == fn) return i;
    table.push_back(fn);
    return table.size() - 1;
}

template <class Sig>
void* resolve_accessor(void* owner, std::size_t slot) {
    using C = typename fn_traits<Sig>::owner;
    using R = typename fn_traits<Sig>::ret;
    auto& ref = (static_cast<C*>(owner)->*accessor_table<Sig>()[slot])();
    return const_cast<std::remove_cvref_t<R>*>(&ref);
}

// Whether a function's result is a live view of the owner's storage (a
// reference to a bound class) rather than a converted value.
template <class R>
inline constexpr bool returns_view = std::is_lvalue_reference_v<R> && bound_class<std::remove_cvref_t<R>>;

// The result of calling a function: a reference to a bound class becomes a
// live view of the owner's storage (found again through the accessor at
// `slot` of its signature's table); anything else is converted by value.
template <class Sig, class R, bool FileNames = false, class Call>
nb::object call_and_convert(nb::handle self, std::size_t slot, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return nb::none();
    } else if constexpr (returns_view<R>) {
        call();  // runs any check the accessor does
        using D = std::remove_cvref_t<R>;
        return make_view(nb::type<D>(), view_type<D>(), self, &resolve_accessor<Sig>, slot);
    } else {
        return convert_result<FileNames>(call());
    }
}

// The type a signature shows for a native result.
template <class R>
struct shown {
    using D = std::remove_cvref_t<R>;
    using type = std::conditional_t<std::is_same_v<D, std::string_view>, std::string, D>;
};
template <>
struct shown<void> {
    using type = nb::none;
};
template <class T>
struct shown<vostrel::Result<T>> : shown<T> {};
template <>
struct shown<std::vector<std::byte>> {
    using type = nb::bytes;
};
// A vector of records comes back as a new list unless its class is bound.
template <class E>
    requires record<E>
struct shown<std::vector<E>> {
    using type = nb::list;
};
template <class R>
using returns = nb::typed<nb::object, typename shown<std::remove_cvref_t<R>>::type>;

// A list of file names is a new list of str.
template <class R, bool FileNames>
struct shown_in : shown<R> {};
template <class T>
struct shown_in<vostrel::Result<T>, true> : shown_in<T, true> {};
template <>
struct shown_in<std::vector<std::string>, true> {
    using type = nb::typed<nb::list, nb::str>;
};
template <class R, bool FileNames>
using returns_in = nb::typed<nb::object, typename shown_in<std::remove_cvref_t<R>, FileNames>::type>;

// A check that runs before a guarded method: it raises to refuse the call.
// `what` is the method's declared guard text (what the call would do).
using guard_fn = void (*)(nb::handle self, const char* what);

// The guard of the methods of T that declare one; a module that binds such
// methods specialises it with `static constexpr guard_fn check`, and with
// `static constexpr bool replaces = true` where each of them replaces the
// whole object (replace_whole).
template <class T>
struct call_guard {};
template <class T>
concept guarded = requires { call_guard<T>::check; };
template <class T>
inline constexpr bool replaces_whole = [] {
    if constexpr (requires { call_guard<T>::replaces; })
        return call_guard<T>::replaces;
    else
        return false;
}();

// What the bound function of a member function holds: the function, the slot
// of its accessor when its result is viewed, and its guard.
template <class Sig>
struct member_call {
    Sig fn;
    std::size_t slot;
    guard_fn guard;
    const char* what;
};

// The bound function of a native function: made once per signature, with the
// function itself captured as data.
template <class Sig, bool FileNames = false, bool Replaces = false>
struct thunk;

template <std::size_t I, class... A>
using nth = std::tuple_element_t<I, std::tuple<A...>>;

// The value a left-out trailing argument takes.
template <class P>
std::remove_cvref_t<P> default_value(long long value) {
    using D = std::remove_cvref_t<P>;
    static_assert(std::is_integral_v<D> || std::is_enum_v<D>, "A default argument is an integer or an enumeration.");
    return static_cast<D>(value);
}

// The bound function of a member function called with its first arguments
// (I...) only, the trailing ones (J...) taking their declared defaults.
template <class Sig, bool F, bool Replaces, class R, class C, class... A>
struct prefix_call {
    template <std::size_t... I, std::size_t... J>
    static auto make(const member_call<Sig>* call, const long long* fallback, std::index_sequence<I...>,
                     std::index_sequence<J...>) {
        constexpr std::size_t keep = sizeof...(I);
        return [call, fallback](nb::pointer_and_handle<C> s,
                                typename param_in<nth<I, A...>, F>::type... a) -> returns_in<R, F> {
            if (call->guard) call->guard(s.h, call->what);
            return returns_in<R, F>(call_and_convert<Sig, R, F>(s.h, call->slot, [&]() -> R {
                const auto on = [&](C& object) -> R {
                    return (object.*call->fn)(param_in<nth<I, A...>, F>::pass(a)...,
                                              default_value<nth<keep + J, A...>>(fallback[keep + J])...);
                };
                if constexpr (Replaces)
                    return replace_whole(s.h, tarsel::self<C>(s.h), on);
                else
                    return on(tarsel::self<C>(s.h));
            }));
        };
    }
};

#define TARSEL_MEMBER_THUNK(QUALS)                                                                        \
    template <class R, class C, bool F, bool Replaces, class... A>                                      \
    struct thunk<R (C::*)(A...) QUALS, F, Replaces> {                                                   \
        using Sig = R (C::*)(A...) QUALS;                                                               \
        static auto make(Sig fn, guard_fn guard = nullptr, const char* what = nullptr) {                \
            const auto* call = new member_call<Sig>{fn, returns_view<R> ? accessor_slot(fn) : 0, guard, what}; \
            return [call](nb::pointer_and_handle<C> s, typename param_in<A, F>::type... a) -> returns_in<R, F> { \
                if (call->guard) call->guard(s.h, call->what);                                          \
                return returns_in<R, F>(call_and_convert<Sig, R, F>(s.h, call->slot, [&]() -> R {      \
                    const auto on = [&](C& object) -> R { return (object.*call->fn)(param_in<A, F>::pass(a)...); }; \
                    if constexpr (Replaces)                                                             \
                        return replace_whole(s.h, tarsel::self<C>(s.h), on);                            \
                    else                                                                                \
                        return on(tarsel::self<C>(s.h));                                                \
                }));                                                                                    \
            };                                                                                          \
        }                                                                                               \
        template <std::size_t Keep>                                                                     \
        static auto make_prefix(Sig fn, guard_fn guard, const char* what, const long long* fallback) {  \
            const auto* call = new member_call<Sig>{fn, returns_view<R> ? accessor_slot(fn) : 0, guard, what}; \
            return prefix_call<Sig, F, Replaces, R, C, A...>::make(call, fallback, std::make_index_sequence<Keep>{}, \
                                                                   std::make_index_sequence<sizeof...(A) - Keep>{}); \
        }                                                                                               \
    };
TARSEL_MEMBER_THUNK()
TARSEL_MEMBER_THUNK(const)
TARSEL_MEMBER_THUNK(noexcept)
TARSEL_MEMBER_THUNK(const noexcept)
#undef TARSEL_MEMBER_THUNK

// Runs a free function's guard on its first argument, the instance it binds to.
template <class P0, class... P>
void run_guard(guard_fn guard, const char* what, P0& self, P&...) {
    if constexpr (requires { self.h; }) guard(self.h, what);
}

// A free function whose first argument is the object it replaces whole,
// called through replace_whole.
template <bool F, class Fn, class A0, class... A>
struct replacing_first {
    template <class P0, class... P>
    static auto call(Fn fn, P0& self, P&... rest) {
        using T = std::remove_cvref_t<A0>;
        return replace_whole(self.h, param_in<A0, F>::pass(self),
                             [&](T& object) { return fn(object, param_in<A, F>::pass(rest)...); });
    }
};

template <class Sig, bool F, bool Replaces, class R, class... A>
struct free_thunk {
    static auto make(Sig fn, guard_fn guard = nullptr, const char* what = nullptr) {
        return [fn, guard, what](typename param_in<A, F>::type... a) -> returns_in<R, F> {
            if constexpr (sizeof...(A) > 0)
                if (guard) run_guard(guard, what, a...);
            if constexpr (std::is_void_v<R>) {
                fn(param_in<A, F>::pass(a)...);
                return returns_in<R, F>(nb::none());
            } else if constexpr (Replaces) {
                return returns_in<R, F>(convert_result<F>(replacing_first<F, Sig, A...>::call(fn, a...)));
            } else {
                return returns_in<R, F>(convert_result<F>(fn(param_in<A, F>::pass(a)...)));
            }
        };
    }
};
template <class R, bool F, bool Replaces, class... A>
struct thunk<R (*)(A...), F, Replaces> : free_thunk<R (*)(A...), F, Replaces, R, A...> {};
template <class R, bool F, bool Replaces, class... A>
struct thunk<R (*)(A...) noexcept, F, Replaces> : free_thunk<R (*)(A...) noexcept, F, Replaces, R, A...> {};

// A free function whose first parameter is the class itself binds as a method.
template <class Owner, class Sig>
struct takes_owner_first : std::false_type {};
template <class Owner, class R, class A0, class... A>
struct takes_owner_first<Owner, R (*)(A0, A...)> : std::is_same<std::remove_cvref_t<A0>, Owner> {};
template <class Owner, class R, class A0, class... A>
struct takes_owner_first<Owner, R (*)(A0, A...) noexcept> : std::is_same<std::remove_cvref_t<A0>, Owner> {};

// The docstring of a described function: summary, parameters, result.
std::string method_docstring(std::string_view summary, std::span<const describe::arg> args, std::string_view returns);

// A read-only property over a const accessor without arguments.
// With `copies`, a referenced vector of records comes out as a new list of
// copies rather than a live view.
template <class Sig>
void def_getter(nb::handle scope, const char* name, Sig fn, const char* doc, bool copies = false) {
    using traits = fn_traits<Sig>;
    using C = typename traits::owner;
    using R = typename traits::ret;
    using D = std::remove_cvref_t<R>;
    if constexpr (is_std_vector<D>::value) {
        using E = typename D::value_type;
        if constexpr (record<E>) {
            // A vector handed out by value is a new list of its records too.
            if (copies || !std::is_lvalue_reference_v<R>) {
                nb::object getter = nb::cpp_function(
                    [fn](nb::pointer_and_handle<C> s) -> nb::typed<nb::list, E> {
                        nb::list out;
                        for (const auto& e : (tarsel::self<C>(s.h).*fn)()) out.append(nb::cast(E(e), nb::rv_policy::move));
                        return nb::typed<nb::list, E>(out);
                    },
                    nb::is_method(), nb::scope(scope), doc_text(doc));
                install_property(scope, name, getter, nb::handle(), doc);
                return;
            }
        }
    }
    if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        // A text property decodes as a text member does: strictly.
        nb::object getter = nb::cpp_function(
            [fn](nb::pointer_and_handle<C> s) -> nb::str { return text_of((tarsel::self<C>(s.h).*fn)()); },
            nb::is_method(), nb::scope(scope), doc_text(doc));
        install_property(scope, name, getter, nb::handle(), doc);
        return;
    }
    const std::size_t slot = returns_view<R> ? accessor_slot(fn) : 0;
    nb::object getter = nb::cpp_function(
        [fn, slot](nb::pointer_and_handle<C> s) -> returns<R> {
            return returns<R>(
                call_and_convert<Sig, R>(s.h, slot, [&]() -> R { return (tarsel::self<C>(s.h).*fn)(); }));
        },
        nb::is_method(), nb::scope(scope), doc_text(doc));
    install_property(scope, name, getter, nb::handle(), doc);
}

// A function with its documented arguments, as a method when `method` (a
// member function behind `guard` when one is given).
template <class Sig, bool method, std::size_t Defaults = 0, bool FileNames = false, bool Replaces = false,
          std::size_t N>
void def_function(nb::handle scope, const char* name, Sig fn, const std::array<describe::arg, N>& args,
                  const char* doc, guard_fn guard = nullptr, const char* what = nullptr) {
    using bound_thunk = thunk<Sig, FileNames, Replaces>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        if constexpr (method) {
            auto bound = bound_thunk::make(fn, guard, what);
            if (doc)
                def(scope, name, std::move(bound), nb::is_method(), nb::arg(persist(args[I].name))..., doc);
            else
                def(scope, name, std::move(bound), nb::is_method(), nb::arg(persist(args[I].name))...);
        } else {
            if (doc)
                def(scope, name, bound_thunk::make(fn), nb::arg(persist(args[I].name))..., doc);
            else
                def(scope, name, bound_thunk::make(fn), nb::arg(persist(args[I].name))...);
        }
    }(std::make_index_sequence<N>{});
    if constexpr (Defaults > 0) {
        // Leaving out trailing arguments with defaults: one further overload
        // per form, without a docstring of its own.
        static_assert(fn_traits<Sig>::member, "Default arguments are declared on member functions only.");
        auto* fallback = new long long[N];
        for (std::size_t i = 0; i < N; ++i) fallback[i] = args[i].fallback.value;
        [&]<std::size_t... D>(std::index_sequence<D...>) {
            auto shorter = [&]<std::size_t Keep>(std::integral_constant<std::size_t, Keep>) {
                [&]<std::size_t... I>(std::index_sequence<I...>) {
                    def(scope, name, bound_thunk::template make_prefix<Keep>(fn, guard, what, fallback),
                        nb::is_method(), nb::arg(persist(args[I].name))...);
                }(std::make_index_sequence<Keep>{});
            };
            (shorter(std::integral_constant<std::size_t, N - 1 - D>{}), ...);
        }(std::make_index_sequence<Defaults>{});
    }
}

// A method whose integer argument the owner bounds (describe::bounded): the
// argument is taken as any Python int and checked against the range the
// owner reports for the key argument before the call. When the owner reports
// none (a key it does not know), the call runs and its own checks answer.
template <class M>
concept bounding = requires {
    M::range;
    M::value_arg;
    M::key_arg;
};

template <class M, class Sig = std::remove_cvref_t<decltype(M::pointer)>>
struct bounded_call;
template <class M, class R, class C, class... A>
struct bounded_call<M, R (C::*)(A...)> {
    static constexpr std::size_t V = M::value_arg;
    static constexpr std::size_t K = M::key_arg;
    static_assert(std::is_same_v<std::remove_cvref_t<nth<V, A...>>, std::int64_t>,
                  "a bounded argument is a signed 64-bit integer");
    template <std::size_t I>
    using type = std::conditional_t<I == V, nb::int_, typename param<nth<I, A...>>::type>;

    // The leading arguments I... given, the trailing ones J... taking their defaults.
    template <std::size_t... I, std::size_t... J>
    static auto make(const long long* fallback, std::index_sequence<I...>, std::index_sequence<J...>) {
        constexpr std::size_t keep = sizeof...(I);
        static_assert(V < keep && K < keep, "a bounded argument and its key have no defaults");
        return [fallback](nb::pointer_and_handle<C> s, type<I>... a) -> returns<R> {
            C& owner = tarsel::self<C>(s.h);
            auto args = std::forward_as_tuple(a...);
            std::int64_t value = 0;
            if (auto range = (owner.*M::range)(param<nth<K, A...>>::pass(std::get<K>(args))))
                value = fitting_int(std::get<V>(args), *range);
            auto pass = [&]<std::size_t P>(std::integral_constant<std::size_t, P>) -> decltype(auto) {
                if constexpr (P == V)
                    return value;
                else
                    return param<nth<P, A...>>::pass(std::get<P>(args));
            };
            return returns<R>(convert_return((owner.*M::pointer)(
                pass(std::integral_constant<std::size_t, I>{})...,
                default_value<nth<keep + J, A...>>(fallback[keep + J])...)));
        };
    }
};

// The overloads of a bounded method: all its arguments (with its docstring),
// then one fewer per trailing default.
template <class M, std::size_t Defaults, std::size_t N>
void def_bounded(nb::handle scope, const char* name, const std::array<describe::arg, N>& args, const char* doc) {
    auto* fallback = new long long[N];
    for (std::size_t i = 0; i < N; ++i) fallback[i] = args[i].fallback.value;
    [&]<std::size_t... D>(std::index_sequence<D...>) {
        auto one = [&]<std::size_t Keep>(std::integral_constant<std::size_t, Keep>) {
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                auto bound = bounded_call<M>::make(fallback, std::index_sequence<I...>{},
                                                   std::make_index_sequence<N - Keep>{});
                if (Keep == N && doc)
                    def(scope, name, std::move(bound), nb::is_method(), nb::arg(persist(args[I].name))..., doc);
                else
                    def(scope, name, std::move(bound), nb::is_method(), nb::arg(persist(args[I].name))...);
            }(std::make_index_sequence<Keep>{});
        };
        (one(std::integral_constant<std::size_t, N - D>{}), ...);
    }(std::make_index_sequence<Defaults + 1>{});
}

// Whether a described method's text arguments and results are file names.
template <class M>
inline constexpr bool names_files = [] {
    if constexpr (requires { M::file_names; })
        return M::file_names;
    else
        return false;
}();

// A member function (method), a static or free function (no instance parameter)
// or, with the property flag, a read-only property over a const accessor.
template <class Owner = void, std::size_t Defaults = 0, class M>
void def_method(nb::handle scope, const M& m, const char* name_override = nullptr) {
    using Sig = std::remove_cvref_t<decltype(M::pointer)>;
    const char* name = name_override ? name_override : persist(m.name);
    using traits = fn_traits<Sig>;
    if constexpr (traits::member && traits::arity == 0) {
        if (m.is(describe::as_property) || m.is(describe::read_only)) {
            def_getter<Sig>(scope, name, M::pointer, m.summary.empty() ? nullptr : persist(m.summary),
                            m.is(describe::copies));
            return;
        }
    }
    std::string docstring = method_docstring(m.summary, m.args, m.returns);
    const char* doc = docstring.empty() ? nullptr : persist(std::move(docstring));
    if constexpr (bounding<M>) {
        if (!m.guard.empty()) throw std::logic_error("tarsel: a bounded method declares a call guard");
        def_bounded<M, Defaults>(scope, name, m.args, doc);
        return;
    }
    constexpr bool method = traits::member || takes_owner_first<Owner, Sig>::value;
    if constexpr (method && !std::is_void_v<Owner>) {
        if (!m.guard.empty()) {
            if constexpr (!guarded<Owner>)
                throw std::logic_error("tarsel: a method declares a call guard but its class has no guard check");
            else
                // Whether a method is guarded is known at run time only; of
                // those a replacing guard may serve, the reads and encodes
                // return nothing but their outcome.
                def_function<Sig, method, Defaults, names_files<M>,
                             replaces_whole<Owner> && std::is_same_v<typename traits::ret, vostrel::Result<void>>>(
                    scope, name, M::pointer, m.args, doc, call_guard<Owner>::check, persist(m.guard));
            return;
        }
    }
    def_function<Sig, method, Defaults, names_files<M>>(scope, name, M::pointer, m.args, doc);
}

// The described member functions of T, in order, each with the overloads its
// default arguments give.
template <class T>
void def_methods(nb::handle cls) {
    constexpr auto& list = describe::description_v<T>.method_list;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (def_method<T, describe::trailing_defaults(describe::get<I>(list).args)>(cls, describe::get<I>(list)), ...);
    }(std::make_index_sequence<std::remove_cvref_t<decltype(list)>::size>{});
}

// --- file entities ------------------------------------------------------------------------

// An entity's guarded operations (a read that replaces every member, an
// encode) refuse to run while NumPy still points into it, wherever, and
// replace the whole entity: its views detach only where one replaced
// something.
template <class T>
void guard_entity(nb::handle self, const char* what) {
    refuse_if_entity_exported(self, what);
    guard_overwrite(tarsel::self<T>(self));
}
template <class T>
    requires entity_operations<T>::present
struct call_guard<T> {
    static constexpr guard_fn check = &guard_entity<T>;
    static constexpr bool replaces = true;
};

template <class T>
void def_entity_operations(nb::handle cls) {
    if constexpr (is_entity<T>) {
        static constexpr auto ops = entity_operations<T>::get();
        describe::apply([&](const auto&... m) { (def_method<T>(cls, m), ...); }, ops);
    }
}

}  // namespace tarsel
