// The model audit: the whole model is read as any caller reads it, then each
// offset-image part (the body; the bones, attachments and sequences of a
// skeleton; every skin view) is written, read back, written again and the
// two writes compared. Nothing is compared with the files as read: a model is
// written in a canonical layout of the writer's own choosing.
//
// A sequence whose .anim file the read could not load, or found without the
// data its arrays declare, keeps only the headers of those arrays, and both
// writes would agree on what is left: such a file ends the audit before any
// part is written.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "audit/audits.hpp"
#include "audit/dispatch.hpp"
#include "audit/part_audit.hpp"
#include "formats/m2/anim_file.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/m2.hpp"
#include "fs/file_key.hpp"

namespace vostrel::audit {

namespace {

namespace m2 = formats::m2;

// The model of release V: 5.4.8 reads the 4.3.4 model, and so on.
template <ClientVersion V>
using Model = m2::M2<formats::layout_for(m2::model_gates, m2::model_releases, V)>;

// What the audit of a release depends on: its model and the two gates its
// body tests.
struct ModelLayouts {
    constexpr auto operator()(ClientVersion v) const {
        return std::tuple{formats::layout_for(m2::model_gates, m2::model_releases, v),
                          v >= m2::m2_per_sequence_timelines, v >= m2::m2_chunked_container};
    }
};

// Whether a chunked model's sequences and track data live in its skeleton.
template <class M>
bool skeleton_based(const M& model) {
    return !model.chunks.skeleton_fdid.empty() && model.chunks.skeleton_fdid.front() != 0;
}

// The stage "anim read" for the first .anim file of `sequences` the model
// read did not load (`model.unloaded_anims`), the error naming the file as
// the read found it: by the AFID `entries`, else by name beside the model.
// A file behind a key the client lacks skips the model as "encrypted", as a
// locked view does.
template <class M, class Sequences>
std::optional<RoundtripReport> anims_read(RoundtripReport& report, fs::FileSystem& fs, const std::string& path,
                                          const M& model, const Sequences& sequences,
                                          std::span<const m2::AnimFileEntry> entries) {
    if (model.unloaded_anims.empty()) return std::nullopt;
    const std::optional<std::string> stem = m2::satellite_stem(fs, fs::FileKey(path));
    m2::AnimFileTable table(entries);
    for (const auto& sequence : sequences) {
        if (!sequence.owns_anim_file()) continue;
        const m2::SequenceKey key{sequence.id, sequence.variation_index};
        if (!std::binary_search(model.unloaded_anims.begin(), model.unloaded_anims.end(), key)) continue;
        const std::string file = fmt::format("anim {:04}-{:02} in {}", key.anim_id, key.sub_anim_id,
                                             m2::anim_file_label(table, stem, key));
        // The read keeps no reason; a second load tells a missing or locked
        // file from one that holds no data for what its sequence declares.
        const Result<Bytes> bytes = m2::load_anim_file(fs, table, stem, key);
        if (!bytes) {
            if (bytes.error().code == ErrorCode::EncryptedContent) return skipped("encrypted");
            return failed(report, "anim read",
                          fmt::format("{} could not be loaded, so its track data is lost: {}", file,
                                      bytes.error().message));
        }
        return failed(report, "anim read",
                      fmt::format("{} holds none of the track data its sequence declares, so that data is lost", file));
    }
    return std::nullopt;
}

template <ClientVersion V>
RoundtripReport roundtrip_m2(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    Model<V> model;
    if (auto read = model.read(fs, fs::FileKey(path)); !read) {
        // What the file's own bytes say comes first: an empty file, one
        // behind a key the client lacks, one that cannot be fetched. A model
        // read refuses each of them, so only a failed read needs them.
        const Result<Bytes> bytes = fs.read_file(fs::FileKey(path));
        if (auto outcome = read_outcome(report, "read", bytes)) return *std::move(outcome);
        if (read.error().code == ErrorCode::EncryptedContent) return skipped("encrypted");
        return failed(report, "read", read.error().message);
    }

    if constexpr (m2::holds_skins<V>) {
        std::optional<RoundtripReport> outcome;
        if constexpr (!m2::holds_shell<V>) {
            outcome = anims_read(report, fs, path, model, model.root.sequences, {});
        } else if (skeleton_based(model)) {
            outcome = anims_read(report, fs, path, model, model.skel.sequence_block.sequences,
                                 model.skel.effective_anim_fdids());
        } else {
            outcome = anims_read(report, fs, path, model, model.root.sequences, model.chunks.anim_fdids);
        }
        if (outcome) return *std::move(outcome);
    }

    const auto& body_sequences = model.root.sequences;
    if constexpr (!m2::holds_shell<V>) {
        if (auto outcome = audit_part(report, body_sequences, model.root, "body")) return *std::move(outcome);
    } else {
        collect_m2_unknown_chunks(report, model.chunks);
        if (!skeleton_based(model)) {
            if (auto outcome = audit_part(report, body_sequences, model.root, "body")) return *std::move(outcome);
        } else {
            const auto& skel = model.skel;
            collect_m2_unknown_chunks(report, skel);
            // The skeleton's sequences govern every part of a skeleton-based
            // model, the body's included.
            const auto& sequences = skel.sequence_block.sequences;
            if (auto outcome = audit_part(report, sequences, model.root, "body")) return *std::move(outcome);
            if (auto outcome = audit_part(report, sequences, skel.bone_block, "SKB1")) return *std::move(outcome);
            if (auto outcome = audit_part(report, sequences, skel.attachment_block, "SKA1"))
                return *std::move(outcome);
            if (auto outcome = audit_part(report, sequences, skel.sequence_block, "SKS1")) return *std::move(outcome);
        }
    }
    if constexpr (m2::holds_skins<V>) {
        for (std::size_t i = 0; i < model.skins.size(); ++i)
            if (auto outcome = audit_skin(report, model.skins[i], i)) return *std::move(outcome);
    }
    return report;
}

}  // namespace

RoundtripReport roundtrip_m2_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version<ModelLayouts>(
        version, [&]<ClientVersion V>() { return roundtrip_m2<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
