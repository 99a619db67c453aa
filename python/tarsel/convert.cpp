#include "python/tarsel/convert.hpp"

namespace tarsel {
namespace {

bool copy_buffer(PyObject* obj, std::vector<std::byte>& out) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(view.len));
    if (view.len) std::memcpy(out.data(), view.buf, static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return true;
}

}  // namespace

bool load_bytes(nb::handle src, std::vector<std::byte>& out, bool strict) {
    if (copy_buffer(src.ptr(), out)) return true;
    PyObject* read = PyObject_GetAttrString(src.ptr(), "read");
    if (!read) {
        PyErr_Clear();
        return false;
    }
    PyObject* result = PyObject_CallNoArgs(read);
    Py_DECREF(read);
    if (!result) {
        if (strict) nb::raise_python_error();
        PyErr_Clear();
        return false;
    }
    bool ok = copy_buffer(result, out);
    Py_DECREF(result);
    return ok;
}

std::vector<std::uint8_t> bytes_from_object(nb::handle src) {
    std::vector<std::byte> data;
    if (!load_bytes(src, data, true)) throw nb::type_error("expected bytes, a bytes-like object, or a binary file-like");
    std::vector<std::uint8_t> out(data.size());
    if (!data.empty()) std::memcpy(out.data(), data.data(), data.size());
    return out;
}

nb::bytes to_pybytes(std::span<const std::byte> data) { return nb::bytes(data.data(), data.size()); }
nb::bytes to_pybytes(const std::vector<std::uint8_t>& data) { return nb::bytes(data.data(), data.size()); }

nb::str text_of(std::string_view text) {
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (!str) nb::raise_python_error();
    return nb::steal<nb::str>(str);
}

void raise_type_error(const char* fmt, nb::handle value, const char* expected) {
    PyErr_Format(PyExc_TypeError, fmt, value.ptr(), expected);
    nb::raise_python_error();
}

}  // namespace tarsel
