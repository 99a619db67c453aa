#pragma once
// The audit of a format whose whole content is one chunked file that
// rewrites byte for byte (a main map description, a low-resolution map):
// read it, parse it into a fresh entity, list what the parse kept unmodelled,
// write the entity back and compare the rewrite with the bytes read.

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

// The whole audit of `path` as an `Entity`, with the stages "read", "parse",
// "write" and "compare"; an empty or encrypted file is skipped. A failed
// parse lists no unknown chunks: only a parsed entity's are reported.
template <class Entity>
RoundtripReport roundtrip_chunked_file(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    const Result<Bytes> read = fs.read_file(fs::FileKey(path));
    if (auto outcome = read_outcome(report, "read", read)) return *std::move(outcome);
    Entity entity;
    if (auto parsed = formats::parse_chunks(entity, *read); !parsed)
        return failed(report, "parse", parsed.error().message);
    return write_compare(entity, *read, std::move(report));
}

}  // namespace vostrel::audit
