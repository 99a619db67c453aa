// The array and vector protocol, bound once for every container class over
// the class's table of operations (containers.hpp). The C++ side of each
// method is one function for all classes; its signature text, which names the
// element's class, is written per class.
#include <string>
#include <vector>

#include "python/tarsel/containers.hpp"
#include "python/tarsel/init.hpp"
#include "python/tarsel/property.hpp"

namespace tarsel {
namespace {

PyObject* class_of(const ContainerOps* ops) { return reinterpret_cast<PyObject*>(ops->cls); }

void* storage_of(nb::handle self, const ContainerOps* ops) { return owner_storage(self, class_of(ops)); }

// A method whose signature text is given: `text` starts with "def name(".
template <class Fn, class... Extra>
void def_text(nb::handle cls, const std::string& text, Fn&& fn, const Extra&... extra) {
    nb::cpp_function_def(std::forward<Fn>(fn), nb::scope(cls), nb::sig(text.c_str()), nb::is_method(), extra...);
}

void def_constructors(nb::handle cls, const ContainerOps* ops, const std::string& self_text,
                      const std::string& element, const char* from_items_doc) {
    def_text(cls, "def __init__(self) -> None",
             [ops](nb::handle self) {
                 ops->construct(fresh_storage(self, class_of(ops)));
                 nb::inst_mark_ready(self);
             },
             "Default constructor");
    def_text(cls, "def __init__(self, arg: " + self_text + ", /) -> None",
             [ops](nb::handle self, nb::handle other) {
                 void* at = fresh_storage(self, class_of(ops));
                 ops->copy_construct(at, storage_of(other, ops));
                 nb::inst_mark_ready(self);
             },
             "Copy constructor");
    def_text(cls, "def __init__(self, arg: collections.abc.Iterable[" + element + "], /) -> None",
             [ops](nb::handle self, nb::iterable items) {
                 ops->construct_from(fresh_storage(self, class_of(ops)), items);
                 nb::inst_mark_ready(self);
             },
             from_items_doc);
}

void def_item_access(nb::handle cls, const ContainerOps* ops, const std::string& element) {
    def_text(cls, "def __getitem__(self, arg: int, /) -> " + element,
             [ops](nb::handle self, std::int64_t index) -> nb::object {
                 void* c = storage_of(self, ops);
                 const auto n = static_cast<std::int64_t>(ops->size(c));
                 const std::int64_t i = index < 0 ? index + n : index;
                 // Iteration ends here (the sequence iterator reads until
                 // IndexError): the error is raised without a C++ exception,
                 // which would cost more than the whole loop.
                 if (i < 0 || i >= n) {
                     PyErr_SetString(PyExc_IndexError, "array index out of range");
                     return nb::object();
                 }
                 return ops->item(self, c, static_cast<std::size_t>(i));
             });
}

// What an edit of container `c` changes: its length (`resizes`), or the
// elements it replaces among [from, to).
ElementChange change_of(const ContainerOps* ops, void* c, const char* what, bool resizes, std::size_t from = 0,
                        std::size_t to = 0) {
    const void* vector = ops->own_vector(c);
    return {what, resizes ? vector : nullptr, vector ? ops->data(c) : nullptr, ops->item_size, from, to};
}

// A pick of elements by index alone: a container's places are all its elements'.
template <class F>
auto by_index(F f) {
    return [f](resolve_fn, std::size_t i) { return f(i); };
}

void def_item_assignment(nb::handle cls, const ContainerOps* ops, const std::string& element) {
    def_text(cls, "def __setitem__(self, arg0: int, arg1: " + element + ", /) -> None",
             [ops](nb::handle self, std::int64_t index, nb::handle value) {
                 void* c = storage_of(self, ops);
                 const auto n = static_cast<std::int64_t>(ops->size(c));
                 const std::int64_t at = index < 0 ? index + n : index;
                 const bool inside = at >= 0 && at < n;
                 const auto i = static_cast<std::size_t>(inside ? at : 0);
                 edit_elements(self, change_of(ops, c, "replace an element of the vector", false, i, i + inside),
                               by_index([at](std::size_t k) { return static_cast<std::int64_t>(k) == at; }),
                               [&] { ops->set_item(c, index, value); });
             });
}

// __array__ for numeric elements and for records of plain numbers, and
// __array_struct__, which NumPy asks for first: the array comes from the
// capsule without a method call or NumPy's own probing for the other
// interfaces. The element's NumPy type is made at the first export (importing
// the module does not import NumPy) and kept for the process: NumPy would
// otherwise build a structured type from a field list on every export.
struct NumpyExport {
    const ContainerOps* ops;
    bool records;
    PyObject* element = nullptr;
    PyGetSetDef array_struct{};

    nb::handle element_type() {
        if (!element) {
            nb::object numpy_dtype = nb::module_::import_("numpy").attr("dtype");
            element = (records ? numpy_dtype(ops->interface_descr()) : numpy_dtype(ops->dtype)).release().ptr();
        }
        return element;
    }
};

// The elements of a container's storage.
ArrayShape container_shape(void* c, const void* context) {
    const ContainerOps* ops = static_cast<const NumpyExport*>(context)->ops;
    return {const_cast<void*>(ops->data(c)), ops->size(c), ops->own_vector(c)};
}

PyObject* get_array_struct(PyObject* self, void* closure) noexcept {
    auto* x = static_cast<NumpyExport*>(closure);
    try {
        // A NumPy that drops the capsule once it has the array would drop
        // the pins with it: it is left the array protocol.
        if (!numpy_keeps_array_struct()) {
            PyErr_SetString(PyExc_AttributeError, "__array_struct__");
            return nullptr;
        }
        const nb::handle element = x->element_type();
        return array_struct_export(self, class_of(x->ops), x->ops->item_size, element, &container_shape, x)
            .release()
            .ptr();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

void def_numpy(nb::handle cls, const ContainerOps* ops) {
    if (!ops->dtype && !ops->structured) return;
    const bool records = !ops->dtype;
    auto* x = new NumpyExport{ops, records};
    def_text(cls,
             std::string("def __array__(self, dtype: object | None = None, copy: object | None = None) -> "
                         "numpy.ndarray[dtype=") +
                 (records ? "void" : ops->dtype) + ", shape=(*), order='C']",
             [ops, x](nb::handle self, nb::handle dtype, nb::handle copy) {
                 void* c = storage_of(self, ops);
                 return numpy_view(self, const_cast<void*>(ops->data(c)), ops->size(c), ops->item_size,
                                   ops->own_vector(c), x->element_type(), dtype, copy);
             },
             nb::arg("dtype") = nb::none(), nb::arg("copy") = nb::none());
    x->array_struct = PyGetSetDef{"__array_struct__", &get_array_struct, nullptr,
                                  "NumPy's array structure: a capsule over the elements, which keeps the storage "
                                  "from moving while it or an array made from it lives.",
                                  x};
    nb::object descriptor =
        nb::steal(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(cls.ptr()), &x->array_struct));
    if (!descriptor.is_valid()) nb::raise_python_error();
    nb::setattr(cls, "__array_struct__", descriptor);
}

void* vector_of(nb::handle self, const VectorOps* ops) { return storage_of(self, ops); }

// Removes element `at`: its views keep it, the views of those after it move down.
void erase_element(nb::handle self, void* v, const VectorOps* ops, std::size_t at) {
    ElementChange change = change_of(ops, v, "remove an element of the vector", true);
    change.shift_from = at + 1;
    change.shift = -1;
    edit_elements(self, change, by_index([at](std::size_t i) { return i == at; }), [&] { ops->erase(v, at); });
}

// A vector's iterator: the vector object and the next index. Each step finds
// the vector's storage again and takes the element at that index, so
// iteration sees the vector as it is at that moment and ends, as Python's
// index iterator does, at the first index past the end or once the vector
// (a view of an element a native call dropped) can no longer be found. A step
// is the type's next slot: no call through the binding library and no index
// object.
struct VectorIteration {
    PyObject_HEAD
    PyObject* vector;  // strong reference; null once the iteration ended
    const VectorOps* ops;
    std::size_t next;
};

void vector_iteration_end(VectorIteration* it) noexcept { Py_CLEAR(it->vector); }

PyObject* vector_iteration_next(PyObject* self) {
    auto* it = reinterpret_cast<VectorIteration*>(self);
    if (!it->vector) return nullptr;
    try {
        void* v = storage_of(it->vector, it->ops);
        if (it->next >= it->ops->size(v)) {
            vector_iteration_end(it);
            return nullptr;
        }
        const std::size_t i = it->next++;
        return it->ops->item(it->vector, v, i).release().ptr();
    } catch (...) {
        raise_current_exception();
    }
    if (PyErr_ExceptionMatches(PyExc_IndexError) || PyErr_ExceptionMatches(PyExc_StopIteration)) {
        PyErr_Clear();
        vector_iteration_end(it);
    }
    return nullptr;
}

// The iterator takes part in garbage collection: a vector object that holds
// its own iterator (an attribute of a subclass instance) makes a cycle.
int vector_iteration_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<VectorIteration*>(self)->vector);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int vector_iteration_clear(PyObject* self) {
    vector_iteration_end(reinterpret_cast<VectorIteration*>(self));
    return 0;
}

void vector_iteration_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    vector_iteration_end(reinterpret_cast<VectorIteration*>(self));
    PyObject_GC_Del(self);
    Py_DECREF(type);
}

PyObject* vector_iteration_type() {
    static PyObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&vector_iteration_dealloc)},
            {Py_tp_traverse, reinterpret_cast<void*>(&vector_iteration_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&vector_iteration_clear)},
            {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
            {Py_tp_iternext, reinterpret_cast<void*>(&vector_iteration_next)},
            {0, nullptr},
        };
        PyType_Spec layout{"vostrel.VectorIterator", static_cast<int>(sizeof(VectorIteration)), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        return PyType_FromSpec(&layout);
    }();
    if (!type) nb::raise_python_error();
    return type;
}

nb::object vector_iterator(nb::handle self, const VectorOps* ops) {
    auto* it = PyObject_GC_New(VectorIteration, reinterpret_cast<PyTypeObject*>(vector_iteration_type()));
    if (!it) nb::raise_python_error();
    it->vector = nb::borrow(self).release().ptr();
    it->ops = ops;
    it->next = 0;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(it));
    return nb::steal(reinterpret_cast<PyObject*>(it));
}

void def_vector_size(nb::handle cls, const VectorOps* ops) {
    def(cls, "__len__", [ops](nb::handle s) { return ops->size(vector_of(s, ops)); }, nb::is_method());
    def(cls, "__bool__", [ops](nb::handle s) { return ops->size(vector_of(s, ops)) != 0; }, nb::is_method(),
        "Check whether the vector is nonempty");
    def(cls, "__repr__",
        [ops](nb::handle s) {
            void* v = vector_of(s, ops);
            std::string out = nb::type_name(s.type()).c_str();
            out += "([";
            for (std::size_t i = 0; i < ops->size(v); ++i) {
                if (i) out += ", ";
                out += nb::repr(ops->item(s, v, i)).c_str();
            }
            return out + "])";
        },
        nb::is_method());
}

void def_vector_slices(nb::handle cls, const VectorOps* ops, const std::string& self_text,
                       const std::string& element) {
    def_text(cls, "def __iter__(self) -> collections.abc.Iterator[" + element + "]",
             [ops](nb::handle s) {
                 (void)vector_of(s, ops);
                 return vector_iterator(s, ops);
             });
    def_item_access(cls, ops, element);
    def_text(cls, "def __getitem__(self, arg: slice, /) -> " + self_text,
             [ops](nb::handle s, nb::slice slice) {
                 void* v = vector_of(s, ops);
                 std::size_t start, step;
                 bool backwards;
                 std::int64_t n = slice_positions(slice, ops->size(v), start, step, &backwards);
                 nb::object out = ops->slice(v, start, step, static_cast<std::size_t>(n));
                 if (backwards) ops->reverse(storage_of(out, ops));
                 return out;
             });
    def_item_assignment(cls, ops, element);
    def_text(cls, "def __setitem__(self, arg0: slice, arg1: object, /) -> None",
             [ops](nb::handle s, nb::slice slice, nb::handle items) {
                 void* v = vector_of(s, ops);
                 std::size_t start, step;
                 bool backwards;
                 std::int64_t n = slice_positions(slice, ops->size(v), start, step, &backwards);
                 const auto count = static_cast<std::size_t>(n);
                 // A slice that steps backwards takes the items last first:
                 // they are loaded as the op would load them, then reversed
                 // onto the ascending positions.
                 nb::object values = nb::borrow(items);
                 if (backwards) {
                     values = nb::inst_alloc(class_of(ops));
                     ops->construct_from(nb::inst_ptr<void>(values), items);
                     nb::inst_mark_ready(values);
                     ops->reverse(nb::inst_ptr<void>(values));
                 }
                 edit_elements(
                     s, change_of(ops, v, "replace elements of the vector", false, 0, ops->size(v)),
                     by_index([&](std::size_t i) {
                         return i >= start && (i - start) % step == 0 && (i - start) / step < count;
                     }),
                     [&] { ops->set_slice(v, start, step, count, values); });
             });
}

void def_vector_removal(nb::handle cls, const VectorOps* ops) {
    def(cls, "__delitem__",
        [ops](nb::handle s, std::int64_t index) {
            void* v = vector_of(s, ops);
            erase_element(s, v, ops, normalize_index(index, ops->size(v)));
        },
        nb::is_method());
    def(cls, "__delitem__",
        [ops](nb::handle s, nb::slice slice) {
            void* v = vector_of(s, ops);
            const std::size_t size = ops->size(v);
            std::size_t start, step;
            std::int64_t n = slice_positions(slice, size, start, step);
            if (n == 0) return;
            std::vector<bool> drop(size, false);
            for (std::int64_t k = 0; k < n; ++k) drop[start + static_cast<std::size_t>(k) * step] = true;
            ElementChange change = change_of(ops, v, "remove elements of the vector", true);
            change.dropped = &drop;
            edit_elements(s, change, by_index([&](std::size_t i) { return i < size && drop[i]; }),
                          [&] { ops->erase_marked(v, drop); });
        },
        nb::is_method());
    def(cls, "clear",
        [ops](nb::handle s) {
            void* v = vector_of(s, ops);
            edit_elements(s, change_of(ops, v, "clear the vector", true), by_index([](std::size_t) { return true; }),
                          [&] { ops->clear(v); });
        },
        nb::is_method(),
        "Remove all items from list.");
}

void def_vector_growth(nb::handle cls, const VectorOps* ops, const std::string& element) {
    def_text(cls, "def append(self, arg: " + element + ") -> None",
             [ops](nb::handle s, nb::handle value) {
                 void* v = vector_of(s, ops);
                 edit_elements(s, change_of(ops, v, "append to the vector", true), no_element{},
                               [&] { ops->append(v, value); });
             },
             nb::arg("arg"),
             "Append `arg` to the end of the list.");
    def_text(cls, "def insert(self, arg0: int, arg1: " + element + ") -> None",
             [ops](nb::handle s, std::int64_t index, nb::handle value) {
                 void* v = vector_of(s, ops);
                 const auto n = static_cast<std::int64_t>(ops->size(v));
                 // The op refuses an index outside 0..n; what was at `at` and after moves up.
                 const std::int64_t at = index < 0 ? index + n : index;
                 ElementChange change = change_of(ops, v, "insert into the vector", true);
                 change.shift_from = static_cast<std::size_t>(at < 0 ? 0 : at);
                 change.shift = 1;
                 edit_elements(s, change, no_element{}, [&] { ops->insert(v, index, value); });
             },
             nb::arg("arg0"), nb::arg("arg1"), "Insert object `arg1` before index `arg0`.");
    def_text(cls, "def pop(self, index: int = -1) -> " + element,
             [ops](nb::handle s, std::int64_t index) {
                 void* v = vector_of(s, ops);
                 const std::size_t at = normalize_index(index, ops->size(v));
                 ElementChange change = change_of(ops, v, "pop an element of the vector", true);
                 change.shift_from = at + 1;
                 change.shift = -1;
                 return edit_elements(s, change, by_index([at](std::size_t i) { return i == at; }),
                                      [&] { return ops->pop(v, at); });
             },
             nb::arg("index") = -1, "Remove and return item at `index` (default last).");
    def(cls, "extend",
        [ops](nb::handle s, nb::handle items) {
            void* v = vector_of(s, ops);
            edit_elements(s, change_of(ops, v, "extend the vector", true), no_element{},
                          [&] { ops->extend(v, items); });
        },
        nb::is_method(), nb::arg("arg"), "Extend `self` by appending elements from `arg`.");
}

// ==, !=, in, count and remove, for elements that compare.
void def_vector_search(nb::handle cls, const VectorOps* ops, const std::string& self_text,
                       const std::string& element) {
    // The other side is a vector of this class, or any iterable that builds
    // one (as the constructor would); anything else is NotImplemented.
    auto equal = [ops](nb::handle a, nb::handle b) {
        void* v = vector_of(a, ops);
        if (PyObject_TypeCheck(b.ptr(), ops->cls)) return ops->equal(v, storage_of(b, ops));
        if (!nb::isinstance<nb::iterable>(b)) throw nb::next_overload();
        try {
            return ops->equal_loaded(v, b);
        } catch (const nb::python_error&) {
            throw nb::next_overload();
        } catch (const nb::builtin_exception& e) {
            if (e.type() == nb::exception_type::next_overload) throw;
            throw nb::next_overload();
        }
    };
    def_text(cls, "def __eq__(self, arg: " + self_text + ", /) -> bool",
             [equal](nb::handle a, nb::handle b) { return equal(a, b); }, nb::is_operator());
    def_text(cls, "def __ne__(self, arg: " + self_text + ", /) -> bool",
             [equal](nb::handle a, nb::handle b) { return !equal(a, b); }, nb::is_operator());
    // Equal by value and mutable, as a list is: no hash.
    nb::setattr(cls, "__hash__", nb::none());
    def(cls, "__contains__", [ops](nb::handle s, nb::handle value) { return ops->find(vector_of(s, ops), value); },
        nb::is_method(), "Return true the container contains `arg`.");
    def_text(cls, "def count(self, arg: " + element + ") -> int",
             [ops](nb::handle s, nb::handle value) { return ops->count(vector_of(s, ops), value); }, nb::arg("arg"),
             "Return number of occurrences of `arg`.");
    def_text(cls, "def remove(self, arg: " + element + ") -> None",
             [ops](nb::handle s, nb::handle value) {
                 void* v = vector_of(s, ops);
                 erase_element(s, v, ops, ops->index_of(v, value));
             },
             nb::arg("arg"),
             "Remove first occurrence of `arg`.");
}

void def_vector_capacity(nb::handle cls, const VectorOps* ops) {
    def(cls, "reserve", [ops](nb::handle s, std::uint64_t n) { ops->reserve(vector_of(s, ops), n); },
        nb::is_method(), nb::arg("n"),
        "Pre-allocate capacity for at least n elements (no-op if capacity already exceeds n). Prevents reallocation — "
        "and reference invalidation — across a following run of append()/new().");
    def(cls, "resize",
        [ops](nb::handle s, std::uint64_t n) {
            void* v = vector_of(s, ops);
            edit_elements(s, change_of(ops, v, "resize the vector", n != ops->size(v)),
                          by_index([n](std::size_t i) { return i >= n; }), [&] { ops->resize(v, n); });
        },
        nb::is_method(),
        nb::arg("n"),
        "Resize to exactly n elements, value-initializing any new tail elements. Shrinking or reallocating "
        "invalidates references.");
}

ArrayIteration& iteration_of(nb::handle iterator) { return *nb::inst_ptr<ArrayIteration>(iterator); }

// The next element, or null after the last.
nb::object iteration_step(ArrayIteration& it) {
    if (it.next >= it.ops->length) return nb::object();
    const std::size_t i = it.next++;
    return it.ops->item(it.array, resolve(it.array), i);
}

#if !defined(Py_LIMITED_API)
// Python steps through an iterator by its type's next slot: this one takes a
// step without a call through the binding library. The end is null without
// an error set, which Python reads as StopIteration.
PyObject* iterator_next(PyObject* self) {
    if (!nb::inst_ready(self)) {
        PyErr_SetString(PyExc_TypeError, "the Iterator object holds no native value");
        return nullptr;
    }
    try {
        return iteration_step(iteration_of(self)).release().ptr();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}
#endif

nb::object new_iterator(nb::handle array, const ArrayOps* ops) {
    (void)storage_of(array, ops);
    nb::object it = nb::inst_alloc(reinterpret_cast<PyObject*>(ops->iterator_type));
    ops->start_iteration(nb::inst_ptr<void>(it), array, ops);
    nb::inst_mark_ready(it);
    return it;
}

// The Iterator class's methods. Its slots then skip them: iter() returns the
// iterator itself and next() steps in C (the methods stay for the calls a
// script makes by name).
void def_iterator(nb::handle iterator) {
    auto* type = reinterpret_cast<PyTypeObject*>(iterator.ptr());
    def_text(iterator, "def __iter__(self) -> object", [](nb::handle self) { return nb::borrow(self); });
    def_text(iterator, "def __next__(self) -> object", [type](nb::handle self) -> nb::object {
        if (!PyObject_TypeCheck(self.ptr(), type) || !nb::inst_ready(self)) throw nb::next_overload();
        nb::object element = iteration_step(iteration_of(self));
        // The end, without a C++ exception (see __getitem__).
        if (!element.is_valid()) PyErr_SetNone(PyExc_StopIteration);
        return element;
    });
#if !defined(Py_LIMITED_API)
    type->tp_iter = PyObject_SelfIter;
    type->tp_iternext = &iterator_next;
#endif
}

}  // namespace

void def_vector(nb::handle cls, const VectorOps* ops) {
    const std::string self_text = type_text(cls);
    const std::string element = ops->element_text();
    def_constructors(cls, ops, self_text, element, "Construct from an iterable object");
    // copy.copy and copy.deepcopy give what the copy constructor gives: a
    // detached copy of the whole value, which carries what its allocator
    // carries (the tag of a per-sequence array).
    def_copy(cls, ops->copy_construct);
    def_vector_size(cls, ops);
    def_vector_slices(cls, ops, self_text, element);
    def_vector_removal(cls, ops);
    def_vector_growth(cls, ops, element);
    if (ops->equal) def_vector_search(cls, ops, self_text, element);
    def_vector_capacity(cls, ops);
    if (ops->emplace)
        def_text(cls, "def new(self) -> " + element,
                 [ops](nb::handle s) {
                     void* v = vector_of(s, ops);
                     return edit_elements(s, change_of(ops, v, "add an element to the vector", true), no_element{},
                                          [&] { return ops->emplace(s, v); });
                 },
                 "Default-construct a new element in place at the end and return a live reference to it.");
    def_numpy(cls, ops);
}

std::string type_text(nb::handle cls) {
    if (!cls.is_valid()) throw std::logic_error("a container element's class is not bound");
    nb::object module = nb::getattr(cls, "__module__");
    nb::object qualname = nb::getattr(cls, "__qualname__");
    return std::string(nb::str(module).c_str()) + "." + nb::str(qualname).c_str();
}

void def_array(nb::handle cls, ArrayOps* ops) {
    const std::string element = ops->element_text();
    def_constructors(cls, ops, type_text(cls), element,
                     persist("Construct from a length-" + std::to_string(ops->length) + " iterable"));
    const std::size_t length = ops->length;
    def(cls, "__len__", [length](nb::handle) { return length; }, nb::is_method());
    def(cls, "__bool__", [length](nb::handle) { return length != 0; }, nb::is_method());
    const nb::handle iterator = ops->iterator_class(cls);
    ops->iterator_type = reinterpret_cast<PyTypeObject*>(iterator.ptr());
    def_iterator(iterator);
    def_text(cls, "def __iter__(self) -> collections.abc.Iterator[" + element + "]",
             [ops](nb::handle self) { return new_iterator(self, ops); });
    def_item_access(cls, ops, element);
    def_item_assignment(cls, ops, element);
    def_numpy(cls, ops);
#if !defined(Py_LIMITED_API)
    // iter() and len() (which list() asks first) without a call through the
    // binding library; the methods stay for calls by name.
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    type->tp_iter = ops->iter_slot;
    type->tp_as_sequence->sq_length = ops->length_slot;
    type->tp_as_mapping->mp_length = ops->length_slot;
#endif
}

PyObject* array_iter(PyObject* self, const ArrayOps* ops) noexcept {
    try {
        return new_iterator(self, ops).release().ptr();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

}  // namespace tarsel
