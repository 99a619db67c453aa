#pragma once
// The file operations of every client-database table: decoding an image by
// its magic, serializing in the format the table was read from (or, for a
// table never read, the one its target path and client version ask for),
// saving into the project directory, and the contract checks the client
// relies on. The gateway owns the choice of format, nothing of any format.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "db/table_base.hpp"
#include "db/table_state.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::db {

// The .db2 format of a client version: WDB2 up to major 6, then the WDC
// flavour of its build (WDC1 for 7.x and 8.0.0, WDC3 to 10.1.0.48479, WDC4 to
// 10.2.5.52431, WDC5 after).
std::uint32_t db2_magic(ClientVersion version) noexcept;

Result<void> read_table_file(TableBase& table, ByteSpan data);
// Reads the file's bytes through the file system (project directory first),
// then decodes them.
Result<void> load_table_file(TableBase& table, fs::FileSystem& fs, const fs::FileKey& key);
// The format of a table that was never read, from the target path's ending
// (".dbc" or ".db2") and the client version.
Result<std::uint32_t> choose_table_magic(const TableBase& table, std::optional<std::string_view> path);
Result<Bytes> write_table_file(const TableBase& table, std::uint32_t magic, EncryptedPolicy policy);
Result<Bytes> table_to_bytes(const TableBase& table, EncryptedPolicy policy);
// Serializes the table and stores it in the project directory under the
// key's path, completed through the file system; a table never read takes
// its format from that path.
Result<void> save_table_file(const TableBase& table, fs::FileSystem& fs, const fs::FileKey& key,
                             EncryptedPolicy policy);
formats::ValidationReport validate_table(const TableBase& table);

// Why a string cell cannot hold a NUL: a setter's refusal, a validation
// finding and a write's refusal all say it in these words.
inline constexpr std::string_view embedded_nul_message =
    "the string holds an embedded NUL; the string block terminates entries with it, so it would read back "
    "truncated";

}  // namespace vostrel::db
