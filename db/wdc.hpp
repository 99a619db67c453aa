#pragma once
// Reading and writing the WDC client-database files of the Legion-and-later
// clients (WDC1, WDC3, WDC4, WDC5).
//
// The reader decodes every plain section of a file into a RecordSink and keeps
// in the table's file state what a write needs to reproduce the flavour and
// the field packing. The writer re-plans storage from the current rows: one
// dense, unencrypted section; pallets and common data only where the file
// read had them; minimal bit widths otherwise; repeated records folded into
// the copy table. The one exception is a table whose encrypted sections were
// skipped on read, which under EncryptedPolicy::Preserve is written back as
// the original image.

#include <cstdint>

#include "core/bytes.hpp"
#include "core/error.hpp"
#include "db/record_codec.hpp"
#include "db/records.hpp"
#include "db/table_state.hpp"
#include "db/wdc_layout.hpp"

namespace vostrel::db {

// Decodes a whole WDC image into `sink` and `state`, both replaced. Checks
// (client era, layout, field count) run before either is touched.
Result<void> read_wdc(const TableFileSchema& schema, ByteSpan image, RecordSink& sink, TableFileState& state);

// The file image of `source` in the flavour `magic` (WDC1, WDC3, WDC4 or
// WDC5). Reads the table, never changes it.
Result<Bytes> write_wdc(std::uint32_t magic, const TableFileSchema& schema, const RecordSource& source,
                        const TableFileState& state, EncryptedPolicy policy);

}  // namespace vostrel::db
