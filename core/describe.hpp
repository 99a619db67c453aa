#pragma once
// Type descriptions: one explicit declaration beside each library type that
// names its data members in declaration order, their documentation and
// flags, its documented member functions and its Python name. The binding
// generator walks these to build Python classes, and the chunk engine derives
// its member tables (slots, codes, kinds, required flags) from the same lists,
// so no binding code or slot number is written by hand.
//
//     struct C3Vector {
//         float x{}, y{}, z{};
//         static constexpr auto description() {
//             VOSTREL_SELF(C3Vector);
//             return describe::type<vostrel_self>("C3Vector", "A vector in 3D space.")
//                 .fields(VOSTREL_FIELD(x, "X component."), VOSTREL_FIELD(y, "Y component."),
//                         VOSTREL_FIELD(z, "Z component."));
//         }
//     };
//
// Types that cannot carry a static member (enums, library types) specialise
// describe::external<T> with the same `description()`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/absent.hpp"

namespace vostrel::describe {

// Field flags.
enum : unsigned {
    none = 0,
    read_only = 1u << 0,    // Python property without a setter
    has_default = 1u << 1,  // the member declares a default the keyword constructor shows
    required = 1u << 2,     // chunk member: the file must hold it; always written
    prelude = 1u << 3,      // the bytes before the first chunk
    raw = 1u << 4,          // chunk member taking its payload unchanged
    repeated = 1u << 5,     // chunk member with one element per chunk occurrence (unbounded list)
    hidden = 1u << 6,       // not shown to Python
    optional_arg = 1u << 7, // keyword constructor accepts None for "use the native default"
    as_property = 1u << 8,  // method: a const getter without arguments, shown as a read-only property
    no_default = 1u << 9,   // declares no default: a required argument of the keyword constructor
    off_image = 1u << 10,   // offset-image member kept in memory only: this layout has no bytes for it
    conditional = 1u << 11, // offset-image member present only when the owner's `carries_conditional()` says so
    per_sequence = 1u << 12,// offset-image nested array routed per sequence when the owner's `per_sequence()` says so
};

// Type flags.
enum : unsigned {
    aggregate = 1u << 0,   // constructed field by field (keyword constructor)
    has_eq = 1u << 1,      // offers ==
    abstract = 1u << 2,    // no constructor from Python
    ordered = 1u << 3,     // offers <, <=, >, >= (bound as operators)
    no_copy = 1u << 4,     // no __copy__ / __deepcopy__ (owns a resource)
};

template <class M>
struct member_traits;
template <class C, class V>
struct member_traits<V C::*> {
    using owner_type = C;
    using value_type = V;
};

// One data member.
template <auto Ptr>
struct field_desc {
    using pointer_type = decltype(Ptr);
    using owner_type = typename member_traits<pointer_type>::owner_type;
    using value_type = typename member_traits<pointer_type>::value_type;
    static constexpr pointer_type pointer = Ptr;

    std::string_view name;
    std::string_view doc;
    unsigned flags{none};
    // The chunk's four characters in reading order; empty for a member that is no chunk.
    std::string_view chunk{};

    constexpr bool is(unsigned f) const noexcept { return (flags & f) == f; }
    constexpr bool is_chunk() const noexcept { return chunk.size() == 4; }
    static constexpr bool is_absent = is_absent_v<value_type>;

    static constexpr value_type& get(owner_type& o) noexcept { return o.*Ptr; }
    static constexpr const value_type& get(const owner_type& o) noexcept { return o.*Ptr; }
};

template <auto Ptr>
constexpr field_desc<Ptr> field(std::string_view name, std::string_view doc = {}, unsigned flags = none) {
    return {name, doc, flags, {}};
}

template <auto Ptr>
constexpr field_desc<Ptr> chunk_field(std::string_view name, std::string_view code, unsigned flags = none,
                                      std::string_view doc = {}) {
    if (code.size() != 4) throw "a chunk code has exactly four characters";
    return {name, doc, flags, code};
}

// One documented argument of a method or constructor.
struct arg {
    std::string_view name;
    std::string_view doc{};
};

// One documented member function (or one overload of it).
template <auto Fn, std::size_t N>
struct method_desc {
    static constexpr auto pointer = Fn;
    std::string_view name;
    std::string_view summary;
    std::array<arg, N> args;
    std::string_view returns;
    unsigned flags{none};

    constexpr method_desc with(unsigned f) const {
        auto copy = *this;
        copy.flags |= f;
        return copy;
    }
    constexpr bool is(unsigned f) const noexcept { return (flags & f) == f; }
};

template <auto Fn, class... Args>
constexpr method_desc<Fn, sizeof...(Args)> method(std::string_view name, std::string_view summary,
                                                 std::string_view returns = {}, Args... args) {
    return {name, summary, {args...}, returns, none};
}

// A const getter shown to Python as a read-only property named `name`.
template <auto Fn>
constexpr method_desc<Fn, 0> property(std::string_view name, std::string_view doc) {
    return {name, doc, {}, {}, as_property};
}

// One enumerator and its documentation text (empty: undocumented).
template <class E>
struct enumerator_desc {
    E value;
    std::string_view name;
    std::string_view doc{};
};

template <class E>
constexpr enumerator_desc<E> enumerator(E value, std::string_view name, std::string_view doc = {}) {
    return {value, name, doc};
}

// An enumeration as Python sees it: an IntEnum with these members in this order.
// `is_signed` is the signedness Python records, which may differ from the
// underlying type's where the file format's field is wider than the values.
template <class E, std::size_t N = 0>
struct enum_desc {
    using type = E;
    std::string_view name;
    std::string_view doc;
    bool is_signed{false};
    std::array<enumerator_desc<E>, N> enumerators{};

    template <class... V>
    constexpr enum_desc<E, sizeof...(V)> values(V... v) const {
        return {name, doc, is_signed, {v...}};
    }
    // True when at least one enumerator is documented: the docstring lists them.
    constexpr bool documented() const noexcept {
        for (const auto& e : enumerators)
            if (!e.doc.empty()) return true;
        return false;
    }
};

template <class E>
constexpr enum_desc<E> enumeration(std::string_view name, std::string_view doc = {}, bool is_signed = false) {
    static_assert(std::is_enum_v<E>);
    return {name, doc, is_signed, {}};
}

// One constructor signature of a non-aggregate type.
template <class... Params>
struct ctor_desc {
    std::array<arg, sizeof...(Params)> args;
};

template <class... Params, class... Args>
constexpr ctor_desc<Params...> ctor(Args... args) {
    static_assert(sizeof...(Args) == sizeof...(Params), "one arg per constructor parameter");
    return {{args...}};
}

template <class T, class Fields = std::tuple<>, class Methods = std::tuple<>, class Ctors = std::tuple<>>
struct type_desc {
    using type = T;
    std::string_view name;  // empty for template instantiations: the binder names them
    std::string_view doc;
    unsigned flags{aggregate};
    Fields field_list{};
    Methods method_list{};
    Ctors ctor_list{};

    template <class... F>
    constexpr auto fields(F... f) const {
        return type_desc<T, std::tuple<F...>, Methods, Ctors>{name, doc, flags, {f...}, method_list, ctor_list};
    }
    template <class... M>
    constexpr auto methods(M... m) const {
        return type_desc<T, Fields, std::tuple<M...>, Ctors>{name, doc, flags, field_list, {m...}, ctor_list};
    }
    // Declaring constructors makes the type a non-aggregate for the binder.
    template <class... C>
    constexpr auto ctors(C... c) const {
        return type_desc<T, Fields, Methods, std::tuple<C...>>{name, doc, flags & ~unsigned{aggregate}, field_list,
                                                               method_list, {c...}};
    }
    constexpr auto with(unsigned f) const {
        auto copy = *this;
        copy.flags |= f;
        return copy;
    }
    constexpr auto without(unsigned f) const {
        auto copy = *this;
        copy.flags &= ~f;
        return copy;
    }
    constexpr bool is(unsigned f) const noexcept { return (flags & f) == f; }
};

template <class T>
constexpr type_desc<T> type(std::string_view name, std::string_view doc = {}) {
    unsigned flags = aggregate;
    if constexpr (requires(const T& a) { a == a; }) flags |= has_eq;
    return {name, doc, flags};
}

template <class T>
struct external;  // specialise with `static constexpr auto description()`

template <class T>
concept described = requires { T::description(); } || requires { external<T>::description(); };

template <described T>
constexpr auto of() {
    if constexpr (requires { T::description(); })
        return T::description();
    else
        return external<T>::description();
}

template <described T>
inline constexpr auto description_v = of<T>();

template <described T>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(of<T>().field_list)>;

template <described T, std::size_t I>
constexpr auto field_at() {
    return std::get<I>(description_v<T>.field_list);
}

// Calls f(field, std::integral_constant<size_t, I>) for every described field in order.
template <described T, class F>
constexpr void for_each_field(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::get<I>(description_v<T>.field_list), std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<field_count<T>>{});
}

template <described T, class F>
constexpr void for_each_method(F&& f) {
    std::apply([&](const auto&... m) { (f(m), ...); }, description_v<T>.method_list);
}

// The number of members an aggregate is brace-initialised with (bases count as one).
// Used to check that a description names every member; not meaningful for
// aggregates holding C arrays, whose elements brace elision would count.
namespace detail {
struct any_init {
    template <class U>
    constexpr operator U() const noexcept;
};
template <class T, class... A>
concept brace_constructible = requires { T{std::declval<A>()...}; };

template <class T, class... A>
constexpr std::size_t arity() {
    if constexpr (brace_constructible<T, A..., any_init>)
        return arity<T, A..., any_init>();
    else
        return sizeof...(A);
}
}  // namespace detail

template <class T>
inline constexpr std::size_t aggregate_arity = detail::arity<T>();

}  // namespace vostrel::describe

#define VOSTREL_SELF(T) using vostrel_self = T
#define VOSTREL_FIELD(member, ...) ::vostrel::describe::field<&vostrel_self::member>(#member __VA_OPT__(, ) __VA_ARGS__)
#define VOSTREL_CHUNK(member, code, ...) \
    ::vostrel::describe::chunk_field<&vostrel_self::member>(#member, code __VA_OPT__(, ) __VA_ARGS__)
#define VOSTREL_METHOD(fn, ...) ::vostrel::describe::method<&vostrel_self::fn>(#fn __VA_OPT__(, ) __VA_ARGS__)
// One overload of an overloaded member function: VOSTREL_OVERLOAD(read, Result<void> (T::*)(Span), "summary", ...).
#define VOSTREL_OVERLOAD(fn, signature, ...) \
    ::vostrel::describe::method<static_cast<signature>(&vostrel_self::fn)>(#fn __VA_OPT__(, ) __VA_ARGS__)
#define VOSTREL_PROPERTY(fn, doc) ::vostrel::describe::property<&vostrel_self::fn>(#fn, doc)
// Asserts that the description of an aggregate record names each of its members.
#define VOSTREL_CHECK_DESCRIBED(T, bases)                                                    \
    static_assert(::vostrel::describe::aggregate_arity<T> ==                                 \
                      ::vostrel::describe::field_count<T> + (bases),                         \
                  #T ": the description does not name every data member")
