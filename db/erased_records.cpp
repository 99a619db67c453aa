/*
 * Lets the record codec fill and read records of a type known only through its RecordTypeInfo.
 * Container work such as append, count and clear goes through that info's functions on records_,
 * while a cell is reached by adding a field's offset to the record's address and loading or
 * storing by the field's kind. Column numbers index the info's fields directly, so callers must
 * pass one in range. Setters skip a field whose kind does not fit the value.
 */
#include <string>

#include "db/cell_kinds.hpp"
#include "db/records.hpp"

namespace vostrel::db {

namespace {

std::uint8_t kind_of(const FieldDescriptor& f) noexcept { return static_cast<std::uint8_t>(f.kind); }

// Elements lie stride bytes apart: with offset 8 and stride 4, element 2 starts at byte 16.
const std::byte* element_at(const std::byte* record, const FieldDescriptor& f, std::uint64_t element) noexcept {
    return record + f.offset + element * f.stride;
}
std::byte* element_at(std::byte* record, const FieldDescriptor& f, std::uint64_t element) noexcept {
    return record + f.offset + element * f.stride;
}

// Yields 0 when the type has no id field (a negative id_field) or the field is not an integer;
// wider ids are cut to their low 32 bits.
std::uint32_t id_from(const RecordTypeInfo& info, const std::byte* record) noexcept {
    if (info.id_field < 0) return 0;
    const auto& f = info.fields[static_cast<std::size_t>(info.id_field)];
    if (!cells::is_integer(kind_of(f))) return 0;
    return static_cast<std::uint32_t>(cells::load_int(kind_of(f), record + f.offset));
}

}  // namespace

void ErasedRecordSink::clear() { info_->clear(records_); }
void ErasedRecordSink::reserve(std::uint64_t n) { info_->reserve(records_, n); }
std::uint64_t ErasedRecordSink::append_row() { return info_->append(records_); }
std::uint64_t ErasedRecordSink::size() const { return info_->count(records_); }

std::uint32_t ErasedRecordSink::id_of(std::uint64_t row) const {
    return id_from(*info_, info_->record(records_, row));
}

void ErasedRecordSink::set_int(std::uint64_t row, std::uint64_t column, std::uint64_t element, std::int64_t value) {
    const auto& f = info_->fields[column];
    std::byte* record = info_->record_mut(records_, row);
    // A LocString's only integer is its flags word, so element is ignored here; decode_records
    // passes the locale count as element for it.
    if (f.kind == FieldKind::locstring) {
        cells::store_int(static_cast<std::uint8_t>(FieldKind::u32), record + f.flags_offset, value);
        return;
    }
    if (cells::is_integer(kind_of(f))) cells::store_int(kind_of(f), element_at(record, f, element), value);
}

void ErasedRecordSink::set_float(std::uint64_t row, std::uint64_t column, std::uint64_t element, float value) {
    const auto& f = info_->fields[column];
    if (f.kind != FieldKind::f32) return;
    std::memcpy(element_at(info_->record_mut(records_, row), f, element), &value, sizeof value);
}

void ErasedRecordSink::set_string(std::uint64_t row, std::uint64_t column, std::uint64_t element,
                                  std::string_view value) {
    const auto& f = info_->fields[column];
    if (f.kind != FieldKind::string && f.kind != FieldKind::locstring) return;
    // The record holds live std::string objects, so the text is assigned to one rather than copied
    // over its bytes.
    auto* text = reinterpret_cast<std::string*>(element_at(info_->record_mut(records_, row), f, element));
    text->assign(value);
}

void ErasedRecordSink::copy_row(std::uint64_t row, std::uint32_t new_key) {
    info_->append_copy(records_, row);
    if (info_->id_field < 0) return;
    const auto& f = info_->fields[static_cast<std::size_t>(info_->id_field)];
    if (!cells::is_integer(kind_of(f))) return;
    // The copy is the last row, so its record is looked up only after the append.
    std::byte* record = info_->record_mut(records_, info_->count(records_) - 1);
    // The key is widened without sign: 0xFFFFFFFF is passed on as 4294967295, not -1.
    cells::store_int(kind_of(f), record + f.offset, static_cast<std::int64_t>(std::uint64_t{new_key}));
}

// Scans from row 0, so the first of duplicate keys wins; a result equal to size() means no match.
std::uint64_t ErasedRecordSink::find_row(std::uint32_t key) const {
    const std::uint64_t n = size();
    for (std::uint64_t r = 0; r < n; ++r)
        if (id_of(r) == key) return r;
    return n;
}

std::uint64_t ErasedRecordSource::size() const { return info_->count(records_); }

std::uint32_t ErasedRecordSource::id_of(std::uint64_t row) const {
    return id_from(*info_, info_->record(records_, row));
}

std::int64_t ErasedRecordSource::get_int(std::uint64_t row, std::uint64_t column, std::uint64_t element) const {
    const auto& f = info_->fields[column];
    const std::byte* record = info_->record(records_, row);
    // Loaded unsigned, so a flags word with its top bit set still reads as a positive number.
    if (f.kind == FieldKind::locstring) return cells::load<std::uint32_t>(record + f.flags_offset);
    return cells::load_int(kind_of(f), element_at(record, f, element));
}

std::uint32_t ErasedRecordSource::get_u32(std::uint64_t row, std::uint64_t column, std::uint64_t element) const {
    const auto& f = info_->fields[column];
    // encode_records writes a Float cell's four bytes from this value.
    return cells::load_u32(kind_of(f), element_at(info_->record(records_, row), f, element));
}

std::string_view ErasedRecordSource::get_string(std::uint64_t row, std::uint64_t column,
                                                std::uint64_t element) const {
    const auto& f = info_->fields[column];
    if (f.kind != FieldKind::string && f.kind != FieldKind::locstring) return {};
    // The view points into the record's own string and ends with any change to it.
    return *reinterpret_cast<const std::string*>(element_at(info_->record(records_, row), f, element));
}

}  // namespace vostrel::db
