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
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vostrel::formats {
template <class Part>
struct absent;  // formats/era.hpp
}  // namespace vostrel::formats

namespace vostrel::describe {

// Whether T is a std::vector.
template <class T>
inline constexpr bool is_vector_v = false;
template <class T, class A>
inline constexpr bool is_vector_v<std::vector<T, A>> = true;

// Whether T stands for an era part its layout lacks (vostrel::formats::absent):
// a member of that type holds nothing and is no chunk, byte or property.
template <class T>
inline constexpr bool placeholder = false;
template <class Part>
inline constexpr bool placeholder<formats::absent<Part>> = true;

// A fixed list of values of different types (the members, methods and
// constructors of a description). An aggregate of one slot per value: far
// cheaper for the compiler to build, index and walk than a std::tuple, which
// every unit that binds or checks a description pays for.
template <std::size_t I, class T>
struct slot {
    T value;
};
template <class Indices, class... T>
struct list_of;
template <std::size_t... I, class... T>
struct list_of<std::index_sequence<I...>, T...> : slot<I, T>... {
    static constexpr std::size_t size = sizeof...(T);
};
template <class... T>
using list = list_of<std::index_sequence_for<T...>, T...>;

// Accessors are forced inline in every configuration: each is one load, and
// an unoptimised build would otherwise emit a function per slot and member
// of every description it walks (thousands in a unit of record trees).
template <std::size_t I, class T>
[[gnu::always_inline]] constexpr const T& get(const slot<I, T>& s) noexcept {
    return s.value;
}

// The type of the I-th value of list L.
template <std::size_t I, class L>
using element_t = std::remove_cvref_t<decltype(describe::get<I>(std::declval<const L&>()))>;

namespace detail {
template <std::size_t... I, class... T>
constexpr list<T...> make_list_at(std::index_sequence<I...>, const T&... v) {
    return {slot<I, T>{v}...};
}
template <class F, std::size_t... I, class... T>
constexpr decltype(auto) apply_at(F&& f, const list_of<std::index_sequence<I...>, T...>& l) {
    return f(static_cast<const slot<I, T>&>(l).value...);
}
}  // namespace detail

template <class... T>
constexpr list<T...> make_list(const T&... v) {
    return detail::make_list_at(std::index_sequence_for<T...>{}, v...);
}

// Calls f with every value of the list as its arguments.
template <class F, class L>
constexpr decltype(auto) apply(F&& f, const L& l) {
    return detail::apply_at(f, l);
}

// The values of several lists, in order, as one list.
template <class... L>
constexpr auto cat(const L&... l) {
    if constexpr (sizeof...(L) == 0)
        return list<>{};
    else if constexpr (sizeof...(L) == 1)
        return (l, ...);
    else
        return [](const auto& first, const auto&... rest) {
            return describe::apply(
                [&](const auto&... a) {
                    return describe::apply([&](const auto&... b) { return describe::make_list(a..., b...); },
                                           describe::cat(rest...));
                },
                first);
        }(l...);
}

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
    copies = 1u << 10,      // method: a referenced vector of records comes out as a new list of copies
    off_image = 1u << 11,   // offset-image member kept in memory only: this layout has no bytes for it
    conditional = 1u << 12, // offset-image member present only when the owner's `carries_conditional()` says so
    per_sequence = 1u << 13,// offset-image nested array routed per sequence when the owner's `per_sequence()` says so
    replaceable = 1u << 14, // a file entity's list Python may also assign whole (a copy), not only edit in place
    empty_names = 1u << 15, // string block chunk member: a zero byte after a terminator is an empty name, not padding
    names_file = 1u << 16,  // text member naming a file: Python reads and writes it as file names (surrogateescape)
};

// Type flags.
enum : unsigned {
    aggregate = 1u << 0,   // constructed field by field (keyword constructor)
    has_eq = 1u << 1,      // offers ==
    abstract = 1u << 2,    // no constructor from Python
    ordered = 1u << 3,     // offers <, <=, >, >= (bound as operators)
    no_copy = 1u << 4,     // no __copy__ / __deepcopy__ (owns a resource)
    // The members cannot be counted (brace elision of a C array member counts
    // its elements): the check that the description names each one is off.
    uncounted_members = 1u << 5,
    // Hashes by value (its numeric members): a small key type that sets and
    // dicts hold. Any other type with == is unhashable in Python, as a
    // mutable value is.
    value_key = 1u << 6,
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
    static constexpr bool is_absent = placeholder<value_type>;

    [[gnu::always_inline]] static constexpr value_type& get(owner_type& o) noexcept { return o.*Ptr; }
    [[gnu::always_inline]] static constexpr const value_type& get(const owner_type& o) noexcept { return o.*Ptr; }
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
// The value a trailing argument takes when a call leaves it out (integers and
// enumerations): arg{"policy", "...", EncryptedPolicy::Preserve}.
struct arg_default {
    bool given{false};
    long long value{0};
    constexpr arg_default() = default;
    template <class V>
        requires(std::is_integral_v<V> || std::is_enum_v<V>)
    constexpr arg_default(V v) : given(true), value(static_cast<long long>(v)) {}
};

struct arg {
    std::string_view name;
    std::string_view doc{};
    arg_default fallback{};
};

// How many trailing arguments declare a default.
template <std::size_t N>
constexpr std::size_t trailing_defaults(const std::array<arg, N>& args) noexcept {
    std::size_t k = 0;
    while (k < N && args[N - 1 - k].fallback.given) ++k;
    return k;
}

// One documented member function (or one overload of it). `FileNames`: its
// text arguments and results are names of files, which Python encodes and
// decodes as it does the names of the operating system's files
// (surrogateescape), so a name that is not UTF-8 is listed and read back, not
// refused; see `naming_files`.
template <auto Fn, std::size_t N, bool FileNames = false>
struct method_desc {
    static constexpr auto pointer = Fn;
    static constexpr bool file_names = FileNames;
    std::string_view name;
    std::string_view summary;
    std::array<arg, N> args;
    std::string_view returns;
    unsigned flags{none};
    // Non-empty: the binding runs its class's call guard before the call; the
    // text says what the call does (for the guard's refusal).
    std::string_view guard{};

    constexpr method_desc with(unsigned f) const {
        auto copy = *this;
        copy.flags |= f;
        return copy;
    }
    constexpr method_desc guarded(std::string_view what) const {
        auto copy = *this;
        copy.guard = what;
        return copy;
    }
    constexpr bool is(unsigned f) const noexcept { return (flags & f) == f; }
};

template <auto Fn, class... Args>
constexpr method_desc<Fn, sizeof...(Args)> method(std::string_view name, std::string_view summary,
                                                 std::string_view returns = {}, Args... args) {
    return {name, summary, {args...}, returns, none, {}};
}

// The method whose text arguments and results are file names (client paths
// from a listing), not text stored in a file.
template <auto Fn, std::size_t N>
constexpr method_desc<Fn, N, true> naming_files(const method_desc<Fn, N>& m) {
    return {m.name, m.summary, m.args, m.returns, m.flags, m.guard};
}

// The integers an argument may take, as the owner reports them for one call:
// from `lowest` to `highest`, and how a refusal names them ("{what}: {value}
// does not fit {holder}").
struct int_range {
    std::int64_t lowest{0};
    std::uint64_t highest{0};
    std::string what;
    std::string holder;
};

// A method whose 64-bit integer argument `Value` takes only what
// `(owner.*Range)(argument Key)` reports (a `Result<int_range>`): the binding
// refuses any other integer before the call, where the native function would
// keep its low bits. When the owner reports no range, the call runs and its
// own checks answer.
template <auto Range, std::size_t Value, std::size_t Key, auto Fn, std::size_t N>
struct bounded_method : method_desc<Fn, N> {
    static constexpr auto range = Range;
    static constexpr std::size_t value_arg = Value;
    static constexpr std::size_t key_arg = Key;
};
template <auto Range, std::size_t Value, std::size_t Key, auto Fn, std::size_t N>
constexpr bounded_method<Range, Value, Key, Fn, N> bounded(const method_desc<Fn, N>& m) {
    static_assert(Value < N && Key < N, "a bounded argument and its key are arguments of the method");
    return {m};
}

// One overload of a member function, picked by its signature written as a
// function type: overload<Result<void>(ByteSpan)>(&T::read); `const` and
// `noexcept` belong to the signature: overload<Result<Bytes>() const>(&T::write).
template <class Sig, class C>
constexpr Sig C::*overload(Sig C::*fn) noexcept {
    return fn;
}

// A const getter shown to Python as a read-only property named `name`.
template <auto Fn>
constexpr method_desc<Fn, 0> property(std::string_view name, std::string_view doc) {
    return {name, doc, {}, {}, as_property, {}};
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

// A constructor parameter that is the name of a file: a std::string_view in
// C++, taken from Python as the operating system's file names are (UTF-8 with
// surrogateescape), so that a name a listing gave is accepted back.
struct file_name {};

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

template <class T, class Fields = list<>, class Methods = list<>, class Ctors = list<>,
          class Base = void>
struct type_desc {
    using type = T;
    using base_type = Base;  // the bound base class, or void
    std::string_view name;  // empty for template instantiations: the binder names them
    std::string_view doc;
    unsigned flags{aggregate};
    Fields field_list{};
    Methods method_list{};
    Ctors ctor_list{};
    // The record's size in a file; when given, sizeof(T) must equal it.
    std::size_t file_size{0};

    template <class... F>
    constexpr auto fields(F... f) const {
        return type_desc<T, list<F...>, Methods, Ctors, Base>{name,        doc,       flags, make_list(f...),
                                                              method_list, ctor_list, file_size};
    }
    template <class... M>
    constexpr auto methods(M... m) const {
        return type_desc<T, Fields, list<M...>, Ctors, Base>{name,         doc,       flags, field_list,
                                                             make_list(m...), ctor_list, file_size};
    }
    // Declaring constructors makes the type a non-aggregate for the binder.
    template <class... C>
    constexpr auto ctors(C... c) const {
        return type_desc<T, Fields, Methods, list<C...>, Base>{
            name, doc, flags & ~unsigned{aggregate}, field_list, method_list, make_list(c...), file_size};
    }
    // The class Python sees as this one's base (it must be bound first).
    template <class B>
    constexpr auto base() const {
        static_assert(std::is_base_of_v<B, T>, "a described base must be a base class of the type");
        return type_desc<T, Fields, Methods, Ctors, B>{name,        doc,       flags, field_list,
                                                       method_list, ctor_list, file_size};
    }
    constexpr auto size(std::size_t bytes) const {
        auto copy = *this;
        copy.file_size = bytes;
        return copy;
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

// `Base` names the Python base class, as .base<B>() does (this form needs no
// `template` keyword inside a class template).
template <class T, class Base = void>
constexpr type_desc<T, list<>, list<>, list<>, Base> type(std::string_view name,
                                                                          std::string_view doc = {}) {
    static_assert(std::is_void_v<Base> || std::is_base_of_v<Base, T>,
                  "a described base must be a base class of the type");
    unsigned flags = aggregate;
    if constexpr (requires(const T& a) { a == a; }) flags |= has_eq;
    return {name, doc, flags, {}, {}, {}, 0};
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

template <std::size_t>
using any_init_at = any_init;

// Whether T is brace-initialised with N values: for an aggregate, exactly
// when N is at most its number of members.
template <class T, std::size_t N>
inline constexpr bool takes_initialisers = []<std::size_t... I>(std::index_sequence<I...>) {
    return brace_constructible<T, any_init_at<I>...>;
}(std::make_index_sequence<N>{});

// The largest N in [low, high) that T takes, given that it takes low. A
// record of many members is asked about log2 of their count many lists,
// not each length in turn: each question resolves a list of conversions.
template <class T, std::size_t low, std::size_t high>
constexpr std::size_t largest_initialisers() {
    if constexpr (high - low <= 1) {
        return low;
    } else {
        constexpr std::size_t mid = low + (high - low) / 2;
        if constexpr (takes_initialisers<T, mid>)
            return largest_initialisers<T, mid, high>();
        else
            return largest_initialisers<T, low, mid>();
    }
}

// Doubles the bound until T refuses it, then halves the gap.
template <class T, std::size_t low = 0, std::size_t high = 1>
constexpr std::size_t arity() {
    if constexpr (takes_initialisers<T, high>)
        return arity<T, high, high * 2>();
    else
        return largest_initialisers<T, low, high>();
}

// Converts only to a proper base class of T: counts the initialisers an
// aggregate gives its bases (a CRTP base such as the chunk engine's counts too).
template <class T>
struct any_base {
    template <class B>
        requires(std::is_base_of_v<B, T> && !std::is_same_v<B, T>)
    constexpr operator B() const noexcept;
};

template <class T, class... A>
constexpr std::size_t base_count() {
    if constexpr (brace_constructible<T, A..., any_base<T>>)
        return base_count<T, A..., any_base<T>>();
    else
        return sizeof...(A);
}
}  // namespace detail

template <class T>
inline constexpr std::size_t aggregate_arity = detail::arity<T>();

namespace detail {
// The described members declared by T itself: a description may also list the
// members of its bases at their places in the file, and those count with the base.
template <class T, class D>
constexpr std::size_t own_field_count(const D& d) {
    return describe::apply(
        [](const auto&... f) {
            return (std::size_t{0} + ... +
                    std::size_t{std::is_same_v<typename std::remove_cvref_t<decltype(f)>::owner_type, T>});
        },
        d.field_list);
}
}  // namespace detail

// What a description can be checked against at compile time: the record's
// size, and that an aggregate's description names each of its members.
template <described T>
constexpr bool check_description() {
    constexpr auto d = of<T>();
    static_assert(d.file_size == 0 || sizeof(T) == d.file_size,
                  "The size of this record differs from the file size its description states.");
    if constexpr (d.is(aggregate) && !d.is(uncounted_members) && std::is_aggregate_v<T>) {
        static_assert(aggregate_arity<T> == detail::base_count<T>() + detail::own_field_count<T>(d),
                      "The description of this aggregate does not name every data member (name each one, or mark "
                      "the description uncounted_members where a C array member makes them uncountable).");
    }
    return true;
}

template <described T>
inline constexpr auto description_v = (check_description<T>(), of<T>());

// Runs the checks of these descriptions where they are declared (a description
// is otherwise checked where it is first used).
template <described... T>
inline constexpr bool checked = (check_description<T>() && ...);

template <described T>
inline constexpr std::size_t field_count = decltype(of<T>().field_list)::size;

template <described T, std::size_t I>
constexpr auto field_at() {
    return describe::get<I>(description_v<T>.field_list);
}

// Calls f(field, std::integral_constant<size_t, I>) for every described field in order.
template <described T, class F>
constexpr void for_each_field(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(describe::get<I>(description_v<T>.field_list), std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<field_count<T>>{});
}

// The indices into T's description of the fields `keep` admits (a
// captureless predicate over a field): a walk over these instantiates
// nothing for the others.
template <described T, class Keep>
constexpr auto fields_where(Keep keep) {
    constexpr std::size_t n = [] {
        std::size_t count = 0;
        for_each_field<T>([&](const auto& f, auto) {
            if (Keep{}(f)) ++count;
        });
        return count;
    }();
    std::array<std::size_t, n> indices{};
    std::size_t at = 0;
    for_each_field<T>([&](const auto& f, auto index) {
        if (keep(f)) indices[at++] = decltype(index)::value;
    });
    return indices;
}

template <described T, class F>
constexpr void for_each_method(F&& f) {
    describe::apply([&](const auto&... m) { (f(m), ...); }, description_v<T>.method_list);
}


}  // namespace vostrel::describe

#define VOSTREL_SELF(T) using vostrel_self = T
#define VOSTREL_FIELD(member, ...) ::vostrel::describe::field<&vostrel_self::member>(#member __VA_OPT__(, ) __VA_ARGS__)
#define VOSTREL_CHUNK(member, code, ...) \
    ::vostrel::describe::chunk_field<&vostrel_self::member>(#member, code __VA_OPT__(, ) __VA_ARGS__)
#define VOSTREL_METHOD(fn, ...) ::vostrel::describe::method<&vostrel_self::fn>(#fn __VA_OPT__(, ) __VA_ARGS__)
// One overload of an overloaded member function: VOSTREL_OVERLOAD(read, Result<void>(Span), "summary", ...).
#define VOSTREL_OVERLOAD(fn, signature, ...)                                                             \
    ::vostrel::describe::method<::vostrel::describe::overload<signature>(&vostrel_self::fn)>(#fn __VA_OPT__(, ) \
                                                                                          __VA_ARGS__)
#define VOSTREL_PROPERTY(fn, doc) ::vostrel::describe::property<&vostrel_self::fn>(#fn, doc)
// One enumerator of the enumeration E, shown to Python by its own name:
// VOSTREL_ENUMERATOR(F, TiltX, "doc") is enumerator(F::TiltX, "TiltX", "doc").
#define VOSTREL_ENUMERATOR(E, name, ...) ::vostrel::describe::enumerator(E::name, #name __VA_OPT__(, ) __VA_ARGS__)
