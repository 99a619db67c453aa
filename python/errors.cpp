/*
 * Turns a vostrel::result_error that leaves a bound call into a Python exception whose class
 * follows from its error code. register_exceptions creates the classes and stores them in
 * base_class and code_classes, from which translate_exception later picks. bind_exceptions
 * therefore registers the classes before it installs the translator.
 */
#include "python/errors.hpp"

#include <array>
#include <exception>
#include <string>

#include "core/error.hpp"

namespace vostrel_py {
namespace {

// Filled once at import and never released: the classes live as long as the process.
std::array<PyObject*, vostrel::error_code_count> code_classes{};
PyObject* base_class = nullptr;

// The extra built-in base lets callers catch the failure with a plain `except OSError` too; null
// adds none.
PyObject* second_base(vostrel::ErrorCode code) {
    switch (code) {
        case vostrel::ErrorCode::FileNotFound: return PyExc_FileNotFoundError;
        case vostrel::ErrorCode::ListfileIoError:
        case vostrel::ErrorCode::IoError: return PyExc_OSError;
        case vostrel::ErrorCode::NotImplemented: return PyExc_NotImplementedError;
        default: return nullptr;
    }
}

// Only result_error is caught; anything else leaves through the rethrow, which nanobind takes as a
// cue to try the next translator.
void translate_exception(const std::exception_ptr& p, void*) {
    try {
        std::rethrow_exception(p);
    } catch (const vostrel::result_error& e) {
        const vostrel::ErrorInfo& info = e.error();
        const auto index = static_cast<std::uint32_t>(info.code);
        // A code past the table, or one whose slot is null, is raised as vostrel.Error: with n
        // slots, code n - 1 reads the last and code n takes the base.
        PyObject* cls = index < code_classes.size() && code_classes[index] ? code_classes[index] : base_class;
        nb::object text = message_text(info.message);
        PyObject* instance = PyObject_CallFunctionObjArgs(cls, text.ptr(), nullptr);
        if (!instance) return;  // the creation's own error is what the caller sees
        // Owns the new reference so that the returns below release it; PyErr_SetObject takes its
        // own.
        nb::object inst = nb::steal(instance);
        std::string_view name = vostrel::error_code_name(info.code);
        if (PyObject_SetAttrString(instance, "code", nb::str(name.data(), name.size()).ptr()) != 0) return;
        nb::object native = nb::steal(PyLong_FromUnsignedLong(info.native_error));
        if (PyObject_SetAttrString(instance, "native_error", native.ptr()) != 0) return;
        // An OSError carries the system's error number as every OSError does
        // (its strerror stays unset, so that its text is the message alone).
        if (info.native_error != 0 && PyObject_IsSubclass(cls, PyExc_OSError) == 1 &&
            PyObject_SetAttrString(instance, "errno", native.ptr()) != 0)
            return;
        PyErr_SetObject(cls, instance);
    }
}

}  // namespace

nb::str message_text(std::string_view message) {
    std::string clean;
    clean.reserve(message.size());
    static constexpr char hex[] = "0123456789abcdef";
    // Bytes are read unsigned: as signed values, those from 0x80 up would be negative, pass the <
    // 0x20 test and break multi-byte UTF-8. Byte 0x1b becomes \x1b, from its halves 1 and 0xb.
    for (unsigned char c : message) {
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            clean += "\\x";
            clean += hex[c >> 4];
            clean += hex[c & 0xf];
        } else {
            clean += static_cast<char>(c);
        }
    }
    PyObject* text = PyUnicode_DecodeUTF8(clean.data(), static_cast<Py_ssize_t>(clean.size()), "backslashreplace");
    if (!text) nb::raise_python_error();
    return nb::steal<nb::str>(text);
}

void register_exceptions(nb::handle module) {
    base_class = PyErr_NewExceptionWithDoc(
        "vostrel.Error",
        "Base of every vostrel exception. Instances carry `code` (the ErrorCode spelling) and `native_error` (the "
        "raw StormLib/CascLib/OS error, 0 if not applicable).",
        PyExc_Exception, nullptr);
    if (!base_class) nb::raise_python_error();
    if (PyObject_SetAttrString(module.ptr(), "Error", base_class) != 0) nb::raise_python_error();
    // The index is both code and slot, which fits the lookup in translate_exception while the
    // codes run from 0 without gaps.
    for (std::uint32_t i = 0; i < vostrel::error_code_count; ++i) {
        auto code = static_cast<vostrel::ErrorCode>(i);
        std::string name(vostrel::error_code_name(code));
        std::string qualified = "vostrel." + name;
        std::string doc = "vostrel failure category " + name + ".";
        PyObject* extra = second_base(code);
        nb::object bases = extra ? nb::make_tuple(nb::handle(base_class), nb::handle(extra))
                                 : nb::make_tuple(nb::handle(base_class));
        PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc.c_str(), bases.ptr(), nullptr);
        if (!cls) nb::raise_python_error();
        // The array keeps the creation reference and the module attribute adds its own, so
        // deleting the attribute leaves the class alive.
        code_classes[i] = cls;
        if (PyObject_SetAttrString(module.ptr(), name.c_str(), cls) != 0) nb::raise_python_error();
    }
}

void bind_exceptions(nb::handle module) {
    register_exceptions(module);
    nb::register_exception_translator(&translate_exception, nullptr);
    // Raises any error value as a failed call would; lets tests reach every
    // corner of the translation (unknown codes, native errors, raw bytes).
    nb::cpp_function_def(
        [](std::uint32_t code, nb::bytes message, std::uint32_t native) {
            // The code is passed on without a range check, and the explicit length keeps zero
            // bytes in the message.
            throw vostrel::result_error(vostrel::ErrorInfo{static_cast<vostrel::ErrorCode>(code),
                                                           std::string(message.c_str(), message.size()), native});
        },
        nb::scope(module), nb::name("_raise_error"), nb::arg("code"), nb::arg("message"), nb::arg("native_error") = 0);
}

}  // namespace vostrel_py
