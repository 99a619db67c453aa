#pragma once
// The table files of the clients before Cataclysm (.dbc) and of Cataclysm to
// Warlords of Draenor (.db2, magic WDB2).
//
// WDBC: a 20-byte header {magic, record_count, field_count, record_size,
// string_block_size}, record_count fixed-size records and the string block.
// WDB2: a 48-byte header {magic, record_count, field_count, record_size,
// string_table_size, table_hash, build, timestamp, min_id, max_id, locale,
// copy_table_size}, an id-index block of (max_id - min_id + 1) * 6 bytes when
// max_id is not 0, the records, the string block and the copy table.
//
// Readers check every header field against the image before they touch the
// table, then replace its rows and decode state; writers never change the table.

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "db/record_codec.hpp"
#include "db/records.hpp"
#include "db/table_state.hpp"

namespace vostrel::db {

inline constexpr std::size_t wdbc_header_size = 20;
inline constexpr std::size_t wdb2_header_size = 48;

Result<void> read_wdbc(const TableFileSchema& schema, ByteSpan bytes, RecordSink& sink, TableFileState& state);
Result<Bytes> write_wdbc(const TableFileSchema& schema, const RecordSource& source, const TableFileState& state);

Result<void> read_wdb2(const TableFileSchema& schema, ByteSpan bytes, RecordSink& sink, TableFileState& state);
Result<Bytes> write_wdb2(const TableFileSchema& schema, const RecordSource& source, const TableFileState& state);

}  // namespace vostrel::db
