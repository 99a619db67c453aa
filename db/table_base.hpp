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
#include "core/describe.hpp"
#include "core/entity_operations.hpp"
#include "core/error.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "db/record_codec.hpp"
#include "db/records.hpp"
#include "db/schema.hpp"
#include "db/table_state.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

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

    // The string block of the file last read, decoded into its entries.
    formats::StringBlock strings() const;
    const std::vector<EncryptedSection>& encrypted_sections() const noexcept {
        return file_state.encrypted_sections;
    }
    bool fully_decoded() const noexcept { return file_state.encrypted_sections.empty(); }

    static constexpr auto description();
};

constexpr auto TableBase::description() {
    using describe::arg;
    using describe::method;
    using describe::property;
    using Self = TableBase;
    constexpr arg policy_arg{"policy", "keyless-section handling (WDC only)", EncryptedPolicy::Preserve};
    constexpr arg fs_arg{"fs", "the filesystem gateway"};
    return describe::type<Self>("TableBase",
                                "The common surface of every client-database table: decode (read), encode (write), "
                                "validation, and the preserved decode state. Concrete tables add their typed "
                                "records.")
        .ctors(describe::ctor<>())
        .methods(
            describe::entity::read<describe::overload<Result<void>(ByteSpan)>(&Self::read)>(
                "Decode a table file image.", "nothing; raises on malformed input or a schema mismatch",
                arg{"data", "the whole file content"})
                .guarded("read into the table"),
            describe::entity::read_from<describe::overload<Result<void>(fs::FileSystem&, const fs::FileKey&)>(
                &Self::read)>(
                "Load the table from a client filesystem.", "nothing; raises when loading fails", fs_arg,
                arg{"key", "the file to read"})
                .guarded("read into the table"),
            describe::entity::write<describe::overload<Result<Bytes>(EncryptedPolicy) const>(&Self::write)>(
                "Serialize the table to a file image; a loaded table re-emits the format it was read from. `policy` "
                "decides how keyless encrypted sections are handled.",
                "the file bytes", policy_arg),
            describe::entity::write<
                describe::overload<Result<void>(fs::FileSystem&, const fs::FileKey&, EncryptedPolicy) const>(
                    &Self::write)>("Serialize the table into a client filesystem (project overlay); the target "
                                   "path's extension picks .dbc/.db2 in the mixed eras.",
                                   "nothing; raises when saving fails", fs_arg, arg{"key", "the file to write"},
                                   policy_arg),
            describe::entity::validate<&Self::validate>(
                "Check the logical integrity contracts the records must satisfy to\n"
                "survive a write and load in the client: the primary key stays unique,\n"
                "and no string holds an embedded NUL the string block would truncate.\n"
                "write() never runs this.",
                "every violated contract, in record order"),
            describe::entity::ensure_valid<&Self::ensure_valid>(),
            property<&Self::strings>("strings",
                                     "The preserved string block the record string fields were decoded from; "
                                     "offsets never move, write() appends new strings past its end."),
            property<&Self::encrypted_sections>("encrypted_sections",
                                                "The encrypted sections skipped on read: their records are not in "
                                                "records, but the file re-writes them verbatim.")
                // The sections are a record of the file read, not a place to edit.
                .with(describe::copies),
            property<&Self::fully_decoded>("fully_decoded",
                                           "Whether the whole table decoded \u2014 false when encrypted sections were "
                                           "skipped."));
}

}  // namespace vostrel::db
