#pragma once
// What kind of value a member type is, as the binders see it.

#include <array>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/describe.hpp"

namespace tarsel {

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_std_vector : std::bool_constant<vostrel::describe::is_vector_v<T>> {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept record = std::is_class_v<T> && vostrel::describe::described<T>;

template <class T>
concept container = is_std_array<T>::value || is_std_vector<T>::value;

// A fixed set of strings (the language slots of a localized text) has no class
// of its own: it crosses as a list of str, copied both ways.
template <class V>
struct string_array : std::false_type {};
template <std::size_t N>
struct string_array<std::array<std::string, N>> : std::true_type {};

// A member filled by up to `capacity` items, with the number in use stored
// beside them (the chunk engine's BoundedList): Python sees a new list of the
// used items, each a live view, and assigns a sequence of at most `capacity`.
template <class T>
concept bounded_list = std::is_class_v<T> && requires(T& t) {
    { T::capacity } -> std::convertible_to<std::size_t>;
    t.items;
    t.count;
} && is_std_array<std::remove_cvref_t<decltype(std::declval<T&>().items)>>::value;

// A fixed array of records that a format shows as a list rather than through
// an array class of its own: a new list of live element views, assigned from a
// sequence of exactly its length. A format opts an array type in beside the
// record that holds it.
template <class T>
struct listed_array : std::false_type {};

// A member that Python sees as a new list of live views of its items.
template <class T>
concept listed_member = bounded_list<T> || listed_array<T>::value;

// A bound class: Python sees it through a class of its own and hands out live views of it.
template <class T>
concept bound_class = record<T> || (container<T> && !string_array<T>::value);

// A value that only the enum binder knows how to convert.
template <class T>
concept bound_enum = std::is_enum_v<T>;

template <class T>
concept numeric = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// Whether destroying or overwriting a T can free a vector buffer.
template <class T>
constexpr bool holds_vectors() {
    if constexpr (is_std_vector<T>::value)
        return true;
    else if constexpr (is_std_array<T>::value)
        return holds_vectors<typename T::value_type>();
    else if constexpr (is_optional<T>::value)
        return holds_vectors<typename T::value_type>();
    else if constexpr (record<T>) {
        bool any = false;
        vostrel::describe::for_each_field<T>([&](const auto& f, auto) {
            using V = typename std::remove_cvref_t<decltype(f)>::value_type;
            any = any || holds_vectors<V>();
        });
        return any;
    } else
        return false;
}

// The file operations of an entity type (read, write, validate, ensure_valid),
// as a tuple of described methods from `get()`. A format specialises this for
// its kinds of entity (beside the types its module binds, where every unit
// that binds them sees it); a type without them is a plain record.
template <class T>
struct entity_operations {
    static constexpr bool present = false;
};

template <class T>
inline constexpr bool is_entity = entity_operations<T>::present;

}  // namespace tarsel
