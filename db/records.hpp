#pragma once
// The two interfaces through which every table codec touches rows: readers
// push decoded values into a RecordSink, writers and the validator pull them
// out of a RecordSource. Neither knows how the table stores its rows.
//
// Rows, columns and elements are zero-based; columns count every schema
// column in schema order, inline or not; for a LocString column the element
// is the language slot. Neither interface checks its arguments: callers derive
// every index from the same schema the table was built with.

#include <cstdint>
#include <span>
#include <string_view>

namespace vostrel::db {

class RecordSink {
public:
    virtual ~RecordSink() = default;

    // Drops every row; the schema and everything outside the rows stay.
    virtual void clear() = 0;
    // Room for n rows, so that n append_row calls need not reallocate.
    virtual void reserve(std::uint64_t n) = 0;
    // Appends a row of zeros, empty strings and zero flags; returns its index.
    virtual std::uint64_t append_row() = 0;
    virtual std::uint64_t size() const = 0;
    // The row's key: element 0 of the id column cut to 32 bits; 0 without one.
    virtual std::uint32_t id_of(std::uint64_t row) const = 0;
    // An integer element; on a LocString column the row's flags word.
    virtual void set_int(std::uint64_t row, std::uint64_t column, std::uint64_t element, std::int64_t value) = 0;
    virtual void set_float(std::uint64_t row, std::uint64_t column, std::uint64_t element, float value) = 0;
    virtual void set_string(std::uint64_t row, std::uint64_t column, std::uint64_t element,
                            std::string_view value) = 0;
    // Appends a copy of the row whose key is new_key.
    virtual void copy_row(std::uint64_t row, std::uint32_t new_key) = 0;
    // The first row with that key, or size() when none has it.
    virtual std::uint64_t find_row(std::uint32_t key) const = 0;
};

class RecordSource {
public:
    virtual ~RecordSource() = default;

    virtual std::uint64_t size() const = 0;
    virtual std::uint32_t id_of(std::uint64_t row) const = 0;
    // An integer element widened by its signedness; on a LocString column the flags word.
    virtual std::int64_t get_int(std::uint64_t row, std::uint64_t column, std::uint64_t element) const = 0;
    // The element as a 32-bit word: a float's IEEE bits, an integer widened or cut to 32 bits.
    virtual std::uint32_t get_u32(std::uint64_t row, std::uint64_t column, std::uint64_t element) const = 0;
    // A String element or a LocString slot; valid until that cell or the rows change.
    virtual std::string_view get_string(std::uint64_t row, std::uint64_t column, std::uint64_t element) const = 0;
};

// The storage kind of a column or of a typed record field.
enum class FieldKind : std::uint8_t {
    i8 = 0, u8 = 1, i16 = 2, u16 = 3, i32 = 4, u32 = 5, i64 = 6, u64 = 7,
    f32 = 8, string = 9, locstring = 10,
};

// Where one field of a plain record structure lives: element e of the field is
// at offset + e * stride; a locstring keeps its u32 flags word at flags_offset.
// Strings and locstring slots are std::string objects at their places.
struct FieldDescriptor {
    std::uint32_t offset{0};
    std::uint32_t flags_offset{0};
    std::uint16_t stride{0};
    FieldKind kind{FieldKind::i32};
};
static_assert(sizeof(FieldDescriptor) == 12);

// What an erased adapter needs of a table whose rows are a vector of plain
// records: one descriptor per schema column, the id field and seven
// operations on the vector (passed as an untyped pointer).
struct RecordTypeInfo {
    std::span<const FieldDescriptor> fields;
    std::int64_t id_field{-1};
    void (*clear)(void* records){nullptr};
    void (*reserve)(void* records, std::uint64_t n){nullptr};
    std::uint64_t (*append)(void* records){nullptr};
    std::uint64_t (*count)(const void* records){nullptr};
    std::byte* (*record_mut)(void* records, std::uint64_t i){nullptr};
    const std::byte* (*record)(const void* records, std::uint64_t i){nullptr};
    void (*append_copy)(void* records, std::uint64_t i){nullptr};
};

// RecordSink over a vector of plain records; owns neither the vector nor its info.
class ErasedRecordSink final : public RecordSink {
public:
    ErasedRecordSink(void* records, const RecordTypeInfo& info) noexcept : records_(records), info_(&info) {}

    void clear() override;
    void reserve(std::uint64_t n) override;
    std::uint64_t append_row() override;
    std::uint64_t size() const override;
    std::uint32_t id_of(std::uint64_t row) const override;
    void set_int(std::uint64_t row, std::uint64_t column, std::uint64_t element, std::int64_t value) override;
    void set_float(std::uint64_t row, std::uint64_t column, std::uint64_t element, float value) override;
    void set_string(std::uint64_t row, std::uint64_t column, std::uint64_t element, std::string_view value) override;
    void copy_row(std::uint64_t row, std::uint32_t new_key) override;
    std::uint64_t find_row(std::uint32_t key) const override;

private:
    void* records_;
    const RecordTypeInfo* info_;
};

// RecordSource over a vector of plain records.
class ErasedRecordSource final : public RecordSource {
public:
    ErasedRecordSource(const void* records, const RecordTypeInfo& info) noexcept : records_(records), info_(&info) {}

    std::uint64_t size() const override;
    std::uint32_t id_of(std::uint64_t row) const override;
    std::int64_t get_int(std::uint64_t row, std::uint64_t column, std::uint64_t element) const override;
    std::uint32_t get_u32(std::uint64_t row, std::uint64_t column, std::uint64_t element) const override;
    std::string_view get_string(std::uint64_t row, std::uint64_t column, std::uint64_t element) const override;

private:
    const void* records_;
    const RecordTypeInfo* info_;
};

}  // namespace vostrel::db
