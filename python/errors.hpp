#pragma once
// vostrel.Error, one subclass per ErrorCode, and the translator that raises a
// result_error escaping any bound call as the class of its code.

#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace vostrel_py {
namespace nb = nanobind;

void register_exceptions(nb::handle module);
void bind_exceptions(nb::handle module);

// A native message as Python text: invalid UTF-8 bytes and control characters
// other than line breaks and tabs appear as \xNN instead of failing the decode.
nb::str message_text(std::string_view message);

}  // namespace vostrel_py
