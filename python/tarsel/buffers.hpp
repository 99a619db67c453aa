#pragma once
// Vectors of numbers taken from an object with the buffer protocol (bytes,
// bytearray, memoryview, array.array, a NumPy array of any shape) in one
// block copy, where loading them element by element would cost a Python
// object per element.

#include <cstddef>
#include <type_traits>
#include <vector>

#include <nanobind/nanobind.h>

namespace tarsel {
namespace nb = nanobind;

// The element type of a vector of numbers as a buffer's elements are compared with it.
struct NumberType {
    enum Kind : unsigned char { signed_integer, unsigned_integer, floating } kind;
    std::size_t size;
};

template <class E>
constexpr NumberType number_type() {
    if constexpr (std::is_floating_point_v<E>)
        return {NumberType::floating, sizeof(E)};
    else
        return {std::is_signed_v<E> ? NumberType::signed_integer : NumberType::unsigned_integer, sizeof(E)};
}

// The elements `src` exports, held until destruction. Empty when it exports
// no buffer; a buffer whose elements are not numbers of type `want` raises
// TypeError naming both types (and never the values).
class NumberBuffer {
public:
    NumberBuffer(nb::handle src, NumberType want);
    ~NumberBuffer();
    NumberBuffer(const NumberBuffer&) = delete;
    NumberBuffer& operator=(const NumberBuffer&) = delete;

    explicit operator bool() const noexcept { return held_; }
    std::size_t count() const noexcept { return count_; }
    // The elements in place when they lie in C order and aligned for `alignment`, else null.
    const void* in_place(std::size_t alignment) const noexcept;
    // Copies the elements, in C order, to `out` (count() * the element size bytes).
    void copy_to(void* out) const;

private:
    Py_buffer view_{};
    bool held_{false};
    std::size_t count_{0};
};

// Fills `out` from a buffer of numbers of its element type; false when `src` exports no buffer.
template <class E, class A>
bool load_number_buffer(nb::handle src, std::vector<E, A>& out) {
    if (!PyObject_CheckBuffer(src.ptr())) return false;
    const NumberBuffer buffer(src, number_type<E>());
    if (!buffer) return false;
    if (const void* data = buffer.in_place(alignof(E))) {
        const E* first = static_cast<const E*>(data);
        out.assign(first, first + buffer.count());
    } else {
        out.resize(buffer.count());
        buffer.copy_to(out.data());
    }
    return true;
}

// Appends the numbers of a buffer of E's type to `out` in one copy, once
// `before(new_size)` has let the growth happen; false when `src` exports no buffer.
template <class E, class A, class Before>
bool append_number_buffer(nb::handle src, std::vector<E, A>& out, Before&& before) {
    if (!PyObject_CheckBuffer(src.ptr())) return false;
    const NumberBuffer buffer(src, number_type<E>());
    if (!buffer) return false;
    const std::size_t at = out.size(), n = buffer.count();
    before(at + n);
    const auto* data = static_cast<const E*>(buffer.in_place(alignof(E)));
    // The vector's own exports refuse the growth (`before`): a buffer that
    // still lies in its storage is copied after the growth, never over it.
    if (data && (data + n <= out.data() || data >= out.data() + out.capacity())) {
        out.insert(out.end(), data, data + n);
    } else {
        out.resize(at + n);
        buffer.copy_to(out.data() + at);
    }
    return true;
}

}  // namespace tarsel
