#pragma once
// The operations every file entity offers Python: read, write, validate and
// ensure_valid, described once for the chunked entities, the tables and the
// offset images. Each kind of entity passes the texts that differ between
// kinds; the names and the shared texts live here.

#include <string_view>

#include "core/describe.hpp"

namespace vostrel::describe::entity {

inline constexpr std::string_view ensure_valid_summary =
    "Validate and raise on the first error instead of returning a report \xe2\x80\x94 the assert-style face of "
    "validate().";
inline constexpr std::string_view ensure_valid_returns = "nothing; raises when validate() finds any error";

// read(data): file bytes in, the entity's contents replaced.
template <auto Fn>
constexpr auto read(std::string_view summary, std::string_view returns = {}, arg data = {"data"}) {
    return method<Fn>("read", summary, returns, data);
}

// read(fs, key): the same from a client filesystem.
template <auto Fn>
constexpr auto read_from(std::string_view summary, std::string_view returns, arg fs, arg key) {
    return method<Fn>("read", summary, returns, fs, key);
}

template <auto Fn, class... Args>
constexpr auto write(std::string_view summary, std::string_view returns, Args... args) {
    return method<Fn>("write", summary, returns, args...);
}

template <auto Fn>
constexpr auto validate(std::string_view summary, std::string_view returns) {
    return method<Fn>("validate", summary, returns);
}

template <auto Fn>
constexpr auto ensure_valid() {
    return method<Fn>("ensure_valid", ensure_valid_summary, ensure_valid_returns);
}

}  // namespace vostrel::describe::entity
