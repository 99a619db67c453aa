/*
 * Turns a whole WDC file image into a WdcLayout and answers lookups on the result.
 * parse_wdc_layout chooses a parser by magic; both parsers check declared sizes against the image,
 * then cut neighbouring blocks off with a running offset, so the order of the cuts is the block
 * order of the file. WDC1 input is reshaped on the way: its header values are split between the
 * common header and one section, and its dense offset map is compacted. Once a layout is parsed,
 * wdc_storage_offsets supplies the block offsets that lookups such as wdc_common_value need.
 */
#include "db/wdc_layout.hpp"

#include <algorithm>
#include <cstring>

namespace vostrel::db {

namespace {

// Takes `length` bytes at `offset` as a span after checking them against the
// image; the caller supplies the failure message of the block.
Result<ByteSpan> take(ByteSpan image, std::uint64_t offset, std::uint64_t length, std::string_view what) {
    // The check has to come before the casts and the subspan, since subspan does no checking of
    // its own. Once the range lies within image.size(), both 64-bit numbers are also known to fit
    // size_t.
    if (!range_fits(offset, length, image.size())) return fail(ErrorCode::TableTruncated, "{}", what);
    return image.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Copies with memcpy instead of viewing the bytes as T, because a block may start at an address
// that is not aligned for T. The caller must already have checked that `bytes` holds count *
// sizeof(T) bytes.
template <class T>
std::vector<T> copy_records(ByteSpan bytes, std::size_t count) {
    std::vector<T> out(count);
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (count) std::memcpy(out.data(), bytes.data(), count * sizeof(T));
    return out;
}

// The number of infos comes from the block size, not from the header's field count. Division drops
// an incomplete tail: 50 bytes give two 24-byte infos and the last 2 bytes are ignored.
std::vector<FieldStorageInfo> copy_storage_infos(ByteSpan block) {
    return copy_records<FieldStorageInfo>(block, block.size() / sizeof(FieldStorageInfo));
}

}  // namespace

WdcOffsetMapEntry WdcSection::offset_map_entry(std::size_t i) const noexcept {
    if (i >= offset_map_count()) return {};
    // Entries are packed at 6 bytes, so most do not start on a 4-byte boundary: entry 3 has its
    // offset at byte 18 and its size at byte 22.
    const std::size_t at = i * wdc_offset_map_entry_size;
    return {load_le<std::uint32_t>(offset_map, at), load_le<std::uint16_t>(offset_map, at + 4)};
}

// The bound is taken from the id span itself and not from offset_map_count(), so the read stays
// inside the ids even if the two blocks differ in length.
std::uint32_t WdcSection::offset_map_id(std::size_t i) const noexcept {
    return i < offset_map_ids.size() / 4 ? load_le<std::uint32_t>(offset_map_ids, i * 4) : 0;
}

std::uint32_t WdcSection::id_at(std::size_t i) const noexcept { return i < id_count() ? load_le<std::uint32_t>(id_list, i * 4) : 0; }

// Puts back together what parse_wdc3_layout split: 4 bytes of version, then the 128 kept bytes. A
// layout parsed from another flavour still has the defaults, version 5 and zeros.
Bytes WdcLayout::wdc5_extension() const {
    Bytes out;
    out.reserve(wdc5_extension_size);
    append_value(out, version);
    append_bytes(out, wdc5_extra);
    return out;
}

// An image shorter than four bytes has no magic to read and falls through to TableMagicUnknown,
// not TableTruncated. The three later flavours share a parser, which still needs the magic for the
// header size and the block order.
Result<WdcLayout> parse_wdc_layout(ByteSpan image) {
    if (image.size() >= 4) {
        const std::uint32_t magic = load_le<std::uint32_t>(image, 0);
        if (magic == wdc1_magic) return parse_wdc1_layout(image);
        if (magic == wdc3_magic || magic == wdc4_magic || magic == wdc5_magic) return parse_wdc3_layout(image, magic);
    }
    return fail(ErrorCode::TableMagicUnknown, "WDC: the file magic is not a supported WDC flavor");
}

Result<WdcLayout> parse_wdc1_layout(ByteSpan image) {
    if (image.size() < wdc1_header_size) return fail(ErrorCode::TableTruncated, "WDC1: file smaller than its header");
    const auto h = load_le<Wdc1Header>(image, 0);
    const std::uint64_t size = image.size();

    WdcLayout layout;
    layout.magic = h.magic;
    layout.image = image;
    // The values are positional and must follow the member order of WdcHeader, which lacks some
    // WDC1 members. The id list, copy table and relationship sizes go to the section header below
    // instead, and the closing 1 is the section count.
    layout.header = WdcHeader{h.record_count,      h.field_count,
                              h.record_size,       h.string_table_size,
                              h.table_hash,        h.layout_hash,
                              h.min_id,            h.max_id,
                              h.locale,            h.flags,
                              h.id_index,          h.total_field_count,
                              h.bitpacked_data_offset, h.lookup_column_count,
                              h.field_storage_info_size, h.common_data_size,
                              h.pallet_data_size,  1};

    VOSTREL_TRY_ASSIGN(ByteSpan field_bytes, take(image, wdc1_header_size, 4ull * h.field_count,
                                                  "WDC1: field structure table overruns the file"));
    layout.fields = copy_records<FieldStructure>(field_bytes, h.field_count);
    // Records start right behind the field structures: with 10 fields, r0 is 84 + 40 = 124.
    const std::uint64_t r0 = wdc1_header_size + 4ull * h.field_count;

    WdcSection section;
    section.header.file_offset = static_cast<std::uint32_t>(r0);
    section.header.record_count = h.record_count;
    section.header.string_table_size = h.string_table_size;
    section.header.id_list_size = h.id_list_size;
    section.header.relationship_data_size = h.relationship_data_size;
    // WDC1 stores the copy table size in bytes while the section header counts entries, so 24
    // bytes become 3.
    section.header.copy_table_count = h.copy_table_size / wdc_copy_entry_size;
    // This value stands for sparse files, whose string table span stays empty; the dense branch
    // replaces it.
    section.string_table_offset = r0;

    std::uint64_t end = 0;
    if (!(h.flags & wdc_flag_sparse)) {
        // Widened before multiplying, because the product can exceed 32 bits: 100,000 records of
        // 50,000 bytes take 5,000,000,000 bytes.
        const std::uint64_t record_bytes = std::uint64_t{h.record_count} * h.record_size;
        // Records of zero bytes cost nothing in the file but a row each in the
        // table, so their count is held to the image size as well.
        if (r0 + record_bytes + h.string_table_size > size || (h.record_size == 0 && h.record_count > size))
            return fail(ErrorCode::TableTruncated, "WDC1: records+strings overrun the file");
        section.records = image.subspan(r0, record_bytes);
        section.string_table = image.subspan(r0 + record_bytes, h.string_table_size);
        section.string_table_offset = r0 + record_bytes;
        end = r0 + record_bytes + h.string_table_size;
    } else {
        // Both bounds are needed for the subspan below: an offset before r0 would make the
        // unsigned length wrap, and one past the image would overrun it.
        if (h.offset_map_offset < r0 || h.offset_map_offset > size)
            return fail(ErrorCode::TableTruncated, "WDC1: sparse offset_map_offset out of range");
        section.records = image.subspan(r0, h.offset_map_offset - r0);
        end = h.offset_map_offset;
        if (h.max_id >= h.min_id) {
            // Both ends of the id range count, so ids 5 to 9 give 5 entries and 30 bytes. In 64
            // bits the full id range gives 2^32 entries, where 32 bits would wrap to 0.
            const std::uint64_t count = std::uint64_t{h.max_id} - h.min_id + 1;
            VOSTREL_TRY_ASSIGN(ByteSpan map, take(image, h.offset_map_offset, count * wdc_offset_map_entry_size,
                                                  "WDC1: dense offset map overruns the file"));
            // Moves past the whole map as stored in the file, not the compacted copy, since the
            // trailing blocks follow the stored one.
            end = h.offset_map_offset + map.size();
            // The file maps every id in [min_id, max_id]; keep the entries that
            // name a record, so the section looks like a sectioned flavour's.
            std::size_t kept = 0;
            // A first pass only counts, so that the buffer gets its final size at once and the
            // spans into it never have to survive a reallocation.
            for (std::size_t n = 0; n < count; ++n)
                if (load_le<std::uint32_t>(map, n * wdc_offset_map_entry_size) != 0) ++kept;
            // One buffer holds both tables, entries first and ids behind them. With 3 kept entries
            // it has 30 bytes: 18 for the entries, then 12 for the ids.
            auto synthetic = std::make_shared<Bytes>(kept * (wdc_offset_map_entry_size + 4));
            const std::span<std::byte> entries = std::span{*synthetic}.first(kept * wdc_offset_map_entry_size);
            const std::span<std::byte> ids = std::span{*synthetic}.subspan(kept * wdc_offset_map_entry_size);
            // `n` walks the stored slots and `i` the kept ones. With min_id 10 and slot offsets 0,
            // 200, 0, 300, the slots n = 1 and n = 3 are kept as i = 0 and i = 1, with ids 11 and
            // 13.
            for (std::size_t n = 0, i = 0; n < count; ++n) {
                if (load_le<std::uint32_t>(map, n * wdc_offset_map_entry_size) == 0) continue;
                const ByteSpan entry = map.subspan(n * wdc_offset_map_entry_size, wdc_offset_map_entry_size);
                std::copy(entry.begin(), entry.end(), entries.begin() + i * wdc_offset_map_entry_size);
                const std::uint32_t id = h.min_id + static_cast<std::uint32_t>(n);
                const auto id_bytes = std::bit_cast<std::array<std::byte, 4>>(id);
                std::copy(id_bytes.begin(), id_bytes.end(), ids.begin() + i * 4);
                ++i;
            }
            // The section's spans point into the heap buffer, so handing the shared pointer to the
            // layout leaves them valid. They must be taken before that move, which empties the
            // local pointer.
            const ByteSpan all{*synthetic};
            section.offset_map = all.first(kept * wdc_offset_map_entry_size);
            section.offset_map_ids = all.subspan(kept * wdc_offset_map_entry_size);
            section.header.offset_map_id_count = static_cast<std::uint32_t>(kept);
            layout.synthetic = std::move(synthetic);
        }
    }

    // One check covers all six blocks, which is why `next` can cut without checking. The sum of
    // 32-bit sizes cannot wrap in 64 bits.
    const std::uint64_t trailing = std::uint64_t{h.id_list_size} + h.copy_table_size + h.field_storage_info_size +
                                   h.pallet_data_size + h.common_data_size + h.relationship_data_size;
    if (end + trailing > size) return fail(ErrorCode::TableTruncated, "WDC1: trailing blocks overrun the file");
    auto next = [&](std::uint32_t length) {
        ByteSpan s = image.subspan(end, length);
        end += length;
        return s;
    };
    // Each call advances `end`, so these lines must stay in file order. Pallet data comes before
    // common data here, although the header lists their sizes the other way round.
    section.id_list = next(h.id_list_size);
    section.copy_table = next(h.copy_table_size);
    layout.storage = copy_storage_infos(next(h.field_storage_info_size));
    layout.pallet_data = next(h.pallet_data_size);
    layout.common_data = next(h.common_data_size);
    section.relationship_map = next(h.relationship_data_size);

    // WDC1 marks a signed bit-packed field with a flag of its own.
    for (auto& info : layout.storage)
        if (info.storage_type == std::uint32_t(StorageType::Bitpacked) && (info.storage_args[2] & 1))
            info.storage_type = std::uint32_t(StorageType::BitpackedSigned);

    layout.sections.push_back(std::move(section));
    return layout;
}

Result<WdcLayout> parse_wdc3_layout(ByteSpan image, std::uint32_t magic) {
    const bool wdc5 = magic == wdc5_magic;
    const std::size_t header_size = wdc5 ? wdc5_header_size : wdc3_header_size;
    if (image.size() < header_size) return fail(ErrorCode::TableTruncated, "WDC: file smaller than its header");
    const std::uint64_t size = image.size();

    WdcLayout layout;
    layout.magic = magic;
    layout.image = image;
    layout.sectioned = true;
    // Skips the magic. For WDC5 the extension moves this to 136, and the 68-byte header then ends
    // at 204, which is wdc5_header_size.
    std::size_t at = 4;
    if (wdc5) {
        layout.version = load_le<std::uint32_t>(image, 4);
        layout.wdc5_extra = load_le<decltype(layout.wdc5_extra)>(image, 8);
        at += wdc5_extension_size;
    }
    WdcHeader& h = layout.header;
    h = load_le<WdcHeader>(image, at);

    // Checked as a single sum before anything is copied, so `next` needs no checks and a huge
    // section or field count is refused before it can cause a large allocation.
    const std::uint64_t tables = header_size + 40ull * h.section_count + 4ull * h.field_count +
                                 h.field_storage_info_size + h.pallet_data_size + h.common_data_size;
    if (tables > size) return fail(ErrorCode::TableTruncated, "WDC: header tables overrun the file");
    std::uint64_t pos = header_size;
    auto next = [&](std::uint64_t length) {
        ByteSpan s = image.subspan(pos, length);
        pos += length;
        return s;
    };
    const auto section_headers = copy_records<WdcSectionHeader>(next(40ull * h.section_count), h.section_count);
    layout.fields = copy_records<FieldStructure>(next(4ull * h.field_count), h.field_count);
    layout.storage = copy_storage_infos(next(h.field_storage_info_size));
    layout.pallet_data = next(h.pallet_data_size);
    layout.common_data = next(h.common_data_size);

    layout.sections.resize(h.section_count);
    for (std::size_t s = 0; s < h.section_count; ++s) {
        layout.sections[s].header = section_headers[s];
        layout.sections[s].encrypted = section_headers[s].tact_key_hash != 0;
    }

    // These blocks follow the common data directly, one for each encrypted section in section
    // order. Sections without a key hash have none and must not advance `pos`. A block with 3 ids
    // takes 4 + 12 = 16 bytes.
    if (magic != wdc3_magic) {
        for (auto& section : layout.sections) {
            if (!section.encrypted) continue;
            // `pos` never exceeds `size` here, so the subtraction cannot wrap; each step keeps it
            // that way by checking before it advances.
            if (size - pos < 4) return fail(ErrorCode::TableTruncated, "WDC: encrypted_status overruns the file");
            const std::uint32_t count = load_le<std::uint32_t>(image, pos);
            pos += 4;
            if (4ull * count > size - pos)
                return fail(ErrorCode::TableTruncated, "WDC: encrypted_status id list overruns the file");
            section.encrypted_ids = copy_records<std::uint32_t>(next(4ull * count), count);
        }
    }

    // WDC4 and WDC5 files without the secondary-order flag put the
    // relationship map before the offset-map id list.
    const bool relationship_first = magic != wdc3_magic && !(h.flags & wdc_flag_secondary_order);
    // Every section starts again from its own file_offset; `pos` plays no part from here on.
    for (auto& section : layout.sections) {
        const WdcSectionHeader& sh = section.header;
        if (sh.file_offset > size) return fail(ErrorCode::TableTruncated, "WDC: section file_offset past end");
        std::uint64_t block = 0;
        if (h.flags & wdc_flag_sparse) {
            // Sparse records differ in length, so their end is read from the section header
            // instead of being computed from a count and a record size.
            if (sh.offset_records_end < sh.file_offset || sh.offset_records_end > size)
                return fail(ErrorCode::TableTruncated, "WDC: sparse offset_records_end out of range");
            section.records = image.subspan(sh.file_offset, sh.offset_records_end - sh.file_offset);
            section.string_table_offset = sh.file_offset;
            section.string_table = image.subspan(sh.file_offset, 0);
            block = sh.offset_records_end;
        } else {
            // The count belongs to this section, while the record size is shared by the whole
            // file.
            const std::uint64_t record_bytes = std::uint64_t{sh.record_count} * h.record_size;
            if (sh.file_offset + record_bytes + sh.string_table_size > size ||
                (h.record_size == 0 && sh.record_count > size))
                return fail(ErrorCode::TableTruncated, "WDC: section records+strings overrun the file");
            section.records = image.subspan(sh.file_offset, record_bytes);
            section.string_table_offset = sh.file_offset + record_bytes;
            section.string_table = image.subspan(section.string_table_offset, sh.string_table_size);
            block = section.string_table_offset + sh.string_table_size;
        }
        // Unlike `next`, this checks each block by itself, so a failure names the block that
        // overran. `block` moves only after a successful take, and the calls below depend on their
        // order.
        auto take_block = [&](std::uint64_t length, std::string_view what) -> Result<ByteSpan> {
            VOSTREL_TRY_ASSIGN(ByteSpan s, take(image, block, length, what));
            block += length;
            return s;
        };
        VOSTREL_TRY_ASSIGN(section.id_list, take_block(sh.id_list_size, "WDC: id_list overruns the file"));
        VOSTREL_TRY_ASSIGN(section.copy_table, take_block(wdc_copy_entry_size * std::uint64_t{sh.copy_table_count},
                                                          "WDC: copy_table overruns the file"));
        VOSTREL_TRY_ASSIGN(section.offset_map,
                           take_block(wdc_offset_map_entry_size * std::uint64_t{sh.offset_map_id_count},
                                      "WDC: offset_map overruns the file"));
        // The ids share their count with the offset map: 10 entries mean 60 bytes of map and 40
        // bytes of ids.
        const std::uint64_t id_bytes = 4ull * sh.offset_map_id_count;
        if (relationship_first) {
            VOSTREL_TRY_ASSIGN(section.relationship_map,
                               take_block(sh.relationship_data_size, "WDC: relationship block overruns the file"));
            VOSTREL_TRY_ASSIGN(section.offset_map_ids,
                               take_block(id_bytes, "WDC: offset_map id list overruns the file"));
        } else {
            VOSTREL_TRY_ASSIGN(section.offset_map_ids,
                               take_block(id_bytes, "WDC: offset_map id list overruns the file"));
            VOSTREL_TRY_ASSIGN(section.relationship_map,
                               take_block(sh.relationship_data_size, "WDC: relationship block overruns the file"));
        }
    }
    return layout;
}

// Pallet and common data are separate arrays, each shared by its fields in storage order, hence
// two running sums. Pallet 8, common 16 and pallet 12 bytes give offsets 0, 0 and 8. The result
// runs parallel to layout.storage, so inline fields keep a 0 in their place.
std::vector<std::uint64_t> wdc_storage_offsets(const WdcLayout& layout) {
    std::vector<std::uint64_t> offsets(layout.storage.size(), 0);
    std::uint64_t pallet = 0, common = 0;
    for (std::size_t k = 0; k < layout.storage.size(); ++k) {
        const auto& info = layout.storage[k];
        switch (StorageType(info.storage_type)) {
        case StorageType::BitpackedIndexed:
        case StorageType::BitpackedIndexedArray:
            offsets[k] = pallet;
            pallet += info.additional_data_size;
            break;
        case StorageType::CommonData:
            offsets[k] = common;
            common += info.additional_data_size;
            break;
        default: break;
        }
    }
    return offsets;
}

// Bit 12 with width 8 touches bytes 1 and 2 and is shifted down by 4. A width of 0 or above 64
// also gives nullopt.
std::optional<std::uint64_t> read_wdc_bits(ByteSpan bytes, std::uint64_t bit, std::uint32_t width) noexcept {
    std::uint64_t v = 0;
    if (!detail::read_bits(bytes, bit, width, v)) return std::nullopt;
    return v;
}

// A 96-bit field with n = 3 gives 32, and with n = 0 or 1 it gives 96. Unknown storage types also
// land in the default case and report 32.
std::uint32_t wdc_field_bits(const WdcLayout& layout, std::size_t k, std::size_t n) {
    if (k >= layout.storage.size()) return 0;
    const auto& info = layout.storage[k];
    switch (StorageType(info.storage_type)) {
    case StorageType::None:
    case StorageType::Bitpacked:
    case StorageType::BitpackedSigned: return detail::element_bits(info.field_size_bits, n);
    default: return 32;
    }
}

// Binary search over 8-byte pairs of record id and value, which must be in ascending id order or
// present ids can be missed. An incomplete pair at the end of the block is ignored.
std::uint32_t wdc_common_value(const WdcLayout& layout, std::uint64_t field_offset, std::uint64_t block_size,
                               std::uint32_t record_id, std::uint32_t default_value) {
    if (!range_fits(field_offset, block_size, layout.common_data.size())) return default_value;
    const ByteSpan block = layout.common_data.subspan(field_offset, block_size);
    std::size_t lo = 0, hi = block.size() / 8;
    // The candidates are [lo, hi). With ids 3, 7, 12, 20 and record 8, mid 2 holds 12 and sets hi
    // to 2, then mid 1 holds 7 and sets lo to 2; the range is empty and the default is returned.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::uint32_t id = load_le<std::uint32_t>(block, mid * 8);
        if (id == record_id) return load_le<std::uint32_t>(block, mid * 8 + 4);
        if (id < record_id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return default_value;
}

}  // namespace vostrel::db
