#pragma once
// Fixed-length arrays and vectors as Python classes of their own: the list
// protocol, live element views, and NumPy access to the storage.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <nanobind/nanobind.h>

#include "python/tarsel/class.hpp"
#include "python/tarsel/convert.hpp"
#include "python/tarsel/traits.hpp"
#include "python/tarsel/views.hpp"

namespace tarsel {
namespace nb = nanobind;

// index + n for a negative index; IndexError "array index out of range" outside 0..n-1.
std::size_t normalize_index(std::int64_t index, std::size_t n);

// --- NumPy faces ---------------------------------------------------------------------------

// Records whose members are all 8-, 16- or 32-bit integers or 32-bit floats,
// with no padding, are exported to NumPy as structured elements.
template <class V>
constexpr const char* scalar_code() {
    if constexpr (std::is_same_v<V, float>)
        return "<f4";
    else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
        if constexpr (sizeof(V) == 1) return std::is_signed_v<V> ? "|i1" : "|u1";
        if constexpr (sizeof(V) == 2) return std::is_signed_v<V> ? "<i2" : "<u2";
        if constexpr (sizeof(V) == 4) return std::is_signed_v<V> ? "<i4" : "<u4";
        return nullptr;
    } else
        return nullptr;
}

template <class E>
constexpr bool has_structured_export() {
    if constexpr (!record<E>) {
        return false;
    } else {
        bool all = describe::field_count<E> > 0;
        std::size_t bytes = 0;
        describe::for_each_field<E>([&](const auto& f, auto) {
            using V = typename std::remove_cvref_t<decltype(f)>::value_type;
            if constexpr (scalar_code<V>() == nullptr)
                all = false;
            else
                bytes += sizeof(V);
        });
        return all && bytes == sizeof(E);
    }
}

// The fields of a record type as a NumPy structured type lists them.
template <class E>
nb::list interface_descr() {
    nb::list descr;
    describe::for_each_field<E>([&](const auto& f, auto) {
        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
        descr.append(nb::make_tuple(nb::str(f.name.data(), f.name.size()), scalar_code<V>()));
    });
    return descr;
}

// A writable one-dimensional NumPy view of `count` numbers of NumPy type
// `element` at `data` (storage of `obj`), pinned like an array interface's
// data; `copy=True` or a different `dtype` asks for a copy instead.
nb::object numpy_view(nb::handle obj, void* data, std::size_t count, std::size_t item_size,
                      const void* own_vector, nb::handle element, nb::handle dtype, nb::handle copy);
// Whether the NumPy in use keeps an `__array_struct__` capsule as long as
// the array it made from it (found once, by making one; false without NumPy).
bool numpy_keeps_array_struct();


// --- elements ------------------------------------------------------------------------------

template <class C>
void* resolve_array_element(void* p, std::size_t i) {
    return &(*static_cast<C*>(p))[i];
}

template <class C>
void* resolve_vector_element(void* p, std::size_t i) {
    auto& v = *static_cast<C*>(p);
    if (i >= v.size()) throw nb::index_error("the vector element this view refers to no longer exists");
    return &v[i];
}

// An element as Python sees it: a live view for bound classes, a value otherwise.
template <class C>
nb::object element_object(nb::handle self, C& c, std::size_t i) {
    using E = typename C::value_type;
    if constexpr (bound_class<E>) {
        (void)c;
        // The element's class, found once: every element access makes a view of it.
        static const nb::handle type = nb::type<E>();
        if constexpr (is_std_vector<C>::value)
            return make_view(type, view_type<E>(), self, &resolve_vector_element<C>, i, true);
        else
            return make_view(type, view_type<E>(), self, &resolve_array_element<C>, i);
    } else {
        return to_python<E>(c[i]);
    }
}

// Sets the Python error for the C++ exception being handled, as a bound
// function's call would raise it: for the few slots that Python calls directly.
void raise_current_exception() noexcept;

// --- the container classes ---------------------------------------------------------------
//
// Every array and vector class has the same protocol. Its methods are bound
// once for all classes (containers.cpp) over a table of the class's own
// operations; the signature texts, which name the element's Python class, are
// written when the classes are filled, once every class exists.

// The element's type as signatures show it: its Python class, or the Python
// type of a number or text.
template <class E>
std::string element_text() {
    if constexpr (bound_class<E> || bound_enum<E>) {
        return type_text(nb::type<E>());
    } else {
        static_assert(std::is_arithmetic_v<E> || std::is_same_v<E, std::string>,
                      "a container element is a bound class, an enumeration, a number or a text");
        if constexpr (std::is_same_v<E, std::string>)
            return "str";
        else if constexpr (std::is_same_v<E, bool>)
            return "bool";
        else if constexpr (std::is_floating_point_v<E>)
            return "float";
        else
            return "int";
    }
}

// The NumPy dtype of a numeric element ("float32", "uint16"), else nullptr.
template <class E>
constexpr const char* numpy_dtype() {
    if constexpr (!numeric<E>) return nullptr;
    else if constexpr (std::is_floating_point_v<E>) return sizeof(E) == 4 ? "float32" : "float64";
    else if constexpr (sizeof(E) == 1) return std::is_signed_v<E> ? "int8" : "uint8";
    else if constexpr (sizeof(E) == 2) return std::is_signed_v<E> ? "int16" : "uint16";
    else if constexpr (sizeof(E) == 4) return std::is_signed_v<E> ? "int32" : "uint32";
    else return std::is_signed_v<E> ? "int64" : "uint64";
}

// An element from Python. A number or text that does not convert does not
// match the call, so the binding library reports the incompatible argument
// with the class's signatures; bound classes and enumerations say what they expected.
template <class E>
E take_element(nb::handle value) {
    if constexpr (bound_class<E> || bound_enum<E>) {
        return load_element<E>(value);
    } else {
        E out{};
        if (!nb::try_cast<E>(value, out)) throw nb::next_overload();
        return out;
    }
}

// What arrays and vectors share: the class, its element's text and its NumPy face.
struct ContainerOps {
    PyTypeObject* cls = nullptr;  // the class, once created
    std::string (*element_text)();
    std::size_t item_size;
    const char* dtype;     // numeric elements: __array__ with this NumPy type
    bool structured;  // records of plain numbers: __array__ with a structured type
    void (*construct)(void* at);
    void (*copy_construct)(void* at, const void* from);
    void (*construct_from)(void* at, nb::handle items);
    std::size_t (*size)(void* c);
    const void* (*data)(void* c);
    const void* (*own_vector)(void* c);  // what a NumPy export pins: the vector itself (null for an array)
    nb::object (*item)(nb::handle self, void* c, std::size_t i);
    // Converts the value, then checks the index (IndexError), then stores.
    void (*set_item)(void* c, std::int64_t index, nb::handle value);
    nb::list (*interface_descr)();
};

struct VectorOps : ContainerOps {
    nb::object (*slice)(void* v, std::size_t start, std::size_t step, std::size_t n);
    void (*reverse)(void* v);
    void (*set_slice)(void* v, std::size_t start, std::size_t step, std::size_t n, nb::handle items);
    void (*erase)(void* v, std::size_t i);
    void (*erase_marked)(void* v, const std::vector<bool>& drop);
    void (*clear)(void* v);
    void (*append)(void* v, nb::handle value);
    void (*insert)(void* v, std::int64_t index, nb::handle value);
    nb::object (*pop)(void* v, std::size_t i);
    void (*extend)(void* v, nb::handle items);
    // Elements with ==: null otherwise.
    bool (*equal)(const void* a, const void* b);
    bool (*equal_loaded)(const void* a, nb::handle items);  // b from any iterable; throws when it builds none
    bool (*find)(void* v, nb::handle value);                 // false for a value that does not convert
    std::size_t (*count)(void* v, nb::handle value);
    std::size_t (*index_of)(void* v, nb::handle value);      // ValueError when absent
    void (*reserve)(void* v, std::uint64_t n);
    void (*resize)(void* v, std::uint64_t n);
    // Elements that are not numbers: `new`; null otherwise.
    nb::object (*emplace)(nb::handle self, void* v);
};

struct ArrayOps;

// The state of an array's Iterator: the array object, which it keeps alive,
// and the index of the next element. Each step resolves the array again and
// reads the element as indexing does, so record elements come out as live
// views and an array that is itself a view into an owner is found where the
// owner keeps it at that moment.
struct ArrayIteration {
    nb::object array;
    std::size_t next;
    const ArrayOps* ops;
};

// Every array class has an Iterator class of its own, bound to this type.
template <class A>
struct array_iterator : ArrayIteration {};

struct ArrayOps : ContainerOps {
    std::size_t length;
    nb::handle (*iterator_class)(nb::handle cls);  // creates the nested Iterator class
    PyTypeObject* iterator_type = nullptr;          // once created
    // Builds the state of a new Iterator over `array` in its instance's storage.
    void (*start_iteration)(void* at, nb::handle array, const ArrayOps* ops);
    // The class's iter() and len() slots, which know this table.
    PyObject* (*iter_slot)(PyObject* self);
    Py_ssize_t (*length_slot)(PyObject* self);
};

// iter() of an array: a new Iterator, as the bound __iter__ makes it.
PyObject* array_iter(PyObject* self, const ArrayOps* ops) noexcept;

// Fills a vector class with the list protocol.
void def_vector(nb::handle cls, const VectorOps* ops);
// Fills an array class with its fixed-length protocol.
void def_array(nb::handle cls, ArrayOps* ops);

// The edit methods check the pins before anything runs (edit_elements); a
// conversion of the new elements runs Python code, which may export the
// vector: the growth checks again once they are converted.
template <class V>
void before_growth(const V& v, const char* what) {
    refuse_if_pinned(&v, what);
}

// The positions a slice names, ascending: `n` of them, from `start` by
// `step`. `backwards` tells whether the slice visits them from the last (a
// negative step over more than one).
std::int64_t slice_positions(nb::handle slice, std::size_t size, std::size_t& start, std::size_t& step,
                             bool* backwards = nullptr);

template <class C>
struct container_ops {
    using E = typename C::value_type;
    static C& of(void* c) { return *static_cast<C*>(c); }

    static nb::list descr() {
        if constexpr (has_structured_export<E>())
            return interface_descr<E>();
        else
            return nb::list();
    }
    static ContainerOps common() {
        return {
            nullptr,
            &element_text<E>,
            sizeof(E),
            numpy_dtype<E>(),
            has_structured_export<E>(),
            [](void* at) { new (at) C{}; },
            [](void* at, const void* from) { new (at) C(*static_cast<const C*>(from)); },
            [](void* at, nb::handle items) { new (at) C(load<C>(items)); },
            [](void* c) { return of(c).size(); },
            [](void* c) -> const void* { return of(c).data(); },
            [](void* c) -> const void* {
                if constexpr (is_std_vector<C>::value)
                    return c;
                else
                    return nullptr;
            },
            [](nb::handle self, void* c, std::size_t i) { return element_object(self, of(c), i); },
            [](void* c, std::int64_t index, nb::handle value) {
                E e = take_element<E>(value);
                C& v = of(c);
                const std::size_t i = normalize_index(index, v.size());
                guard_overwrite(v[i]);
                v[i] = std::move(e);
            },
            &descr,
        };
    }
};

// The Iterator class of one array class; its methods are bound with the
// array's (def_array). Iterators are made and dropped at every loop: their
// instances are reused.
template <class A>
nb::handle tarse_array_iterator(nb::handle cls) {
    return nb::class_<array_iterator<A>>(cls, "Iterator", nb::pooled());
}

template <class A>
void start_array_iteration(void* at, nb::handle array, const ArrayOps* ops) {
    new (at) array_iterator<A>{{nb::borrow(array), 0, ops}};
}

template <class E, std::size_t N>
struct array_ops {
    using A = std::array<E, N>;
    static PyObject* iter(PyObject* self) { return array_iter(self, &table); }
    static Py_ssize_t length(PyObject*) { return N; }
    static inline ArrayOps table{
        container_ops<A>::common(), N, &tarse_array_iterator<A>, nullptr, &start_array_iteration<A>, &iter, &length};
};

template <class E, class A = std::allocator<E>>
struct vector_ops {
    using V = std::vector<E, A>;
    static V& of(void* v) { return *static_cast<V*>(v); }
    // Elements leave by moving the tail down and dropping the last, and come in
    // through push_back (which loading a vector uses too): fewer of the
    // vector's own operations per element type.
    static void remove_at(V& v, std::size_t i) {
        for (std::size_t k = i + 1; k < v.size(); ++k) v[k - 1] = std::move(v[k]);
        v.pop_back();
    }
    static constexpr bool comparable = requires(const E& a) { a == a; };

    static VectorOps make() {
        VectorOps t{container_ops<V>::common()};
        t.slice = [](void* p, std::size_t start, std::size_t step, std::size_t n) {
            V& v = of(p);
            V out;
            out.reserve(n);
            for (std::size_t k = 0; k < n; ++k) {
                E copy = v[start + k * step];
                out.push_back(std::move(copy));
            }
            return nb::cast(std::move(out), nb::rv_policy::move);
        };
        t.reverse = [](void* p) { std::reverse(of(p).begin(), of(p).end()); };
        t.set_slice = [](void* p, std::size_t start, std::size_t step, std::size_t n, nb::handle items) {
            V values = load<V>(items);
            V& v = of(p);
            if (n != values.size())
                throw nb::value_error("left and right hand size of slice assignment have different sizes");
            for (std::size_t k = 0; k < n; ++k) guard_overwrite(v[start + k * step]);
            for (std::size_t k = 0; k < n; ++k) v[start + k * step] = std::move(values[k]);
        };
        t.erase = [](void* p, std::size_t i) {
            V& v = of(p);
            remove_at(v, i);
        };
        t.erase_marked = [](void* p, const std::vector<bool>& drop) {
            V& v = of(p);
            std::size_t out = 0;
            for (std::size_t i = 0; i < v.size(); ++i)
                if (!drop[i]) {
                    if (out != i) v[out] = std::move(v[i]);
                    ++out;
                }
            v.resize(out);
        };
        t.clear = [](void* p) { of(p).clear(); };
        t.append = [](void* p, nb::handle value) {
            E e = take_element<E>(value);
            V& v = of(p);
            before_growth(v, "append to the vector");
            v.push_back(std::move(e));
        };
        t.insert = [](void* p, std::int64_t index, nb::handle value) {
            E e = take_element<E>(value);
            V& v = of(p);
            std::int64_t n = static_cast<std::int64_t>(v.size());
            if (index < 0) index += n;
            if (index < 0 || index > n) throw nb::index_error();
            before_growth(v, "insert into the vector");
            v.push_back(std::move(e));
            for (std::size_t k = v.size() - 1; k > static_cast<std::size_t>(index); --k) std::swap(v[k], v[k - 1]);
        };
        t.pop = [](void* p, std::size_t i) {
            V& v = of(p);
            E e = std::move(v[i]);
            remove_at(v, i);
            if constexpr (bound_class<E>)
                return nb::cast(std::move(e), nb::rv_policy::move);
            else
                return nb::cast(std::move(e));
        };
        t.extend = [](void* p, nb::handle items) {
            if constexpr (numeric<E>)
                if (append_number_buffer(items, of(p), [p](std::size_t) { before_growth(of(p), "extend the vector"); }))
                    return;
            V values = load<V>(items);
            V& v = of(p);
            before_growth(v, "extend the vector");
            for (auto& e : values) v.push_back(std::move(e));
        };
        if constexpr (comparable) {
            t.equal = [](const void* a, const void* b) { return *static_cast<const V*>(a) == *static_cast<const V*>(b); };
            t.equal_loaded = [](const void* a, nb::handle items) { return *static_cast<const V*>(a) == load<V>(items); };
            t.find = [](void* p, nb::handle value) {
                E e;
                try {
                    e = load_element<E>(value);
                } catch (const nb::python_error&) {
                    return false;
                } catch (const nb::builtin_exception&) {
                    return false;
                }
                for (const auto& x : of(p))
                    if (x == e) return true;
                return false;
            };
            t.count = [](void* p, nb::handle value) {
                E e = take_element<E>(value);
                std::size_t n = 0;
                for (const auto& x : of(p)) n += (x == e);
                return n;
            };
            t.index_of = [](void* p, nb::handle value) {
                E e = take_element<E>(value);
                V& v = of(p);
                for (std::size_t i = 0; i < v.size(); ++i)
                    if (v[i] == e) return i;
                throw nb::value_error();
            };
        }
        t.reserve = [](void* p, std::uint64_t n) {
            V& v = of(p);
            if (n > v.max_size()) throw std::length_error("vector::reserve");
            // Room reserved moves the elements only when the vector grows its storage.
            if (n > v.capacity()) refuse_if_pinned(&v, "reserve room in the vector");
            v.reserve(static_cast<std::size_t>(n));
        };
        t.resize = [](void* p, std::uint64_t n) {
            V& v = of(p);
            if (n > v.max_size()) throw std::length_error("vector::resize");
            v.resize(static_cast<std::size_t>(n));
        };
        if constexpr (!numeric<E>) {
            t.emplace = [](nb::handle self, void* p) {
                V& v = of(p);
                v.push_back(E{});
                if constexpr (bound_class<E>)
                    return element_object(self, v, v.size() - 1);
                else
                    return to_python<E>(v.back());
            };
        }
        return t;
    }
    static inline VectorOps table = make();
};

// Creates the class of an array or vector type; `fill_container<C>` gives it
// its methods once every class exists.
template <class C>
nb::handle create_container(nb::handle scope, const char* name) {
    nb::handle cls = bind_class<C>(scope, name);
    nb::implicitly_convertible<nb::iterable, C>();
    ContainerOps* ops = nullptr;
    if constexpr (is_std_array<C>::value)
        ops = &array_ops<typename C::value_type, std::tuple_size_v<C>>::table;
    else
        ops = &vector_ops<typename C::value_type, typename C::allocator_type>::table;
    ops->cls = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return cls;
}

template <class C>
void fill_container(nb::handle cls) {
    if constexpr (is_std_array<C>::value)
        def_array(cls, &array_ops<typename C::value_type, std::tuple_size_v<C>>::table);
    else
        def_vector(cls, &vector_ops<typename C::value_type, typename C::allocator_type>::table);
}

}  // namespace tarsel
