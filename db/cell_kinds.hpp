#pragma once
// Loads and stores of one integer or float element by storage kind, shared by
// the column storage and the adapters over plain record structures. The kinds
// 0..10 of FieldKind and CellKind coincide.

#include <cstdint>
#include <cstring>

namespace vostrel::db::cells {

// Kind codes: 0 i8, 1 u8, 2 i16, 3 u16, 4 i32, 5 u32, 6 i64, 7 u64, 8 f32, 9 string, 10 locstring.
constexpr bool is_integer(std::uint8_t kind) noexcept { return kind <= 7; }

constexpr unsigned width_of(std::uint8_t kind) noexcept {
    switch (kind) {
    case 0: case 1: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 8: return 4;
    case 6: case 7: return 8;
    default: return 0;
    }
}

template <class T>
inline T load(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// An integer element widened by its signedness (the 64-bit kinds as stored).
inline std::int64_t load_int(std::uint8_t kind, const void* p) noexcept {
    switch (kind) {
    case 0: return load<std::int8_t>(p);
    case 1: return load<std::uint8_t>(p);
    case 2: return load<std::int16_t>(p);
    case 3: return load<std::uint16_t>(p);
    case 4: return load<std::int32_t>(p);
    case 5: return load<std::uint32_t>(p);
    case 6: case 7: return load<std::int64_t>(p);
    default: return 0;
    }
}

// The element as a 32-bit word: sign-extended from 8 and 16 signed bits,
// zero-extended from the unsigned ones, the low 32 bits of the wider ones, the
// raw bits of a float.
inline std::uint32_t load_u32(std::uint8_t kind, const void* p) noexcept {
    if (kind == 8) return load<std::uint32_t>(p);
    if (!is_integer(kind)) return 0;
    return static_cast<std::uint32_t>(load_int(kind, p));
}

// Stores the low bytes of value as the kind's width asks.
inline void store_int(std::uint8_t kind, void* p, std::int64_t value) noexcept {
    const auto bits = static_cast<std::uint64_t>(value);
    switch (width_of(kind)) {
    case 1: { auto v = static_cast<std::uint8_t>(bits); std::memcpy(p, &v, 1); break; }
    case 2: { auto v = static_cast<std::uint16_t>(bits); std::memcpy(p, &v, 2); break; }
    case 4: { auto v = static_cast<std::uint32_t>(bits); std::memcpy(p, &v, 4); break; }
    case 8: std::memcpy(p, &bits, 8); break;
    default: break;
    }
}

}  // namespace vostrel::db::cells
