#pragma once
// What a table keeps of the file it was last read from, so that writing it
// back reproduces that file: the header fields, the string block with the
// offset of every string cell, the raw WDB2 blocks, and the sections a WDC
// read had to skip.

#include <cstdint>
#include <vector>

#include "core/bytes.hpp"
#include "core/describe.hpp"

namespace vostrel::db {

inline constexpr std::uint32_t wdbc_magic = 0x43424457;  // "WDBC"
inline constexpr std::uint32_t wdb2_magic = 0x32424457;  // "WDB2"

// How a WDC write treats sections that were skipped on read for lack of a key.
enum class EncryptedPolicy : std::uint32_t { Preserve = 0, Drop = 1 };

// One WDC section skipped on read because its records are encrypted.
struct EncryptedSection {
    std::uint64_t key_hash{0};
    std::uint32_t record_count{0};
    std::vector<std::uint32_t> ids;

    friend bool operator==(const EncryptedSection&, const EncryptedSection&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(EncryptedSection);
        return describe::type<EncryptedSection>("EncryptedSection",
                                                "An encrypted WDC section: its records are behind a TACT key vostrel "
                                                "does not hold, so they are absent from records.")
            .fields(VOSTREL_FIELD(key_hash, "The section's TACT key lookup hash (names the missing key).",
                                  describe::no_default),
                    VOSTREL_FIELD(record_count, "How many records the encrypted section holds.", describe::no_default),
                    VOSTREL_FIELD(ids, "The ids of the encrypted records, when the file lists them.",
                                  describe::no_default));
    }
};

struct TableFileState {
    std::uint32_t file_magic{0};  // 0: the table was never read
    std::uint32_t file_field_count{0};
    std::uint32_t file_record_size{0};
    // The string block as read, byte for byte. Cells and the writer's pool work
    // on these bytes directly; a decoded StringBlock is made only when asked for.
    Bytes strings;
    // The block offset of every string slot in decoding order (records, columns
    // in schema order, elements; a LocString's language slots).
    std::vector<std::uint32_t> string_offsets;
    Bytes raw_header;      // the 48 header bytes of a WDB2 file
    Bytes raw_id_index;    // the id-index block of a WDB2 file
    Bytes raw_copy_table;  // the copy-table block of a WDB2 file
    // Bytes past the end the header describes, written back after the last block.
    Bytes trailing_bytes;
    // The key of every row as read, kept while a WDB2 id-index block or copy
    // table refers to them: those blocks are written back only for the same keys.
    std::vector<std::uint32_t> read_ids;
    std::vector<EncryptedSection> encrypted_sections;
    // What a WDC write needs of the WDC file read.
    std::uint32_t table_hash{0};
    std::uint32_t layout_hash{0};
    std::uint32_t locale{0};
    Bytes original_image;                     // the whole file, kept when encrypted sections were skipped
    std::vector<std::uint8_t> storage_types;  // one per inline field
    Bytes wdc5_header;                        // the bytes after a WDC5 magic

    friend bool operator==(const TableFileState&, const TableFileState&) = default;
};

}  // namespace vostrel::db

template <>
struct vostrel::describe::external<vostrel::db::EncryptedPolicy> {
    static constexpr auto description() {
        using E = db::EncryptedPolicy;
        return enumeration<E>("EncryptedPolicy",
                              "How a client-database write handles keyless encrypted sections: Preserve\n"
                              "re-emits the file's original bytes verbatim (encrypted content intact,\n"
                              "edits to decoded rows NOT applied); Drop writes only the decoded rows as\n"
                              "a plain unencrypted table, discarding the rows behind missing keys.",
                              true)
            .values(VOSTREL_ENUMERATOR(E, Preserve), VOSTREL_ENUMERATOR(E, Drop));
    }
};
