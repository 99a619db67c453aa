#pragma once
// Properties over data members: a bound value type's getters and setters,
// made once per value type with the member's offset captured as data.

#include <bit>
#include <cstddef>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/describe.hpp"
#include "python/tarsel/convert.hpp"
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

// The docstring argument of a bound function: the binding library reads any
// text it is given, so a missing docstring is passed as an empty one.
inline const char* doc_text(const char* doc) noexcept { return doc ? doc : ""; }

// A property made of getter and optional setter, with the getter's docstring.
void install_property(nb::handle cls, const char* name, nb::handle getter, nb::handle setter, const char* doc);

// --- properties over data members -----------------------------------------------------------
//
// A member's offset is run-time data captured by the bound functions (and
// carried as the index of a view's link), so the getters and setters are
// instantiated once per value type, not once per member.

// The offset of a data member inside the bound class `Owner` (the member
// pointer's own representation: a byte offset on every ABI this builds for).
// A member a base declares is first converted to a pointer into `Owner`: its
// own pointer measures from the base, which need not sit at offset 0.
template <class Owner, auto Ptr>
std::size_t member_offset() noexcept {
    using V = typename describe::member_traits<decltype(Ptr)>::value_type;
    constexpr V Owner::* in_owner = Ptr;
    static_assert(sizeof(in_owner) == sizeof(std::ptrdiff_t), "a data member pointer is a byte offset");
    return static_cast<std::size_t>(std::bit_cast<std::ptrdiff_t>(in_owner));
}

template <class V>
V& member_at(void* owner, std::size_t offset) noexcept {
    return *std::launder(reinterpret_cast<V*>(static_cast<std::byte*>(owner) + offset));
}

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
        nb::is_method(), nb::scope(cls), doc_text(doc));
    nb::object setter;
    if constexpr (!is_const && bound_enum<V>) {
        if (!read_only)
            setter = nb::cpp_function(
                [link](nb::handle self, nb::typed<nb::object, V> value) {
                    V loaded = load_element<V>(value);
                    member_at<V>(link.storage(self), link.offset) = loaded;
                },
                nb::is_method(), nb::scope(cls));
    } else if constexpr (!is_const && std::is_arithmetic_v<V>) {
        // A number that does not fit is refused naming the member and its range.
        if (!read_only)
            setter = nb::cpp_function(
                [link, name](nb::handle self, nb::typed<nb::object, V> value) {
                    const V loaded = load_member_number<V>(value, link.cls, name);
                    member_at<V>(link.storage(self), link.offset) = loaded;
                },
                nb::is_method(), nb::scope(cls));
    } else if constexpr (!is_const) {
        // A documented optional member's setter shares the property's text;
        // plain members' setters go without one.
        if (!read_only)
            setter = nb::cpp_function(
                [link](nb::handle self, V value) {
                    check_member_text(value);
                    member_at<V>(link.storage(self), link.offset) = std::move(value);
                },
                nb::is_method(), nb::scope(cls), doc_text(is_optional<V>::value ? doc : nullptr));
    }
    install_property(cls, name, getter, setter, doc);
}

// A member naming a file (describe::names_file), an optional text: read and
// written as the names of files are, so that a name a listing gave, not
// UTF-8, goes in and comes back out as it was.
void def_file_name_property(nb::handle cls, const char* name, const char* doc, bool read_only, std::size_t offset);

// A member's type as the binding library's signatures show an argument of it:
// from the conversion's own text, or the class's Python name ("module.Name"),
// or for a type without a class, its C++ name in quotes.
std::string signature_text(const char* descr);
std::string class_text(nb::handle cls, const std::type_info& type);

template <class V>
std::string argument_text() {
    if constexpr (bound_class<V> || bound_enum<V>) {
        return class_text(nb::type<V>(), typeid(V));
    } else {
        static constexpr auto name = nb::detail::make_caster<V>::Name;
        return signature_text(name.text);
    }
}

// What the property of a class-typed member needs of its type: the class its
// views have, its name in signatures, and the setter's conversion. The
// property's functions are bound once for every member type (tarsel.cpp).
struct ClassMemberOps {
    nb::handle (*type)();
    const ViewType* (*view)();
    std::string (*text)();
    // Converts `value` (BufferError, TypeError, or no match) and replaces the
    // member, which it finds again after the conversion ran Python code.
    void (*store)(nb::handle self, const member_link& link, nb::handle value);
};

template <class V>
struct class_member_ops {
    static nb::handle type() { return nb::type<V>(); }
    static void store(nb::handle self, const member_link& link, nb::handle value) {
        link.storage(self);
        V loaded = load_argument<V>(value);
        // An entity replaced whole changes whatever an export inside it shows, as its read would.
        if constexpr (is_entity<V>) refuse_if_entity_exported(self, "replace a member");
        auto& member = member_at<V>(link.storage(self), link.offset);
        // The views of the member as it was keep that value.
        edit_elements(
            self, ElementChange{"replace a member"},
            [&](resolve_fn step, std::size_t index) { return step == &resolve_at_offset && index == link.offset; },
            [&] {
                guard_overwrite(member);
                member = std::move(loaded);
            });
    }
    static constexpr ClassMemberOps table{&type, &view_type<V>, &argument_text<V>, &store};
};

void def_class_member(nb::handle cls, const char* name, const char* doc, bool read_only, std::size_t offset,
                      const ClassMemberOps* ops);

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
            nb::is_method(), nb::scope(cls), doc_text(doc));
    } else if constexpr (is_optional<V>::value) {
        using E = typename V::value_type;
        getter = nb::cpp_function(
            [link](nb::handle self) -> std::optional<nb::typed<nb::object, E>> {
                if (!member_at<V>(link.storage(self), link.offset)) return std::nullopt;
                return nb::typed<nb::object, E>(
                    make_view(nb::type<E>(), view_type<E>(), self, &resolve_optional_at_offset<E>, link.offset));
            },
            nb::is_method(), nb::scope(cls), doc_text(doc));
        if (!read_only)
            setter = nb::cpp_function(
                [link](nb::handle self, std::optional<nb::typed<nb::object, E>> value) {
                    void* owner = link.storage(self);
                    auto pick = [&](resolve_fn step, std::size_t index) {
                        return step == &resolve_optional_at_offset<E> && index == link.offset;
                    };
                    // An entity replaced whole changes whatever an export inside it shows.
                    auto refuse_if_exported = [&] {
                        if constexpr (is_entity<E>) refuse_if_entity_exported(self, "replace a member");
                    };
                    if (!value || value->is_none()) {
                        refuse_if_exported();
                        auto& member = member_at<V>(owner, link.offset);
                        edit_elements(self, ElementChange{"replace a member"}, pick, [&] {
                            guard_overwrite(member);
                            member.reset();
                        });
                    } else {
                        E loaded = load<E>(*value);
                        refuse_if_exported();
                        // Loading runs Python code: find the member again.
                        auto& member = member_at<V>(link.storage(self), link.offset);
                        edit_elements(self, ElementChange{"replace a member"}, pick, [&] {
                            guard_overwrite(member);
                            member = std::move(loaded);
                        });
                    }
                },
                nb::is_method(), nb::scope(cls), nb::arg("value").none(), doc_text(doc));
    } else {
        def_class_member(cls, name, doc, read_only, offset, &class_member_ops<V>::table);
        return;
    }
    install_property(cls, name, getter, setter, doc);
}

// A member shown as a list (a bounded list, or an array a format lists): the
// getter builds a new list of live views of the items in use; the setter takes
// a sequence (at most the capacity of a bounded list, exactly the length of an
// array), converts every item before anything changes, then replaces all.
template <class V>
struct listed_items {
    using type = V;
};
template <class V>
    requires bounded_list<V>
struct listed_items<V> {
    using type = decltype(std::declval<V&>().items);
};

template <class V>
void def_list_property(nb::handle cls, const char* name, const char* doc, bool read_only, std::size_t offset) {
    constexpr bool bounded = bounded_list<V>;
    using Items = typename listed_items<V>::type;
    using E = typename Items::value_type;
    constexpr std::size_t N = std::tuple_size_v<Items>;
    static constexpr auto items_of = [](V& member) -> Items& {
        if constexpr (bounded)
            return member.items;
        else
            return member;
    };
    const member_link link{cls.ptr(), offset};
    nb::object getter = nb::cpp_function(
        [link](nb::handle self) -> nb::typed<nb::list, E> {
            void* owner = link.storage(self);
            V& member = member_at<V>(owner, link.offset);
            std::size_t used = N;
            if constexpr (bounded) used = member.size();
            nb::list out;
            for (std::size_t i = 0; i < used; ++i) {
                // An item is a fixed place inside the owner: its view is found
                // again through the owner, as a member's is.
                const auto at = static_cast<std::size_t>(reinterpret_cast<std::byte*>(&items_of(member)[i]) -
                                                         static_cast<std::byte*>(owner));
                out.append(make_view(nb::type<E>(), view_type<E>(), self, &resolve_at_offset, at));
            }
            return nb::typed<nb::list, E>(std::move(out));
        },
        nb::is_method(), nb::scope(cls), doc_text(doc));
    nb::object setter;
    if (!read_only)
        setter = nb::cpp_function(
            [link](nb::handle self, nb::typed<nb::sequence, E> value) {
                link.storage(self);
                const std::size_t n = nb::len(value);
                if (bounded ? n > N : n != N) throw nb::next_overload();
                V loaded{};
                for (std::size_t i = 0; i < n; ++i) {
                    nb::object item = value[i];
                    items_of(loaded)[i] = load_argument<E>(item);
                }
                if constexpr (bounded) loaded.count = static_cast<decltype(loaded.count)>(n);
                // Loading runs Python code: find the member again.
                V& member = member_at<V>(link.storage(self), link.offset);
                edit_elements(
                    self, ElementChange{"replace a member"},
                    [&](resolve_fn step, std::size_t index) {
                        return step == &resolve_at_offset && index >= link.offset && index < link.offset + sizeof(V);
                    },
                    [&] {
                        guard_overwrite(member);
                        member = std::move(loaded);
                    });
            },
            nb::is_method(), nb::scope(cls), doc_text(doc));
    install_property(cls, name, getter, setter, doc);
}

template <class V>
struct optional_class : std::false_type {};
template <class E>
struct optional_class<std::optional<E>> : std::bool_constant<bound_class<E>> {};

// Whether Python can see a member of type V: a value converted by value, a
// described class, or an array, vector or optional of such.
template <class V>
constexpr bool member_type_known() {
    if constexpr (!std::is_class_v<V>)
        return true;
    else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::filesystem::path>)
        return true;
    else if constexpr (is_optional<V>::value || container<V>)
        return member_type_known<std::remove_const_t<typename V::value_type>>();
    else
        return record<V>;
}

// Whether every member Python sees has a type it can see.
template <class T>
constexpr bool members_known() {
    bool known = true;
    describe::for_each_field<T>([&](const auto& f, auto) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (!F::is_absent && !member_type_known<std::remove_const_t<typename F::value_type>>())
            known = known && f.is(describe::hidden);
    });
    return known;
}

template <class Owner, class F, bool Entity = false>
void def_field_property(nb::handle cls, const F& field) {
    using V = std::remove_const_t<typename F::value_type>;
    constexpr bool is_const = std::is_const_v<typename F::value_type>;
    if constexpr (F::is_absent) {
        return;
    } else if constexpr (!member_type_known<V>()) {
        // Only a hidden member may be of such a type (populate_class asserts it).
        if (!field.is(describe::hidden))
            throw std::logic_error("tarsel: a member's type is a class without a description");
        return;
    } else {
        if (field.is(describe::hidden)) return;
        const char* name = persist(field.name);
        const char* doc = field.doc.empty() ? nullptr : persist(field.doc);
        // A file entity's vectors are edited in place, not replaced whole, unless declared replaceable.
        // A value that hashes by value is immutable: a changed key would drop
        // out of the sets and dicts that hold it.
        const bool read_only = field.is(describe::read_only) || describe::description_v<Owner>.is(describe::value_key) ||
                               (Entity && is_std_vector<V>::value && !field.is(describe::replaceable));
        if constexpr (listed_member<V>)
            def_list_property<V>(cls, name, doc, read_only || is_const, member_offset<Owner, F::pointer>());
        else if constexpr (bound_class<V> || optional_class<V>::value)
            def_class_property<V, is_const>(cls, name, doc, read_only, member_offset<Owner, F::pointer>());
        else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
            if (field.is(describe::names_file))
                def_file_name_property(cls, name, doc, read_only || is_const, member_offset<Owner, F::pointer>());
            else
                def_value_property<V, is_const>(cls, name, doc, read_only, member_offset<Owner, F::pointer>());
        } else
            def_value_property<V, is_const>(cls, name, doc, read_only, member_offset<Owner, F::pointer>());
    }
}

}  // namespace tarsel
