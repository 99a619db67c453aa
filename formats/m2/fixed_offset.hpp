#pragma once
// Where a member of an offset-image record lies in its fixed part, from the
// record's description, for a writer that patches one value after encoding.

#include <cstdint>
#include <type_traits>

#include "core/describe.hpp"
#include "formats/m2/offset_block.hpp"

namespace vostrel::formats::m2::offset {

// The bytes of the members before `Member`. Only the members before the
// first conditional one have a fixed place.
template <record R, auto Member>
constexpr std::uint64_t fixed_offset() {
    std::uint64_t at = 0;
    bool found = false;
    bool placed = true;
    describe::for_each_field<R>([&](const auto& f, auto) {
        using F = std::remove_cvref_t<decltype(f)>;
        using V = typename F::value_type;
        if constexpr (!describe::placeholder<V>) {
            if (found || !placed || f.is(describe::off_image)) return;
            if (f.is(describe::conditional)) {
                placed = false;
                return;
            }
            if constexpr (std::is_same_v<typename F::pointer_type, decltype(Member)>)
                if (F::pointer == Member) {
                    found = true;
                    return;
                }
            at += disk_size_v<V>;
        }
    });
    if (!found) throw "the member has no fixed place in the record's fixed part";
    return at;
}

}  // namespace vostrel::formats::m2::offset
