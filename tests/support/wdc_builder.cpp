/*
 * Turns a FilePlan into file bytes and a list of named block ranges. build_wdc hands WDC1 plans to
 * build_wdc1 and lays out the other flavours itself. Both first work out sizes and absolute
 * offsets, then pass the blocks to a Writer in file order. Those offsets hold only while the
 * arithmetic matches the write order, so adding or moving a block means changing both. Sizes come
 * from the plan's vectors, while record counts and raw blocks are taken as given, so a plan may
 * describe an inconsistent file.
 */
#include "tests/support/wdc_builder.hpp"

#include <cstring>

namespace wdc_test {

namespace {

// Collects the output and, beside it, the half-open range [begin, end) of each block appended.
class Writer {
public:
    Bytes out;
    std::vector<Block> blocks;

    void block(std::string name, ByteSpan data) {
        // An empty block leaves no entry, so Built::find gives nullptr for it.
        if (data.empty()) return;
        // The range is taken before the append, while out.size() is still the block's first byte.
        blocks.push_back({std::move(name), out.size(), out.size() + data.size()});
        vostrel::append_bytes(out, data);
    }
    // Writes the elements as they lie in memory, so T must have exactly the file's layout, padding
    // included.
    template <class T>
    void block(std::string name, const std::vector<T>& values) {
        block(std::move(name), std::as_bytes(std::span{values}));
    }
};

}  // namespace

void put_u16(Bytes& out, std::uint16_t v) { put(out, v); }

void put_u32(Bytes& out, std::uint32_t v) { put(out, v); }

// Each value keeps its low eight bits: 255 becomes 0xFF, 256 becomes 0.
Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(std::byte(v));
    return out;
}

Bytes text(std::string_view s) {
    Bytes out;
    for (char c : s) out.push_back(std::byte(c));
    return out;
}

// `count` replaces the count in the head without touching the entries, so a test can make the two
// disagree: two entries with a count of 5 still give 12 + 2 * 8 = 28 bytes. Min and max are
// written as zero.
Bytes relationship_block(std::vector<std::pair<std::uint32_t, std::uint32_t>> entries,
                         std::optional<std::uint32_t> count) {
    Bytes out;
    put_u32(out, count.value_or(static_cast<std::uint32_t>(entries.size())));
    put_u32(out, 0);
    put_u32(out, 0);
    for (auto [foreign, ref] : entries) {
        put_u32(out, foreign);
        put_u32(out, ref);
    }
    return out;
}

FieldStorageInfo storage_info(std::uint16_t offset_bits, std::uint16_t size_bits, StorageType type,
                              std::uint32_t additional, std::array<std::uint32_t, 3> args) {
    return {offset_bits, size_bits, additional, std::uint32_t(type), args};
}

// Fields given by the plan win as they are, even if their number differs from the storage infos.
// Otherwise the bit offset is rounded down to a byte: a field at bit 37 gets position 4.
std::vector<FieldStructure> fields_of(const FilePlan& plan) {
    if (!plan.fields.empty()) return plan.fields;
    std::vector<FieldStructure> out;
    for (const auto& s : plan.storage) out.push_back({0, static_cast<std::uint16_t>(s.field_offset_bits / 8)});
    return out;
}

// Packs each entry into six bytes, offset then size, with no padding between them; `base` is the
// file offset the section's records start at.
Bytes offset_map_bytes(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& map, std::uint32_t base) {
    Bytes out;
    for (auto [off, size] : map) {
        put_u32(out, off + base);
        put_u16(out, size);
    }
    return out;
}

// Takes the first section alone and ignores further ones; a plan without sections gives a file
// with no records.
Built build_wdc1(const FilePlan& plan) {
    const auto fields = fields_of(plan);
    const SectionPlan none;
    const SectionPlan& s = plan.sections.empty() ? none : plan.sections[0];
    const bool sparse = plan.header.flags & wdc_flag_sparse;
    Bytes copies;
    for (auto [a, b] : s.copies) {
        put_u32(copies, a);
        put_u32(copies, b);
    }
    // File offset of the first record: the 84-byte header plus four bytes per field, so 96 with
    // three fields.
    const std::uint32_t r0 = 84 + 4 * static_cast<std::uint32_t>(fields.size());

    // The sparse map covers every id from min_id to max_id.
    Bytes map;
    if (sparse && plan.header.max_id >= plan.header.min_id) {
        // The loop ends by the break below, not by a condition: with max_id at 0xFFFFFFFF, `id <=
        // max_id` would hold for ever as id wraps to 0.
        for (std::uint32_t id = plan.header.min_id;; ++id) {
            std::uint32_t off = 0;
            std::uint16_t size = 0;
            for (std::size_t i = 0; i < s.offset_map.size(); ++i)
                if (i < s.offset_map_ids.size() && s.offset_map_ids[i] == id) {
                    // Ids without an entry keep offset and size zero, and the last of duplicate
                    // ids wins. With ids 5 to 7, r0 of 96 and only id 6 mapped at offset 10, the
                    // offsets are 0, 106, 0.
                    off = s.offset_map[i].first + r0;
                    size = s.offset_map[i].second;
                }
            put_u32(map, off);
            put_u16(map, size);
            if (id == plan.header.max_id) break;
        }
    }

    Wdc1Header h{};
    const WdcHeader& c = plan.header;
    h.magic = wdc1_magic;
    h.record_count = s.record_count;
    h.field_count = static_cast<std::uint32_t>(fields.size());
    h.record_size = c.record_size;
    h.string_table_size = sparse ? 0 : static_cast<std::uint32_t>(s.strings.size());
    h.table_hash = c.table_hash;
    h.layout_hash = c.layout_hash;
    h.min_id = c.min_id;
    h.max_id = c.max_id;
    h.locale = c.locale;
    h.copy_table_size = static_cast<std::uint32_t>(copies.size());
    h.flags = c.flags;
    h.id_index = c.id_index;
    h.total_field_count = c.total_field_count;
    h.bitpacked_data_offset = c.bitpacked_data_offset;
    h.lookup_column_count = c.lookup_column_count;
    // The map directly follows the records, because a sparse file has no string block between
    // them.
    h.offset_map_offset = sparse ? r0 + static_cast<std::uint32_t>(s.records.size()) : 0;
    h.id_list_size = 4 * static_cast<std::uint32_t>(s.ids.size());
    h.field_storage_info_size = 24 * static_cast<std::uint32_t>(plan.storage.size());
    h.common_data_size = static_cast<std::uint32_t>(plan.common.size());
    h.pallet_data_size = static_cast<std::uint32_t>(plan.pallet.size());
    h.relationship_data_size = static_cast<std::uint32_t>(s.relationship.size());

    Writer w;
    Bytes head;
    put(head, h);
    // Header, fields and records must stay first and in this order, since r0 and offset_map_offset
    // were computed from it.
    w.block("header", head);
    w.block("fields", fields);
    w.block("records", s.records);
    if (!sparse) w.block("strings", s.strings);
    w.block("offset_map", map);
    w.block("id_list", s.ids);
    w.block("copy_table", copies);
    w.block("storage", plan.storage);
    w.block("pallet", plan.pallet);
    w.block("common", plan.common);
    w.block("relationship", s.relationship);
    return {std::move(w.out), std::move(w.blocks)};
}

Built build_wdc(const FilePlan& plan) {
    if (plan.magic == wdc1_magic) return build_wdc1(plan);
    const bool wdc5 = plan.magic == wdc5_magic;
    const bool sparse = plan.header.flags & wdc_flag_sparse;
    // WDC3 puts the offset map ids before the relationship block; later flavours do the reverse
    // unless the secondary order flag is set.
    const bool relationship_first = plan.magic != wdc3_magic && !(plan.header.flags & wdc_flag_secondary_order);
    const auto fields = fields_of(plan);

    // Starts from the plan's header, so the members not set below reach the file untouched; the
    // plan's own record_count is replaced by the sum over its sections.
    WdcHeader h = plan.header;
    h.field_count = static_cast<std::uint32_t>(fields.size());
    h.field_storage_info_size = 24 * static_cast<std::uint32_t>(plan.storage.size());
    h.pallet_data_size = static_cast<std::uint32_t>(plan.pallet.size());
    h.common_data_size = static_cast<std::uint32_t>(plan.common.size());
    h.section_count = static_cast<std::uint32_t>(plan.sections.size());
    h.record_count = 0;
    for (const auto& s : plan.sections) h.record_count += s.record_count;

    Bytes status;
    if (plan.magic != wdc3_magic)
        for (const auto& s : plan.sections) {
            // Only sections with a nonzero key hash get an entry. One without a status list still
            // writes a zero count, while ids {7, 9} take 4 + 2 * 4 = 12 bytes.
            if (!s.tact_key_hash) continue;
            const auto ids = s.status.value_or(std::vector<std::uint32_t>{});
            put_u32(status, static_cast<std::uint32_t>(ids.size()));
            for (auto id : ids) put_u32(status, id);
        }

    // Must equal the size of everything written before the first section. 72 is the magic and the
    // 68-byte header; WDC5 adds a 4-byte version and 128 extra bytes, giving 204. A WDC3 file with
    // one section, two fields, two storage infos and no side data starts its sections at 72 + 40 +
    // 8 + 48 = 168.
    std::size_t data_start = (wdc5 ? 204 : 72) + 40 * plan.sections.size() + 4 * fields.size() +
                             24 * plan.storage.size() + plan.pallet.size() + plan.common.size() + status.size();

    // Section data, laid out first so the section headers can name their offsets.
    std::vector<WdcSectionHeader> headers;
    std::vector<std::vector<std::pair<std::string, Bytes>>> data;
    std::size_t at = data_start;
    for (std::size_t i = 0; i < plan.sections.size(); ++i) {
        const auto& s = plan.sections[i];
        const std::string p = "section" + std::to_string(i) + ".";
        WdcSectionHeader sh{};
        sh.tact_key_hash = s.tact_key_hash;
        sh.file_offset = static_cast<std::uint32_t>(at);
        sh.record_count = s.record_count;
        sh.string_table_size = sparse ? 0 : static_cast<std::uint32_t>(s.strings.size());
        sh.offset_records_end = sparse ? static_cast<std::uint32_t>(at + s.records.size()) : 0;
        sh.id_list_size = 4 * static_cast<std::uint32_t>(s.ids.size());
        sh.relationship_data_size = static_cast<std::uint32_t>(s.relationship.size());
        // Counts the offset map's entries, whatever the length of offset_map_ids.
        sh.offset_map_id_count = static_cast<std::uint32_t>(s.offset_map.size());
        sh.copy_table_count = static_cast<std::uint32_t>(s.copies.size());
        // Blocks are held back here because the headers of all sections come before the data of
        // the first.
        std::vector<std::pair<std::string, Bytes>> blocks;
        blocks.push_back({p + "records", s.records});
        if (!sparse) blocks.push_back({p + "strings", s.strings});
        Bytes ids, copies, omap_ids;
        for (auto id : s.ids) put_u32(ids, id);
        for (auto [a, b] : s.copies) {
            put_u32(copies, a);
            put_u32(copies, b);
        }
        for (auto id : s.offset_map_ids) put_u32(omap_ids, id);
        blocks.push_back({p + "id_list", ids});
        blocks.push_back({p + "copy_table", copies});
        // `at` still points at the section's start, where its records lie, so it serves as the
        // base of their offsets.
        blocks.push_back({p + "offset_map", offset_map_bytes(s.offset_map, static_cast<std::uint32_t>(at))});
        if (relationship_first) {
            blocks.push_back({p + "relationship", s.relationship});
            blocks.push_back({p + "offset_map_ids", omap_ids});
        } else {
            blocks.push_back({p + "offset_map_ids", omap_ids});
            blocks.push_back({p + "relationship", s.relationship});
        }
        // Moves on to the next section's start, which is why it comes after the last use of `at`
        // for this one.
        for (const auto& [n, b] : blocks) at += b.size();
        headers.push_back(sh);
        data.push_back(std::move(blocks));
    }

    Writer w;
    Bytes head;
    // The magic goes in by itself, as WdcHeader does not hold it; in WDC5 the version and extra
    // bytes stand between the two.
    put_u32(head, plan.magic);
    if (wdc5) {
        put_u32(head, plan.version);
        vostrel::append_bytes(head, plan.extra);
    }
    put(head, h);
    w.block("header", head);
    w.block("section_headers", headers);
    w.block("fields", fields);
    w.block("storage", plan.storage);
    w.block("pallet", plan.pallet);
    w.block("common", plan.common);
    w.block("encrypted_status", status);
    for (const auto& blocks : data)
        for (const auto& [n, b] : blocks) w.block(n, b);
    return {std::move(w.out), std::move(w.blocks)};
}

}  // namespace wdc_test
