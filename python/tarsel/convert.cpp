/*
 * Carries values between Python objects and native bytes, text, integers, file names and paths.
 * Byte readers try an object's own buffer first and then what its read() returns, and both ways
 * end in one copy into the caller's vector. Integer members work out their range from width and
 * sign and share one range check, which also words the overflow error. Loading a file name or path
 * is separate from refusing it: a str with no byte form loads with a reason stored, and the reason
 * is raised only when the caller asks through checked() or refuse_host_path().
 */
#include "python/tarsel/convert.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace tarsel {
namespace {

// Copies the simple buffer `obj` exports into `out`, straight from the
// exporter's buffer (growing the vector first would write every byte twice).
// False, with the error cleared, when it exports none.
template <class Vector>
bool copy_buffer(PyObject* obj, Vector& out) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return false;
    }
    // The view's length counts bytes, so this pointer arithmetic needs one-byte elements, as
    // std::byte and std::uint8_t are.
    const auto* first = static_cast<const typename Vector::value_type*>(view.buf);
    out.assign(first, first + view.len);
    PyBuffer_Release(&view);
    return true;
}

// The bytes of `src`, or of what its read() returns; `strict` lets an
// exception raised by read() propagate.
template <class Vector>
bool load_buffer(nb::handle src, Vector& out, bool strict) {
    // An object offering both a buffer and read() is taken by its buffer, and its read() is not
    // called.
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
    // A file opened in text mode returns a str, which exports no buffer, so it ends as false here.
    bool ok = copy_buffer(result, out);
    Py_DECREF(result);
    return ok;
}

}  // namespace

bool load_bytes(nb::handle src, std::vector<std::byte>& out, bool strict) { return load_buffer(src, out, strict); }

std::vector<std::uint8_t> bytes_from_object(nb::handle src) {
    std::vector<std::uint8_t> out;
    if (!load_buffer(src, out, true)) throw nb::type_error("expected bytes, a bytes-like object, or a binary file-like");
    return out;
}

nb::bytes to_pybytes(std::span<const std::byte> data) { return nb::bytes(data.data(), data.size()); }
nb::bytes to_pybytes(const std::vector<std::uint8_t>& data) { return nb::bytes(data.data(), data.size()); }

nb::str text_of(std::string_view text) {
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (!str) nb::raise_python_error();
    return nb::steal<nb::str>(str);
}

std::int64_t fitting_int(nb::handle value, const vostrel::describe::int_range& range) {
    std::int64_t v = 0;
    std::uint64_t u = 0;
    bool fits = false;
    // The signed reading goes first; only a value it cannot hold, such as 2^63, gets the unsigned
    // one. A negative v is compared with the lower bound alone, since -1 cast to unsigned would
    // look like 2^64 - 1. In the unsigned branch 2^64 - 1 comes back as -1, the same 64 bits.
    if (nb::try_cast(value, v)) {
        fits = v >= range.lowest && (v < 0 || static_cast<std::uint64_t>(v) <= range.highest);
    } else if (nb::try_cast(value, u)) {
        fits = u <= range.highest;
        v = static_cast<std::int64_t>(u);
    }
    if (fits) return v;
    const std::string message = fmt::format("{}: {} does not fit {}", range.what, nb::str(value).c_str(), range.holder);
    // The error must be set before the throw, because python_error takes over the pending Python
    // exception.
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    throw nb::python_error();
}

namespace {

// The name Python shows of a class, or of a value's class.
std::string class_name(nb::handle cls) { return nb::str(cls.attr("__name__")).c_str(); }

}  // namespace

void refuse_member_value(nb::handle value, nb::handle owner, const char* member, const char* expected) {
    const std::string message =
        fmt::format("{}.{} takes {}, not {}", class_name(owner), member, expected, class_name(value.type()));
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw nb::python_error();
}

std::int64_t member_int(nb::handle value, nb::handle owner, const char* member, unsigned bits, bool is_signed) {
    using wide = std::numeric_limits<std::int64_t>;
    // For 8 bits this gives -128 to 127 signed and 0 to 255 unsigned. Width 64 has its own cases
    // because shifting a 64-bit integer by 64 is undefined.
    const std::int64_t lowest = !is_signed ? 0 : bits == 64 ? wide::min() : -(std::int64_t{1} << (bits - 1));
    const std::uint64_t highest = bits < 64    ? (std::uint64_t{1} << (bits - (is_signed ? 1 : 0))) - 1
                                  : is_signed ? std::uint64_t{wide::max()}
                                              : std::numeric_limits<std::uint64_t>::max();
    std::int64_t v = 0;
    // A fitting value returns here before any message text is built. An unsigned 64-bit value
    // above the signed maximum fails this cast and is settled by fitting_int.
    if (nb::try_cast(value, v) && v >= lowest && (v < 0 || static_cast<std::uint64_t>(v) <= highest)) return v;
    const std::string type = fmt::format("{}int{}: {} to {}", is_signed ? "" : "u", bits, lowest, highest);
    // Objects without __index__, such as a str, get the TypeError; an int out of range goes on.
    // Storing 300 in a uint8 member then reads "Owner.member: 300 does not fit the member (uint8:
    // 0 to 255)".
    if (!PyIndex_Check(value.ptr()))
        refuse_member_value(value, owner, member, fmt::format("an int ({})", type).c_str());
    return fitting_int(value, {lowest, highest, fmt::format("{}.{}", class_name(owner), member),
                               fmt::format("the member ({})", type)});
}

// A byte that is not valid UTF-8, such as 0xFF, becomes U+DCFF, which load_file_name turns back
// into 0xFF.
nb::str file_name_of(std::string_view name) {
    PyObject* str = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogateescape");
    if (!str) nb::raise_python_error();
    return nb::steal<nb::str>(str);
}

namespace {

// Why the str cannot name a file: the first character surrogateescape does
// not turn back into a byte (only U+DC80 to U+DCFF stand for bytes).
std::string unencodable_text(PyObject* str) {
    const Py_ssize_t n = PyUnicode_GetLength(str);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(str, i);
        if (c >= 0xD800 && c <= 0xDFFF && !(c >= 0xDC80 && c <= 0xDCFF))
            return fmt::format("the path holds the lone surrogate U+{:04X} at {}, which stands for no byte; no file can "
                               "be named by it",
                               static_cast<unsigned>(c), i);
    }
    // Reached when the scan finds no such surrogate, for instance when the file-system encoding
    // lacks an ordinary character.
    return "the path cannot be encoded as a file name; no file can be named by it";
}

}  // namespace

const std::string& FileName::checked() const {
    if (!refusal.empty()) raise(vostrel::make_error(vostrel::ErrorCode::InvalidPath, refusal));
    return bytes;
}

bool load_file_name(nb::handle src, FileName& out) noexcept {
    if (!PyUnicode_Check(src.ptr())) return false;
    PyObject* encoded = PyUnicode_AsEncodedString(src.ptr(), "utf-8", "surrogateescape");
    if (!encoded) {
        PyErr_Clear();
        try {
            // Building the message may allocate, and an exception leaving a noexcept function
            // would end the process, so it becomes a plain mismatch.
            out.refusal = unencodable_text(src.ptr());
        } catch (const std::exception&) {
            return false;
        }
        // Clears what the character scan may have left set, since a true return must not carry a
        // pending error.
        PyErr_Clear();
        return true;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    const bool ok = PyBytes_AsStringAndSize(encoded, &data, &size) == 0;
    bool loaded = false;
    if (ok) {
        try {
            // The explicit size keeps embedded NULs. The data pointer looks into `encoded`, so the
            // copy has to come before its reference is dropped.
            out.bytes.assign(data, static_cast<std::size_t>(size));
            loaded = true;
        } catch (const std::exception&) {
        }
    } else {
        PyErr_Clear();
    }
    Py_DECREF(encoded);
    return loaded;
}

bool load_host_path(nb::handle src, HostPath& out) noexcept {
    PyObject* fspath = PyOS_FSPath(src.ptr());
    if (!fspath) {
        PyErr_Clear();
        return false;
    }
    // A str becomes the bytes the interpreter would hand the system (its
    // file-system encoding, with surrogateescape); bytes stand as they are.
    PyObject* encoded = fspath;
    // PyOS_FSPath returned a new reference to a str or bytes. Bytes pass straight on as `encoded`;
    // a str is encoded into a second object and then released, so one reference is left to drop at
    // the end.
    if (PyUnicode_Check(fspath)) {
        encoded = PyUnicode_EncodeFSDefault(fspath);
        if (!encoded) {
            PyErr_Clear();
            try {
                out.refusal = unencodable_text(fspath);
            } catch (const std::exception&) {
                Py_DECREF(fspath);
                return false;
            }
            PyErr_Clear();
            Py_DECREF(fspath);
            return true;
        }
        Py_DECREF(fspath);
    }
    if (!encoded) {
        PyErr_Clear();
        return false;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    bool loaded = false;
    if (PyBytes_Check(encoded) && PyBytes_AsStringAndSize(encoded, &data, &size) == 0) {
        try {
            // Built through a sized string, so a path holding a NUL is not cut short at it.
            out.path = std::filesystem::path(std::string(data, static_cast<std::size_t>(size)));
            loaded = true;
        } catch (const std::exception&) {
        }
    }
    PyErr_Clear();
    Py_DECREF(encoded);
    return loaded;
}

void refuse_host_path(std::string_view member, const HostPath& path) {
    if (!path.refusal.empty())
        raise(vostrel::make_error(vostrel::ErrorCode::InvalidPath, fmt::format("{}: {}", member, path.refusal)));
}

void refuse_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        throw nb::value_error("a text member cannot hold a NUL character (it is stored NUL-terminated and would "
                              "come back cut at it)");
}

void raise_type_error(const char* fmt, nb::handle value, const char* expected) {
    // The format has to take the value first, as an object conversion such as %R, and then the
    // expected text as %s.
    PyErr_Format(PyExc_TypeError, fmt, value.ptr(), expected);
    nb::raise_python_error();
}

}  // namespace tarsel
