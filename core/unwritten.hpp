#pragma once
// Members that a layout keeps in memory only (describe::off_image, a texture
// FileDataID list on a shell older than its chunk, shadow batches in a 3.3.5
// skin): write() never writes them, so validation names each one that holds
// data, as a warning.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// The path of member `name` below `path` (the member alone at the top).
std::string member_path(const std::string& path, std::string_view name);

template <class T>
void check_unwritten(const T& value, const std::string& path, ValidationReport& report);

namespace detail {
// The members of a record that are, or hold, members kept in memory only.
inline constexpr auto leads_to_unwritten = [](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (F::is_absent)
        return false;
    else
        return f.is(describe::off_image) || has_off_image_member<std::remove_const_t<typename F::value_type>>();
};

template <class T, std::size_t I>
void check_unwritten_member(const T& value, const std::string& path, ValidationReport& report) {
    static constexpr auto f = describe::field_at<T, I>();
    using F = std::remove_cvref_t<decltype(f)>;
    using V = std::remove_const_t<typename F::value_type>;
    const V& member = F::get(value);
    if constexpr (f.is(describe::off_image)) {
        if (!(member == V{})) report.add_warning(member_path(path, f.name), std::string(unwritten_member_message));
    } else {
        check_unwritten(member, member_path(path, f.name), report);
    }
}
}  // namespace detail

// A warning at each member of `value` (named from `path`) that its layout
// keeps in memory only and that holds something other than its default.
// Only members that are, or hold, such a member are visited.
template <class T>
void check_unwritten(const T& value, const std::string& path, ValidationReport& report) {
    if constexpr (describe::is_vector_v<T>) {
        if constexpr (has_off_image_member<typename T::value_type>())
            for (std::size_t i = 0; i < value.size(); ++i)
                check_unwritten(value[i], fmt::format("{}[{}]", path, i), report);
    } else if constexpr (detail::record<T> && has_off_image_member<T>()) {
        static constexpr auto visited = describe::fields_where<T>(detail::leads_to_unwritten);
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            (detail::check_unwritten_member<T, visited[J]>(value, path, report), ...);
        }(std::make_index_sequence<visited.size()>{});
    }
}

}  // namespace vostrel::formats::validation
