#pragma once
// The tail of the audit of a format whose file audited is one chunked file
// that rewrites byte for byte (a main map description, a low-resolution
// map): list what the parse kept unmodelled, write the file back and compare
// the rewrite with the bytes read.

#include <string>
#include <utility>

#include "audit/report.hpp"
#include "core/bytes.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system.hpp"

namespace vostrel::audit {

// The tail of the audit for an entity that parsed: its unknown chunks, then
// the stages "write" and "compare". `report` comes back failed at the first
// stage that fails, or clean with the unknown chunks listed.
template <class Entity>
RoundtripReport write_compare(const Entity& entity, ByteSpan bytes_read, RoundtripReport report) {
    collect_unknown_chunks(report, entity);
    const Result<Bytes> written = entity.write();
    if (!written) return failed(report, "write", written.error().message);
    if (auto text = first_divergence(bytes_read, *written)) return failed(report, "compare", *text);
    return report;
}

}  // namespace vostrel::audit
