#pragma once
// The one naming rule of the array and vector classes, evaluated at compile time:
//
//   std::array<E, N>   "Array" + element + "x" + N          ArrayC3Vectorx3, ArrayShortIntx9
//   std::vector<E>     "Vector" + element                   VectorC3Vector, VectorString
//
// where the element part is, for a number, the compiler's standard name of its
// type with each word capitalised (ShortUnsignedInt, not UnsignedShort); for a
// string "String"; for an array its class name; for a vector "Vector" and the
// qualified form of that vector's element; for a record its identifier as
// declared (fixed16 stays lower-case). The qualified form writes every
// component of the full name, namespaces included, capitalised, then the
// template arguments in the same form (VostrelFormatsCommonC3Vector).
//
// A class whose name the rule does not give is named explicitly by
// specialising `container_name<C>` beside the element type's bindings.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarsel {

// A name built at compile time, kept in static storage by `container_name_v`.
struct class_name {
    static constexpr std::size_t capacity = 192;
    char text[capacity + 1]{};
    std::size_t size = 0;

    constexpr class_name& operator+=(std::string_view s) {
        if (size + s.size() > capacity) throw "a container class name is longer than the name buffer";
        for (char c : s) text[size++] = c;
        text[size] = '\0';
        return *this;
    }
    // Appends `s` with its first letter in upper case.
    constexpr class_name& capitalised(std::string_view s) {
        if (s.empty()) return *this;
        char first = s.front();
        if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
        *this += std::string_view(&first, 1);
        return *this += s.substr(1);
    }
    constexpr class_name& number(std::size_t n) {
        char digits[24]{};
        std::size_t k = 0;
        do {
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (k != 0) *this += std::string_view(&digits[--k], 1);
        return *this;
    }
    constexpr std::string_view view() const { return {text, size}; }
    constexpr const char* c_str() const { return text; }
};

// Specialise with `static constexpr std::string_view value` to name a container
// class explicitly.
template <class C>
struct container_name {};

namespace naming {

template <class T>
struct std_array : std::false_type {};
template <class E, std::size_t N>
struct std_array<std::array<E, N>> : std::true_type {};
template <class T>
struct std_vector : std::false_type {};
template <class E, class A>
struct std_vector<std::vector<E, A>> : std::true_type {};

// The word a vector's class name starts with: "Vector", or the one its
// allocator names (a vector whose allocator carries state is a type of its own).
template <class V>
constexpr std::string_view vector_word() {
    if constexpr (requires { V::allocator_type::container_word; })
        return V::allocator_type::container_word;
    else
        return "Vector";
}

template <class T>
constexpr std::string_view raw_type_name() {
    return __PRETTY_FUNCTION__;
}

// The fully qualified name of T as the compiler spells it.
template <class T>
constexpr std::string_view full_name() {
    std::string_view s = raw_type_name<T>();
    std::size_t start = s.find("T = ");
    if (start == std::string_view::npos) throw "the compiler's function signature names no template argument";
    s.remove_prefix(start + 4);
    std::size_t end = s.find(';');
    if (end == std::string_view::npos) end = s.rfind(']');
    return s.substr(0, end);
}

// The name without its template arguments.
constexpr std::string_view without_arguments(std::string_view s) { return s.substr(0, s.find('<')); }

// The last component of a qualified name: the identifier as declared.
constexpr std::string_view identifier(std::string_view qualified) {
    qualified = without_arguments(qualified);
    std::size_t at = qualified.rfind("::");
    return at == std::string_view::npos ? qualified : qualified.substr(at + 2);
}

template <class T>
constexpr void arithmetic_name(class_name& out) {
    // The words of the type's standard name as GCC writes it, each capitalised.
    if constexpr (std::is_same_v<T, bool>)
        out += "Bool";
    else if constexpr (std::is_same_v<T, char>)
        out += "Char";
    else if constexpr (std::is_floating_point_v<T>)
        out += sizeof(T) == 4 ? "Float" : sizeof(T) == 8 ? "Double" : "LongDouble";
    else {
        constexpr bool s = std::is_signed_v<T>;
        if constexpr (sizeof(T) == 1)
            out += s ? "SignedChar" : "UnsignedChar";
        else if constexpr (sizeof(T) == 2)
            out += s ? "ShortInt" : "ShortUnsignedInt";
        else if constexpr (sizeof(T) == 4)
            out += s ? "Int" : "UnsignedInt";
        else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, unsigned long>)
            out += s ? "LongInt" : "LongUnsignedInt";
        else
            out += s ? "LongLongInt" : "LongLongUnsignedInt";
    }
}

template <class T>
struct type_arguments {
    static constexpr bool is_template = false;
};
template <template <class...> class Tmpl, class... A>
struct type_arguments<Tmpl<A...>> {
    static constexpr bool is_template = true;
    template <class F>
    static constexpr void each(F&& f) {
        (f(static_cast<A*>(nullptr)), ...);
    }
};

template <class T>
constexpr void append_name(class_name& out);
template <class T>
constexpr void append_qualified(class_name& out);

template <class T>
constexpr void append_qualified(class_name& out) {
    if constexpr (std::is_arithmetic_v<T>)
        arithmetic_name<T>(out);
    else if constexpr (std::is_same_v<T, std::string>)
        out += "String";
    else if constexpr (std_array<T>::value || std_vector<T>::value)
        append_name<T>(out);
    else {
        std::string_view name = without_arguments(full_name<T>());
        if (name.starts_with("std::")) name.remove_prefix(5);
        while (!name.empty()) {
            std::size_t at = name.find("::");
            out.capitalised(name.substr(0, at));
            if (at == std::string_view::npos) break;
            name.remove_prefix(at + 2);
        }
        if constexpr (type_arguments<T>::is_template)
            type_arguments<T>::each([&]<class A>(A*) { append_qualified<A>(out); });
        else if (full_name<T>().find('<') != std::string_view::npos)
            throw "a record template with non-type arguments needs an explicit container name";
    }
}

template <class E>
constexpr void append_element(class_name& out) {
    if constexpr (std::is_arithmetic_v<E>)
        arithmetic_name<E>(out);
    else if constexpr (std::is_same_v<E, std::string>)
        out += "String";
    else if constexpr (std_vector<E>::value) {
        out += vector_word<E>();
        append_qualified<typename E::value_type>(out);
    } else if constexpr (std_array<E>::value)
        append_name<E>(out);
    else
        out += identifier(full_name<E>());
}

template <class C>
struct rule;
template <class E, std::size_t N>
struct rule<std::array<E, N>> {
    static constexpr void append(class_name& out) {
        out += "Array";
        append_element<E>(out);
        out += "x";
        out.number(N);
    }
};
template <class E, class A>
struct rule<std::vector<E, A>> {
    static constexpr void append(class_name& out) {
        out += vector_word<std::vector<E, A>>();
        append_element<E>(out);
    }
};

template <class C>
constexpr void append_name(class_name& out) {
    if constexpr (requires { container_name<C>::value; })
        out += container_name<C>::value;
    else
        rule<C>::append(out);
}

template <class C>
constexpr class_name make() {
    class_name out;
    append_name<C>(out);
    return out;
}

}  // namespace naming

// A vector class named by the qualified form of its element, for elements
// whose established class name takes that form:
//     template <> struct tarsel::container_name<std::vector<X>> : tarsel::qualified_vector<X> {};
template <class E>
struct qualified_vector {
    static constexpr class_name text = [] {
        class_name out;
        out += "Vector";
        naming::append_qualified<E>(out);
        return out;
    }();
    static constexpr std::string_view value = text.view();
};

// The Python name of the array or vector class of C.
template <class C>
inline constexpr class_name container_name_v = naming::make<C>();

// Whether the listed containers have pairwise different names: two records of
// one identifier in different namespaces would otherwise give one class name
// to two classes, the second replacing the first.
template <template <class...> class List, class... C>
constexpr bool names_distinct(List<C...>) {
    const std::string_view names[] = {std::string_view{}, container_name_v<C>.view()...};
    for (std::size_t i = 1; i < std::size(names); ++i)
        for (std::size_t j = i + 1; j < std::size(names); ++j)
            if (names[i] == names[j]) return false;
    return true;
}

}  // namespace tarsel
