#pragma once
// Live views that follow their element. A member property, an array element
// or a vector element hands out a Python object of the element's class that
// refers into its owner. The view does not keep the element's address: it
// keeps a place, the step from its parent's place (a vector and an index, a
// record and a member), and finds the element again on every access, so an
// element that moved with its vector is found at its new address.
//
// Places are shared: every view of one element, whichever Python object it
// was taken through, holds the same place, and a container's edits find the
// places of their elements through it. An insert or a removal before an
// element moves its place along; an element that leaves its owner (replaced,
// removed, or the owner re-read) takes its place with it: the place then owns
// a copy of the value it showed, and its views keep showing that, detached.
//
// A NumPy or buffer export holds what it shows as a memoryview holds a
// bytearray: it pins the object on top of its chain (the entity it lives in),
// every vector on the way from there to the exported storage, and the last
// element of those vectors it passes through. A pinned object refuses to be
// read, encoded or replaced whole, a pinned vector any edit of its length or
// of where its elements are, a pinned element to be replaced (BufferError);
// edits in place land. The export keeps the root object alive, so no order of
// drops frees memory an array points into.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

namespace tarsel {
namespace nb = nanobind;

// Finds the view's storage inside its parent's storage; throws nb::index_error
// when the element is not there.
using resolve_fn = void* (*)(void* parent, std::size_t index);

// What a place needs of its value's type to detach: a copy on the heap, and
// its disposal.
struct ViewType {
    void* (*copy)(const void* from);
    void (*destroy)(void* value) noexcept;
};

template <class T>
const ViewType* view_type() {
    static constexpr ViewType table{
        [](const void* from) -> void* { return new T(*static_cast<const T*>(from)); },
        [](void* value) noexcept { delete static_cast<T*>(value); },
    };
    return &table;
}

// A view of class `type` (whose values are `vt`) over `resolve(storage of parent, index)`;
// `in_vector` when the parent is a vector and the view one of its elements.
nb::object make_view(nb::handle type, const ViewType* vt, nb::handle parent, resolve_fn resolve,
                     std::size_t index, bool in_vector = false);

// The current native storage of a bound object (plain or view).
void* resolve(nb::handle obj);
// The same, or null for an instance whose native value is not built yet.
void* ready_storage(nb::handle obj);

// The storage of `self` when it is an instance of `cls`; any other object does
// not match (the binding library then reports the incompatible argument). An
// instance of a Python subclass whose __init__ never built the native value
// raises TypeError.
void* owner_storage(nb::handle self, nb::handle cls);

// The storage an __init__ fills: `self` must be a new instance of `cls` (or a
// subclass) whose native value is not built yet; anything else does not match.
// The caller builds the value there, then marks the instance ready.
void* fresh_storage(nb::handle self, PyObject* cls);

template <class T>
T& self(nb::handle obj) {
    return *static_cast<T*>(resolve(obj));
}

// Makes the instances of a bound class able to be views: called once as the
// class is created.
void enable_views(nb::handle cls);

// A class's instances hold a view's place where the value would be: a value
// smaller than that gets room for it.
template <class T>
struct view_room : T {
    std::byte room[sizeof(void*)];
};
template <class T>
using view_alias = std::conditional_t<(sizeof(T) < sizeof(void*)), view_room<T>, T>;

// Creates the Python class of a bound type (with `Base` as its base class
// unless void, with `doc` unless null), whose instances can be views. Its
// instances are reused: element views are made and dropped at every access.
template <class T, class Base = void, class... Extra>
nb::handle bind_class(nb::handle scope, const char* name, const Extra&... extra) {
    using A = view_alias<T>;
    nb::handle cls;
    if constexpr (std::is_void_v<Base> && std::is_same_v<A, T>)
        cls = nb::class_<T>(scope, name, extra..., nb::is_weak_referenceable(), nb::pooled());
    else if constexpr (std::is_void_v<Base>)
        cls = nb::class_<T, A>(scope, name, extra..., nb::is_weak_referenceable(), nb::pooled());
    else if constexpr (std::is_same_v<A, T>)
        cls = nb::class_<T, Base>(scope, name, extra..., nb::is_weak_referenceable(), nb::pooled());
    else
        cls = nb::class_<T, Base, A>(scope, name, extra..., nb::is_weak_referenceable(), nb::pooled());
    enable_views(cls);
    return cls;
}

// --- edits that move or detach the places of elements --------------------------------------------

class Place;

// The places held under `obj` (a container or a record), or null when no view
// of anything inside it is held: the edits below cost nothing then.
Place* places_under(nb::handle obj) noexcept;

// The places of the elements an edit drops or replaces. They are copied
// before the edit runs (`take`), and detach once it has succeeded (`commit`);
// an edit that raises leaves them where they were.
class Detaching {
public:
    Detaching() = default;
    Detaching(const Detaching&) = delete;
    Detaching& operator=(const Detaching&) = delete;
    ~Detaching();
    // Every child of `under` for which `pick(step, index)` holds.
    template <class Pick>
    void take(Place* under, Pick&& pick);
    void commit() noexcept;

private:
    struct Held {
        Place* place;
        void* copy;
    };
    std::vector<Held> held_;
    void hold(Place* place);
};

// Moves the element places of `container` at index >= `from` by `delta`.
void shift_places(Place* container, std::size_t from, std::ptrdiff_t delta);
// Moves each element place of `container` down by the number of dropped
// indices before it (its own index is not dropped: it was detached first).
void close_up_places(Place* container, const std::vector<bool>& dropped);

// Detaches every view of anything inside `obj`: its owner replaced what it
// holds (a read).
void detach_views(nb::handle obj);

// A call that replaces the whole of `object` (the value of `self`), an
// entity's read or encode: `call(value)` runs on a new value, which then
// takes the object's place. A call that fails before it has changed the new
// value (bytes refused at their header, a file its source does not hold)
// replaced nothing: the object and every view held on it stay as they were.
// Otherwise the views detach, keeping what they showed, and the object is
// what the call left, as a call in place leaves it: each such call starts
// from the default value, so making it on one is the same call.
template <class T, class Call>
auto replace_whole(nb::handle self, T& object, Call&& call) {
    T fresh{};
    auto result = call(fresh);
    if (!result && fresh == T{}) return result;
    detach_views(self);
    object = std::move(fresh);
    return result;
}

// --- export pins ------------------------------------------------------------------------

bool any_pins() noexcept;
// Whether a live export pins the vector at `vector` (or a table: any object
// whose rows an export shows).
bool is_pinned(const void* vector) noexcept;
// Raises BufferError naming the export when the vector at `vector` is pinned.
void refuse_if_pinned(const void* vector, const char* what);
// Raises BufferError when a live export shows anything inside the object on
// top of `obj`'s chain (`obj` itself, or the object or detached copy a view
// lives in): what replaces an entity whole (a read, an encode, an assignment)
// would change what the array shows, wherever it points.
void refuse_if_entity_exported(nb::handle obj, const char* what);
// The same for the element at `element` of a pinned vector.
void refuse_if_element_pinned(const void* element, const char* what);

// What an edit of a container's or record's elements changes, as
// edit_elements checks and follows it.
struct ElementChange {
    const char* what;              // the refusal's "cannot <what>"
    const void* resized = nullptr;  // the vector whose length or storage the edit changes
    // A vector's elements the edit replaces, among [from, to) of `item_size`
    // bytes at `elements` (null: none, or not a vector's).
    const void* elements = nullptr;
    std::size_t item_size = 0;
    std::size_t from = 0, to = 0;
    // Once the edit succeeded: the places at index >= `shift_from` move by
    // `shift`, or (with `dropped`) each moves down by the dropped ones before it.
    std::size_t shift_from = 0;
    std::ptrdiff_t shift = 0;
    const std::vector<bool>* dropped = nullptr;
};

// The pick of an edit after which every element stays (an append).
struct no_element {
    bool operator()(resolve_fn, std::size_t) const noexcept { return false; }
};

// Every edit of a container's or record's elements, in one call: refuses with
// BufferError while an export pins what it would move (`change.resized`, or an
// element `pick(nullptr, i)` names), copies the views of the elements
// `pick(step, index)` names, runs `edit`, then detaches those views and moves
// the places of the others. An edit that raises changes no place.
template <class Pick, class Edit>
auto edit_elements(nb::handle self, const ElementChange& change, Pick&& pick, Edit&& edit) {
    constexpr bool leaves = !std::is_same_v<std::remove_cvref_t<Pick>, no_element>;
    if (any_pins()) {
        // The elements of a vector no export pins are not pinned either.
        if (change.resized)
            refuse_if_pinned(change.resized, change.what);
        else if (change.elements)
            for (std::size_t i = change.from; i < change.to; ++i)
                if (pick(nullptr, i))
                    refuse_if_element_pinned(static_cast<const std::byte*>(change.elements) + i * change.item_size,
                                             change.what);
    }
    Detaching leaving;
    if constexpr (leaves) leaving.take(places_under(self), pick);
    auto finish = [&] {
        if constexpr (leaves) leaving.commit();
        if (change.dropped)
            close_up_places(places_under(self), *change.dropped);
        else if (change.shift)
            shift_places(places_under(self), change.shift_from, change.shift);
    };
    if constexpr (std::is_void_v<decltype(edit())>) {
        edit();
        finish();
    } else {
        auto out = edit();
        finish();
        return out;
    }
}

// An owner for a NumPy export of `obj`: pins `own_vector` (may be null) and
// what `obj` lives in, and keeps the root object alive until released.
nb::object pin_owner(nb::handle obj, const void* own_vector);
// The same owner, which also exposes the `size` bytes at `data` (storage of
// `obj`) as a writable buffer: NumPy builds an array over it and keeps it as
// the array's base.
nb::object pinned_bytes(nb::handle obj, void* data, std::size_t size, const void* own_vector);

// NumPy's array structure interface (version 2), declared here as NumPy lays
// it out: the module builds without NumPy's headers.
struct NumpyArrayStruct {
    int two;
    int nd;
    char typekind;
    int itemsize;
    int flags;
    Py_ssize_t* shape;
    Py_ssize_t* strides;
    void* data;
    PyObject* descr;
};
// What an `__array_struct__` export shows of the storage it was taken from:
// `count` elements at `data`, and the vector it pins besides those the
// storage lives in (null for none).
struct ArrayShape {
    void* data;
    std::size_t count;
    const void* own_vector;
};
using array_shape_fn = ArrayShape (*)(void* storage, const void* context);

// The capsule of an `__array_struct__` of `obj`, an instance of `cls` (as
// owner_storage finds it): a writable one-dimensional array of NumPy type
// `element` (a type kept for the process) of elements of `item_size` bytes,
// where `shape` says from the storage. The storage and what it lives in are
// found in one walk down from its root. The array NumPy builds holds the
// capsule, and the capsule the pins and the root object, so both last as long
// as the array.
nb::object array_struct_export(nb::handle obj, nb::handle cls, std::size_t item_size, nb::handle element,
                               array_shape_fn shape, const void* context);

// --- places ------------------------------------------------------------------------------

// Where a view's value is. A root stands for an object that owns its value
// (and holds a reference to it); a detached place owns a copy; any other place
// is one step from its parent. A place lives as long as a view or a child
// place holds it (a few that no one holds stay idle under their parent). A
// parent finds a few children in its list; once it has more, they are in the
// table of places too.
class Place {
public:
    Place* parent;         // null for a root or a detached place
    PyObject* owner;       // a root's object (strong reference)
    void* storage;         // a root's or a detached place's value
    resolve_fn step;
    bool in_vector;        // the parent is a vector, this place one of its elements
    std::size_t index;
    const ViewType* type;  // of the value here (null for a root)
    std::size_t refs;           // views and child places that hold it
    std::size_t idle_children;  // children no one holds, kept for the next view
    Place* first_child;
    Place* next_sibling;
    Place* prev_sibling;
    std::size_t children;  // in the list from first_child
    bool indexed;          // the children are in the table
    // Live exports of what a root or a detached place holds (each holds the
    // place): while there are any, the object refuses to be replaced whole.
    std::size_t exports;

    void* value() const {
        if (storage) return storage;
        return step(parent->value(), index);
    }
};

template <class Pick>
void Detaching::take(Place* under, Pick&& pick) {
    if (!under) return;
    for (Place* c = under->first_child; c; c = c->next_sibling)
        if (pick(c->step, c->index)) hold(c);
}

}  // namespace tarsel
