/*
 * Builds the schemas, tables and file images that table tests work with. The column helpers fill
 * constexpr arrays, the schemas view those arrays, and mixed_table binds an empty table to one of
 * them. On the file side a MixedRow becomes packed record bytes through mixed_record, and
 * wdbc_image or wdb2_image puts a header in front and the string block behind. The column array,
 * the position enum, the stride and mixed_record describe the same layout separately, so a change
 * to one must be made in all of them.
 */
#pragma once
// Hand-made schemas and byte builders for the table tests, so that the tables
// and codecs are exercised without the generated catalog.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/version.hpp"
#include "db/dyn_table.hpp"
#include "db/schema.hpp"

namespace vostrel::db::testing {

// bits is the width of one element and n the number of elements, so a column takes n * bits / 8
// bytes in a record: three 8-bit flags take 3 bytes.
constexpr Column int_col(const char* name, std::uint8_t bits, bool is_signed, std::uint16_t n = 1) {
    return Column{.name = name, .type = ColumnType::Int, .bits = bits, .is_signed = is_signed, .array_len = n};
}
// An integer column with the id flag set, which makes its values the keys that find_by_id
// searches. A schema may go without one.
constexpr Column id_col(const char* name = "id", std::uint8_t bits = 32, bool is_signed = true) {
    Column c = int_col(name, bits, is_signed);
    c.is_id = true;
    return c;
}
constexpr Column float_col(const char* name, std::uint16_t n = 1) {
    return Column{.name = name, .type = ColumnType::Float, .bits = 32, .array_len = n};
}
// The 32 bits are the width of the string reference in the record, not of the text, which lives in
// the string block.
constexpr Column string_col(const char* name, std::uint16_t n = 1) {
    return Column{.name = name, .type = ColumnType::String, .bits = 32, .array_len = n};
}
// slots counts the texts only. The record holds one more 32-bit word for the flags, so 16 slots
// take 16 * 4 + 4 = 68 bytes.
constexpr Column locstring_col(const char* name, std::uint8_t slots) {
    return Column{.name = name, .type = ColumnType::LocString, .bits = 32, .locale_count = slots};
}

// `result` failed with `code` and `message`, and no system error beside them.
inline void expect_error(const auto& result, ErrorCode code, std::string_view message) {
    // Must come first, since reading the error of a result that holds a value is not allowed. A
    // fatal failure returns only from this helper, and the calling test goes on with its next
    // line.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(result.error().native_error, 0u);
}

// A 3.3.5-style table with every kind of cell.
// Record: id 4, name 4, title 16*4+4, flags 1*3, level 2, big 8, speed 4, pos 12 = 105 bytes.
inline constexpr std::array mixed_columns{
    id_col(),
    string_col("name"),
    locstring_col("title", 16),
    int_col("flags", 8, false, 3),
    int_col("level", 16, true),
    int_col("big", 64, false),
    float_col("speed"),
    float_col("pos", 3),
};
// The columns of the mixed table by position.
enum Col : std::uint64_t { Id, Name, Title, Flags, Level, Big, Speed, Pos };
// The terms follow the column order and add up to 105. Records are packed, so the size need not be
// a multiple of four.
inline constexpr std::uint32_t mixed_stride = 4 + 4 + 68 + 3 + 2 + 8 + 4 + 12;
// The schema points at the column array instead of copying it. The array is a namespace-scope
// constant and so lives as long as any table bound to it.
inline constexpr TableSchema mixed_schema{"Mixed", "Mixed", mixed_columns};

// The shape of the 3.3.5 sample file: 3 records of 21 fields.
inline constexpr std::array sample_columns{
    id_col(), string_col("first_name"), string_col("nick_name"), int_col("values", 32, true, 16),
    int_col("delta", 32, true), float_col("height"),
};
inline constexpr TableSchema sample_schema{"Sample", "Sample", sample_columns};

// Returns a new empty table on each call, so tests can change it freely.
inline DynTable mixed_table(ClientVersion v = versions::wotlk) { return DynTable(mixed_schema, v); }

// Appends little-endian values and texts to a byte vector.
struct ByteBuilder {
    // Grows with each call. The methods return the builder itself, so a record or header can be
    // written as one chain in file order.
    Bytes bytes;

    ByteBuilder& u8(std::uint8_t v) { return raw(&v, 1); }
    ByteBuilder& u16(std::uint16_t v) { return raw(&v, 2); }
    ByteBuilder& u32(std::uint32_t v) { return raw(&v, 4); }
    ByteBuilder& u64(std::uint64_t v) { return raw(&v, 8); }
    ByteBuilder& f32(float v) { return raw(&v, 4); }
    ByteBuilder& text(std::string_view s) { return raw(s.data(), s.size()); }
    // Growing the vector fills the new bytes with zero, so no explicit fill is needed.
    ByteBuilder& zeros(std::size_t n) {
        bytes.resize(bytes.size() + n);
        return *this;
    }
    // Appends another buffer, which must not be this builder's own bytes: inserting a vector's
    // range into itself is not allowed.
    ByteBuilder& append(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Copies the bytes as they lie in memory, without swapping, so the little-endian result rests
    // on a little-endian host. p must not point into bytes, because the insert may move the
    // storage.
    ByteBuilder& raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::byte*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
};

// Lays out a 20-byte header, the records and the string block. Only the block size is worked out
// here. The other three numbers are written as given and not checked against the records, so a
// test can also build a header that disagrees with its data.
inline Bytes wdbc_image(std::uint32_t record_count, std::uint32_t field_count, std::uint32_t record_size,
                        const Bytes& records, std::string_view block) {
    ByteBuilder b;
    b.text("WDBC").u32(record_count).u32(field_count).u32(record_size).u32(static_cast<std::uint32_t>(block.size()));
    b.append(records).text(block);
    return b.bytes;
}

// Header values in file order, without the magic. string_size and copy_size are overwritten by
// wdb2_image, so setting them has no effect there.
struct Wdb2Header {
    std::uint32_t record_count{0};
    std::uint32_t field_count{0};
    std::uint32_t record_size{0};
    std::uint32_t string_size{0};
    std::uint32_t table_hash{0};
    std::uint32_t build{0};
    std::uint32_t timestamp{0};
    std::uint32_t min_id{0};
    std::uint32_t max_id{0};
    std::uint32_t locale{0};
    std::uint32_t copy_size{0};
};

// Takes the header by value, so that filling in the two sizes leaves the caller's copy alone. The
// counts and the id range are written as given.
inline Bytes wdb2_image(Wdb2Header h, const Bytes& index, const Bytes& records, std::string_view block,
                        const Bytes& copy) {
    h.string_size = static_cast<std::uint32_t>(block.size());
    h.copy_size = static_cast<std::uint32_t>(copy.size());
    ByteBuilder b;
    // The magic and eleven 32-bit words make a 48-byte header. The order of the calls is the file
    // layout, so it must not be rearranged.
    b.text("WDB2").u32(h.record_count).u32(h.field_count).u32(h.record_size).u32(h.string_size).u32(h.table_hash);
    b.u32(h.build).u32(h.timestamp).u32(h.min_id).u32(h.max_id).u32(h.locale).u32(h.copy_size);
    // The index comes before the records and the copy data after the string block. An empty buffer
    // leaves its part out.
    b.append(index).append(records).text(block).append(copy);
    return b.bytes;
}

// One record of the mixed schema.
struct MixedRow {
    // The fields hold record values, so name and the title slots are 32-bit references and not
    // texts. Everything defaults to zero, and a test sets only what it cares about.
    std::int32_t id{0};
    std::uint32_t name{0};
    std::array<std::uint32_t, 16> title{};
    std::uint32_t title_flags{0};
    std::array<std::uint8_t, 3> flags{};
    std::int16_t level{0};
    std::uint64_t big{0};
    float speed{0};
    std::array<float, 3> pos{};
};

// Writes field by field because the struct in memory carries alignment padding, for example after
// the three flags, while the file record has none. The order must match mixed_columns, and the
// result is 105 bytes long.
inline Bytes mixed_record(const MixedRow& r) {
    ByteBuilder b;
    b.u32(static_cast<std::uint32_t>(r.id)).u32(r.name);
    for (auto o : r.title) b.u32(o);
    b.u32(r.title_flags);
    for (auto f : r.flags) b.u8(f);
    b.u16(static_cast<std::uint16_t>(r.level)).u64(r.big).f32(r.speed);
    for (auto p : r.pos) b.f32(p);
    return b.bytes;
}

// Joins the parts in the order given; empty parts add nothing.
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Describes the first difference for a failure message. The common length is compared first, so a
// length mismatch is reported only when one buffer is the start of the other: 2 bytes against the
// same 2 plus a third gives "sizes 2 and 3".
inline std::string hex_diff(const Bytes& a, const Bytes& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return "first difference at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" +
                   std::to_string(b.size());
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    return "equal";
}

}  // namespace vostrel::db::testing
