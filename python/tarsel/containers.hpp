#pragma once
// Fixed-length arrays and vectors as Python classes of their own: the list
// protocol, live element views, and NumPy access to the storage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "python/tarsel/class.hpp"
#include "python/tarsel/convert.hpp"
#include "python/tarsel/traits.hpp"
#include "python/tarsel/views.hpp"

namespace tarsel {
namespace nb = nanobind;

// index + n for a negative index; IndexError "array index out of range" outside 0..n-1.
std::size_t normalize_index(std::int64_t index, std::size_t n);

// --- NumPy faces ---------------------------------------------------------------------------

// Records whose members are all 8-, 16- or 32-bit integers or 32-bit floats
// are described to NumPy as structured elements.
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
constexpr bool has_array_interface() {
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

// The version-3 array interface of `count` records E at `data`. The data
// entry is a byte buffer that pins the storage (and keeps `obj` alive) for as
// long as NumPy uses it; an empty container reports address 0.
nb::dict array_interface(nb::handle obj, const void* data, std::size_t count, std::size_t item_size,
                         const void* own_buffer, nb::list descr);

template <class E>
nb::list interface_descr() {
    nb::list descr;
    describe::for_each_field<E>([&](const auto& f, auto) {
        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
        descr.append(nb::make_tuple(nb::str(f.name.data(), f.name.size()), scalar_code<V>()));
    });
    return descr;
}

// Turns a NumPy view into a copy when `copy` is True or `dtype` differs.
nb::object numpy_adjust(nb::object view, nb::handle dtype, nb::handle copy);

// A writable one-dimensional NumPy view of `n` numbers at `data`; `copy=True`
// or a different dtype asks for a copy instead.
template <class E>
nb::object numpy_view(nb::handle obj, E* data, std::size_t n, const void* own_buffer, nb::handle dtype,
                      nb::handle copy) {
    std::size_t shape[1] = {n};
    nb::capsule owner = pin_owner(obj, own_buffer);
    nb::object view = nb::cast(nb::ndarray<nb::numpy, E, nb::ndim<1>, nb::c_contig>(data, 1, shape, owner),
                               nb::rv_policy::reference);
    return numpy_adjust(view, dtype, copy);
}


template <class E>
using numpy_result = nb::typed<nb::object, nb::ndarray<nb::numpy, E, nb::ndim<1>, nb::c_contig>>;

// --- element conversion --------------------------------------------------------------------

template <class E>
using element_param = std::conditional_t<bound_class<E> || bound_enum<E>, nb::typed<nb::object, E>, E>;

template <class E>
E take_element(element_param<E>& v) {
    if constexpr (bound_class<E> || bound_enum<E>)
        return load_element<E>(v);
    else
        return std::move(v);
}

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

template <class C>
const void* vector_buffer(void* p) {
    return static_cast<C*>(p)->data();
}

// An element as Python sees it: a live view for bound classes, a value otherwise.
template <class C>
nb::object element_object(nb::handle self, C& c, std::size_t i) {
    using E = typename C::value_type;
    if constexpr (bound_class<E>) {
        if constexpr (is_std_vector<C>::value)
            return make_view(nb::type<E>(), self, &resolve_vector_element<C>, i, &vector_buffer<C>);
        else
            return make_view(nb::type<E>(), self, &resolve_array_element<C>, i);
    } else if constexpr (std::is_same_v<E, std::string>) {
        // Lists of texts are listings (paths a storage holds), never members
        // a script writes back: a damaged name shows escaped.
        return text_of(c[i]);
    } else {
        return to_python<E>(c[i]);
    }
}

nb::object sequence_iterator(nb::handle self);

// --- arrays --------------------------------------------------------------------------------

// The iterator of one array class: it holds the array object and steps through
// its elements as indexing does, so record elements come out as live views and
// an array that is itself a view into an owner is resolved at every step.
template <class A>
struct array_iterator {
    nb::object array;
    std::size_t next = 0;
};

template <class A>
void tarse_array_iterator(nb::handle cls) {
    using It = array_iterator<A>;
    nb::class_<It>(cls, "Iterator")
        .def("__iter__", [](nb::handle self) { return nb::borrow(self); })
        .def("__next__", [](It& it) -> nb::object {
            if (it.next >= std::tuple_size_v<A>) throw nb::stop_iteration();
            const std::size_t i = it.next++;
            return element_object(it.array, tarsel::self<A>(it.array), i);
        });
}

template <class E, std::size_t N>
nb::handle tarse_array(nb::handle scope, const char* name) {
    using A = std::array<E, N>;
    nb::class_<A> cls(scope, name, nb::is_weak_referenceable());
    using P = nb::pointer_and_handle<A>;
    def(cls, "__init__", [](A* self) { new (self) A{}; }, nb::is_method(), "Default constructor");
    def(cls, "__init__", [](A* self, P other) { new (self) A(tarsel::self<A>(other.h)); }, nb::is_method(),
        "Copy constructor");
    def(cls, "__len__", [](nb::handle) { return N; }, nb::is_method());
    def(cls, "__bool__", [](nb::handle) { return N != 0; }, nb::is_method());
    tarse_array_iterator<A>(cls);
    def(cls, "__iter__", [](P s) -> nb::typed<nb::iterator, E> {
            return nb::borrow<nb::iterator>(nb::cast(array_iterator<A>{nb::borrow(s.h)}, nb::rv_policy::move)); },
        nb::is_method());
    def(cls, "__getitem__",
        [](P s, std::int64_t index) -> nb::typed<nb::object, E> {
            A& a = tarsel::self<A>(s.h);
            return nb::typed<nb::object, E>(element_object(s.h, a, normalize_index(index, N)));
        },
        nb::is_method());
    def(cls, "__setitem__",
        [](P s, std::int64_t index, element_param<E> value) {
            E v = take_element<E>(value);
            A& a = tarsel::self<A>(s.h);
            std::size_t i = normalize_index(index, N);
            guard_overwrite(a[i]);
            a[i] = std::move(v);
        },
        nb::is_method());
    def(cls, "__init__", [](A* self, nb::typed<nb::iterable, E> items) { new (self) A(load<A>(items)); },
        nb::is_method(), persist("Construct from a length-" + std::to_string(N) + " iterable"));
    nb::implicitly_convertible<nb::iterable, A>();
    if constexpr (numeric<E>) {
        def(cls, "__array__",
            [](P s, nb::handle dtype, nb::handle copy) -> numpy_result<E> {
                A& a = tarsel::self<A>(s.h);
                return numpy_result<E>(numpy_view<E>(s.h, a.data(), N, nullptr, dtype, copy));
            },
            nb::is_method(), nb::arg("dtype") = nb::none(), nb::arg("copy") = nb::none());
    } else if constexpr (has_array_interface<E>()) {
        nb::object getter = nb::cpp_function(
            [](P s) {
                A& a = tarsel::self<A>(s.h);
                return array_interface(s.h, a.data(), N, sizeof(E), nullptr, interface_descr<E>());
            },
            nb::is_method(), nb::scope(cls));
        install_property(cls, "__array_interface__", getter, nb::handle(), nullptr);
    }
    return cls;
}

// --- vectors -------------------------------------------------------------------------------

// Refuses a change that would move an exported buffer.
template <class V>
void before_growth(const V& v, std::size_t new_size) {
    if (new_size > v.capacity()) refuse_if_pinned(v.data(), "reallocate a vector");
}

template <class V>
void before_removal(const V& v, std::size_t first, std::size_t last) {
    if constexpr (holds_vectors<typename V::value_type>())
        for (std::size_t i = first; i < last; ++i) guard_overwrite(v[i]);
}

std::int64_t slice_positions(nb::handle slice, std::size_t size, std::size_t& start, std::size_t& step);

// The list methods whose signatures do not name the element type are bound
// once for every vector class (tarsel.cpp), over this table of the vector's
// own operations.
struct VectorOps {
    PyTypeObject* cls = nullptr;  // the vector's class, once bound
    std::size_t (*size)(void* v);
    nb::object (*item)(nb::handle self, void* v, std::size_t i);
    void (*erase)(void* v, std::size_t i);
    void (*erase_marked)(void* v, const std::vector<bool>& drop);
    void (*clear)(void* v);
    void (*reserve)(void* v, std::uint64_t n);
    void (*resize)(void* v, std::uint64_t n);
};

// __len__, __bool__ and __repr__.
void def_vector_size(nb::handle cls, const VectorOps* ops);
// __delitem__ of an index and of a slice, and clear.
void def_vector_removal(nb::handle cls, const VectorOps* ops);
// reserve and resize.
void def_vector_capacity(nb::handle cls, const VectorOps* ops);

template <class E>
struct vector_ops {
    using V = std::vector<E>;
    static V& of(void* v) { return *static_cast<V*>(v); }
    static inline VectorOps table{
        nullptr,
        [](void* v) { return of(v).size(); },
        [](nb::handle self, void* v, std::size_t i) { return element_object(self, of(v), i); },
        [](void* p, std::size_t i) {
            V& v = of(p);
            before_removal(v, i, v.size());
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        },
        [](void* p, const std::vector<bool>& drop) {
            V& v = of(p);
            before_removal(v, 0, v.size());
            std::size_t out = 0;
            for (std::size_t i = 0; i < v.size(); ++i)
                if (!drop[i]) {
                    if (out != i) v[out] = std::move(v[i]);
                    ++out;
                }
            v.resize(out);
        },
        [](void* p) {
            V& v = of(p);
            before_removal(v, 0, v.size());
            v.clear();
        },
        [](void* p, std::uint64_t n) {
            V& v = of(p);
            if (n > v.max_size()) throw std::length_error("vector::reserve");
            before_growth(v, static_cast<std::size_t>(n));
            v.reserve(static_cast<std::size_t>(n));
        },
        [](void* p, std::uint64_t n) {
            V& v = of(p);
            if (n > v.max_size()) throw std::length_error("vector::resize");
            if (n < v.size()) before_removal(v, static_cast<std::size_t>(n), v.size());
            before_growth(v, static_cast<std::size_t>(n));
            v.resize(static_cast<std::size_t>(n));
        },
    };
};

template <class E>
nb::handle tarse_vector(nb::handle scope, const char* name) {
    using V = std::vector<E>;
    using P = nb::pointer_and_handle<V>;
    nb::class_<V> cls(scope, name, nb::is_weak_referenceable());
    auto vec = [](P s) -> V& { return tarsel::self<V>(s.h); };

    def(cls, "__init__", [](V* self) { new (self) V(); }, nb::is_method(), "Default constructor");
    def(cls, "__init__", [](V* self, P other) { new (self) V(tarsel::self<V>(other.h)); }, nb::is_method(),
        "Copy constructor");
    def(cls, "__init__", [](V* self, nb::typed<nb::iterable, E> items) { new (self) V(load<V>(items)); },
        nb::is_method(), "Construct from an iterable object");
    nb::implicitly_convertible<nb::iterable, V>();

    VectorOps* ops = &vector_ops<E>::table;
    ops->cls = reinterpret_cast<PyTypeObject*>(cls.ptr());
    def_vector_size(cls, ops);
    def(cls, "__iter__", [](P s) -> nb::typed<nb::iterator, E> { return nb::borrow<nb::iterator>(sequence_iterator(s.h)); },
        nb::is_method());
    def(cls, "__getitem__",
        [vec](P s, std::int64_t index) -> nb::typed<nb::object, E> {
            V& v = vec(s);
            return nb::typed<nb::object, E>(element_object(s.h, v, normalize_index(index, v.size())));
        },
        nb::is_method());
    def(cls, "__getitem__",
        [vec](P s, nb::slice slice) -> V {
            V& v = vec(s);
            std::size_t start, step;
            std::int64_t n = slice_positions(slice, v.size(), start, step);
            V out;
            out.reserve(static_cast<std::size_t>(n));
            for (std::int64_t k = 0; k < n; ++k) out.push_back(v[start + static_cast<std::size_t>(k) * step]);
            return out;
        },
        nb::is_method());
    def(cls, "__setitem__",
        [vec](P s, std::int64_t index, element_param<E> value) {
            E e = take_element<E>(value);
            V& v = vec(s);
            std::size_t i = normalize_index(index, v.size());
            guard_overwrite(v[i]);
            v[i] = std::move(e);
        },
        nb::is_method());
    def(cls, "__setitem__",
        [vec](P s, nb::slice slice, nb::handle items) {
            V values = load<V>(items);
            V& v = vec(s);
            std::size_t start, step;
            std::int64_t n = slice_positions(slice, v.size(), start, step);
            if (static_cast<std::size_t>(n) != values.size())
                throw nb::value_error("left and right hand size of slice assignment have different sizes");
            for (std::int64_t k = 0; k < n; ++k) guard_overwrite(v[start + static_cast<std::size_t>(k) * step]);
            for (std::int64_t k = 0; k < n; ++k)
                v[start + static_cast<std::size_t>(k) * step] = std::move(values[static_cast<std::size_t>(k)]);
        },
        nb::is_method());
    def_vector_removal(cls, ops);
    def(cls, "append",
        [vec](P s, element_param<E> value) {
            E e = take_element<E>(value);
            V& v = vec(s);
            before_growth(v, v.size() + 1);
            v.push_back(std::move(e));
        },
        nb::is_method(), nb::arg("arg"), "Append `arg` to the end of the list.");
    def(cls, "insert",
        [vec](P s, std::int64_t index, element_param<E> value) {
            E e = take_element<E>(value);
            V& v = vec(s);
            std::int64_t n = static_cast<std::int64_t>(v.size());
            if (index < 0) index += n;
            if (index < 0 || index > n) throw nb::index_error();
            before_growth(v, v.size() + 1);
            v.insert(v.begin() + index, std::move(e));
        },
        nb::is_method(), nb::arg("arg0"), nb::arg("arg1"), "Insert object `arg1` before index `arg0`.");
    def(cls, "pop",
        [vec](P s, std::int64_t index) -> nb::typed<nb::object, E> {
            V& v = vec(s);
            std::size_t i = normalize_index(index, v.size());
            before_removal(v, i, v.size());
            E e = std::move(v[i]);
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            if constexpr (bound_class<E>)
                return nb::typed<nb::object, E>(nb::cast(std::move(e), nb::rv_policy::move));
            else
                return nb::typed<nb::object, E>(nb::cast(std::move(e)));
        },
        nb::is_method(), nb::arg("index") = -1, "Remove and return item at `index` (default last).");
    def(cls, "extend",
        [vec](P s, nb::handle items) {
            V values = load<V>(items);
            V& v = vec(s);
            before_growth(v, v.size() + values.size());
            for (auto& e : values) v.push_back(std::move(e));
        },
        nb::is_method(), nb::arg("arg"), "Extend `self` by appending elements from `arg`.");
    if constexpr (requires(const E& a) { a == a; }) {
        def(cls, "__eq__", [](P a, P b) { return tarsel::self<V>(a.h) == tarsel::self<V>(b.h); }, nb::is_method(),
            nb::is_operator());
        def(cls, "__ne__", [](P a, P b) { return tarsel::self<V>(a.h) != tarsel::self<V>(b.h); }, nb::is_method(),
            nb::is_operator());
        auto find = [](V& v, nb::handle value, std::size_t& at) {
            E e;
            try {
                e = load_element<E>(value);
            } catch (const nb::python_error&) {
                return false;
            } catch (const nb::builtin_exception&) {
                return false;
            }
            for (at = 0; at < v.size(); ++at)
                if (v[at] == e) return true;
            return false;
        };
        def(cls, "__contains__", [vec, find](P s, nb::handle value) { std::size_t at; return find(vec(s), value, at); },
            nb::is_method(), "Return true the container contains `arg`.");
        def(cls, "count",
            [vec](P s, element_param<E> value) {
                E e = take_element<E>(value);
                std::size_t n = 0;
                for (const auto& x : vec(s)) n += (x == e);
                return n;
            },
            nb::is_method(), nb::arg("arg"), "Return number of occurrences of `arg`.");
        def(cls, "remove",
            [vec](P s, element_param<E> value) {
                E e = take_element<E>(value);
                V& v = vec(s);
                for (std::size_t i = 0; i < v.size(); ++i)
                    if (v[i] == e) {
                        before_removal(v, i, v.size());
                        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
                        return;
                    }
                throw nb::value_error();
            },
            nb::is_method(), nb::arg("arg"), "Remove first occurrence of `arg`.");
    }
    def_vector_capacity(cls, ops);
    if constexpr (!numeric<E>) {
        def(cls, "new",
            [vec](P s) -> nb::typed<nb::object, E> {
                V& v = vec(s);
                before_growth(v, v.size() + 1);
                v.emplace_back();
                if constexpr (bound_class<E>)
                    return nb::typed<nb::object, E>(element_object(s.h, v, v.size() - 1));
                else
                    return nb::typed<nb::object, E>(to_python<E>(v.back()));
            },
            nb::is_method(), "Default-construct a new element in place at the end and return a live reference to it.");
    }
    if constexpr (numeric<E>) {
        def(cls, "__array__",
            [vec](P s, nb::handle dtype, nb::handle copy) -> numpy_result<E> {
                V& v = vec(s);
                return numpy_result<E>(numpy_view<E>(s.h, v.data(), v.size(), v.data(), dtype, copy));
            },
            nb::is_method(), nb::arg("dtype") = nb::none(), nb::arg("copy") = nb::none());
    } else if constexpr (has_array_interface<E>()) {
        nb::object getter = nb::cpp_function(
            [vec](P s) {
                V& v = vec(s);
                return array_interface(s.h, v.data(), v.size(), sizeof(E), v.data(), interface_descr<E>());
            },
            nb::is_method(), nb::scope(cls));
        install_property(cls, "__array_interface__", getter, nb::handle(), nullptr);
    }
    return cls;
}

}  // namespace tarsel
