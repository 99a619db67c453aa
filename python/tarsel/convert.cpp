#include "python/tarsel/convert.hpp"

namespace tarsel {
namespace {

// Exports the buffer of `obj`: any contiguous buffer, or the one its read()
// method returns (the view keeps that result alive). False with no Python
// error set when neither offers bytes.
bool export_bytes(PyObject* obj, Py_buffer& view) {
    if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) == 0) return true;
    PyErr_Clear();
    PyObject* read = PyObject_GetAttrString(obj, "read");
    if (!read) {
        PyErr_Clear();
        return false;
    }
    PyObject* result = PyObject_CallNoArgs(read);
    Py_DECREF(read);
    if (!result) {
        PyErr_Clear();
        return false;
    }
    const bool ok = PyObject_GetBuffer(result, &view, PyBUF_SIMPLE) == 0;
    if (!ok) PyErr_Clear();
    Py_DECREF(result);
    return ok;
}

}  // namespace

bool ByteArg::load(nb::handle src) {
    release();
    held_ = export_bytes(src.ptr(), view_);
    return held_;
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
