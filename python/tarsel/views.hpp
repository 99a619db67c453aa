#pragma once
// Live views without dangling pointers. A member property, an array element or
// a vector element hands out a Python object that refers into its owner. Such
// a view does not trust the address it was made with: every access resolves it
// again through its owner (which it keeps alive), so an element that moved with
// its vector is found at its new address and an element that no longer exists
// raises IndexError instead of touching freed memory.
//
// NumPy exports pin the vector buffers they point into (including those of
// every vector the exporting object lives in); a vector whose buffer is pinned
// refuses to reallocate or be replaced with BufferError, as bytearray does.

#include <cstddef>
#include <vector>

#include <nanobind/nanobind.h>

namespace tarsel {
namespace nb = nanobind;

// Finds the view's storage inside its parent's storage; throws nb::index_error
// when the view's element is gone.
using resolve_fn = void* (*)(void* parent, std::size_t index);
// The buffer a view points into when the parent is a vector (else nullptr).
using buffer_fn = const void* (*)(void* parent);

// A view of class `type` over `resolve(storage of parent, index)`.
nb::object make_view(nb::handle type, nb::handle parent, resolve_fn resolve, std::size_t index,
                     buffer_fn buffer = nullptr);
// The same, for a caller that has just resolved the parent's storage.
nb::object make_view(nb::handle type, nb::handle parent, void* parent_storage, resolve_fn resolve,
                     std::size_t index, buffer_fn buffer = nullptr);

// The current native storage of a bound object (plain or view).
void* resolve(nb::handle obj);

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

// --- NumPy export pins ---------------------------------------------------------------

bool any_pins() noexcept;
bool is_pinned(const void* buffer) noexcept;
// Raises BufferError when `buffer` backs a live NumPy export.
void refuse_if_pinned(const void* buffer, const char* what);
// An owner for a NumPy export of `obj`: pins `own_buffer` (may be null) and the
// buffers of every vector `obj` lives in, and keeps `obj` alive until released.
nb::object pin_owner(nb::handle obj, const void* own_buffer);
// The same owner, which also exposes the `size` bytes at `data` (storage of
// `obj`) as a writable buffer: NumPy builds an array over it and keeps it as
// the array's base.
nb::object pinned_bytes(nb::handle obj, void* data, std::size_t size, const void* own_buffer);

}  // namespace tarsel
