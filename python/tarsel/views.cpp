#include "python/tarsel/views.hpp"

#include <unordered_map>

namespace tarsel {
namespace {

struct Link {
    PyObject* parent;   // strong reference
    PyObject* weakref;  // ours; its callback forgets the link
    resolve_fn resolve;
    buffer_fn buffer;
    std::size_t index;
};

// Process-wide and touched only under the interpreter lock.
std::unordered_map<PyObject*, Link>& links() {
    static auto* table = new std::unordered_map<PyObject*, Link>();
    return *table;
}

// The view each weak reference of ours watches.
std::unordered_map<PyObject*, PyObject*>& watched() {
    static auto* table = new std::unordered_map<PyObject*, PyObject*>();
    return *table;
}

std::unordered_map<const void*, std::size_t>& pins() {
    static auto* table = new std::unordered_map<const void*, std::size_t>();
    return *table;
}

// Called with the weak reference when a view dies: forget its link and let go
// of its parent and of the reference.
PyObject* forget_view(PyObject* /*self*/, PyObject* weakref) {
    auto& refs = watched();
    if (auto r = refs.find(weakref); r != refs.end()) {
        PyObject* view = r->second;
        refs.erase(r);
        auto& table = links();
        if (auto it = table.find(view); it != table.end()) {
            PyObject* parent = it->second.parent;
            PyObject* ref = it->second.weakref;
            table.erase(it);
            Py_DECREF(parent);
            Py_DECREF(ref);
        }
    }
    Py_RETURN_NONE;
}

PyMethodDef forget_def{"_tarsel_forget_view", reinterpret_cast<PyCFunction>(forget_view), METH_O, nullptr};

// One callback serves every view: it learns which view died from the reference.
PyObject* forget_callback() {
    static PyObject* callback = PyCFunction_New(&forget_def, nullptr);
    if (!callback) nb::raise_python_error();
    return callback;
}

}  // namespace

void* resolve(nb::handle obj) {
    auto& table = links();
    if (table.empty()) return nb::inst_ptr<void>(obj);
    auto it = table.find(obj.ptr());
    if (it == table.end()) return nb::inst_ptr<void>(obj);
    const Link link = it->second;
    return link.resolve(resolve(link.parent), link.index);
}

nb::object make_view(nb::handle type, nb::handle parent, resolve_fn resolve_in, std::size_t index,
                     buffer_fn buffer) {
    void* storage = resolve_in(resolve(parent), index);
    nb::object view = nb::inst_reference(type, storage);
    PyObject* ref = PyWeakref_NewRef(view.ptr(), forget_callback());
    if (!ref) nb::raise_python_error();
    // The link owns the weak reference (a weak reference that dies first never
    // calls back); the callback releases it together with the parent.
    Py_INCREF(parent.ptr());
    links()[view.ptr()] = Link{parent.ptr(), ref, resolve_in, buffer, index};
    watched()[ref] = view.ptr();
    return view;
}

bool any_pins() noexcept { return !pins().empty(); }

bool is_pinned(const void* buffer) noexcept {
    if (!buffer) return false;
    auto& table = pins();
    return !table.empty() && table.contains(buffer);
}

void refuse_if_pinned(const void* buffer, const char* what) {
    if (is_pinned(buffer)) {
        PyErr_Format(PyExc_BufferError, "cannot %s: the vector's storage is exported to NumPy", what);
        nb::raise_python_error();
    }
}

namespace {
struct PinSet {
    PyObject* obj;
    std::vector<const void*> buffers;
};
}  // namespace

nb::capsule pin_owner(nb::handle obj, const void* own_buffer) {
    auto* set = new PinSet{obj.ptr(), {}};
    if (own_buffer) set->buffers.push_back(own_buffer);
    // Every vector that the object lives in holds its bytes in one buffer.
    nb::handle cur = obj;
    auto& table = links();
    while (true) {
        auto it = table.find(cur.ptr());
        if (it == table.end()) break;
        if (it->second.buffer) set->buffers.push_back(it->second.buffer(resolve(it->second.parent)));
        cur = it->second.parent;
    }
    for (const void* b : set->buffers)
        if (b) ++pins()[b];
    Py_INCREF(obj.ptr());
    return nb::capsule(set, [](void* p) noexcept {
        auto* s = static_cast<PinSet*>(p);
        auto& table = pins();
        for (const void* b : s->buffers) {
            if (!b) continue;
            if (auto it = table.find(b); it != table.end() && --it->second == 0) table.erase(it);
        }
        Py_DECREF(s->obj);
        delete s;
    });
}

}  // namespace tarsel
