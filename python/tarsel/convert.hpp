#pragma once
// Values crossing the binding boundary: bytes in, bytes out, Results raised,
// and bound-class arguments loaded from live views or from iterables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "python/tarsel/buffers.hpp"
#include "python/tarsel/traits.hpp"
#include "python/tarsel/views.hpp"

namespace tarsel {
namespace nb = nanobind;

// --- bytes ------------------------------------------------------------------------------

// File bytes from any contiguous buffer, or from the buffer that a `read()`
// method returns. Returns false (with no Python error set) when neither works;
// `strict` lets an exception raised by read() propagate.
bool load_bytes(nb::handle src, std::vector<std::byte>& out, bool strict);

// The strict byte reader of facade code: TypeError "expected bytes, a
// bytes-like object, or a binary file-like" when the object offers no bytes.
std::vector<std::uint8_t> bytes_from_object(nb::handle src);

nb::bytes to_pybytes(std::span<const std::byte> data);
nb::bytes to_pybytes(const std::vector<std::uint8_t>& data);

// A file-bytes parameter of a generated method: copied once, shown as `bytes`,
// and an argument that offers no bytes simply does not match the overload.
struct ByteArg {
    std::vector<std::byte> data;
    std::span<const std::byte> span() const noexcept { return data; }
};

// --- text -------------------------------------------------------------------------------

// A bound class as signatures show it: "module.QualifiedName".
std::string type_text(nb::handle cls);

// Text from files as Python str (a member, a string block entry, a table
// cell, a listed path): valid UTF-8 only, anything else raises
// UnicodeDecodeError. Escaping it instead would let `obj.name = obj.name`
// write the escapes back into the file in place of the original bytes; only
// messages escape (python/errors.hpp).
nb::str text_of(std::string_view text);

// The name of a file (a listed client path) as Python str: decoded as Python
// decodes the operating system's file names (UTF-8, surrogateescape), so a
// name that is not UTF-8 lists and, passed back as a FileName, names the same
// bytes. Text stored in a file never takes this form (see text_of).
nb::str file_name_of(std::string_view name);

// A file-name argument (a method declared with describe::naming_files, a
// constructor parameter declared describe::file_name): the str encoded back
// with surrogateescape, so it reaches the file it was listed as. A str that
// no bytes stand for (a lone surrogate such as "\ud800") is taken all the
// same and refused when it is used, in words, not as an argument of another
// type.
struct FileName {
    std::string bytes;
    std::string refusal;  // non-empty: why no file can be named by the str
    // The bytes, or the refusal raised as InvalidPath.
    const std::string& checked() const;
};
bool load_file_name(nb::handle src, FileName& out) noexcept;

// A host path argument (str, bytes or os.PathLike), converted as the
// interpreter converts file-system paths. A NUL is kept in the native path,
// and a str that no bytes stand for (a lone surrogate) is taken with the
// reason in `refusal`, so that each is refused as an InvalidPath in the
// library's words rather than as an argument of another type.
struct HostPath {
    std::filesystem::path path;
    std::string refusal;
};
bool load_host_path(nb::handle src, HostPath& out) noexcept;
// Raises InvalidPath, naming the member, for a path taken with a refusal.
void refuse_host_path(std::string_view member, const HostPath& path);

// The Python int `value` as a 64-bit integer when it lies in `range` (a
// value above the signed range as its bit pattern), else OverflowError naming
// the value and the range.
std::int64_t fitting_int(nb::handle value, const vostrel::describe::int_range& range);

// The value a setter stores in an integer member of `bits` bits of record
// class `owner`: an int in the range of the member's type, else
// OverflowError (an int beyond it) or TypeError (no int), either naming the
// member (`Owner.member`) and the range, before anything is stored. One
// function serves every integer member of every record.
std::int64_t member_int(nb::handle value, nb::handle owner, const char* member, unsigned bits, bool is_signed);
// TypeError naming the member and what it takes (`expected`, "a float (float32)").
[[noreturn]] void refuse_member_value(nb::handle value, nb::handle owner, const char* member, const char* expected);

// A number for member `member` of `owner` from a setter's value: an integer
// through member_int, a float or bool as the binding library converts it.
template <class V>
V load_member_number(nb::handle value, nb::handle owner, const char* member) {
    static_assert(std::is_arithmetic_v<V>);
    V out{};
    if constexpr (std::is_same_v<V, bool>) {
        if (!nb::try_cast(value, out)) refuse_member_value(value, owner, member, "a bool");
    } else if constexpr (std::is_integral_v<V>) {
        out = static_cast<V>(member_int(value, owner, member, sizeof(V) * 8, std::is_signed_v<V>));
    } else {
        if (!nb::try_cast(value, out))
            refuse_member_value(value, owner, member, sizeof(V) == 4 ? "a float (float32)" : "a float (float64)");
    }
    return out;
}

// Refuses, with ValueError, a text holding a NUL character: a text member is
// stored NUL-terminated, so it would come back cut at the first NUL.
void refuse_nul(std::string_view text);

template <class V>
void check_member_text(const V& value) {
    if constexpr (std::is_same_v<V, std::string>)
        refuse_nul(value);
    else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
        if (value) refuse_nul(*value);
    }
}

// A plain member value as Python sees it (strings through text_of).
template <class V>
nb::object to_python(const V& value) {
    if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>)
        return text_of(value);
    else if constexpr (std::is_same_v<V, std::optional<std::string>>)
        return value ? nb::object(text_of(*value)) : nb::none();
    else if constexpr (string_array<V>::value) {
        nb::list out;
        for (const auto& s : value) out.append(text_of(s));
        return out;
    } else
        return nb::cast(value);
}

// --- results ----------------------------------------------------------------------------

[[noreturn]] inline void raise(const vostrel::ErrorInfo& error) { throw vostrel::result_error(vostrel::ErrorInfo(error)); }

inline void unwrap(vostrel::Result<void>&& r) {
    if (!r) raise(r.error());
}

template <class T>
T unwrap(vostrel::Result<T>&& r) {
    if (!r) raise(r.error());
    return std::move(*r);
}

// A returned Result<T> of a bound class as a new Python object that takes the
// value over, or the raised error.
template <class T>
nb::object cast_result(vostrel::Result<T>&& r, nb::rv_policy policy = nb::rv_policy::automatic) {
    if (!r) raise(r.error());
    switch (policy) {
        case nb::rv_policy::automatic:
        case nb::rv_policy::automatic_reference:
        case nb::rv_policy::reference:
        case nb::rv_policy::reference_internal: policy = nb::rv_policy::move; break;
        default: break;
    }
    return nb::cast(std::move(*r), policy);
}

inline nb::object cast_void_result(vostrel::Result<void>&& r) {
    unwrap(std::move(r));
    return nb::none();
}

inline nb::bytes cast_bytes_result(vostrel::Result<std::vector<std::byte>>&& r) {
    if (!r) raise(r.error());
    return to_pybytes(*r);
}

// --- bound-class values -----------------------------------------------------------------

[[noreturn]] void raise_type_error(const char* fmt, nb::handle value, const char* expected);

// Raises BufferError when replacing or destroying `value` would replace a
// vector an export pins. An export of anything inside a vector's elements
// pins that vector too: the walk stops at the vectors.
template <class T>
void guard_overwrite(const T& value) {
    if constexpr (holds_vectors<T>()) {
        if (!any_pins()) return;
        if constexpr (is_std_vector<T>::value) {
            refuse_if_pinned(&value, "replace or destroy a vector");
        } else if constexpr (is_std_array<T>::value) {
            for (const auto& e : value) guard_overwrite(e);
        } else if constexpr (is_optional<T>::value) {
            if (value) guard_overwrite(*value);
        } else {
            vostrel::describe::for_each_field<T>([&](const auto& f, auto) { guard_overwrite(f.get(value)); });
        }
    }
}

template <class T>
T load(nb::handle src);

// One element of a container from Python: bound classes through load(), the
// rest through the binding library's own conversion.
template <class T>
T load_element(nb::handle src) {
    if constexpr (bound_class<T>) {
        return load<T>(src);
    } else if constexpr (bound_enum<T>) {
        nb::handle type = nb::type<T>();
        if (!type.is_valid() || !PyObject_TypeCheck(src.ptr(), (PyTypeObject*)type.ptr()))
            raise_type_error("incompatible value %R: expected %s", src, "an enumeration member");
        return nb::cast<T>(src);
    } else {
        T out{};
        if (!nb::try_cast<T>(src, out)) raise_type_error("incompatible value %R: expected %s", src, "an element value");
        return out;
    }
}

// A bound-class value from an instance (or live view) of its class, or, for
// arrays and vectors, from any iterable (the implicit conversion).
template <class T>
T load(nb::handle src) {
    nb::handle type = nb::type<T>();
    // A subclass instance whose __init__ never built the native value holds no value to take.
    if (type.is_valid() && PyObject_TypeCheck(src.ptr(), (PyTypeObject*)type.ptr()))
        return *static_cast<T*>(owner_storage(src, type));
    if constexpr (container<T>) {
        if constexpr (is_std_vector<T>::value && numeric<typename T::value_type>) {
            T out;
            if (load_number_buffer(src, out)) return out;
        }
        PyObject* it = PyObject_GetIter(src.ptr());
        if (!it) {
            PyErr_Clear();
            raise_type_error("incompatible value %R: expected %s", src, "an iterable");
        }
        nb::object iter = nb::steal(it);
        T out{};
        std::size_t n = 0;
        while (true) {
            nb::object item = nb::steal(PyIter_Next(iter.ptr()));
            if (!item.is_valid()) {
                if (PyErr_Occurred()) nb::raise_python_error();
                break;
            }
            if constexpr (is_std_array<T>::value) {
                if (n == out.size()) throw nb::value_error("expected a sequence of the array's fixed length");
                out[n] = load_element<typename T::value_type>(item);
            } else {
                out.push_back(load_element<typename T::value_type>(item));
            }
            ++n;
        }
        if constexpr (is_std_array<T>::value)
            if (n != out.size()) throw nb::value_error("expected a sequence of the array's fixed length");
        return out;
    } else {
        raise_type_error("incompatible value %R: expected %s", src, "an instance of the member's class");
    }
}

// A value for a member or argument of class T. An object that does not build
// an array simply does not match, so the call reports the binding library's
// argument error (the member stays as it was).
template <class T>
T load_argument(nb::handle src) {
    if constexpr (is_std_array<T>::value) {
        try {
            return load<T>(src);
        } catch (nb::builtin_exception& e) {
            if (e.type() != nb::exception_type::value_error && e.type() != nb::exception_type::type_error) throw;
            throw nb::next_overload();
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
            throw nb::next_overload();
        }
    } else {
        return load<T>(src);
    }
}

}  // namespace tarsel

namespace nanobind::detail {
template <>
struct type_caster<tarsel::HostPath> {
    NB_TYPE_CASTER(tarsel::HostPath, io_name("str | os.PathLike", "pathlib.Path"))
    bool from_python(handle src, uint8_t, cleanup_list*) noexcept { return tarsel::load_host_path(src, value); }
    static handle from_cpp(const tarsel::HostPath& v, rv_policy policy, cleanup_list* cleanup) noexcept {
        return make_caster<std::filesystem::path>::from_cpp(v.path, policy, cleanup);
    }
};

template <>
struct type_caster<tarsel::FileName> {
    NB_TYPE_CASTER(tarsel::FileName, const_name("str"))
    bool from_python(handle src, uint8_t, cleanup_list*) noexcept { return tarsel::load_file_name(src, value); }
    static handle from_cpp(const tarsel::FileName& v, rv_policy, cleanup_list*) noexcept {
        return PyUnicode_DecodeUTF8(v.bytes.data(), static_cast<Py_ssize_t>(v.bytes.size()), "surrogateescape");
    }
};

template <>
struct type_caster<tarsel::ByteArg> {
    NB_TYPE_CASTER(tarsel::ByteArg, const_name("bytes"))
    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        return tarsel::load_bytes(src, value.data, false);
    }
    static handle from_cpp(const tarsel::ByteArg& v, rv_policy, cleanup_list*) noexcept {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(v.data.data()),
                                         static_cast<Py_ssize_t>(v.data.size()));
    }
};
}  // namespace nanobind::detail
