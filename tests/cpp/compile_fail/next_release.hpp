#pragma once
// The release list with one row more, the row a new release would add past
// the last: the probes of the list's checks change it or leave it out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/version.hpp"

namespace vostrel::probe {

inline constexpr std::size_t count = expansion_count + 1;

// The next expansion's number and a build past the last row's.
constexpr ReleaseRow next_row(std::string_view name = "Next", std::string_view short_name = "next") {
    const ClientVersion last = release_table.back().version;
    return {static_cast<Expansion>(count - 1), name, short_name,
            {static_cast<std::uint16_t>(last.major + 1), 0, 0, last.build + 1}};
}

// The table's rows, then room for one more, left default.
constexpr std::array<ReleaseRow, count> rows_and_room() {
    std::array<ReleaseRow, count> out{};
    for (std::size_t i = 0; i < expansion_count; ++i) out[i] = release_table[i];
    return out;
}

}  // namespace vostrel::probe
