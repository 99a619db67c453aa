#include "python/tarsel/views.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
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

    // The entry for `key`, added with a value of zero when the table does
    // not hold it: one probe for a lookup and an insertion.
    V& at(const void* key) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        std::size_t i = home(key);
        for (; slots_[i].key; i = next(i))
            if (slots_[i].key == key) return slots_[i].value;
        slots_[i].key = key;
        slots_[i].value = V{};
        ++count_;
        return slots_[i].value;
    }

    // Removes the entry for `key` when `last(value)` says so, in the probe
    // that found it.
    template <class Last>
    void erase_if(const void* key, Last&& last) noexcept {
        if (count_ == 0) return;
        std::size_t i = home(key);
        while (slots_[i].key != key) {
            if (!slots_[i].key) return;
            i = next(i);
        }
        if (last(slots_[i].value)) erase_at(i);
    }

private:
    void erase_at(std::size_t hole) noexcept {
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


// The places by (parent, step, index): open addressing with linear probing;
// removal shifts the following entries back, so no deleted-entry markers pile
// up. A root's key is its object, with no parent and no step.
class PlaceTable {
public:
    bool empty() const noexcept { return count_ == 0; }

    Place* find(const Place* parent, resolve_fn step, std::size_t index) const noexcept {
        if (count_ == 0) return nullptr;
        for (std::size_t i = home(parent, step, index);; i = next(i)) {
            Place* p = slots_[i];
            if (!p) return nullptr;
            if (p->parent == parent && p->step == step && p->index == index) return p;
        }
    }

    void add(Place* p) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 64 : slots_.size() * 2);
        std::size_t i = home_of(p);
        while (slots_[i]) i = next(i);
        slots_[i] = p;
        ++count_;
    }

    void erase(const Place* p) noexcept {
        std::size_t hole = home_of(p);
        while (slots_[hole] != p) {
            if (!slots_[hole]) return;
            hole = next(hole);
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t j = next(hole); slots_[j]; j = next(j)) {
            if (((j - home_of(slots_[j])) & mask) >= ((j - hole) & mask)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = nullptr;
        --count_;
    }

private:
    std::vector<Place*> slots_;
    std::size_t count_ = 0;
    int shift_ = 64;

    std::size_t home(const Place* parent, resolve_fn step, std::size_t index) const noexcept {
        std::uint64_t x = reinterpret_cast<std::uintptr_t>(parent) ^ (reinterpret_cast<std::uintptr_t>(step) << 1) ^
                          (static_cast<std::uint64_t>(index) * 0xC2B2AE3D27D4EB4Full);
        return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::size_t home_of(const Place* p) const noexcept { return home(p->parent, p->step, p->index); }
    std::size_t next(std::size_t i) const noexcept { return (i + 1) & (slots_.size() - 1); }

    void rehash(std::size_t size) {
        std::vector<Place*> old(size, nullptr);
        old.swap(slots_);
        shift_ = 64;
        for (std::size_t n = size; n > 1; n >>= 1) --shift_;
        for (Place* p : old) {
            if (!p) continue;
            std::size_t i = home_of(p);
            while (slots_[i]) i = next(i);
            slots_[i] = p;
        }
    }
};

// Process-wide and touched only under the interpreter lock; never destroyed
// (views may outlive the module's teardown).
PlaceTable* const place_table = new PlaceTable();
PlaceTable& places() { return *place_table; }

// How many live exports pin each vector (by the vector's address), and each
// element of a pinned vector they pass through (by the element's). Two
// tables: an element and its first member, a vector, share an address. The
// object on top of an export's chain counts its exports in its place.
AddressTable<std::size_t>* const pin_table = new AddressTable<std::size_t>();
AddressTable<std::size_t>& pins() { return *pin_table; }
AddressTable<std::size_t>* const element_pin_table = new AddressTable<std::size_t>();
AddressTable<std::size_t>& element_pins() { return *element_pin_table; }

// Places are made and dropped with every element access: they are reused.
std::vector<Place*>* const spare_place_list = new std::vector<Place*>();
std::vector<Place*>& spare_places() { return *spare_place_list; }

Place* new_place() {
    auto& spare = spare_places();
    if (!spare.empty()) {
        Place* p = spare.back();
        spare.pop_back();
        return p;
    }
    return static_cast<Place*>(::operator new(sizeof(Place)));
}

// Puts `p` back on `spare` for reuse, unless the list holds `cap` already
// or cannot grow; false when the caller must free it.
template <class T>
bool keep_spare(std::vector<T*>& spare, T* p, std::size_t cap) noexcept {
    if (spare.size() >= cap) return false;
    try {
        spare.push_back(p);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void free_place(Place* p) noexcept {
    if (!keep_spare(spare_places(), p, 4096)) ::operator delete(p);
}

void link_child(Place* parent, Place* child) noexcept {
    ++parent->children;
    child->prev_sibling = nullptr;
    child->next_sibling = parent->first_child;
    if (parent->first_child) parent->first_child->prev_sibling = child;
    parent->first_child = child;
}

void unlink_child(Place* parent, Place* child) noexcept {
    if (child->prev_sibling)
        child->prev_sibling->next_sibling = child->next_sibling;
    else
        parent->first_child = child->next_sibling;
    if (child->next_sibling) child->next_sibling->prev_sibling = child->prev_sibling;
    child->prev_sibling = child->next_sibling = nullptr;
    if (--parent->children == 0) parent->indexed = false;
}

// Whether the table holds `p`: a root always, a child when its parent has
// many. A walk of a list holds an element's place or two and a few idle ones:
// the parent's list finds them without the table's insertions and removals.
constexpr std::size_t max_listed_children = 16;

bool in_table(const Place* p) noexcept { return p->parent ? p->parent->indexed : p->owner != nullptr; }

Place* find_child(const Place* parent, resolve_fn step, std::size_t index) noexcept {
    if (parent->indexed) return places().find(parent, step, index);
    Place* c = parent->first_child;
    while (c && (c->index != index || c->step != step)) c = c->next_sibling;
    return c;
}

// Puts `parent`'s children, and the new `extra`, in the table: the parent
// has outgrown its list.
void index_children(Place* parent, Place* extra) {
    auto& table = places();
    Place* c = parent->first_child;
    try {
        for (; c; c = c->next_sibling) table.add(c);
        table.add(extra);
    } catch (...) {
        for (Place* d = parent->first_child; d != c; d = d->next_sibling) table.erase(d);
        throw;
    }
    parent->indexed = true;
}

// A place of an element no view holds stays listed under its parent, idle,
// for the next view of that element (a loop that reads `s[0].x` makes and
// drops one every turn); it holds no parent, and goes with its parent or at
// the parent's next edit. A parent keeps a few.
constexpr std::size_t max_idle_children = 8;

bool idle(const Place* p) noexcept { return p->refs == 0; }

void drop_idle_children(Place* p) noexcept {
    for (Place* c = p->first_child; c;) {
        Place* next = c->next_sibling;
        if (idle(c)) {
            if (p->indexed) places().erase(c);
            unlink_child(p, c);
            free_place(c);
        }
        c = next;
    }
    p->idle_children = 0;
}

// Lets go of one hold on `p`; a place no one holds any more goes idle or is
// dropped, and lets go of its parent (a root, of its object).
void release(Place* p) noexcept {
    while (p && --p->refs == 0) {
        Place* up = p->parent;
        if (up && !p->first_child && up->idle_children < max_idle_children) {
            ++up->idle_children;
            p = up;
            continue;
        }
        PyObject* owner = p->owner;
        drop_idle_children(p);
        if (in_table(p)) places().erase(p);
        if (up) unlink_child(up, p);
        if (!up && !owner && p->storage) p->type->destroy(p->storage);
        free_place(p);
        // The object's own teardown may run any code: the tables are in order by now.
        Py_XDECREF(owner);
        p = up;
    }
}

// A bound instance is a view when it holds a place where its value would be:
// the binding library knows it as ready and not to be destroyed, which no
// instance that owns its value is. Every access asks this, and the library
// answers through calls: its instance header is read here directly instead,
// once a view has shown that the header reads as the library's calls answer.
struct InstanceHeader {
    PyObject_HEAD
    std::int32_t offset;  // of the value, from the object
    std::uint32_t state;  // two bits of readiness, then direct, internal, destruct
};
constexpr std::uint32_t state_bits = 0x1F;
constexpr std::uint32_t ready_bits = 0x3, ready = 0x2, direct = 0x4, internal = 0x8, destruct = 0x10;
constexpr std::uint32_t view_state = ready | direct | internal;
bool header_known = false;

struct Instance {
    void* payload;
    bool view;
    bool ready;
};

Instance inspect(PyObject* obj) {
    if (header_known) {
        const auto* h = reinterpret_cast<const InstanceHeader*>(obj);
        const std::uint32_t st = h->state & state_bits;
        if (st & direct)
            return {reinterpret_cast<std::byte*>(obj) + h->offset, st == view_state, (st & ready_bits) == ready};
    }
    const auto [is_ready, destructs] = nb::inst_state(obj);
    return {nb::inst_ptr<void>(obj), is_ready && !destructs, is_ready};
}

// Checks the reading of the header on a new instance, as the library's calls set its states.
void learn_header(nb::handle inst) {
    const auto* h = reinterpret_cast<const InstanceHeader*>(inst.ptr());
    const bool at = reinterpret_cast<const std::byte*>(inst.ptr()) + h->offset == nb::inst_ptr<void>(inst);
    nb::inst_set_state(inst, true, true);
    const bool owned = (h->state & state_bits) == (view_state | destruct);
    nb::inst_set_state(inst, true, false);
    header_known = at && owned && (h->state & state_bits) == view_state;
}

Place* place_in(void* payload) noexcept { return *static_cast<Place**>(payload); }

Place* view_place(nb::handle obj) {
    const Instance i = inspect(obj.ptr());
    return i.view ? place_in(i.payload) : nullptr;
}

// The place of `obj` as a parent: its own, or the root of an object that owns its value.
Place* parent_place(nb::handle obj) {
    const Instance i = inspect(obj.ptr());
    void* payload = i.payload;
    if (i.view) return place_in(payload);
    auto& table = places();
    if (Place* root = table.find(nullptr, nullptr, reinterpret_cast<std::uintptr_t>(obj.ptr()))) return root;
    Place* root = new_place();
    *root = Place{nullptr, obj.ptr(), payload, nullptr, false, reinterpret_cast<std::uintptr_t>(obj.ptr()),
                  nullptr, 0, 0, nullptr, nullptr, nullptr, 0, false, 0};
    try {
        table.add(root);
    } catch (...) {
        free_place(root);
        throw;
    }
    Py_INCREF(obj.ptr());
    return root;
}

// The place one step from `parent`, held once more.
Place* child_place(Place* parent, const ViewType* vt, resolve_fn step, std::size_t index, bool in_vector) {
    auto& table = places();
    // The newest child first: a loop over one element meets its idle place there.
    Place* p = parent->first_child;
    if (!p || p->step != step || p->index != index) p = find_child(parent, step, index);
    if (p) {
        if (idle(p)) {
            ++parent->refs;
            --parent->idle_children;
        }
        ++p->refs;
        return p;
    }
    p = new_place();
    *p = Place{parent, nullptr, nullptr, step, in_vector, index, vt, 1, 0, nullptr, nullptr, nullptr, 0, false, 0};
    try {
        if (parent->indexed)
            table.add(p);
        else if (parent->children >= max_listed_children)
            index_children(parent, p);
    } catch (...) {
        free_place(p);
        // A root made for this view alone goes again.
        ++parent->refs;
        release(parent);
        throw;
    }
    link_child(parent, p);
    ++parent->refs;
    return p;
}

#if !defined(Py_LIMITED_API)
destructor bound_dealloc = nullptr;

// A view lets go of its place once the binding library has taken the instance down.
void view_dealloc(PyObject* self) {
    Place* place = nullptr;
    try {
        place = view_place(self);
    } catch (...) {
    }
    bound_dealloc(self);
    release(place);
}
#else
void release_view(void* place) noexcept { release(static_cast<Place*>(place)); }
#endif

// Detaches `p` onto `copy` of its value: it leaves its parent's children and
// lets go of the parent.
void detach(Place* p, void* copy) noexcept {
    if (!p->parent) {
        p->type->destroy(copy);
        return;
    }
    Place* up = p->parent;
    if (up->indexed) places().erase(p);
    unlink_child(up, p);
    p->parent = nullptr;
    p->storage = copy;
    release(up);
}

}  // namespace

void enable_views(nb::handle cls) {
#if !defined(Py_LIMITED_API)
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (!bound_dealloc)
        bound_dealloc = type->tp_dealloc;
    else if (type->tp_dealloc != bound_dealloc)
        throw std::logic_error("tarsel: a bound class tears its instances down in its own way");
    type->tp_dealloc = &view_dealloc;
#else
    (void)cls;
#endif
}

void* resolve(nb::handle obj) {
    const Instance i = inspect(obj.ptr());
    return i.view ? place_in(i.payload)->value() : i.payload;
}

void* ready_storage(nb::handle obj) {
    const Instance i = inspect(obj.ptr());
    if (!i.ready) return nullptr;
    return i.view ? place_in(i.payload)->value() : i.payload;
}

namespace {
// A Python subclass whose __init__ never reached the bound one has storage
// but no native value in it yet.
[[noreturn]] void refuse_unbuilt(nb::handle self) {
    throw nb::type_error((std::string("the ") + nb::type_name(self.type()).c_str() +
                          " object holds no native value: its __init__ did not call the base class's")
                             .c_str());
}
}  // namespace

void* owner_storage(nb::handle self, nb::handle cls) {
    if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr()))) throw nb::next_overload();
    void* storage = ready_storage(self);
    if (!storage) refuse_unbuilt(self);
    return storage;
}

nb::object make_view(nb::handle type, const ViewType* vt, nb::handle parent, resolve_fn step, std::size_t index,
                     bool in_vector) {
    Place* p = child_place(parent_place(parent), vt, step, index, in_vector);
    nb::object view;
    try {
        view = nb::inst_alloc(type);
    } catch (...) {
        release(p);
        throw;
    }
    // A new instance of a bound class holds its value in place: the place goes there.
    auto* h = reinterpret_cast<InstanceHeader*>(view.ptr());
    if (header_known && (h->state & (direct | internal)) == (direct | internal)) {
        *reinterpret_cast<Place**>(reinterpret_cast<std::byte*>(h) + h->offset) = p;
        h->state = (h->state & ~state_bits) | view_state;
    } else {
        *static_cast<Place**>(nb::inst_ptr<void>(view)) = p;
        learn_header(view);
        nb::inst_set_state(view, true, false);
    }
#if defined(Py_LIMITED_API)
    nb::keep_alive_cb(view, p, &release_view);
#endif
    return view;
}

Place* places_under(nb::handle obj) noexcept {
    auto& table = places();
    if (table.empty()) return nullptr;
    Place* p = nullptr;
    try {
        const Instance i = inspect(obj.ptr());
        if (i.view)
            p = place_in(i.payload);
        else
            p = table.find(nullptr, nullptr, reinterpret_cast<std::uintptr_t>(obj.ptr()));
    } catch (...) {
        return nullptr;
    }
    if (!p) return nullptr;
    // An edit moves or detaches the places views hold; idle ones go.
    drop_idle_children(p);
    return p->first_child ? p : nullptr;
}

void Detaching::hold(Place* place) {
    held_.reserve(held_.size() + 1);
    void* copy = place->type->copy(place->value());
    ++place->refs;
    held_.push_back(Held{place, copy});
}

void Detaching::commit() noexcept {
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (const Held& h : held) detach(h.place, h.copy);
    for (const Held& h : held) release(h.place);
}

Detaching::~Detaching() {
    for (const Held& h : held_) {
        h.place->type->destroy(h.copy);
        release(h.place);
    }
}

namespace {
// Gives each listed child of `container` the index `moved(index)`.
template <class Move>
void move_places(Place* container, Move&& moved) {
    if (!container) return;
    if (!container->indexed) {
        for (Place* c = container->first_child; c; c = c->next_sibling) c->index = moved(c->index);
        return;
    }
    auto& table = places();
    std::vector<Place*> changed;
    for (Place* c = container->first_child; c; c = c->next_sibling)
        if (moved(c->index) != c->index) changed.push_back(c);
    for (Place* c : changed) table.erase(c);
    for (Place* c : changed) c->index = moved(c->index);
    for (Place* c : changed) table.add(c);
}
}  // namespace

void shift_places(Place* container, std::size_t from, std::ptrdiff_t delta) {
    move_places(container, [&](std::size_t i) { return i >= from ? static_cast<std::size_t>(i + delta) : i; });
}

void close_up_places(Place* container, const std::vector<bool>& dropped) {
    if (!container) return;
    std::vector<std::size_t> before(dropped.size() + 1, 0);
    for (std::size_t i = 0; i < dropped.size(); ++i) before[i + 1] = before[i] + dropped[i];
    move_places(container, [&](std::size_t i) { return i < dropped.size() ? i - before[i] : i; });
}

void detach_views(nb::handle obj) {
    Place* p = places_under(obj);
    if (!p) return;
    Detaching d;
    d.take(p, [](resolve_fn, std::size_t) { return true; });
    d.commit();
}


// Element pins come with the pin of their vector: no vector pin, no pin at all.
bool any_pins() noexcept { return !pins().empty(); }

bool is_pinned(const void* vector) noexcept { return vector && pins().find(vector); }

void refuse_if_pinned(const void* vector, const char* what) {
    if (is_pinned(vector)) {
        PyErr_Format(PyExc_BufferError,
                     "cannot %s: the vector is exported (a NumPy array or buffer over it, or over something inside "
                     "one of its elements, is alive)",
                     what);
        nb::raise_python_error();
    }
}

void refuse_if_entity_exported(nb::handle obj, const char* what) {
    const Instance i = inspect(obj.ptr());
    const Place* top = nullptr;
    if (i.view) {
        top = place_in(i.payload);
        while (top->parent) top = top->parent;
    } else {
        // An export through a view holds the root place of the object it lives in.
        top = places().find(nullptr, nullptr, reinterpret_cast<std::uintptr_t>(obj.ptr()));
    }
    if (top && top->exports) {
        PyErr_Format(PyExc_BufferError,
                     "cannot %s: the object is exported (a NumPy array or buffer over something inside it is alive)",
                     what);
        nb::raise_python_error();
    }
}

void refuse_if_element_pinned(const void* element, const char* what) {
    if (element_pins().find(element)) {
        PyErr_Format(PyExc_BufferError,
                     "cannot %s: the element is exported (a NumPy array or buffer over something inside it is "
                     "alive)",
                     what);
        nb::raise_python_error();
    }
}

namespace {

// The places from a view's up to (not including) the one that holds a value
// (a root's or a detached copy), innermost first. A short chain, as nearly
// all are, takes no allocation.
class PlaceChain {
public:
    explicit PlaceChain(const Place* view) {
        const Place* p = view;
        for (; p && p->parent; p = p->parent, ++depth_)
            if (depth_ < inline_room) inline_[depth_] = p;
        top_ = p;
        if (depth_ > inline_room) {
            long_.reserve(depth_);
            for (p = view; p->parent; p = p->parent) long_.push_back(p);
        }
    }
    const Place* const* places() const noexcept { return depth_ > inline_room ? long_.data() : inline_; }
    std::size_t depth() const noexcept { return depth_; }
    // The place that holds the value: null for an object that owns its own.
    const Place* top() const noexcept { return top_; }

private:
    static constexpr std::size_t inline_room = 16;
    const Place* inline_[inline_room];
    std::vector<const Place*> long_;
    std::size_t depth_ = 0;
    const Place* top_ = nullptr;
};

// What one export pins and holds, for both kinds of export. `walk` finds the
// exported storage in one step a place, from the value on top of the chain
// down, and notes that value, each vector on the way and the last element the
// chain passes through: an element with a vector further down needs no pin of
// its own, since what would replace it refuses by that vector's pin
// (guard_overwrite). Nothing is pinned or held until `hold`, so a view whose
// element is gone raises first. `let_go` undoes what `hold` did, and may run
// Python code last.
class ExportHold {
public:
    ExportHold() = default;
    ExportHold(const ExportHold&) = delete;
    ExportHold& operator=(const ExportHold&) = delete;
    ~ExportHold() { let_go(); }

    void* walk(nb::handle obj) {
        const Instance self = inspect(obj.ptr());
        if (!self.ready) refuse_unbuilt(obj);
        if (!self.view) {
            // The exported object is the root itself: a vector or an array,
            // which its own pin keeps, or a table, which pins itself.
            owner_ = obj.ptr();
            return self.payload;
        }
        const PlaceChain chain(place_in(self.payload));
        const Place* top = chain.top();
        void* value = top->storage;
        const Place* const* places = chain.places();
        for (std::size_t k = chain.depth(); k-- > 0;) {
            const Place* p = places[k];
            void* next = p->step(value, p->index);
            if (p->in_vector) {
                add(value);
                element_ = next;
            }
            value = next;
        }
        // The root place holds the object that owns the storage; a detached
        // view's place owns its copy. Held, it counts the export.
        top_ = const_cast<Place*>(top);
        return value;
    }

    // A vector the export pins: one below the element noted last takes its place.
    void add(const void* vector) {
        if (!vector) return;
        element_ = nullptr;
        if (count_ < inline_room)
            inline_[count_] = vector;
        else
            more_.push_back(vector);
        ++count_;
    }

    void hold() {
        if (held_) return;
        if (top_) {
            ++top_->refs;
            ++top_->exports;
        } else if (owner_) {
            Py_INCREF(owner_);
        }
        held_ = true;
        if (element_) {
            ++element_pins().at(element_);
            element_pinned_ = true;
        }
        for (; pinned_ < count_; ++pinned_) ++pins().at(key(pinned_));
    }

    void let_go() noexcept {
        auto last = [](std::size_t& n) { return --n == 0; };
        for (std::size_t i = 0; i < pinned_; ++i) pins().erase_if(key(i), last);
        if (element_pinned_) element_pins().erase_if(element_, last);
        pinned_ = count_ = 0;
        element_ = nullptr;
        element_pinned_ = false;
        more_.clear();
        PyObject* owner = held_ ? owner_ : nullptr;
        Place* top = held_ ? top_ : nullptr;
        owner_ = nullptr;
        top_ = nullptr;
        held_ = false;
        // The object's own teardown may run any code: the tables are in order by now.
        if (top) {
            --top->exports;
            release(top);
        }
        Py_XDECREF(owner);
    }

private:
    static constexpr std::size_t inline_room = 8;
    const void* key(std::size_t i) const noexcept { return i < inline_room ? inline_[i] : more_[i - inline_room]; }

    const void* inline_[inline_room];
    std::vector<const void*> more_;
    std::size_t count_ = 0;
    std::size_t pinned_ = 0;
    const void* element_ = nullptr;
    bool element_pinned_ = false;
    PyObject* owner_ = nullptr;
    Place* top_ = nullptr;
    bool held_ = false;
};

// A buffer export: the hold, and the exported bytes as a writable buffer.
struct Export {
    PyObject_HEAD
    ExportHold hold;
    void* data;
    Py_ssize_t size;
};

void export_dealloc(PyObject* self) {
    auto* e = reinterpret_cast<Export*>(self);
    PyTypeObject* type = Py_TYPE(self);
    e->hold.let_go();
    e->hold.~ExportHold();
    PyObject_Free(self);
    Py_DECREF(type);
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
        PyType_Spec layout{"vostrel.ExportedStorage", static_cast<int>(sizeof(Export)), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        return PyType_FromSpec(&layout);
    }();
    if (!type) nb::raise_python_error();
    return type;
}

}  // namespace

nb::object pinned_bytes(nb::handle obj, void* data, std::size_t size, const void* own_vector) {
    auto* e = PyObject_New(Export, reinterpret_cast<PyTypeObject*>(export_type()));
    if (!e) nb::raise_python_error();
    new (&e->hold) ExportHold();
    e->data = data;
    e->size = static_cast<Py_ssize_t>(size);
    nb::object out = nb::steal(reinterpret_cast<PyObject*>(e));
    e->hold.walk(obj);
    e->hold.add(own_vector);
    e->hold.hold();
    return out;
}

nb::object pin_owner(nb::handle obj, const void* own_vector) { return pinned_bytes(obj, nullptr, 0, own_vector); }

namespace {
// An `__array_struct__` export: the structure NumPy reads (first: the
// capsule points at it) and the hold, let go when the capsule goes. Exports
// are made and dropped with every np.asarray: their blocks are reused.
struct ArrayExport {
    NumpyArrayStruct array;
    Py_ssize_t length;
    ExportHold hold;
};

std::vector<ArrayExport*>* const spare_export_list = new std::vector<ArrayExport*>();
std::vector<ArrayExport*>& spare_exports() { return *spare_export_list; }

ArrayExport* new_export() {
    auto& spare = spare_exports();
    if (spare.empty()) return new ArrayExport;
    ArrayExport* e = spare.back();
    spare.pop_back();
    return e;
}

void free_export(ArrayExport* e) noexcept {
    e->hold.let_go();
    if (!keep_spare(spare_exports(), e, 256)) delete e;
}

void release_array_export(PyObject* capsule) noexcept {
    auto* e = static_cast<ArrayExport*>(PyCapsule_GetPointer(capsule, nullptr));
    if (!e) {
        PyErr_Clear();
        return;
    }
    free_export(e);
}
}  // namespace

nb::object array_struct_export(nb::handle obj, nb::handle cls, std::size_t item_size, nb::handle element,
                               array_shape_fn shape, const void* context) {
    if (!PyObject_TypeCheck(obj.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr()))) throw nb::next_overload();
    ArrayExport* e = new_export();
    ArrayShape s{};
    try {
        s = shape(e->hold.walk(obj), context);
        e->hold.add(s.own_vector);
    } catch (...) {
        free_export(e);
        throw;
    }
    // An empty vector may have no storage at all: its array of nothing
    // points anywhere but null, where NumPy would allocate its own.
    alignas(std::max_align_t) static std::byte nothing[1];
    e->length = static_cast<Py_ssize_t>(s.count);
    constexpr int c_contiguous = 0x0001, aligned = 0x0100, not_swapped = 0x0200, writeable = 0x0400,
                  has_descr = 0x0800;
    e->array = NumpyArrayStruct{2, 1, 'V', static_cast<int>(item_size),
                                c_contiguous | aligned | not_swapped | writeable | has_descr,
                                &e->length, nullptr, s.data ? s.data : nothing, element.ptr()};
    PyObject* capsule = PyCapsule_New(&e->array, nullptr, release_array_export);
    if (!capsule) {
        free_export(e);
        nb::raise_python_error();
    }
    // From here the capsule owns the export: a failing hold lets go with it.
    nb::object out = nb::steal(capsule);
    e->hold.hold();
    return out;
}

}  // namespace tarsel
