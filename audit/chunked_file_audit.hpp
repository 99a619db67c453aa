#pragma once
// The audit of a format whose file audited is one chunked file that rewrites
// byte for byte (a main map description, a low-resolution map): read it as
// the entity's own read does, list what the parse kept unmodelled, write the
// file back and compare the rewrite with the bytes read.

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

// The whole audit of `path` as an `Entity` read by its own read through the
// file system, so that the audit refuses whatever that read refuses (a
// format version, a satellite that is there and cannot be read): the stages
// "read" (the file's bytes; an empty or encrypted file is skipped), "parse"
// (the entity's read, with its message), then "write" and "compare" of the
// part of the entity that `file` picks, the one that holds the file at
// `path`. A failed parse lists no unknown chunks: only a parsed entity's are
// reported.
template <class Entity, class File>
RoundtripReport roundtrip_entity_file(fs::FileSystem& fs, const std::string& path, File file) {
    RoundtripReport report;
    const fs::FileKey key(path);
    const Result<Bytes> read = fs.read_file(key);
    if (auto outcome = read_outcome(report, "read", read)) return *std::move(outcome);
    // The entity's read fetches the file again: these bytes decide the early
    // outcome and are what the rewrite is compared with.
    Entity entity;
    if (auto parsed = entity.read(fs, key); !parsed) return failed(report, "parse", parsed.error().message);
    return write_compare(file(entity), *read, std::move(report));
}

}  // namespace vostrel::audit
