/*
 * Turns the raw bytes of index files, the encoding table and the root manifest into sorted tables,
 * and looks up index and encoding entries by binary search. The parsers check ranges as they go
 * and report damaged input or a failed allocation as an error result. Index entries are gathered
 * with LocalIndex::add and must pass through finish before find works. The encoding table has to
 * be parsed before root entries are selected, because selection consults it. Outside the index
 * journal, repeated keys are settled by a stable sort followed by unique, so the earliest one
 * wins.
 */
#include "fs/casc/storage_tables.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <optional>

namespace vostrel::fs::casc {

namespace {

}  // namespace

// ---- local index files ----------------------------------------------------

std::uint8_t index_bucket(std::span<const std::uint8_t> key) noexcept {
    // XORs the key bytes together, then folds the two nibbles into a bucket from 0 to 15: a XOR of
    // 0xA7 gives 0x7 ^ 0xA = 0xD.
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < index_key_bytes && i < key.size(); ++i) x ^= key[i];
    return static_cast<std::uint8_t>((x & 0x0F) ^ (x >> 4));
}

CascResult<std::vector<IndexEntry>> parse_index_file(ByteSpan file, std::uint8_t bucket) try {
    constexpr std::size_t entry_size = 18;
    constexpr std::size_t entries_at = 0x28;
    if (file.size() < entries_at) return casc_fail(ERROR_BAD_FORMAT);
    // The hash covers the 16 bytes from offset 8, so the fields tested next are already known to
    // be undamaged.
    if (load_le<std::uint32_t>(file, 0) != 0x10 || hashlittle(file.subspan(8, 16), 0) != load_le<std::uint32_t>(file, 4))
        return casc_fail(ERROR_FILE_CORRUPT);
    const auto field = [&](std::size_t at) { return std::to_integer<std::uint8_t>(file[at]); };
    if (load_le<std::uint16_t>(file, 8) != 7 || field(0x0A) != bucket) return casc_fail(ERROR_BAD_FORMAT);
    // decode below has these widths built in: 9 key, 5 location and 4 size bytes make the 18-byte
    // entry, with 30 bits of the location for the offset. Any other layout is refused instead of
    // being misread.
    if (field(0x0B) != 0 || field(0x0C) != 4 || field(0x0D) != 5 || field(0x0E) != index_key_bytes ||
        field(0x0F) != 30)
        return casc_fail(ERROR_NOT_SUPPORTED);
    const std::uint32_t block_size = load_le<std::uint32_t>(file, 0x20);
    if (block_size % entry_size != 0 || !range_fits(entries_at, block_size, file.size()))
        return casc_fail(ERROR_FILE_CORRUPT);
    const std::size_t count = block_size / entry_size;
    const ByteSpan block = file.subspan(entries_at, block_size);
    // Writers chain the entry hash either through hashlittle2 or through hashlittle.
    JenkinsPair pair{0, 0};
    std::uint32_t single = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ByteSpan e = block.subspan(i * entry_size, entry_size);
        pair = hashlittle2(e, pair.primary, pair.secondary);
        single = hashlittle(e, single);
    }
    const std::uint32_t stored = load_le<std::uint32_t>(file, 0x24);
    // Either chain may match. An empty block has nothing to hash, so its stored value is not
    // looked at.
    if (count != 0 && stored != pair.primary && stored != single) return casc_fail(ERROR_FILE_CORRUPT);

    const auto decode = [](ByteSpan at) {
        IndexEntry e;
        e.key = load_le<IndexKey>(at, 0);
        // The 40-bit big-endian location holds the archive number in its top 10 bits and the
        // offset in the low 30: 0x0140000010 is archive 5, offset 0x10. The size after it is
        // little-endian.
        const std::uint64_t location = load_be(at, 9, 5);
        e.archive = static_cast<std::uint16_t>(location >> 30);
        e.offset = static_cast<std::uint32_t>(location & 0x3FFFFFFF);
        e.size = load_le<std::uint32_t>(at, 14);
        return e;
    };
    std::vector<IndexEntry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) entries.push_back(decode(block.subspan(i * entry_size, entry_size)));

    // The client appends changes in guarded records on 512-byte pages after
    // the sorted block; later records win, and a record that is not "normal"
    // takes its key out of the local storage.
    std::map<IndexKey, std::optional<IndexEntry>> journal;
    // The journal starts on a 64 KiB boundary: a block of 1800 bytes puts it at 0x10000. Only
    // pages that lie wholly inside the file are read.
    for (std::uint64_t page = index_journal_offset(block_size); range_fits(page, 512, file.size()); page += 512) {
        // 21 records of 24 bytes take 504 bytes of the page; the last 8 are not used.
        for (std::size_t r = 0; r < 21; ++r) {
            const ByteSpan record = file.subspan(static_cast<std::size_t>(page) + 24 * r, 24);
            const std::uint32_t guard = load_le<std::uint32_t>(record, 0);
            // The guard hashes the 18-byte entry and the status byte at 22. Its top bit is forced
            // on, so a valid guard is never zero. The first bad record ends this page only; the
            // next page is still read.
            if (guard == 0 || guard != (hashlittle(record.subspan(4, 19), 0) | 0x80000000u)) break;
            const IndexEntry e = decode(record.subspan(4, entry_size));
            // A removal is stored as an empty value, not erased from the map, so that the key is
            // also struck from the sorted block below.
            if (std::to_integer<std::uint8_t>(record[22]) == 0) journal[e.key] = e;
            else journal[e.key] = std::nullopt;
        }
    }
    // Every key in the journal leaves the block, then the surviving records are appended. The
    // result is therefore not in key order as a whole; LocalIndex::finish sorts it.
    if (!journal.empty()) {
        std::erase_if(entries, [&](const IndexEntry& e) { return journal.contains(e.key); });
        for (const auto& [key, e] : journal)
            if (e) entries.push_back(*e);
    }
    return entries;
} catch (const std::bad_alloc&) {
    return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
}

// The order of calls matters: when two files hold the same key, the entry added first survives
// finish.
void LocalIndex::add(std::vector<IndexEntry> entries) {
    if (entries_.empty()) entries_ = std::move(entries);
    else entries_.insert(entries_.end(), entries.begin(), entries.end());
}

void LocalIndex::finish() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const IndexEntry& a, const IndexEntry& b) { return a.key < b.key; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const IndexEntry& a, const IndexEntry& b) { return a.key == b.key; }),
                   entries_.end());
}

// Compares only the first 9 bytes, so a full 16-byte EKey can be passed, and keys that differ only
// after those bytes find the same entry. The returned pointer is into entries_, so a later add or
// finish can invalidate it.
const IndexEntry* LocalIndex::find(std::span<const std::uint8_t> ekey) const noexcept {
    if (ekey.size() < index_key_bytes) return nullptr;
    IndexKey key;
    std::memcpy(key.data(), ekey.data(), index_key_bytes);
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const IndexEntry& e, const IndexKey& k) { return e.key < k; });
    return it != entries_.end() && it->key == key ? &*it : nullptr;
}

// ---- encoding table -------------------------------------------------------

CascResult<EncodingTable> EncodingTable::parse(ByteSpan content) try {
    constexpr std::size_t header_size = 22;
    if (content.size() < header_size || std::to_integer<char>(content[0]) != 'E' ||
        std::to_integer<char>(content[1]) != 'N')
        return casc_fail(ERROR_BAD_FORMAT);
    const auto field = [&](std::size_t at) { return std::to_integer<std::uint8_t>(content[at]); };
    // The entry loop reads 16-byte keys at fixed offsets, so other key sizes are refused here.
    if (field(2) != 1 || field(3) != 16 || field(4) != 16) return casc_fail(ERROR_BAD_FORMAT);
    // The header gives the page size in KiB: 4 means 4096 bytes.
    const std::uint64_t page_size = load_be(content, 5, 2) * 1024;
    const std::uint64_t page_count = load_be(content, 9, 4);
    const std::uint64_t espec_size = load_be(content, 18, 4);
    if (page_size == 0) return casc_fail(ERROR_BAD_FORMAT);

    // The ESpec block follows the header, then 32 index bytes per page, then the pages. With 100
    // ESpec bytes and 2 pages, the index is at 122 and the pages at 186. Once the whole range is
    // known to fit, the casts to size_t in the loop cannot lose bits.
    const auto index_at = checked_add(header_size, espec_size);
    const auto index_bytes = checked_mul(page_count, 32);
    const auto pages_at = index_at && index_bytes ? checked_add(*index_at, *index_bytes) : std::nullopt;
    const auto pages_bytes = checked_mul(page_count, page_size);
    if (!pages_at || !pages_bytes || !range_fits(*pages_at, *pages_bytes, content.size()))
        return casc_fail(ERROR_FILE_CORRUPT);

    EncodingTable table;
    for (std::uint64_t p = 0; p < page_count; ++p) {
        const ByteSpan index_entry = content.subspan(static_cast<std::size_t>(*index_at + p * 32), 32);
        const ByteSpan page =
            content.subspan(static_cast<std::size_t>(*pages_at + p * page_size), static_cast<std::size_t>(page_size));
        // An index entry holds the page's first CKey in its first half and the page's MD5 in its
        // second.
        if (md5(page) != load_le<Md5Digest>(index_entry, 16)) return casc_fail(ERROR_FILE_CORRUPT);
        std::size_t pos = 0;
        while (pos < page.size()) {
            const std::size_t ekeys = std::to_integer<std::uint8_t>(page[pos]);
            // A key count of zero marks the padding at the end of a page.
            if (ekeys == 0) break;
            // One count byte, 5 size bytes and the CKey make 22, then 16 per EKey, so an entry
            // with two EKeys takes 54 bytes. Only the first EKey is kept, but all must be stepped
            // over.
            const std::size_t entry_size = 22 + 16 * ekeys;
            if (!range_fits(pos, entry_size, page.size())) return casc_fail(ERROR_FILE_CORRUPT);
            EncodingEntry e;
            e.content_size = load_be(page, pos + 1, 5);
            e.ckey = load_le<Md5Digest>(page, pos + 6);
            e.ekey = load_le<Md5Digest>(page, pos + 22);
            if (pos == 0 && e.ckey != load_le<Md5Digest>(index_entry, 0)) return casc_fail(ERROR_FILE_CORRUPT);
            table.by_ckey_.push_back(e);
            pos += entry_size;
        }
        if (pos == 0) return casc_fail(ERROR_FILE_CORRUPT);  // a page without its first key
    }
    auto& v = table.by_ckey_;
    std::stable_sort(v.begin(), v.end(), [](const EncodingEntry& a, const EncodingEntry& b) { return a.ckey < b.ckey; });
    v.erase(std::unique(v.begin(), v.end(),
                        [](const EncodingEntry& a, const EncodingEntry& b) { return a.ckey == b.ckey; }),
            v.end());
    // Built only after by_ckey_ has its final order, since the positions stored here would
    // otherwise point at the wrong entries.
    table.by_ekey_.resize(v.size());
    for (std::uint32_t i = 0; i < v.size(); ++i) table.by_ekey_[i] = i;
    std::stable_sort(table.by_ekey_.begin(), table.by_ekey_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return v[a].ekey < v[b].ekey; });
    return table;
} catch (const std::bad_alloc&) {
    return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
}

const EncodingEntry* EncodingTable::find_ckey(const Md5Digest& ckey) const noexcept {
    auto it = std::lower_bound(by_ckey_.begin(), by_ckey_.end(), ckey,
                               [](const EncodingEntry& e, const Md5Digest& k) { return e.ckey < k; });
    return it != by_ckey_.end() && it->ckey == ckey ? &*it : nullptr;
}

// If several entries share an EKey, this returns the one with the lowest CKey, because the stable
// sort began from CKey order.
const EncodingEntry* EncodingTable::find_ekey(const Md5Digest& ekey) const noexcept {
    auto it = std::lower_bound(by_ekey_.begin(), by_ekey_.end(), ekey,
                               [&](std::uint32_t i, const Md5Digest& k) { return by_ckey_[i].ekey < k; });
    return it != by_ekey_.end() && by_ckey_[*it].ekey == ekey ? &by_ckey_[*it] : nullptr;
}

// ---- root manifest --------------------------------------------------------

namespace {

constexpr std::uint32_t root_magic = 0x4D465354;  // "TSFM"

// Legacy blocks store each CKey together with its name hash. The manifest forms store all CKeys
// first and then the hashes, if there are any; the wide form also has a longer block header with
// the locale flags first.
enum class RootForm { Legacy, Manifest, WideManifest };

CascResult<RootManifest> parse_blocks(ByteSpan content, std::size_t start, RootForm form) {
    RootManifest root;
    const std::size_t block_header = form == RootForm::WideManifest ? 17 : 12;
    std::size_t pos = start;
    while (pos < content.size()) {
        if (content.size() - pos < block_header) return casc_fail(ERROR_FILE_CORRUPT);
        const std::uint32_t count = load_le<std::uint32_t>(content, pos);
        RootBlock block;
        if (form == RootForm::WideManifest) {
            block.locale_flags = load_le<std::uint32_t>(content, pos + 4);
            // The wide form spreads the content flags over three fields; the last is a single byte
            // moved up 17 bits, so 1 becomes 0x20000.
            block.content_flags = load_le<std::uint32_t>(content, pos + 8) | load_le<std::uint32_t>(content, pos + 12) |
                                  std::uint32_t{std::to_integer<std::uint8_t>(content[pos + 16])} << 17;
        } else {
            block.content_flags = load_le<std::uint32_t>(content, pos + 4);
            block.locale_flags = load_le<std::uint32_t>(content, pos + 8);
        }
        pos += block_header;
        const bool hashes = form == RootForm::Legacy || !(block.content_flags & content_flag_no_name_hash);
        // An entry takes 28 bytes with a name hash and 20 without. Checking the whole block here
        // makes a damaged count fail before the resize and covers the reads below.
        const std::uint64_t per_entry = 4 + 16 + (hashes ? 8 : 0);
        const auto need = checked_mul(count, per_entry);
        if (!need || !range_fits(pos, *need, content.size())) return casc_fail(ERROR_FILE_CORRUPT);

        block.first = root.records.size();
        block.count = count;
        root.records.resize(root.records.size() + count);
        // Taken after the resize, which may move the records.
        const std::span<RootEntry> out = std::span{root.records}.subspan(block.first, count);
        std::uint32_t fdid = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t delta = load_le<std::uint32_t>(content, pos + 4 * std::size_t{i});
            // IDs are stored as gaps minus one and start afresh in each block: 100, 0, 4 decode to
            // 100, 101, 106.
            fdid = i == 0 ? delta : fdid + 1 + delta;
            out[i].fdid = fdid;
            out[i].locale_flags = block.locale_flags;
            out[i].content_flags = block.content_flags;
        }
        pos += 4 * std::size_t{count};
        if (form == RootForm::Legacy) {
            for (std::uint32_t i = 0; i < count; ++i, pos += 24) {
                out[i].ckey = load_le<Md5Digest>(content, pos);
                out[i].name_hash = load_le<std::uint64_t>(content, pos + 16);
            }
        } else {
            for (std::uint32_t i = 0; i < count; ++i, pos += 16) out[i].ckey = load_le<Md5Digest>(content, pos);
            for (std::uint32_t i = 0; i < count; ++i) {
                out[i].name_hash = hashes ? load_le<std::uint64_t>(content, pos) : 0;
                if (hashes) pos += 8;
            }
        }
        root.blocks.push_back(block);
    }
    return root;
}

}  // namespace

CascResult<RootManifest> parse_root(ByteSpan content) {
    try {
        if (content.size() < 4 || load_le<std::uint32_t>(content, 0) != root_magic) return parse_blocks(content, 0, RootForm::Legacy);
        // The header form with a size and version is told from the older one by
        // its version field; where both readings are possible the other is tried.
        if (content.size() >= 20) {
            // At least 4, so that parsing never starts inside the magic.
            const std::uint32_t header_size = std::max<std::uint32_t>(load_le<std::uint32_t>(content, 4), 4);
            const std::uint32_t version = load_le<std::uint32_t>(content, 8);
            const std::uint32_t total = load_le<std::uint32_t>(content, 12), named = load_le<std::uint32_t>(content, 16);
            // In the older form the blocks start at offset 12, so total and named would really be
            // block data; these tests filter out most such cases. If parsing still fails, its
            // error is dropped and the older form is tried.
            if ((version == 1 || version == 2) && named <= total && header_size <= content.size()) {
                auto r = parse_blocks(content, header_size, version == 2 ? RootForm::WideManifest : RootForm::Manifest);
                if (r) return r;
            }
        }
        if (content.size() < 12) return casc_fail(ERROR_BAD_FORMAT);
        return parse_blocks(content, 12, RootForm::Manifest);
    } catch (const std::bad_alloc&) {
        return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

std::vector<RootEntry> select_root_entries(const RootManifest& root, std::uint32_t locale_mask,
                                           const EncodingTable& encoding) {
    std::vector<RootEntry> accepted;
    // Appends the matching entries of one pass. Since the first entry of a FileDataID wins, the
    // order of the passes sets the priority, and blocks with the top content flag bit come second.
    const auto walk = [&](std::uint32_t mask, bool high_bit) {
        for (const RootBlock& b : root.blocks) {
            if (bool(b.content_flags & 0x80000000u) != high_bit) continue;
            if (b.content_flags & (content_flag_do_not_load | content_flag_low_violence)) continue;
            // A block without locale flags suits every locale.
            if (b.locale_flags != 0 && (b.locale_flags & mask) == 0) continue;
            for (std::size_t i = 0; i < b.count; ++i) {
                const RootEntry& e = root.records[b.first + i];
                // Tested before duplicates are removed, so an entry with an unknown CKey cannot
                // hide a usable one from a later block.
                if (encoding.find_ckey(e.ckey)) accepted.push_back(e);
            }
        }
    };
    walk(locale_mask, false);
    walk(locale_mask, true);
    // A British or Portuguese client falls back to the American or Brazilian files.
    if (locale_mask == locale_engb || locale_mask == locale_ptpt) {
        // These passes run last and so only fill gaps: a file present for both enGB and enUS keeps
        // its enGB entry. The mask must equal the single locale; with further bits set there is no
        // fallback.
        const std::uint32_t fallback = locale_mask == locale_engb ? locale_enus : locale_ptbr;
        walk(fallback, false);
        walk(fallback, true);
    }
    // Stability keeps the walk order among equal IDs, which unique relies on to keep the preferred
    // entry.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const RootEntry& a, const RootEntry& b) { return a.fdid < b.fdid; });
    accepted.erase(std::unique(accepted.begin(), accepted.end(),
                               [](const RootEntry& a, const RootEntry& b) { return a.fdid == b.fdid; }),
                   accepted.end());
    return accepted;
}

}  // namespace vostrel::fs::casc
