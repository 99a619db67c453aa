#include "python/tarsel/buffers.hpp"

#include <cstdint>
#include <string>

namespace tarsel {
namespace {

// A buffer's element type as its struct-module format says it: the kind from
// the format's one code, the size from the item size (NumPy's 'l' is 8 bytes
// where the struct module's standard '<l' is 4). False for a format of
// several members, a repeat count or a code that is not a number.
bool buffer_number(const char* format, std::size_t item_size, NumberType& out, bool& big_endian, bool& is_bool) {
    const char* code = format ? format : "B";
    big_endian = false;
    is_bool = false;
    if (*code == '@' || *code == '=' || *code == '<') {
        ++code;
    } else if (*code == '>' || *code == '!') {
        big_endian = true;
        ++code;
    }
    if (code[0] == '\0' || code[1] != '\0') return false;
    out.size = item_size;
    switch (code[0]) {
        case 'b': case 'h': case 'i': case 'l': case 'q': case 'n': out.kind = NumberType::signed_integer; return true;
        case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N': out.kind = NumberType::unsigned_integer; return true;
        case 'e': case 'f': case 'd': out.kind = NumberType::floating; return true;
        case '?': is_bool = true; out.kind = NumberType::unsigned_integer; return true;
        default: return false;
    }
}

std::string number_name(NumberType t) {
    const char* kind = t.kind == NumberType::floating ? "float" : t.kind == NumberType::signed_integer ? "int" : "uint";
    return kind + std::to_string(t.size * 8);
}

// The buffer's elements as the refusal names them; never its values.
std::string buffer_element_text(const Py_buffer& view) {
    NumberType got{};
    bool big_endian = false, is_bool = false;
    if (!buffer_number(view.format, static_cast<std::size_t>(view.itemsize), got, big_endian, is_bool)) {
        std::string format = view.format ? view.format : "B";
        if (format.size() > 40) format = format.substr(0, 40) + "...";
        return "elements of format '" + format + "'";
    }
    if (is_bool) return "bool elements";
    return (big_endian ? "big-endian " : "") + number_name(got) + " elements";
}

bool same_number(const Py_buffer& view, NumberType want) {
    NumberType got{};
    bool big_endian = false, is_bool = false;
    return buffer_number(view.format, static_cast<std::size_t>(view.itemsize), got, big_endian, is_bool) &&
           !big_endian && !is_bool && got.kind == want.kind && got.size == want.size;
}

}  // namespace

NumberBuffer::NumberBuffer(nb::handle src, NumberType want) {
    if (PyObject_GetBuffer(src.ptr(), &view_, PyBUF_FORMAT | PyBUF_STRIDES) != 0) {
        // An exporter that needs more than strides (sub-offsets) goes element by element.
        PyErr_Clear();
        return;
    }
    held_ = true;
    // A scalar's buffer is no sequence: it stays refused as a non-iterable.
    if (view_.ndim == 0) {
        PyBuffer_Release(&view_);
        held_ = false;
        return;
    }
    if (!same_number(view_, want)) {
        const std::string text =
            "expected a buffer of " + number_name(want) + " elements, not one of " + buffer_element_text(view_);
        PyBuffer_Release(&view_);
        held_ = false;
        throw nb::type_error(text.c_str());
    }
    count_ = static_cast<std::size_t>(view_.len / view_.itemsize);
}

NumberBuffer::~NumberBuffer() {
    if (held_) PyBuffer_Release(&view_);
}

const void* NumberBuffer::in_place(std::size_t alignment) const noexcept {
    if (!PyBuffer_IsContiguous(&view_, 'C')) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(view_.buf) % alignment != 0) return nullptr;
    return view_.buf;
}

void NumberBuffer::copy_to(void* out) const {
    if (PyBuffer_ToContiguous(out, &view_, view_.len, 'C') != 0) nb::raise_python_error();
}

}  // namespace tarsel
