#pragma once
// The common base of every client-database table: where its rows are (a
// record sink and source, or a vector of typed records), the client it
// serialises for, its file name and columns, and the decode state of the file
// it was last read from. The file operations forward to the table gateway
// (db/table_file.hpp).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "db/record_codec.hpp"
#include "db/records.hpp"
#include "db/schema.hpp"
#include "db/table_state.hpp"
#include "fs/file_key.hpp"

namespace vostrel::fs {
class FileSystem;
}  // namespace vostrel::fs

namespace vostrel::db {

// The rows of a table class with a compiled-in record type: its record vector
// and the description of that record type. Both null in a DynTable.
struct TypedRecords {
    void* records{nullptr};
    const RecordTypeInfo* type{nullptr};

    friend bool operator==(const TypedRecords&, const TypedRecords&) = default;
};

class TableBase {
public:
    TypedRecords typed_records;
    RecordSink* record_sink{nullptr};
    RecordSource* record_source{nullptr};
    ClientVersion version;
    std::string_view file_name;  // the client file's name without extension
    std::span<const Column> columns;
    TableFileState file_state;

    // Refuses a table that carries neither typed records nor a sink and a source.
    Result<void> require_records() const;

    TableFileSchema file_schema() const noexcept { return {version, file_name, columns}; }

    // Decodes a whole file image into the table (read_table_file).
    Result<void> read(ByteSpan data);
    // Reads the file through the file system, then decodes it (load_table_file).
    Result<void> read(fs::FileSystem& fs, const fs::FileKey& key);
    // The file image: the format the table was read from, else its era's default (table_to_bytes).
    Result<Bytes> write(EncryptedPolicy policy = EncryptedPolicy::Preserve) const;
    // Serializes into the project directory under the key's path (save_table_file).
    Result<void> write(fs::FileSystem& fs, const fs::FileKey& key,
                       EncryptedPolicy policy = EncryptedPolicy::Preserve) const;
    // The contract checks: unique ids and no string with an embedded NUL (validate_table).
    formats::ValidationReport validate() const;
    Result<void> ensure_valid() const;

    const formats::StringBlock& strings() const noexcept { return file_state.strings; }
    const std::vector<EncryptedSection>& encrypted_sections() const noexcept {
        return file_state.encrypted_sections;
    }
    bool fully_decoded() const noexcept { return file_state.encrypted_sections.empty(); }
};

}  // namespace vostrel::db
