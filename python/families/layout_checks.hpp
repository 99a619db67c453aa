#pragma once
// What validate() adds to an entity's own checks: members that hold data the
// entity's layout never writes. Such a member (a texture FileDataID list on a
// shell older than the TXID chunk, shadow batches in a 3.3.5 skin) would be
// dropped without a word by write(), so validation names it as a warning.

#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "core/describe.hpp"
#include "core/validation.hpp"
#include "python/tarsel/traits.hpp"

namespace vostrel_py {
namespace describe = vostrel::describe;

inline constexpr std::string_view unwritten_member_message =
    "holds data that this layout does not write; write() drops it";

// Whether T holds, at any depth of records and vectors, a member that its
// offset layout keeps in memory only.
template <class T>
constexpr bool has_off_image_member() {
    if constexpr (tarsel::is_std_vector<T>::value)
        return has_off_image_member<typename T::value_type>();
    else if constexpr (tarsel::record<T>) {
        bool any = false;
        describe::for_each_field<T>([&](const auto& f, auto) {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (!F::is_absent) {
                any = any || f.is(describe::off_image) ||
                      has_off_image_member<std::remove_const_t<typename F::value_type>>();
            }
        });
        return any;
    } else
        return false;
}

template <class T>
void check_off_image(const T& value, const std::string& path, vostrel::formats::ValidationReport& report) {
    if constexpr (tarsel::is_std_vector<T>::value) {
        if constexpr (has_off_image_member<typename T::value_type>())
            for (std::size_t i = 0; i < value.size(); ++i)
                check_off_image(value[i], fmt::format("{}[{}]", path, i), report);
    } else if constexpr (tarsel::record<T> && has_off_image_member<T>()) {
        describe::for_each_field<T>([&](const auto& f, auto) {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (!F::is_absent) {
                using V = std::remove_const_t<typename F::value_type>;
                const auto& member = F::get(value);
                std::string at = path.empty() ? std::string(f.name) : fmt::format("{}.{}", path, f.name);
                if (f.is(describe::off_image)) {
                    if (!(member == V{})) report.add_warning(std::move(at), std::string(unwritten_member_message));
                } else {
                    check_off_image(member, at, report);
                }
            }
        });
    }
}

// A family specialises this for entities whose unwritten members its
// description marks otherwise (the chunk members of a shell outside its
// version's chunk set).
template <class T>
struct unwritten_members {
    static void check(const T& entity, vostrel::formats::ValidationReport& report) {
        check_off_image(entity, std::string(), report);
    }
};

// The findings of validate(): the entity's own checks, then its unwritten members.
template <class T>
vostrel::formats::ValidationReport collect_report(const T& entity) {
    vostrel::formats::ValidationReport report = entity.validate();
    unwritten_members<T>::check(entity, report);
    return report;
}

}  // namespace vostrel_py
