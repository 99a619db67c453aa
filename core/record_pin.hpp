#pragma once
// Pins of the records that are plain byte images of their file records: the
// size, that the record is such an image, and where a member lies. A member
// out of place is a build error. Each format checks its pins in one unit of its
// own rather than in every unit that includes its records.

#include <cstddef>
#include <type_traits>

#define VOSTREL_PIN_RECORD(T, size)                                               \
    static_assert(sizeof(T) == (size), #T " is not the size of its file record"); \
    static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, #T " must be a plain byte image")
#define VOSTREL_PIN_OFFSET(T, field, offset) \
    static_assert(offsetof(T, field) == (offset), #T "::" #field " is not at its file offset")
