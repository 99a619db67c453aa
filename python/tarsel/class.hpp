#pragma once
// The class binder: turns a type description into a Python class with its
// constructors, copy protocol, properties, methods and comparison operators.
// Nothing here is specific to one type; a type reaches Python by declaring its
// description and being named in its namespace's binder.

#include <bit>
#include <cstddef>
#include <deque>
#include <span>
#include <stdexcept>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/operators.h>

#include "core/describe.hpp"
#include "python/tarsel/convert.hpp"
#include "python/tarsel/docstring.hpp"
#include "python/tarsel/traits.hpp"
#include "python/tarsel/views.hpp"

namespace tarsel {
namespace nb = nanobind;
namespace describe = vostrel::describe;

// Keeps a generated text alive for the process: the binding library keeps the
// pointers it is given.
const char* persist(std::string text);
inline const char* persist(std::string_view text) { return persist(std::string(text)); }

// Installs `fn` under `name` on `scope` (a class or module), as a further
// overload when the name already holds a function of the binding library.
template <class Fn, class... Extra>
void def(nb::handle scope, const char* name, Fn&& fn, const Extra&... extra) {
    nb::cpp_function_def(std::forward<Fn>(fn), nb::scope(scope), nb::name(name), extra...);
}

// A property made of getter and optional setter, with the getter's docstring.
void install_property(nb::handle cls, const char* name, nb::handle getter, nb::handle setter, const char* doc);

// --- properties over data members -----------------------------------------------------------
//
// A member's offset is run-time data captured by the bound functions (and
// carried as the index of a view's link), so the getters and setters are
// instantiated once per value type, not once per member.

// The offset of a data member inside its owner (the member pointer's own
// representation: a byte offset on every ABI this builds for).
template <auto Ptr>
std::size_t member_offset() noexcept {
    static_assert(sizeof(Ptr) == sizeof(std::ptrdiff_t), "a data member pointer is a byte offset");
    return static_cast<std::size_t>(std::bit_cast<std::ptrdiff_t>(Ptr));
}

template <class V>
V& member_at(void* owner, std::size_t offset) noexcept {
    return *std::launder(reinterpret_cast<V*>(static_cast<std::byte*>(owner) + offset));
}

// The storage of `self` when it is an instance of `cls`; any other object does
// not match (the binding library then reports the incompatible argument).
void* owner_storage(nb::handle self, nb::handle cls);

void* resolve_at_offset(void* owner, std::size_t offset);

template <class E>
void* resolve_optional_at_offset(void* owner, std::size_t offset) {
    auto& member = member_at<std::optional<E>>(owner, offset);
    if (!member) throw nb::index_error("the optional member is no longer set");
    return &*member;
}

// What the bound functions of one member capture.
struct member_link {
    PyObject* cls;  // the owner's class (alive as long as the module)
    std::size_t offset;
    void* storage(nb::handle self) const { return owner_storage(self, cls); }
};

// A plain member: integers, floats, bool, strings, paths, enums and optionals
// of these, converted by value in both directions.
template <class V, bool is_const>
void def_value_property(nb::handle cls, const char* name, const char* doc, bool read_only, std::size_t offset) {
    const member_link link{cls.ptr(), offset};
    nb::object getter = nb::cpp_function(
        [link](nb::handle self) -> nb::typed<nb::object, V> {
            return nb::typed<nb::object, V>(to_python<V>(member_at<V>(link.storage(self), link.offset)));
        },
        nb::is_method(), nb::scope(cls), doc);
    nb::object setter;
    if constexpr (!is_const && bound_enum<V>) {
        if (!read_only)
            setter = nb::cpp_function(
                [link](nb::handle self, nb::typed<nb::object, V> value) {
                    V loaded = load_element<V>(value);
                    member_at<V>(link.storage(self), link.offset) = loaded;
                },
                nb::is_method(), nb::scope(cls));
    } else if constexpr (!is_const) {
        if (!read_only)
            setter = nb::cpp_function(
                [link](nb::handle self, V value) {
                    member_at<V>(link.storage(self), link.offset) = std::move(value);
                },
                nb::is_method(), nb::scope(cls));
    }
    install_property(cls, name, getter, setter, doc);
}

// A class-typed member: the getter hands out a live view, the setter copies a
// value in (implicit conversions allowed for arrays and vectors).
template <class V, bool is_const>
void def_class_property(nb::handle cls, const char* name, const char* doc, bool read_only, std::size_t offset) {
    const member_link link{cls.ptr(), offset};
    nb::object getter, setter;
    if constexpr (is_const) {
        // A const member is never changed through a view: it comes out as a copy.
        getter = nb::cpp_function(
            [link](nb::handle self) -> nb::object {
                return nb::cast(V(member_at<const V>(link.storage(self), link.offset)), nb::rv_policy::move);
            },
            nb::is_method(), nb::scope(cls), doc);
    } else if constexpr (is_optional<V>::value) {
        using E = typename V::value_type;
        getter = nb::cpp_function(
            [link](nb::handle self) -> std::optional<nb::typed<nb::object, E>> {
                if (!member_at<V>(link.storage(self), link.offset)) return std::nullopt;
                return nb::typed<nb::object, E>(
                    make_view(nb::type<E>(), self, &resolve_optional_at_offset<E>, link.offset));
            },
            nb::is_method(), nb::scope(cls), doc);
        if (!read_only)
            setter = nb::cpp_function(
                [link](nb::handle self, std::optional<nb::typed<nb::object, E>> value) {
                    void* owner = link.storage(self);
                    if (!value || value->is_none()) {
                        auto& member = member_at<V>(owner, link.offset);
                        guard_overwrite(member);
                        member.reset();
                    } else {
                        E loaded = load<E>(*value);
                        // Loading runs Python code: find the member again.
                        auto& member = member_at<V>(link.storage(self), link.offset);
                        guard_overwrite(member);
                        member = std::move(loaded);
                    }
                },
                nb::is_method(), nb::scope(cls), nb::arg("value").none(), doc);
    } else {
        getter = nb::cpp_function(
            [link](nb::handle self) -> nb::typed<nb::object, V> {
                link.storage(self);
                return nb::typed<nb::object, V>(make_view(nb::type<V>(), self, &resolve_at_offset, link.offset));
            },
            nb::is_method(), nb::scope(cls), doc);
        if (!read_only)
            setter = nb::cpp_function(
                [link](nb::handle self, nb::typed<nb::object, V> value) {
                    link.storage(self);
                    V loaded = load<V>(value);
                    auto& member = member_at<V>(link.storage(self), link.offset);
                    guard_overwrite(member);
                    member = std::move(loaded);
                },
                nb::is_method(), nb::scope(cls), doc);
    }
    install_property(cls, name, getter, setter, doc);
}

template <class V>
struct optional_class : std::false_type {};
template <class E>
struct optional_class<std::optional<E>> : std::bool_constant<bound_class<E>> {};

template <class Owner, class F>
void def_field_property(nb::handle cls, const F& field) {
    using V = std::remove_const_t<typename F::value_type>;
    constexpr bool is_const = std::is_const_v<typename F::value_type>;
    if constexpr (F::is_absent) {
        return;
    } else {
        if (field.is(describe::hidden)) return;
        const char* name = persist(field.name);
        const char* doc = field.doc.empty() ? nullptr : persist(field.doc);
        const bool read_only = field.is(describe::read_only);
        if constexpr (bound_class<V> || optional_class<V>::value)
            def_class_property<V, is_const>(cls, name, doc, read_only, member_offset<F::pointer>());
        else
            def_value_property<V, is_const>(cls, name, doc, read_only, member_offset<F::pointer>());
    }
}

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
template <class Sig, class R, class Call>
nb::object call_and_convert(nb::handle self, std::size_t slot, Call&& call) {
    if constexpr (std::is_void_v<R>) {
        call();
        return nb::none();
    } else if constexpr (returns_view<R>) {
        call();  // runs any check the accessor does
        return make_view(nb::type<std::remove_cvref_t<R>>(), self, &resolve_accessor<Sig>, slot);
    } else {
        return convert_return(call());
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

// A check that runs before a guarded method: it raises to refuse the call.
// `what` is the method's declared guard text (what the call would do).
using guard_fn = void (*)(nb::handle self, const char* what);

// The guard of the methods of T that declare one; a module that binds such
// methods specialises it with `static constexpr guard_fn check`.
template <class T>
struct call_guard {
    static constexpr guard_fn check = nullptr;
};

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
template <class Sig>
struct thunk;

#define TARSEL_MEMBER_THUNK(QUALS)                                                                        \
    template <class R, class C, class... A>                                                             \
    struct thunk<R (C::*)(A...) QUALS> {                                                                \
        using Sig = R (C::*)(A...) QUALS;                                                               \
        static auto make(Sig fn, guard_fn guard = nullptr, const char* what = nullptr) {                \
            const auto* call = new member_call<Sig>{fn, returns_view<R> ? accessor_slot(fn) : 0, guard, what}; \
            return [call](nb::pointer_and_handle<C> s, typename param<A>::type... a) -> returns<R> {    \
                if (call->guard) call->guard(s.h, call->what);                                          \
                return returns<R>(call_and_convert<Sig, R>(s.h, call->slot, [&]() -> R {               \
                    return (tarsel::self<C>(s.h).*call->fn)(param<A>::pass(a)...);                      \
                }));                                                                                    \
            };                                                                                          \
        }                                                                                               \
    };
TARSEL_MEMBER_THUNK()
TARSEL_MEMBER_THUNK(const)
TARSEL_MEMBER_THUNK(noexcept)
TARSEL_MEMBER_THUNK(const noexcept)
#undef TARSEL_MEMBER_THUNK

template <class Sig, class R, class... A>
struct free_thunk {
    static auto make(Sig fn, guard_fn = nullptr, const char* = nullptr) {
        return [fn](typename param<A>::type... a) -> returns<R> {
            if constexpr (std::is_void_v<R>) {
                fn(param<A>::pass(a)...);
                return returns<R>(nb::none());
            } else {
                return returns<R>(convert_return(fn(param<A>::pass(a)...)));
            }
        };
    }
};
template <class R, class... A>
struct thunk<R (*)(A...)> : free_thunk<R (*)(A...), R, A...> {};
template <class R, class... A>
struct thunk<R (*)(A...) noexcept> : free_thunk<R (*)(A...) noexcept, R, A...> {};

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
template <class Sig>
void def_getter(nb::handle scope, const char* name, Sig fn, const char* doc) {
    using traits = fn_traits<Sig>;
    using C = typename traits::owner;
    using R = typename traits::ret;
    const std::size_t slot = returns_view<R> ? accessor_slot(fn) : 0;
    nb::object getter = nb::cpp_function(
        [fn, slot](nb::pointer_and_handle<C> s) -> returns<R> {
            return returns<R>(
                call_and_convert<Sig, R>(s.h, slot, [&]() -> R { return (tarsel::self<C>(s.h).*fn)(); }));
        },
        nb::is_method(), nb::scope(scope), doc);
    install_property(scope, name, getter, nb::handle(), doc);
}

// A function with its documented arguments, as a method when `method` (a
// member function behind `guard` when one is given).
template <class Sig, bool method, std::size_t N>
void def_function(nb::handle scope, const char* name, Sig fn, const std::array<describe::arg, N>& args,
                  const char* doc, guard_fn guard = nullptr, const char* what = nullptr) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        if constexpr (method) {
            auto bound = thunk<Sig>::make(fn, guard, what);
            if (doc)
                def(scope, name, std::move(bound), nb::is_method(), nb::arg(persist(args[I].name))..., doc);
            else
                def(scope, name, std::move(bound), nb::is_method(), nb::arg(persist(args[I].name))...);
        } else {
            if (doc)
                def(scope, name, thunk<Sig>::make(fn), nb::arg(persist(args[I].name))..., doc);
            else
                def(scope, name, thunk<Sig>::make(fn), nb::arg(persist(args[I].name))...);
        }
    }(std::make_index_sequence<N>{});
}

// A member function (method), a static or free function (no instance parameter)
// or, with the property flag, a read-only property over a const accessor.
template <class Owner = void, class M>
void def_method(nb::handle scope, const M& m, const char* name_override = nullptr) {
    using Sig = std::remove_cvref_t<decltype(M::pointer)>;
    const char* name = name_override ? name_override : persist(m.name);
    using traits = fn_traits<Sig>;
    if constexpr (traits::member && traits::arity == 0) {
        if (m.is(describe::as_property) || m.is(describe::read_only)) {
            def_getter<Sig>(scope, name, M::pointer, m.summary.empty() ? nullptr : persist(m.summary));
            return;
        }
    }
    std::string docstring = method_docstring(m.summary, m.args, m.returns);
    const char* doc = docstring.empty() ? nullptr : persist(std::move(docstring));
    constexpr bool method = traits::member || takes_owner_first<Owner, Sig>::value;
    if constexpr (traits::member && !std::is_void_v<Owner>) {
        if (!m.guard.empty()) {
            if (!call_guard<Owner>::check)
                throw std::logic_error("tarsel: a method declares a call guard but its class has no guard check");
            def_function<Sig, method>(scope, name, M::pointer, m.args, doc, call_guard<Owner>::check,
                                      persist(m.guard));
            return;
        }
    }
    def_function<Sig, method>(scope, name, M::pointer, m.args, doc);
}

// --- constructors and copies ------------------------------------------------------------------

void finish_copy(nb::handle src, nb::handle dst, nb::handle memo, bool deep);

// The body of __copy__ and __deepcopy__: a new object of the source's own
// Python type (subclasses stay subclasses) holding a copy of its value, with
// the instance attributes copied (deeply when a memo is given).
template <class T>
nb::object copy_object(nb::handle obj, nb::handle memo) {
    nb::handle type = obj.type();
    nb::object result = nb::inst_alloc(type);
    const bool deep = memo.is_valid() && !memo.is_none();
    if (deep) memo[nb::int_(reinterpret_cast<std::uintptr_t>(obj.ptr()))] = result;
    new (nb::inst_ptr<T>(result)) T(tarsel::self<T>(obj));
    nb::inst_mark_ready(result);
    finish_copy(obj, result, memo, deep);
    return result;
}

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
        if constexpr (sizeof...(I) == describe::field_count<T>) {
            // Every member is an argument: aggregate initialisation also serves const members.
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

template <class T>
void def_copy(nb::handle cls) {
    def(cls, "__copy__", [](nb::handle self) { return copy_object<T>(self, nb::handle()); }, nb::is_method());
    def(cls, "__deepcopy__", [](nb::handle self, nb::handle memo) { return copy_object<T>(self, memo); },
        nb::is_method(), nb::arg("memo"));
}

// __init__(), __copy__, __deepcopy__(memo), then the keyword constructor of an
// aggregate or the declared constructors of any other type.
template <class T>
void def_init_copy(nb::handle cls) {
    constexpr auto d = describe::description_v<T>;
    if constexpr (std::is_default_constructible_v<T>)
        if (!d.is(describe::abstract)) def(cls, "__init__", [](T* self) { new (self) T(); }, nb::is_method());
    if constexpr (std::is_copy_constructible_v<T>)
        if (!d.is(describe::no_copy)) def_copy<T>(cls);
    if (d.is(describe::abstract)) return;
    if constexpr (d.is(describe::aggregate)) {
        if constexpr (describe::field_count<T> > 0) def_field_init<T>(cls);
    } else {
        std::apply([&](const auto&... c) { (def_ctor<T>(cls, c), ...); }, d.ctor_list);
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

// --- whole classes ----------------------------------------------------------------------------

// Creates the Python class of T, without members, in `scope`.
template <class T>
nb::handle create_class(nb::handle scope, const char* name = nullptr) {
    constexpr auto d = describe::description_v<T>;
    if (!name) {
        if (d.name.empty())
            throw std::invalid_argument(
                "tarsel: this entity has no identifier (a template instantiation?) and no [[=tarsel::tarse_as]] — "
                "pass an explicit name at the tarse_* call");
        name = persist(d.name);
    }
    const char* doc = d.doc.empty() ? nullptr : persist(d.doc);
    nb::class_<T> cls(scope, name, doc, nb::is_weak_referenceable());
    return cls;
}

template <class T>
void populate_class(nb::handle cls);

// Nested classes bind before their owner's members (StringBlock.Entry).
template <class T>
struct nested_classes {
    static void bind(nb::handle) {}
};

// Fills an existing class: constructors, data members, member functions, comparisons.
template <class T>
void populate_class(nb::handle cls) {
    nested_classes<T>::bind(cls);
    def_init_copy<T>(cls);
    describe::for_each_field<T>([&](const auto& f, auto) { def_field_property<T>(cls, f); });
    describe::for_each_method<T>([&](const auto& m) { def_method<T>(cls, m); });
    def_comparisons<T>(cls);
}

// The explicit-name form (template instantiations): create and fill.
template <class T>
nb::handle tarse_class(nb::handle scope, const char* name) {
    nb::handle cls = create_class<T>(scope, name);
    populate_class<T>(cls);
    return cls;
}

// The reflected-name form: fill the class that the types pass created.
template <class T>
nb::handle tarse_class(nb::handle scope) {
    constexpr auto d = describe::description_v<T>;
    nb::handle cls = nb::getattr(scope, persist(d.name));
    populate_class<T>(cls);
    return cls;
}

}  // namespace tarsel
