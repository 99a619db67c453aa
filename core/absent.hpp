#pragma once

namespace vostrel {

// Stands for a version-era part that a client version lacks. Members of this
// type take no space ([[no_unique_address]]), no chunk and no Python property.
struct absent {
    friend constexpr bool operator==(absent, absent) noexcept { return true; }
};

template <class T>
inline constexpr bool is_absent_v = false;
template <>
inline constexpr bool is_absent_v<absent> = true;

}  // namespace vostrel
