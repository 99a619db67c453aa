#include "python/tarsel/views.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace tarsel {
namespace {

// A table keyed by address for the lookups every view access makes: open
// addressing with linear probing, no allocation per entry, and the first slot
// found with one multiplication. Removal shifts the following entries back, so
// no deleted-entry markers pile up.
template <class V>
class AddressTable {
public:
    bool empty() const noexcept { return count_ == 0; }

    V* find(const void* key) noexcept {
        if (count_ == 0) return nullptr;
        for (std::size_t i = home(key);; i = next(i)) {
            Slot& s = slots_[i];
            if (s.key == key) return &s.value;
            if (!s.key) return nullptr;
        }
    }

    // A new entry for `key`, which the table does not hold yet; the caller
    // sets its value. Entries are written in place, field by field: whole
    // structures would be copied with string instructions that take longer
    // than the lookups.
    V& add(const void* key) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        std::size_t i = home(key);
        while (slots_[i].key) i = next(i);
        slots_[i].key = key;
        ++count_;
        return slots_[i].value;
    }

    void erase(const void* key) noexcept {
        if (count_ == 0) return;
        std::size_t hole = home(key);
        while (slots_[hole].key != key) {
            if (!slots_[hole].key) return;
            hole = next(hole);
        }
        // An entry further along moves into the hole unless its own first
        // slot lies between the hole and it.
        for (std::size_t j = next(hole); slots_[j].key; j = next(j)) {
            const std::size_t mask = slots_.size() - 1;
            if (((j - home(slots_[j].key)) & mask) >= ((j - hole) & mask)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole].key = nullptr;
        --count_;
        // A table that held many entries once gives the memory back.
        if (slots_.size() > 64 && count_ * 8 < slots_.size()) {
            try {
                rehash(slots_.size() / 2);
            } catch (const std::bad_alloc&) {
            }
        }
    }

private:
    struct Slot {
        const void* key = nullptr;
        V value{};
    };
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    int shift_ = 64;

    std::size_t home(const void* key) const noexcept {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::size_t next(std::size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }

    void rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        shift_ = 64;
        for (std::size_t n = size; n > 1; n >>= 1) --shift_;
        for (const Slot& s : old) {
            if (!s.key) continue;
            std::size_t i = home(s.key);
            while (slots_[i].key) i = next(i);
            slots_[i] = s;
        }
    }
};

// One step from a parent's storage to the view's.
struct Step {
    resolve_fn resolve;
    buffer_fn buffer;
    std::size_t index;
};

// How a view finds its storage: from the storage of `base` through `steps`.
// The base is the parent, or the base of the parent's own link when the
// steps fit: a view of a view of a member resolves from the owning object in
// one go instead of looking up every level.
struct Link {
    static constexpr std::size_t max_steps = 3;
    PyObject* parent;  // strong reference, which keeps the base alive too
    PyObject* base;
    bool base_owns;  // the base holds its own storage (it is no view)
    std::uint8_t count;
    Step steps[max_steps];
};

// Process-wide and touched only under the interpreter lock.
AddressTable<Link>& links() {
    static auto* table = new AddressTable<Link>();
    return *table;
}

// How many live exports pin each buffer.
AddressTable<std::size_t>& pins() {
    static auto* table = new AddressTable<std::size_t>();
    return *table;
}

// Called by the binding library as a view dies: forget its link and let go of its parent.
void forget_view(void* view) noexcept {
    auto& table = links();
    const Link* link = table.find(view);
    if (!link) return;
    PyObject* parent = link->parent;
    table.erase(view);
    Py_DECREF(parent);
}

void* base_storage(const Link& link) { return link.base_owns ? nb::inst_ptr<void>(link.base) : resolve(link.base); }

}  // namespace

void* resolve(nb::handle obj) {
    const Link* link = links().find(obj.ptr());
    if (!link) return nb::inst_ptr<void>(obj);
    // Nothing on the way changes the table.
    void* storage = base_storage(*link);
    for (std::size_t i = 0; i < link->count; ++i) storage = link->steps[i].resolve(storage, link->steps[i].index);
    return storage;
}

nb::object make_view(nb::handle type, nb::handle parent, void* parent_storage, resolve_fn resolve_in,
                     std::size_t index, buffer_fn buffer) {
    nb::object view = nb::inst_reference(type, resolve_in(parent_storage, index));
    auto& table = links();
    Link& link = table.add(view.ptr());
    const Link* up = table.find(parent.ptr());
    link.parent = parent.ptr();
    if (up && up->count < Link::max_steps) {
        link.base = up->base;
        link.base_owns = up->base_owns;
        link.count = up->count;
        for (std::size_t i = 0; i < up->count; ++i) link.steps[i] = up->steps[i];
    } else {
        link.base = parent.ptr();
        link.base_owns = !up;
        link.count = 0;
    }
    link.steps[link.count++] = Step{resolve_in, buffer, index};
    Py_INCREF(parent.ptr());
    nb::keep_alive_cb(view, view.ptr(), &forget_view);
    return view;
}

nb::object make_view(nb::handle type, nb::handle parent, resolve_fn resolve_in, std::size_t index,
                     buffer_fn buffer) {
    return make_view(type, parent, resolve(parent), resolve_in, index, buffer);
}

bool any_pins() noexcept { return !pins().empty(); }

bool is_pinned(const void* buffer) noexcept { return buffer && pins().find(buffer); }

void refuse_if_pinned(const void* buffer, const char* what) {
    if (is_pinned(buffer)) {
        PyErr_Format(PyExc_BufferError, "cannot %s: the vector's storage is exported to NumPy", what);
        nb::raise_python_error();
    }
}

namespace {

// What a NumPy export holds on to: the exporting object and the vector
// buffers it pins, both let go when the export dies, and the exported bytes
// as a writable buffer. The pinned buffers follow the structure.
struct Export {
    PyObject_VAR_HEAD  // ob_size: room for pinned buffers
    PyObject* obj;
    void* data;
    Py_ssize_t size;
    Py_ssize_t pinned;
};

const void** pinned_buffers(Export* e) { return reinterpret_cast<const void**>(e + 1); }

void unpin(Export* e) noexcept {
    auto& table = pins();
    const void** buffers = pinned_buffers(e);
    for (Py_ssize_t i = 0; i < e->pinned; ++i)
        if (std::size_t* n = table.find(buffers[i]); n && --*n == 0) table.erase(buffers[i]);
    e->pinned = 0;
}

void export_dealloc(PyObject* self) {
    auto* e = reinterpret_cast<Export*>(self);
    unpin(e);
    PyObject* obj = e->obj;
    PyTypeObject* type = Py_TYPE(self);
    PyObject_Free(self);
    Py_DECREF(type);
    Py_XDECREF(obj);
}

int export_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* e = reinterpret_cast<Export*>(self);
    return PyBuffer_FillInfo(view, self, e->data, e->size, 0, flags);
}

PyObject* export_type() {
    static PyObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&export_dealloc)},
            {Py_bf_getbuffer, reinterpret_cast<void*>(&export_getbuffer)},
            {0, nullptr},
        };
        // The interpreter's own structure for a type made at run time: name,
        // sizes, flags and slots.
        PyType_Spec layout{"vostrel.ExportedStorage", static_cast<int>(sizeof(Export)),
                           static_cast<int>(sizeof(const void*)),
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        return PyType_FromSpec(&layout);
    }();
    if (!type) nb::raise_python_error();
    return type;
}

}  // namespace

namespace {
// Every vector that a view lives in holds its bytes in one buffer.
Py_ssize_t count_buffers(PyObject* obj) {
    const Link* link = links().find(obj);
    if (!link) return 0;
    Py_ssize_t n = link->base_owns ? 0 : count_buffers(link->base);
    for (std::size_t i = 0; i < link->count; ++i) n += link->steps[i].buffer != nullptr;
    return n;
}

// Writes the buffers at `out`, outermost first; returns the end.
const void** find_buffers(PyObject* obj, const void** out) {
    const Link* link = links().find(obj);
    if (!link) return out;
    if (!link->base_owns) out = find_buffers(link->base, out);
    void* storage = base_storage(*link);
    for (std::size_t i = 0; i < link->count; ++i) {
        const Step& step = link->steps[i];
        if (step.buffer)
            if (const void* b = step.buffer(storage)) *out++ = b;
        if (i + 1 < link->count) storage = step.resolve(storage, step.index);
    }
    return out;
}
}  // namespace

nb::object pinned_bytes(nb::handle obj, void* data, std::size_t size, const void* own_buffer) {
    const Py_ssize_t room = (own_buffer ? 1 : 0) + count_buffers(obj.ptr());
    auto* e = PyObject_NewVar(Export, reinterpret_cast<PyTypeObject*>(export_type()), room);
    if (!e) nb::raise_python_error();
    Py_INCREF(obj.ptr());
    e->obj = obj.ptr();
    e->data = data;
    e->size = static_cast<Py_ssize_t>(size);
    e->pinned = 0;
    nb::object out = nb::steal(reinterpret_cast<PyObject*>(e));
    // Found first, pinned after: a view whose element is gone raises before anything is pinned.
    const void** buffers = pinned_buffers(e);
    const void** end = buffers;
    if (own_buffer) *end++ = own_buffer;
    end = find_buffers(obj.ptr(), end);
    const Py_ssize_t found = end - buffers;
    auto& pinned = pins();
    for (; e->pinned < found; ++e->pinned) {
        if (std::size_t* n = pinned.find(buffers[e->pinned]))
            ++*n;
        else
            pinned.add(buffers[e->pinned]) = 1;
    }
    return out;
}

nb::object pin_owner(nb::handle obj, const void* own_buffer) { return pinned_bytes(obj, nullptr, 0, own_buffer); }

}  // namespace tarsel
