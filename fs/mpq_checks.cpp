// The MPQ archive format as the library reads it itself: the name hash, the
// table cipher, and the checks an archive and a member pass before StormLib
// is given them.
#include <array>
#include <fstream>

#include <StormLib.h>

#include "fs/atomic_file.hpp"
#include "fs/mpq_chain.hpp"
#include "fs/mpq_checks.hpp"

namespace vostrel::fs {

namespace stdfs = std::filesystem;
using detail::utf8;

namespace mpq {
namespace {

constexpr std::uint32_t header_magic = 0x1A51504D;     // "MPQ\x1A"
constexpr std::uint32_t user_data_magic = 0x1B51504D;  // "MPQ\x1B"
// 512 << 15 is a 16 MiB sector, far beyond any archive a client ships; past
// it StormLib's sector buffers grow huge and from 23 on the size wraps to 0.
constexpr std::uint16_t max_sector_shift = 15;
// No MPQ compressor turns a byte into more than this many.
constexpr std::uint64_t max_expansion = 1032;

#pragma pack(push, 1)
// The fields lie back to back on disk, so the struct is packed: with natural alignment
// archive_size_64 would move from 0x2C to 0x30 and the later fields would be read from the wrong
// bytes. The asserts below pin the offset at which each longer header form begins. Packing also
// means a field must be copied before it is bound to a reference, as the formatting calls do.
struct Header {
    std::uint32_t id;
    std::uint32_t header_size;
    std::uint32_t archive_size;
    std::uint16_t format_version;
    std::uint16_t sector_shift;
    std::uint32_t hash_table_pos;
    std::uint32_t block_table_pos;
    std::uint32_t hash_table_count;
    std::uint32_t block_table_count;
    // format 1 on
    std::uint64_t hi_block_table_pos;
    std::uint16_t hash_table_pos_hi;
    std::uint16_t block_table_pos_hi;
    // format 2 on
    std::uint64_t archive_size_64;
    std::uint64_t bet_table_pos;
    std::uint64_t het_table_pos;
    // format 3
    std::uint64_t hash_table_bytes;
    std::uint64_t block_table_bytes;
    std::uint64_t hi_block_table_bytes;
    std::uint64_t het_table_bytes;
    std::uint64_t bet_table_bytes;
    std::uint32_t raw_chunk_size;
    std::uint8_t md5[6][16];
};
#pragma pack(pop)
// Read straight from the file and then decrypted as four 32-bit words, so the field order and the
// 16-byte size are part of the format and must not change.
struct BlockEntry {
    std::uint32_t file_pos;
    std::uint32_t stored_size;
    std::uint32_t file_size;
    std::uint32_t flags;
};
// Also four cipher words on disk. The two 16-bit fields share the third word, so they hold
// meaningful values after decryption and not before.
struct HashEntry {
    std::uint32_t name_a;
    std::uint32_t name_b;
    std::uint16_t locale;
    std::uint16_t platform;
    std::uint32_t block_index;
};
static_assert(sizeof(Header) == 0xD0);
static_assert(sizeof(HashEntry) == 16);
static_assert(offsetof(Header, hi_block_table_pos) == 0x20);
static_assert(offsetof(Header, archive_size_64) == 0x2C);
static_assert(offsetof(Header, hash_table_bytes) == 0x44);
static_assert(offsetof(Header, raw_chunk_size) == 0x6C);
static_assert(sizeof(BlockEntry) == 16);

// The header bytes each format version needs.
constexpr std::uint32_t header_bytes[] = {0x20, 0x2C, 0x2C, 0xD0};

// Builds the 1280-word table on first use and shares it between hashing and both cipher
// directions. One generator runs through the whole fill, two steps for each word, so the loop
// order matters: index i fills its place in all five 256-word rows before i + 1 begins. The first
// two steps from 0x00100001 give 0x2555C6 and 0x1036E2, and their low halves make t[0] =
// 0x55C636E2.
const std::array<std::uint32_t, 0x500>& crypt_table() {
    static const auto table = [] {
        std::array<std::uint32_t, 0x500> t{};
        std::uint32_t seed = 0x00100001;
        for (std::uint32_t i = 0; i < 0x100; ++i) {
            for (std::uint32_t j = 0, at = i; j < 5; ++j, at += 0x100) {
                seed = (seed * 125 + 3) % 0x2AAAAB;
                const std::uint32_t high = (seed & 0xFFFF) << 16;
                seed = (seed * 125 + 3) % 0x2AAAAB;
                t[at] = high | (seed & 0xFFFF);
            }
        }
        return t;
    }();
    return table;
}

// An uncompressed member stores exactly its bytes, plus a checksum for each
// sector when it has them.
bool stores_its_size(std::uint32_t flags, std::uint32_t stored, std::uint32_t size, std::uint64_t sectors) {
    // With 4096-byte sectors a 10000-byte member has 3 sectors, so it may store exactly 10000
    // bytes, or up to 10012 when it carries sector checksums. The test stored > size comes before
    // the subtraction because both are unsigned and the difference would wrap.
    if (stored == size) return true;
    return !(flags & MPQ_FILE_SINGLE_UNIT) && (flags & MPQ_FILE_SECTOR_CRC) && stored > size &&
           stored - size <= sectors * 4;
}

// `n` bytes at `offset`, the caller having checked that they lie in the file.
bool read_at(std::istream& in, std::uint64_t offset, void* out, std::size_t n) {
    // An earlier read that ran short leaves the stream in a failed state, in which seeking and
    // reading do nothing. Clearing it first makes each call independent of the one before.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return in && static_cast<std::size_t>(in.gcount()) == n;
}

class ArchiveFile {
public:
    // The size is taken once, and the range checks of check_archive compare against it. When it
    // cannot be had it becomes 0, which check_archive treats like a file too short to hold a
    // signature.
    ArchiveFile(const stdfs::path& path) : in_(path, std::ios::binary) {
        std::error_code ec;
        const auto n = stdfs::file_size(path, ec);
        size_ = ec ? 0 : n;
    }
    bool is_open() const { return in_.is_open(); }
    std::uint64_t size() const { return size_; }
    // `n` bytes at `offset`, the caller having checked that they lie in the file.
    bool read(std::uint64_t offset, void* out, std::size_t n) { return read_at(in_, offset, out, n); }

private:
    std::ifstream in_;
    std::uint64_t size_{0};
};


enum class ExtTable { het, bet };

// The HET and BET tables of formats 3 and 4: a 12-byte header (signature,
// version, data size), then the data, encrypted with the key of the hash or
// block table and, in format 4, possibly compressed. StormLib sizes its
// arrays from the counts in the data and asserts (ending the process) that
// the BET table has one entry per block-table entry.
template <class Malformed>
Result<void> check_ext_table(ArchiveFile& file, ExtTable kind, std::uint64_t base, std::uint64_t rel,
                             std::uint64_t stored, std::uint32_t block_count, const Malformed& malformed) {
    // Returns success both for a table that passed and for one that is left to StormLib: an absent
    // table, a foreign signature or compressed data. Errors go through the caller's malformed,
    // which adds the archive's name.
    const char* name = kind == ExtTable::het ? "HET" : "BET";
    if (rel == 0) return {};
    std::uint32_t ext[3]{};
    const std::uint64_t pos = base + rel;
    // The relative offset is a full 64-bit value from the header, so base + rel may wrap around to
    // a small position. Comparing rel with the file size first rejects such a value before pos is
    // relied on.
    if (rel > file.size() || !range_fits(pos, sizeof ext, file.size()) || !file.read(pos, ext, sizeof ext))
        return malformed(fmt::format("the {} table at {:#x} runs past the end of the {}-byte file", name, pos, file.size()));
    const std::uint32_t data_size = ext[2];
    // Format 3 stores no size: the table's own header says how long it is.
    if (stored == 0) stored = sizeof ext + std::uint64_t{data_size};
    if (stored < sizeof ext || !range_fits(pos, stored, file.size()))
        return malformed(fmt::format("the {} table ({} bytes at {:#x}) runs past the end of the {}-byte file", name,
                                     stored, pos, file.size()));
    const std::uint32_t signature = kind == ExtTable::het ? 0x1A544548 : 0x1A544542;
    if (ext[0] != signature) return {};  // StormLib does not take it for a table
    const std::uint64_t packed = stored - sizeof ext;
    // Fewer stored bytes than the data size means the data is compressed. It is then bounded by
    // the expansion limit alone: 10 stored bytes may claim at most 10320.
    if (packed < data_size) {
        if (data_size > packed * max_expansion)
            return malformed(fmt::format("the {} table claims {} bytes from {} stored bytes", name, data_size, packed));
        return {};  // compressed: its counts are not read here
    }
    // At this point the stored length covers data_size and lies inside the file, so the allocation
    // cannot exceed the size of the archive. A tail of one to three bytes is left out of the
    // words, as the cipher works on whole ones.
    std::vector<std::uint32_t> words(data_size / 4);
    if (!file.read(pos + sizeof ext, words.data(), words.size() * 4))
        return malformed(fmt::format("the {} table cannot be read", name));
    decrypt_block(words, hash_string(kind == ExtTable::het ? "(hash table)" : "(block table)", HashType::FileKey));
    if (kind == ExtTable::het) {
        if (words.size() < 8) return malformed(fmt::format("a HET table of {} bytes has no room for its header", data_size));
        // The first 32 bytes are the eight header words, and the two sizes added to them come from
        // those words. The sum is made in 64 bits, since two large 32-bit sizes could otherwise
        // wrap to a small total and pass.
        const std::uint64_t need = 32 + std::uint64_t{words[2]} + words[7];
        if (need > data_size)
            return malformed(fmt::format("the HET table's arrays need {} of its {} bytes", need, data_size));
        return {};
    }
    if (words.size() < 19) return malformed(fmt::format("a BET table of {} bytes has no room for its header", data_size));
    const std::uint32_t entries = words[1], entry_bits = words[3];
    if (entries != block_count)
        return malformed(fmt::format("the BET table holds {} entries for a block table of {}", entries, block_count));
    // Words 4 to 8 give the bit positions of five fields and words 9 to 13 their widths. In a
    // 50-bit entry a field of 12 bits at bit 40 would end at 52 and is refused. Widths above 64
    // are refused too.
    for (std::size_t field = 0; field < 5; ++field) {
        const std::uint64_t at = words[4 + field], bits = words[9 + field];
        if (bits > 64 || at + bits > entry_bits)
            return malformed(fmt::format("the BET table's field at bit {} of {} bits lies outside its {}-bit entries", at,
                                         bits, entry_bits));
    }
    // The 19 header words take 76 bytes, and the entries are packed by bit and rounded up to whole
    // bytes. For 100 entries of 50 bits that is 5000 bits or 625 bytes, so with words[18] = 3 and
    // words[17] = 200 the table needs 76 + 12 + 625 + 200 = 913 bytes.
    const std::uint64_t need =
        76 + std::uint64_t{words[18]} * 4 + (std::uint64_t{entries} * entry_bits + 7) / 8 + words[17];
    if (need > data_size) return malformed(fmt::format("the BET table's arrays need {} of its {} bytes", need, data_size));
    return {};
}

}  // namespace

// Looks the path up among the entries that check_archive set aside, by its two name hashes,
// because the archive's hash table holds no names. Recorded sizes all exceed max_mpq_file_size, so
// 0 is free to mean that there is no match. The locale is not compared; the first entry with both
// hashes wins.
std::uint64_t oversized_claim(const MpqArchive& member, const std::string& path) {
    if (member.oversized.empty()) return 0;
    const std::uint32_t a = hash_string(path, HashType::NameA);
    const std::uint32_t b = hash_string(path, HashType::NameB);
    for (const OversizedMember& m : member.oversized)
        if (m.name_a == a && m.name_b == b) return m.claimed_size;
    return 0;
}

Result<Bytes> implausible_size(const MpqArchive& member, const std::string& path, std::uint64_t size) {
    return fail(ErrorCode::BackendError, "'{}' in '{}' claims an implausible size of {} bytes", path,
                utf8(member.path), size);
}

// Expects the caller to hold the member's lock, since it moves the shared stored_bytes stream.
// Success means no contradiction was found, which includes the cases where StormLib cannot supply
// the figures and the checks are skipped.
Result<void> check_member(const MpqArchive& member, HANDLE file, const std::string& path) {
    DWORD flags = 0, stored = 0, size = 0, key = 0;
    ULONGLONG offset = 0;
    if (!SFileGetFileInfo(file, SFileInfoFlags, &flags, sizeof flags, nullptr) ||
        !SFileGetFileInfo(file, SFileInfoCompressedSize, &stored, sizeof stored, nullptr) ||
        !SFileGetFileInfo(file, SFileInfoFileSize, &size, sizeof size, nullptr) ||
        !SFileGetFileInfo(file, SFileInfoByteOffset, &offset, sizeof offset, nullptr))
        return {};
    // A patch file's stored bytes begin with a header of its own, so the layout assumed below does
    // not apply to it. A sector size of 0 would make the sector count divide by zero.
    if ((flags & MPQ_FILE_PATCH_FILE) || member.sector_size == 0) return {};
    const auto malformed = [&](std::string what) {
        return fail(ErrorCode::BackendError, "'{}' in '{}' is malformed: {}", path, utf8(member.path), what);
    };
    const std::uint64_t at = member.mpq_offset + offset;
    if (offset > member.archive_size || !range_fits(at, stored, member.archive_size))
        return malformed(fmt::format("its {} stored bytes at {:#x} lie past the end of the {}-byte archive", stored,
                                     at, member.archive_size));
    // Rounded up, so a last partial sector counts: 10000 bytes in 4096-byte sectors make 3. The
    // size is widened first because adding sector_size - 1 could wrap in 32 bits.
    const std::uint64_t sectors = (std::uint64_t{size} + member.sector_size - 1) / member.sector_size;
    if (!(flags & MPQ_FILE_COMPRESS_MASK)) {
        if (!stores_its_size(flags, stored, size, sectors))
            return malformed(fmt::format("{} stored bytes for an uncompressed file of {} bytes", stored, size));
        return {};
    }
    if (size == 0) return {};
    // A single unit is one compressed run with no sector-offset table to check, so just the ratio
    // is tested: 100 stored bytes may claim up to 103200.
    if (flags & MPQ_FILE_SINGLE_UNIT) {
        if (std::uint64_t{size} > std::uint64_t{stored} * max_expansion)
            return malformed(fmt::format("{} bytes claimed from {} compressed bytes", size, stored));
        return {};
    }
    // One offset for the start of each sector and one for the end of the last, so 3 sectors need
    // 16 bytes. Testing this against the stored size before allocating keeps a huge claimed size
    // from causing a huge allocation.
    const std::uint64_t table_bytes = (sectors + 1) * 4;
    if (table_bytes > stored)
        return malformed(fmt::format("a sector-offset table of {} bytes in {} stored bytes", table_bytes, stored));
    std::vector<std::uint32_t> table(static_cast<std::size_t>(sectors + 1));
    if (!member.stored_bytes || !read_at(*member.stored_bytes, at, table.data(), table_bytes))
        return malformed(fmt::format("its sector-offset table at {:#x} cannot be read", at));
    // The offset table is encrypted with the file key less one, while the sectors use the key plus
    // their index. The key is unsigned, so a key of 0 wraps to 0xFFFFFFFF as the format expects.
    if (flags & MPQ_FILE_ENCRYPTED) {
        if (!SFileGetFileInfo(file, SFileInfoEncryptionKey, &key, sizeof key, nullptr)) return {};
        decrypt_block(table, key - 1);
    }
    const bool with_checksums = (flags & MPQ_FILE_SECTOR_CRC) != 0;
    // The first sector follows the table directly, so the first offset equals the table's length.
    // With checksums the table may have one more entry: for 3 sectors both 16 and 20 are then
    // accepted, and without them just 16. A wrongly decrypted table also fails here.
    if (table[0] != table_bytes && !(with_checksums && table[0] == table_bytes + 4))
        return malformed(fmt::format("the sector-offset table starts at {} instead of {}", table[0], table_bytes));
    for (std::size_t i = 0; i < sectors; ++i) {
        // The order of the tests matters, as the last one subtracts unsigned offsets and needs
        // them to be ascending. Equal offsets pass, and a sector may take up to its full size,
        // which is how one that did not shrink is stored.
        if (table[i + 1] < table[i] || table[i + 1] > stored || table[i + 1] - table[i] > member.sector_size)
            return malformed(fmt::format("sector {} spans [{}, {}) of {} stored bytes", i, table[i], table[i + 1], stored));
    }
    return {};
}

// Folds ASCII lower case to upper case and '/' to '\', so "a/b" and "A\B" hash alike. The type
// picks one of the table's 256-word rows. Bytes are taken as unsigned, because a negative char
// would index before the row.
std::uint32_t hash_string(std::string_view text, HashType type) noexcept {
    const auto& table = crypt_table();
    std::uint32_t seed1 = 0x7FED7FED, seed2 = 0xEEEEEEEE;
    for (const char c : text) {
        std::uint32_t ch = static_cast<unsigned char>(c);
        if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
        if (ch == '/') ch = '\\';
        seed1 = table[(static_cast<std::uint32_t>(type) << 8) + ch] ^ (seed1 + seed2);
        seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
}

// Works in place, one word after another. The key advances on its own, but the seed takes in each
// decrypted word, so a block must be decrypted from its first word, and one wrong word spoils
// those after it.
void decrypt_block(std::span<std::uint32_t> words, std::uint32_t key) noexcept {
    const auto& table = crypt_table();
    std::uint32_t seed = 0xEEEEEEEE;
    for (auto& w : words) {
        seed += table[0x400 + (key & 0xFF)];
        const std::uint32_t plain = w ^ (key + seed);
        key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
        seed = plain + seed + (seed << 5) + 3;
        w = plain;
    }
}

// The inverse of decrypt_block with the same key. The plain word is kept aside before it is
// overwritten, because both directions must feed the plain value, not the encrypted one, into the
// seed.
void encrypt_block(std::span<std::uint32_t> words, std::uint32_t key) noexcept {
    const auto& table = crypt_table();
    std::uint32_t seed = 0xEEEEEEEE;
    for (auto& w : words) {
        seed += table[0x400 + (key & 0xFF)];
        const std::uint32_t plain = w;
        w = plain ^ (key + seed);
        key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
        seed = plain + seed + (seed << 5) + 3;
    }
}

// Goes from the signature to the header, then to the place of each table, and last to the block
// entries, so that nothing is read or allocated before its range is known to fit. A file that
// cannot be opened or has neither signature yields a default ArchiveShape instead of an error,
// which leaves the verdict to StormLib. Exceptions such as a failed allocation become
// ArchiveOpenFailed.
Result<ArchiveShape> check_archive(const stdfs::path& archive) try {
    ArchiveFile file(archive);
    const auto malformed = [&](std::string what) {
        return fail(ErrorCode::ArchiveOpenFailed, "'{}' is not a sound MPQ archive: {}", utf8(archive), what);
    };
    if (!file.is_open() || file.size() < 4) return ArchiveShape{};
    std::uint32_t magic = 0;
    if (!file.read(0, &magic, 4)) return ArchiveShape{};
    ArchiveShape shape;
    shape.archive_size = file.size();
    if (magic == user_data_magic) {
        std::uint32_t user_data[4]{};
        if (file.size() < sizeof user_data || !file.read(0, user_data, sizeof user_data))
            return malformed("the user data header is cut short");
        // The third word of the user data header is the offset of the real header. magic is then
        // read again from there and must be the plain MPQ signature, so one user data header
        // cannot lead to another.
        shape.mpq_offset = user_data[2];
        if (!range_fits(shape.mpq_offset, 4, file.size()) || !file.read(shape.mpq_offset, &magic, 4) ||
            magic != header_magic)
            return malformed(fmt::format("the user data header points at no MPQ header (offset {:#x})", shape.mpq_offset));
    } else if (magic != header_magic) {
        return ArchiveShape{};
    }

    // Zeroed because shorter formats fill just the front of it. A field beyond the bytes read
    // stays 0, and for the HET and BET positions that means the table is absent.
    Header h{};
    const std::uint64_t base = shape.mpq_offset;
    if (!range_fits(base, header_bytes[0], file.size()) || !file.read(base, &h, header_bytes[0]))
        return malformed(fmt::format("the header at {:#x} is cut short by the end of the {}-byte file", base, file.size()));
    if (h.format_version > 3) return malformed(fmt::format("format version {} is unknown", h.format_version + 1));
    const std::uint32_t need = header_bytes[h.format_version];
    // Format 1 headers are read as their fixed 32 bytes whatever size they claim.
    if (h.format_version > 0 && h.header_size < need)
        return malformed(fmt::format("a format {} header of {} bytes, {} needed", h.format_version + 1, std::uint32_t{h.header_size}, need));
    // A format 3 header may stop before its HET and BET fields.
    const std::uint32_t take = h.format_version == 2 && h.header_size >= 0x44 ? 0x44 : need;
    if (!range_fits(base, take, file.size()) || !file.read(base, &h, take))
        return malformed(fmt::format("the header at {:#x} is cut short by the end of the {}-byte file", base, file.size()));
    if (h.sector_shift > max_sector_shift)
        return malformed(fmt::format("sector size shift {} is outside 0 to {}", std::uint16_t{h.sector_shift}, max_sector_shift));
    // A shift of 3 gives the 4096-byte sector used in the examples of this file.
    shape.sector_size = 512u << h.sector_shift;

    // From format version 1 in the header on, the positions have 16 more high bits. A high part of
    // 1 with a low part of 0x200 gives 0x100000200, to which the start of the MPQ header is added.
    const std::uint64_t hash_pos = base + ((std::uint64_t{h.format_version > 0 ? h.hash_table_pos_hi : 0u} << 32) | h.hash_table_pos);
    const std::uint64_t block_pos = base + ((std::uint64_t{h.format_version > 0 ? h.block_table_pos_hi : 0u} << 32) | h.block_table_pos);
    // Multiplied in 64 bits: a count of 0x10000000 entries would wrap to 0 bytes in 32 and pass
    // the range check.
    const std::uint64_t hash_full = std::uint64_t{h.hash_table_count} * 16;
    const std::uint64_t block_full = std::uint64_t{h.block_table_count} * 16;
    std::uint64_t hash_stored = hash_full, block_stored = block_full;
    // Just this header version records the stored length of its tables, so in the earlier ones a
    // table counts as plain and full length.
    if (h.format_version == 3) {
        hash_stored = h.hash_table_bytes;
        block_stored = h.block_table_bytes;
    }
    const auto check_table = [&](const char* name, std::uint64_t pos, std::uint64_t stored, std::uint64_t full,
                                 std::uint32_t count) -> Result<void> {
        if (count == 0) return {};
        if (!range_fits(pos, stored, file.size()))
            return malformed(fmt::format("the {} table of {} entries ({} bytes at {:#x}) runs past the end of the {}-byte file",
                                         name, count, stored, pos, file.size()));
        // A table stored compressed is inflated to its full size.
        if (stored < full && full > stored * max_expansion)
            return malformed(fmt::format("the {} table of {} entries cannot come from {} stored bytes", name, count, stored));
        return {};
    };
    VOSTREL_TRY(check_table("hash", hash_pos, hash_stored, hash_full, h.hash_table_count));
    VOSTREL_TRY(check_table("block", block_pos, block_stored, block_full, h.block_table_count));

    std::vector<std::uint16_t> hi_positions;
    // The table of high position halves is optional. When it is absent hi_positions stays empty,
    // and the block walk below takes the high part of each position as 0.
    if (h.format_version > 0 && h.hi_block_table_pos != 0 && h.block_table_count != 0) {
        if (h.hi_block_table_pos > file.size())
            return malformed(fmt::format("the hi-block table at {:#x} lies past the end of the {}-byte file",
                                         std::uint64_t{h.hi_block_table_pos}, file.size()));
        const std::uint64_t pos = base + h.hi_block_table_pos;
        const std::uint64_t bytes = std::uint64_t{h.block_table_count} * 2;
        if (!range_fits(pos, bytes, file.size()))
            return malformed(fmt::format("the hi-block table ({} bytes at {:#x}) runs past the end of the {}-byte file",
                                         bytes, pos, file.size()));
        // Sized after the range check, so a forged block count is refused before it can ask for
        // memory the file does not back.
        hi_positions.resize(h.block_table_count);
        if (!file.read(pos, hi_positions.data(), bytes)) return malformed("the hi-block table cannot be read");
    }
    if (h.format_version >= 2) {
        // Copied out: the packed header's fields cannot be bound by reference.
        const std::uint64_t het_pos = h.het_table_pos, het_bytes = h.het_table_bytes;
        const std::uint64_t bet_pos = h.bet_table_pos, bet_bytes = h.bet_table_bytes;
        VOSTREL_TRY(check_ext_table(file, ExtTable::het, base, het_pos, h.format_version == 3 ? het_bytes : 0,
                                    h.block_table_count, malformed));
        VOSTREL_TRY(check_ext_table(file, ExtTable::bet, base, bet_pos, h.format_version == 3 ? bet_bytes : 0,
                                    h.block_table_count, malformed));
    }

    // A table stored compressed is bounded by its inflation above and left to
    // StormLib; a plain one is decrypted and walked here.
    if (h.block_table_count == 0 || block_stored < block_full) return shape;
    std::vector<BlockEntry> blocks(h.block_table_count);
    if (!file.read(block_pos, blocks.data(), block_full)) return malformed("the block table cannot be read");
    decrypt_block({reinterpret_cast<std::uint32_t*>(blocks.data()), blocks.size() * 4},
                  hash_string("(block table)", HashType::FileKey));
    bool any_oversized = false;
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
        const BlockEntry& b = blocks[i];
        // Entries without this flag describe no file, and their other fields may hold anything, so
        // they are not judged.
        if (!(b.flags & MPQ_FILE_EXISTS)) continue;
        any_oversized = any_oversized || b.file_size > max_mpq_file_size;
        // The high half comes from the same index in the other table, which was sized to the block
        // count, so i is in range for both.
        const std::uint64_t pos = base + ((hi_positions.empty() ? 0 : std::uint64_t{hi_positions[i]} << 32) | b.file_pos);
        if (!range_fits(pos, b.stored_size, file.size()))
            return malformed(fmt::format("block {} spans [{:#x}, {:#x}) beyond the {}-byte file", i, pos,
                                         pos + b.stored_size, file.size()));
        // Patch files start with their own header; StormLib sizes them from it.
        if (b.flags & MPQ_FILE_PATCH_FILE) continue;
        const std::uint64_t sectors = (std::uint64_t{b.file_size} + shape.sector_size - 1) / shape.sector_size;
        // What compressed entries claim is checked when they are read, by
        // their sector-offset tables.
        if (!(b.flags & MPQ_FILE_COMPRESS_MASK)) {
            if (!stores_its_size(b.flags, b.stored_size, b.file_size, sectors))
                return malformed(fmt::format("block {} stores {} bytes for an uncompressed file of {} bytes", i,
                                             b.stored_size, b.file_size));
        }
    }
    // Members over the size limit are recorded rather than failing the whole archive, so its other
    // files stay readable. Finding their names takes the hash table, which is loaded just when
    // such a member exists and the table is stored plain.
    if (any_oversized && h.hash_table_count != 0 && hash_stored >= hash_full) {
        std::vector<HashEntry> hashes(h.hash_table_count);
        if (!file.read(hash_pos, hashes.data(), hash_full)) return malformed("the hash table cannot be read");
        decrypt_block({reinterpret_cast<std::uint32_t*>(hashes.data()), hashes.size() * 4},
                      hash_string("(hash table)", HashType::FileKey));
        for (const HashEntry& e : hashes) {
            if (e.block_index >= blocks.size()) continue;  // free, deleted or dangling
            const BlockEntry& b = blocks[e.block_index];
            // Keyed by the two name hashes, the form in which oversized_claim later compares a
            // path.
            if ((b.flags & MPQ_FILE_EXISTS) && b.file_size > max_mpq_file_size)
                shape.oversized.push_back({e.name_a, e.name_b, b.file_size});
        }
    }
    return shape;
} catch (const std::exception& e) {
    return fail(ErrorCode::ArchiveOpenFailed, "'{}' could not be checked: {}", utf8(archive), e.what());
}

}  // namespace mpq

}  // namespace vostrel::fs
