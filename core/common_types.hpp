#pragma once
// The small math, colour and placement records that the world formats embed.
// Each mirrors its file record byte for byte.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/describe.hpp"
#include "core/string_block.hpp"

namespace vostrel::formats::common {

struct C2Vector {
    float x{0}, y{0};
    friend bool operator==(const C2Vector&, const C2Vector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C2Vector);
        return describe::type<vostrel_self>("C2Vector").fields(VOSTREL_FIELD(x), VOSTREL_FIELD(y));
    }
};

struct C2iVector {
    std::int32_t x{0}, y{0};
    friend bool operator==(const C2iVector&, const C2iVector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C2iVector);
        return describe::type<vostrel_self>("C2iVector").fields(VOSTREL_FIELD(x), VOSTREL_FIELD(y));
    }
};

struct C3Vector {
    float x{0}, y{0}, z{0};
    friend bool operator==(const C3Vector&, const C3Vector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C3Vector);
        return describe::type<vostrel_self>("C3Vector").fields(VOSTREL_FIELD(x), VOSTREL_FIELD(y), VOSTREL_FIELD(z));
    }
};

struct C3iVector {
    std::int32_t x{0}, y{0}, z{0};
    friend bool operator==(const C3iVector&, const C3iVector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C3iVector);
        return describe::type<vostrel_self>("C3iVector").fields(VOSTREL_FIELD(x), VOSTREL_FIELD(y), VOSTREL_FIELD(z));
    }
};

struct C4Vector {
    float x{0}, y{0}, z{0}, w{0};
    friend bool operator==(const C4Vector&, const C4Vector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C4Vector);
        return describe::type<vostrel_self>("C4Vector").fields(VOSTREL_FIELD(x), VOSTREL_FIELD(y), VOSTREL_FIELD(z),
                                                               VOSTREL_FIELD(w));
    }
};

struct C4Quaternion {
    float x{0}, y{0}, z{0}, w{1.0f};
    friend bool operator==(const C4Quaternion&, const C4Quaternion&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C4Quaternion);
        return describe::type<vostrel_self>("C4Quaternion")
            .fields(VOSTREL_FIELD(x), VOSTREL_FIELD(y), VOSTREL_FIELD(z), VOSTREL_FIELD(w, {}, describe::has_default));
    }
};

struct C33Matrix {
    std::array<C3Vector, 3> columns{};
    friend bool operator==(const C33Matrix&, const C33Matrix&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C33Matrix);
        return describe::type<vostrel_self>("C33Matrix").fields(VOSTREL_FIELD(columns));
    }
};

struct C34Matrix {
    std::array<C3Vector, 4> columns{};
    friend bool operator==(const C34Matrix&, const C34Matrix&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C34Matrix);
        return describe::type<vostrel_self>("C34Matrix").fields(VOSTREL_FIELD(columns));
    }
};

struct C44Matrix {
    std::array<C4Vector, 4> columns{};
    friend bool operator==(const C44Matrix&, const C44Matrix&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C44Matrix);
        return describe::type<vostrel_self>("C44Matrix").fields(VOSTREL_FIELD(columns));
    }
};

struct C4Plane {
    C3Vector normal{};
    float distance{0};
    friend bool operator==(const C4Plane&, const C4Plane&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(C4Plane);
        return describe::type<vostrel_self>("C4Plane").fields(VOSTREL_FIELD(normal), VOSTREL_FIELD(distance));
    }
};

struct CAaBox {
    C3Vector min{}, max{};
    friend bool operator==(const CAaBox&, const CAaBox&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CAaBox);
        return describe::type<vostrel_self>("CAaBox").fields(VOSTREL_FIELD(min), VOSTREL_FIELD(max));
    }
};

struct CAaSphere {
    C3Vector position{};
    float radius{0};
    friend bool operator==(const CAaSphere&, const CAaSphere&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CAaSphere);
        return describe::type<vostrel_self>("CAaSphere").fields(VOSTREL_FIELD(position), VOSTREL_FIELD(radius));
    }
};

struct CRange {
    float min{0}, max{0};
    friend bool operator==(const CRange&, const CRange&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CRange);
        return describe::type<vostrel_self>("CRange").fields(VOSTREL_FIELD(min), VOSTREL_FIELD(max));
    }
};

struct CArgb {
    std::uint8_t r{0}, g{0}, b{0}, a{0};
    friend bool operator==(const CArgb&, const CArgb&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CArgb);
        return describe::type<vostrel_self>("CArgb").fields(VOSTREL_FIELD(r), VOSTREL_FIELD(g), VOSTREL_FIELD(b),
                                                            VOSTREL_FIELD(a));
    }
};

struct CImVector {
    std::uint8_t b{0}, g{0}, r{0}, a{0};
    friend bool operator==(const CImVector&, const CImVector&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(CImVector);
        return describe::type<vostrel_self>("CImVector").fields(VOSTREL_FIELD(b), VOSTREL_FIELD(g), VOSTREL_FIELD(r),
                                                                VOSTREL_FIELD(a));
    }
};

struct SMMapObjDef {
    std::uint32_t name_id{0};
    std::uint32_t unique_id{0};
    C3Vector position{};
    C3Vector rotation{};
    CAaBox extents{};
    std::uint16_t flags{0};
    std::uint16_t doodad_set{0};
    std::uint16_t name_set{0};
    std::uint16_t scale{0};
    friend bool operator==(const SMMapObjDef&, const SMMapObjDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMMapObjDef);
        return describe::type<vostrel_self>("SMMapObjDef")
            .fields(VOSTREL_FIELD(name_id), VOSTREL_FIELD(unique_id), VOSTREL_FIELD(position),
                    VOSTREL_FIELD(rotation), VOSTREL_FIELD(extents), VOSTREL_FIELD(flags),
                    VOSTREL_FIELD(doodad_set), VOSTREL_FIELD(name_set), VOSTREL_FIELD(scale));
    }
};

struct SMDoodadDef {
    std::uint32_t name_id{0};
    std::uint32_t unique_id{0};
    C3Vector position{};
    C3Vector rotation{};
    std::uint16_t scale{1024};
    std::uint16_t flags{0};
    friend bool operator==(const SMDoodadDef&, const SMDoodadDef&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(SMDoodadDef);
        return describe::type<vostrel_self>("SMDoodadDef")
            .fields(VOSTREL_FIELD(name_id), VOSTREL_FIELD(unique_id), VOSTREL_FIELD(position),
                    VOSTREL_FIELD(rotation), VOSTREL_FIELD(scale, {}, describe::has_default), VOSTREL_FIELD(flags));
    }
};

static_assert(sizeof(C2Vector) == 8 && sizeof(C2iVector) == 8);
static_assert(sizeof(C3Vector) == 12 && sizeof(C3iVector) == 12);
static_assert(sizeof(C4Vector) == 16 && sizeof(C4Quaternion) == 16 && sizeof(C4Plane) == 16);
static_assert(sizeof(C33Matrix) == 36 && sizeof(C34Matrix) == 48 && sizeof(C44Matrix) == 64);
static_assert(sizeof(CAaBox) == 24 && sizeof(CAaSphere) == 16 && sizeof(CRange) == 8);
static_assert(sizeof(CArgb) == 4 && sizeof(CImVector) == 4);
static_assert(sizeof(SMDoodadDef) == 36 && offsetof(SMDoodadDef, scale) == 32);
static_assert(sizeof(SMMapObjDef) == 64 && offsetof(SMMapObjDef, flags) == 56);

VOSTREL_CHECK_DESCRIBED(C3Vector, 0);
VOSTREL_CHECK_DESCRIBED(SMMapObjDef, 0);
VOSTREL_CHECK_DESCRIBED(SMDoodadDef, 0);

}  // namespace vostrel::formats::common
