#pragma once
// The outcome of one file's round-trip audit, and the helpers every audit
// builds it with: the early outcome of reading the audited file, the skip
// report, the first divergence of two images, the comparison of the track
// data two writes of a model part routed out of their images, and the
// collectors of the chunks a parse kept unmodelled.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/describe.hpp"
#include "core/error.hpp"
#include "formats/chunk/chunk_extras.hpp"

namespace vostrel::audit {

// Audits never throw for a bad file: every failure, skip and caught exception
// comes back as one of these. A default report is a clean round trip.
struct RoundtripReport {
    bool ok{true};
    // The failed stage when ok is false; "skipped:" and a reason for a file
    // the audit does not round-trip; empty on a clean round trip.
    std::string stage;
    // The diagnostic of the failed stage; empty on success and on skips.
    std::string error;
    // The code of every chunk a parse kept unmodelled, one entry per occurrence;
    // those of a map's satellite files named by the file ("_lgt.wdt:ZZZZ").
    std::vector<std::string> unknown_chunks;

    friend bool operator==(const RoundtripReport&, const RoundtripReport&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(RoundtripReport);
        using describe::no_default;
        return describe::type<vostrel_self>(
                   "RoundtripReport",
                   "The outcome of one file's round-trip: whether the file survived, the\n"
                   "stage that failed (or the reason it was skipped), the diagnostic, and\n"
                   "every unmodeled chunk encountered along the way. A plain value \xe2\x80\x94 a\n"
                   "sweep accumulates these without exception handling.")
            .without(describe::has_eq)
            .fields(VOSTREL_FIELD(ok, "Whether the round-trip succeeded; skipped files count as ok.", no_default),
                    VOSTREL_FIELD(stage,
                                  "The failed stage (\"root compare\", \"skin 1 write\", ...) when ok is\n"
                                  "false; a \"skipped:*\" tag (\"skipped:wmo-group\", \"skipped:aux-wdt\",\n"
                                  "\"skipped:unsupported-version\", \"skipped:unknown-format\", ...) for\n"
                                  "files the audit does not round-trip; empty on a clean round-trip.",
                                  no_default),
                    VOSTREL_FIELD(error, "The failure diagnostic; empty on success and on skips.", no_default),
                    VOSTREL_FIELD(unknown_chunks,
                                  "Every unmodeled chunk encountered while parsing, as fourcc spellings \xe2\x80\x94\n"
                                  "one entry per occurrence (ready for counting), still round-tripped\n"
                                  "verbatim by the chunk framework. Those of a map's satellite files\n"
                                  "are named by their file (\"_lgt.wdt:ZZZZ\").",
                                  no_default));
    }
};

// The report of a file that is not round-tripped: ok, stage "skipped:{reason}".
RoundtripReport skipped(std::string_view reason);

// `report` failed at `stage` with `error`, moved out as the audit's outcome;
// it keeps the unknown chunks collected so far.
RoundtripReport failed(RoundtripReport& report, std::string stage, std::string error);

// The early outcome of reading the audited file: nothing when bytes were
// read; a fresh skip for an empty file ("empty-file") or one behind an
// unknown key ("encrypted"); otherwise `report` failed at `stage` with the
// read's message, moved out.
std::optional<RoundtripReport> read_outcome(RoundtripReport& report, std::string stage, const Result<Bytes>& read);

// The first position at which two images differ (the shorter size when one is
// a prefix of the other); none when they are equal.
std::optional<std::uint64_t> first_difference(ByteSpan a, ByteSpan b) noexcept;

// "first divergence at {:#x} (sizes {} vs {})" for two images without chunk
// framing (model bodies, skins, skeleton payloads); none when equal.
std::optional<std::string> first_byte_divergence(ByteSpan first, ByteSpan rewrite);

// The same for a file of byte-reversed chunk codes as read and its rewrite,
// naming the chunk of the bytes read that holds the position:
// "first divergence at {:#x} inside chunk {} (sizes {} vs {})".
std::optional<std::string> first_divergence(ByteSpan bytes_read, ByteSpan rewrite);

// The track data one write of a model part routed out of its image, by
// sequence index.
using AnimationSet = std::map<std::uint64_t, Bytes>;

// The first difference of two animation sets: every key of `first` in order
// ("anim {} missing from the rewrite", "anim {}: {divergence}"), then every
// key only `rewrite` has ("anim {} appeared only in the rewrite").
std::optional<std::string> compare_anims(const AnimationSet& first, const AnimationSet& rewrite);

// Appends the code of every preserved chunk of a parsed entity, in the
// entity's order: byte-reversed codes (world objects, map files) spelled as
// documented, and codes stored in reading order (model shells, skeletons).
// A byte that is not printable ASCII is spelled \xNN, so that a damaged code
// never puts control or non-UTF-8 bytes into a report.
void collect_unknown_chunks(RoundtripReport& report, const formats::ChunkExtras& extras);
void collect_m2_unknown_chunks(RoundtripReport& report, const formats::ChunkExtras& extras);

// `text` with every byte that does not belong to a well-formed UTF-8
// sequence written as \xNN: the form in which a report's texts leave the
// library, so that a path or name from a file never makes them unreadable.
std::string well_formed_text(std::string_view text);

}  // namespace vostrel::audit
