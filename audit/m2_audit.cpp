// The model audit: the whole model is read as any caller reads it, then each
// offset-image part (the body; the bones, attachments and sequences of a
// skeleton; every skin view) is written, read back, written again and the
// two writes compared. Nothing is compared with the files as read: a model is
// written in a canonical layout of the writer's own choosing.
#include <string>

#include "audit/audits.hpp"
#include "audit/dispatch.hpp"
#include "audit/part_audit.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/m2.hpp"
#include "fs/file_key.hpp"

namespace vostrel::audit {

namespace {

namespace m2 = formats::m2;

// The model of release V: 5.4.8 reads the 4.3.4 model, and so on.
template <ClientVersion V>
using Model = m2::M2<formats::layout_for(m2::model_gates, m2::model_releases, V)>;

template <ClientVersion V>
RoundtripReport roundtrip_m2(fs::FileSystem& fs, const std::string& path) {
    RoundtripReport report;
    {
        // The model read below reads the file again; these bytes only decide
        // the early outcome.
        const Result<Bytes> read = fs.read_file(fs::FileKey(path));
        if (auto outcome = read_outcome(report, "read", read)) return *std::move(outcome);
    }
    Model<V> model;
    if (auto read = model.read(fs, fs::FileKey(path)); !read) {
        if (read.error().code == ErrorCode::EncryptedContent) return skipped("encrypted");
        return failed(report, "read", read.error().message);
    }

    const auto& body_sequences = model.root.sequences;
    if constexpr (V < m2::m2_chunked_container) {
        if (auto outcome = audit_part(report, body_sequences, model.root, "body")) return *std::move(outcome);
    } else {
        collect_m2_unknown_chunks(report, model.chunks);
        const bool has_skeleton = !model.chunks.skeleton_fdid.empty() && model.chunks.skeleton_fdid.front() != 0;
        if (!has_skeleton) {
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
    if constexpr (V >= m2::m2_per_sequence_timelines) {
        for (std::size_t i = 0; i < model.skins.size(); ++i)
            if (auto outcome = audit_skin(report, model.skins[i], i)) return *std::move(outcome);
    }
    return report;
}

}  // namespace

RoundtripReport roundtrip_m2_by_version(fs::FileSystem& fs, const std::string& path, ClientVersion version) {
    return dispatch_by_version(
        version, [&]<ClientVersion V>() { return roundtrip_m2<V>(fs, path); }, every_release{});
}

}  // namespace vostrel::audit
