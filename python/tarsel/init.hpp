#pragma once
// Constructors, copies and comparison operators of a described class.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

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

// __init__() over a default-constructing function, bound once for every class.
using construct_fn = void (*)(void* at);
template <class T>
void construct_value(void* at) {
    new (at) T();
}
void def_default_init(nb::handle cls, construct_fn construct);

// __copy__ and __deepcopy__(memo), bound once for every class (tarsel.cpp): a
// new object of the source's own Python type (subclasses stay subclasses)
// holding a copy of its value, with the instance attributes copied (deeply
// when a memo is given).
void def_copy(nb::handle cls, copy_fn copy);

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

// --- the keyword constructor ----------------------------------------------------------------
//
// One argument per shown member. The constructor itself is bound once for
// every class (tarsel.cpp) over a table of the class's members: each entry
// converts a Python value into a member of one type, so the conversions are
// instantiated once per member type, not once per class.

// Converts `value` into the member at `member`: numbers and texts through the
// binding library (a value that does not convert does not match the call),
// classes and enumerations through load().
template <class V>
void assign_member(void* member, nb::handle value) {
    V& m = *static_cast<V*>(member);
    if constexpr (bound_enum<V>) {
        m = load_element<V>(value);
    } else if constexpr (bound_class<V>) {
        m = load<V>(value);
    } else {
        V v{};
        if (!nb::try_cast<V>(value, v)) throw nb::next_overload();
        check_member_text(v);
        m = std::move(v);
    }
}

// The default a signature shows for a member of a default-constructed record.
template <class V>
nb::object default_object(const void* member) {
    if constexpr (bound_class<V> || bound_enum<V>)
        return nb::none();
    else
        return nb::cast(V(*static_cast<const V*>(member)));
}

struct InitArg {
    const char* name;
    std::size_t offset;
    bool required;
    bool class_typed;     // a class or enumeration: None leaves the default
    bool accepts_none;    // shown as "T | None"
    void (*assign)(void* member, nb::handle value);
    std::string (*text)();
    nb::object (*default_value)(const void* member);
};

struct InitTable;

// The arguments a keyword constructor was given, by member name (a null
// handle for a member left out).
struct InitArgs {
    const InitTable* table;
    PyObject* const* values;
    nb::handle operator[](std::string_view member) const;
};

// A check a class may add to its keyword constructor: a specialisation's
// `static void check(const T& built, const InitArgs& given)` runs once every
// member is assigned, and raises to refuse what the arguments make.
template <class T>
struct init_check {};

struct InitTable {
    PyTypeObject* cls = nullptr;
    std::vector<InitArg> args;
    // A default-constructed record at `at`, and its destruction.
    void (*construct)(void* at);
    void (*destroy)(void* at);
    void (*check)(const void* at, const InitArgs& given) = nullptr;
    std::size_t size, align;
};

// Binds __init__(self, <member>=..., ...) over `table`.
void def_keyword_init(nb::handle cls, const InitTable* table);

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

template <class T, std::size_t I>
InitArg init_arg() {
    constexpr auto f = describe::field_at<T, I>();
    using F = std::remove_cvref_t<decltype(f)>;
    using V = std::remove_const_t<typename F::value_type>;
    constexpr bool class_typed = bound_class<V> || bound_enum<V>;
    constexpr bool required = required_field<T, I>();
    return {persist(f.name),
            member_offset<T, F::pointer>(),
            required,
            class_typed,
            !required && (class_typed || is_optional<V>::value),
            &assign_member<V>,
            &argument_text<V>,
            &default_object<V>};
}

template <class T>
struct init_table {
    static InitTable make() {
        InitTable t;
        t.construct = [](void* at) { new (at) T{}; };
        t.destroy = [](void* at) { static_cast<T*>(at)->~T(); };
        if constexpr (requires { &init_check<T>::check; })
            t.check = [](const void* at, const InitArgs& given) {
                init_check<T>::check(*static_cast<const T*>(at), given);
            };
        t.size = sizeof(T);
        t.align = alignof(T);
        constexpr auto idx = shown_fields<T>();
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            (t.args.push_back(init_arg<T, idx[J]>()), ...);
        }(std::make_index_sequence<idx[describe::field_count<T>]>{});
        return t;
    }
    static inline InitTable table = make();
};

// Whether every shown member can be assigned after default construction.
template <class T>
constexpr bool assignable_members() {
    bool ok = std::is_default_constructible_v<T>;
    describe::for_each_field<T>([&](const auto& f, auto) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (!F::is_absent)
            if (!f.is(describe::hidden) && std::is_const_v<typename F::value_type>) ok = false;
    });
    return ok;
}

// A record with const members (an immutable value) is built by aggregate
// initialisation from every argument at once: its constructor is bound per class.
template <class Desc, class F>
struct field_param {
    using V = std::remove_const_t<typename F::value_type>;
    static constexpr bool by_object = bound_class<V> || bound_enum<V>;
    using type = std::conditional_t<by_object, nb::typed<nb::object, V>, V>;
};
// Host paths keep a NUL for the type's own check to refuse (HostPath).
template <class Desc, class F>
    requires std::is_same_v<std::remove_const_t<typename F::value_type>, std::filesystem::path>
struct field_param<Desc, F> {
    using type = HostPath;
};
template <class Desc, class F>
    requires std::is_same_v<std::remove_const_t<typename F::value_type>, std::optional<std::filesystem::path>>
struct field_param<Desc, F> {
    using type = std::optional<HostPath>;
};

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
    } else if constexpr (std::is_same_v<P, HostPath>) {
        refuse_host_path(f.name, value);
        return V(std::move(value.path));
    } else if constexpr (std::is_same_v<P, std::optional<HostPath>>) {
        if (value) refuse_host_path(f.name, *value);
        return value ? V(std::move(value->path)) : V();
    } else {
        check_member_text(value);
        return V(std::move(value));
    }
}

template <class T, std::size_t... J>
auto shown_sequence(std::index_sequence<J...>) {
    constexpr auto idx = shown_fields<T>();
    return std::index_sequence<idx[J]...>{};
}

template <class T, std::size_t... I>
void def_field_init_impl(nb::handle cls, std::index_sequence<I...>) {
    PyObject* owner = cls.ptr();
    auto fn = [owner](nb::handle self,
                      typename field_param<T, std::remove_cvref_t<decltype(describe::field_at<T, I>())>>::type... values) {
        void* at = fresh_storage(self, owner);
        const T defaults{};
        // Every member is an argument: aggregate initialisation also serves
        // const members. A record with a base (a family's empty native base)
        // is filled member by member instead.
        // A type that declares `static Result<T> checked(T)` refuses a value
        // it cannot hold, with its own error, before the object exists.
        if constexpr (sizeof...(I) == describe::field_count<T> &&
                      requires { T{field_value<T, I>(defaults, values)...}; } && requires { T::checked(defaults); }) {
            new (at) T(unwrap(T::checked(T{field_value<T, I>(defaults, values)...})));
        } else if constexpr (sizeof...(I) == describe::field_count<T> &&
                             requires { T{field_value<T, I>(defaults, values)...}; }) {
            new (at) T{field_value<T, I>(defaults, values)...};
        } else {
            T obj{};
            ((describe::field_at<T, I>().get(obj) = field_value<T, I>(defaults, values)), ...);
            new (at) T(std::move(obj));
        }
        nb::inst_mark_ready(self);
    };
    def(cls, "__init__", fn, nb::is_method(), field_arg<T, I>()...);
}

// The keyword constructor of an aggregate: one argument per shown data member,
// in declaration order, each optional unless the member declares no default.
template <class T>
void def_field_init(nb::handle cls) {
    constexpr std::size_t shown = shown_fields<T>()[describe::field_count<T>];
    if constexpr (shown > 0 && !assignable_members<T>()) {
        def_field_init_impl<T>(cls, decltype(shown_sequence<T>(std::make_index_sequence<shown>{})){});
    } else if constexpr (shown > 0) {
        InitTable* table = &init_table<T>::table;
        table->cls = reinterpret_cast<PyTypeObject*>(cls.ptr());
        def_keyword_init(cls, table);
    }
}

template <class T, class... P>
void def_ctor(nb::handle cls, const describe::ctor_desc<P...>& c) {
    if constexpr (sizeof...(P) == 0) return;  // __init__() is bound already
    // Every __init__ of a class builds into a fresh instance itself (as the
    // default one bound for all classes does): the binding library treats a
    // class's overloads alike.
    // A type that declares `static Result<T> checked(...)` for these
    // parameters is built through it: a value the type refuses raises its
    // error instead of making an object that fails later.
    PyObject* owner = cls.ptr();
    auto fn = [owner](nb::handle self, typename param<P>::type... a) {
        void* at = fresh_storage(self, owner);
        if constexpr (requires { T::checked(param<P>::pass(a)...); })
            new (at) T(unwrap(T::checked(param<P>::pass(a)...)));
        else
            new (at) T(param<P>::pass(a)...);
        nb::inst_mark_ready(self);
    };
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
        if (!d.is(describe::abstract)) def_default_init(cls, &construct_value<T>);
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

// The comparison operators of a class, bound once for every class over its
// relations (null where the description declares none). A class with == and
// no value hash is unhashable: identity hashing would put equal values apart.
struct ComparisonOps {
    bool (*less)(const void* a, const void* b);
    bool (*equal)(const void* a, const void* b);
    std::size_t (*hash)(const void* a);
};
void def_comparisons(nb::handle cls, const ComparisonOps* ops);

template <class T>
struct comparison_ops {
    static constexpr auto d = describe::description_v<T>;
    static bool less(const void* a, const void* b) {
        if constexpr (d.is(describe::ordered))
            return *static_cast<const T*>(a) < *static_cast<const T*>(b);
        else
            return false;
    }
    static bool equal(const void* a, const void* b) {
        if constexpr (d.is(describe::has_eq))
            return *static_cast<const T*>(a) == *static_cast<const T*>(b);
        else
            return false;
    }
    static std::size_t hash(const void* a) {
        std::size_t h = 0;
        if constexpr (d.is(describe::value_key))
            describe::for_each_field<T>([&](const auto& f, auto) {
                using V = typename std::remove_cvref_t<decltype(f)>::value_type;
                static_assert(std::is_arithmetic_v<V>, "a value key hashes numeric members only");
                h = h * 1000003u ^ std::hash<V>{}(f.get(*static_cast<const T*>(a)));
            });
        return h;
    }
    static constexpr ComparisonOps table{d.is(describe::ordered) ? &less : nullptr,
                                         d.is(describe::has_eq) ? &equal : nullptr,
                                         d.is(describe::value_key) ? &hash : nullptr};
};

template <class T>
void def_comparisons(nb::handle cls) {
    if constexpr (describe::description_v<T>.is(describe::ordered) || describe::description_v<T>.is(describe::has_eq))
        def_comparisons(cls, &comparison_ops<T>::table);
}

}  // namespace tarsel
