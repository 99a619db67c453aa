#pragma once
// Members that a layout keeps in memory only (describe::off_image, a texture
// FileDataID list on a shell older than its chunk, shadow batches in a 3.3.5
// skin): write() never writes them, so validation names each one that holds
// data, as a warning.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/describe.hpp"
#include "core/validation.hpp"

namespace vostrel::formats::validation {

inline constexpr std::string_view unwritten_member_message =
    "holds data that this layout does not write; write() drops it";

namespace detail {
template <class T>
concept record = std::is_class_v<T> && describe::described<T>;
}  // namespace detail

// Whether T holds, at any depth of records and vectors, a member that its
// layout keeps in memory only.
template <class T>
constexpr bool has_off_image_member() {
    if constexpr (describe::is_vector_v<T>)
        return has_off_image_member<typename T::value_type>();
    else if constexpr (detail::record<T>) {
        bool any = false;
        describe::for_each_field<T>([&](const auto& f, auto) {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (!F::is_absent)
                any = any || f.is(describe::off_image) ||
                      has_off_image_member<std::remove_const_t<typename F::value_type>>();
        });
        return any;
    } else
        return false;
}

// A warning at each member of `value` (named from `path`) that its layout
// keeps in memory only and that holds something other than its default.
template <class T>
void check_unwritten(const T& value, const std::string& path, ValidationReport& report) {
    if constexpr (describe::is_vector_v<T>) {
        if constexpr (has_off_image_member<typename T::value_type>())
            for (std::size_t i = 0; i < value.size(); ++i)
                check_unwritten(value[i], fmt::format("{}[{}]", path, i), report);
    } else if constexpr (detail::record<T> && has_off_image_member<T>()) {
        describe::for_each_field<T>([&](const auto& f, auto) {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (!F::is_absent) {
                using V = std::remove_const_t<typename F::value_type>;
                const auto& member = F::get(value);
                std::string at = path.empty() ? std::string(f.name) : fmt::format("{}.{}", path, f.name);
                if (f.is(describe::off_image)) {
                    if (!(member == V{})) report.add_warning(std::move(at), std::string(unwritten_member_message));
                } else {
                    check_unwritten(member, at, report);
                }
            }
        });
    }
}

}  // namespace vostrel::formats::validation
