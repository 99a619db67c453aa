// The model audit over every release: models the library wrote audit clean
// through the user's path (write into a project directory, then audit the
// path), and damaged ones stop at the stage that meets the damage.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audit/audits.hpp"
#include "clients.hpp"
#include "formats/m2/eras.hpp"
#include "formats/m2/m2.hpp"
#include "fs/file_key.hpp"
#include "tests/support/releases.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;
using fs::FileKey;
namespace m2 = formats::m2;

template <ClientVersion V>
using Model = m2::M2<formats::layout_for(m2::model_gates, m2::model_releases, V)>;
using CataSkin = m2::skin::Skin<versions::cata>;
using WodSequence = m2::root::record::detail::M2Sequence<versions::wod>;

// 0 owns an .anim file, 1 is an alias, 2 keeps its data in the model, 3 owns one.
template <class Seq>
std::vector<Seq> four_sequences() {
    std::vector<Seq> s(4);
    s[0].id = 4;
    s[1].id = 5;
    s[1].flags = 0x40;
    s[2].id = 6;
    s[2].flags = 0x20;
    s[3].id = 7;
    return s;
}

template <class Track>
void animate(Track& t) {
    t.timestamps = {{0, 10}, {}, {5}, {20}};
    t.values = {{{1, 2, 3}, {4, 5, 6}}, {}, {{7, 8, 9}}, {{1, 1, 1}}};
}

template <class S>
S skin_tagged(std::uint16_t tag) {
    S s;
    s.profile.vertices = {tag, 1};
    s.profile.indices = {0, 1, 0};
    s.profile.batches.resize(1);
    return s;
}

// A model with a bone track, every kind of sequence and two skin views. From
// 7.3.5 on `skeleton` makes it skeleton-based: the skeleton's sequences then
// govern the body's track as well as its own bones and attachments.
template <ClientVersion V>
Model<V> sample_model(bool skeleton = false) {
    using M = Model<V>;
    M m;
    m.root.name = "bear";
    m.root.vertices.resize(2);
    m.root.bones.resize(1);
    if constexpr (V < m2::m2_per_sequence_timelines) {
        m.root.bones[0].translation.timestamps = {0, 10};
        m.root.bones[0].translation.values = {{1, 2, 3}, {4, 5, 6}};
        m.root.skin_profiles.resize(1);
        m.root.skin_profiles[0].vertices = {0, 1};
    } else {
        animate(m.root.bones[0].translation);
        if constexpr (V < m2::m2_chunked_container) {
            m.root.sequences = four_sequences<typename M::Sequences::value_type>();
            m.skins = {skin_tagged<typename M::Skin>(0), skin_tagged<typename M::Skin>(1)};
        } else {
            m.skins = {skin_tagged<CataSkin>(0), skin_tagged<CataSkin>(1)};
            if (skeleton) {
                m.skel.header_block.name = "bear skeleton";
                m.skel.sequence_block.sequences = four_sequences<WodSequence>();
                m.skel.bone_block.bones.resize(2);
                animate(m.skel.bone_block.bones[1].rotation);
                m.skel.attachment_block.attachments.resize(1);
                m.skel.attachment_block.attachments[0].animate_attached.timestamps = {{}, {}, {}, {3}};
                m.skel.attachment_block.attachments[0].animate_attached.values = {{}, {}, {}, {1}};
                m.chunks.skeleton_fdid = {777};
            } else {
                m.root.sequences = four_sequences<typename M::Sequences::value_type>();
            }
        }
        m.root.num_skin_profiles = static_cast<std::uint32_t>(m.skins.size());
    }
    return m;
}

template <class T>
class ModelAudit : public ::testing::Test {};
using AllReleases = testing::EveryRelease;
TYPED_TEST_SUITE(ModelAudit, AllReleases);

// What the library writes, the audit of the same release passes.
TYPED_TEST(ModelAudit, ModelsTheLibraryWroteAuditClean) {
    constexpr ClientVersion V = TypeParam::value;
    Client& client = Client::of(V);
    const Model<V> model = sample_model<V>();
    ASSERT_TRUE(model.write(client.fs(), FileKey("Creature/Clean/Clean.m2")));
    const RoundtripReport clean = client.audit("Creature/Clean/Clean.M2");
    EXPECT_EQ(clean, RoundtripReport{}) << describe(clean);
    if constexpr (V >= m2::m2_chunked_container) {
        const Model<V> skeletal = sample_model<V>(true);
        const auto saved = skeletal.write(client.fs(), FileKey("creature\\skeletal\\skeletal.m2"));
        ASSERT_TRUE(saved) << saved.error().message;
        const RoundtripReport report = client.audit("creature\\skeletal\\skeletal.m2");
        EXPECT_EQ(report, RoundtripReport{}) << describe(report);
    }
}

// Damage met by the read: the empty file is skipped before the model read,
// anything else fails at "read" with the reader's own message.
TEST(ModelAuditDamage, ReadFailuresAndSkips) {
    Client& client = Client::of(versions::wotlk);
    const Model<versions::wotlk> model = sample_model<versions::wotlk>();
    ASSERT_TRUE(model.write(client.fs(), FileKey("creature\\whole\\whole.m2")));
    const Bytes image = client.fs().read_file(FileKey("creature\\whole\\whole.m2")).value();
    Bytes not_md20 = image;
    not_md20[0] = std::byte{'X'};
    client.add("creature\\notmd20\\notmd20.m2", not_md20);
    client.add("creature\\short\\short.m2", ByteSpan(image).first(40));
    client.add("creature\\empty\\empty.m2", Bytes{});
    // The body alone, without the views it declares.
    client.add("creature\\noskin\\noskin.m2", image);

    const struct {
        std::string path;
        RoundtripReport expected;
    } cases[] = {
        {"creature\\whole\\whole.m2", {}},
        {"creature\\empty\\empty.m2", {true, "skipped:empty-file", "", {}}},
        {"creature\\noskin\\noskin.m2", {false, "read", "", {}}},
        {"creature\\notmd20\\notmd20.m2",
         {false, "read", "not an MD20 model (magic 0x30324458; a Legion+ chunked file starts with MD21 instead)", {}}},
        {"creature\\absent\\absent.m2", {false, "read", "", {}}},
        {"creature\\short\\short.m2", {false, "read", "", {}}},
    };
    for (const auto& c : cases) {
        const RoundtripReport report = client.audit(c.path);
        EXPECT_EQ(report.ok, c.expected.ok) << c.path << ": " << describe(report);
        EXPECT_EQ(report.stage, c.expected.stage) << c.path;
        if (!c.expected.error.empty()) {
            EXPECT_EQ(report.error, c.expected.error) << c.path;
        }
        if (!report.ok) {
            EXPECT_FALSE(report.error.empty()) << c.path;
        }
        EXPECT_TRUE(report.unknown_chunks.empty());
    }
    EXPECT_EQ(client.audit("creature\\noskin\\noskin.m2").error.rfind("skin 0: ", 0), 0u)
        << client.audit("creature\\noskin\\noskin.m2").error;
}

// A sequence whose .anim file is missing, or empty though the sequence
// declares keys, reads without its track data, and both writes agree on what
// is left: the audit names the file instead of passing. The files are the
// library's own save of the model, stored again with one .anim file left out
// or emptied.
TEST(ModelAuditDamage, AnimFilesMissingOrEmptyAreNamed) {
    Client& client = Client::of(versions::wotlk);
    ASSERT_TRUE(sample_model<versions::wotlk>().write(client.fs(), FileKey("creature\\anims\\anims.m2")));
    const auto saved = [&](std::string_view suffix) {
        return client.fs().read_file(FileKey(fmt::format("creature\\anims\\anims{}", suffix))).value();
    };
    const Bytes body = saved(".m2"), skin0 = saved("00.skin"), skin1 = saved("01.skin");
    const Bytes anim4 = saved("0004-00.anim"), anim7 = saved("0007-00.anim");
    ASSERT_FALSE(anim4.empty());
    ASSERT_FALSE(anim7.empty());
    const std::optional<Bytes> none;
    const struct {
        std::string name;
        std::optional<Bytes> anim4, anim7;
        std::string error;  // the start of the message; empty for a clean audit
    } cases[] = {
        {"whole", anim4, anim7, ""},
        {"nofour", none, anim7, "anim 0004-00 in 'creature\\nofour\\nofour0004-00.anim' could not be loaded, so its "
                                "track data is lost: "},
        {"noseven", anim4, none, "anim 0007-00 in 'creature\\noseven\\noseven0007-00.anim' could not be loaded, so "
                                 "its track data is lost: "},
        {"emptyseven", anim4, Bytes{},
         "anim 0007-00 in 'creature\\emptyseven\\emptyseven0007-00.anim' holds none of the track data its "
         "sequence declares, so that data is lost"},
    };
    for (const auto& c : cases) {
        const std::string stem = fmt::format("creature\\{}\\{}", c.name, c.name);
        client.add(stem + ".m2", body);
        client.add(stem + "00.skin", skin0);
        client.add(stem + "01.skin", skin1);
        if (c.anim4) client.add(stem + "0004-00.anim", *c.anim4);
        if (c.anim7) client.add(stem + "0007-00.anim", *c.anim7);
        const RoundtripReport report = client.audit(stem + ".m2");
        if (c.error.empty()) {
            EXPECT_EQ(report, RoundtripReport{}) << c.name << ": " << describe(report);
            continue;
        }
        EXPECT_FALSE(report.ok) << c.name;
        EXPECT_EQ(report.stage, "anim read") << c.name << ": " << describe(report);
        EXPECT_EQ(report.error.rfind(c.error, 0), 0u) << c.name << ": " << report.error;
    }

    // A file behind a key the client lacks skips the model, as a locked view does.
    Client& casc = Client::of(versions::legion);
    Model<versions::legion> sealed = sample_model<versions::legion>();
    sealed.skins.clear();
    sealed.root.num_skin_profiles = 0;
    casc.add("creature\\sealed\\sealed.m2", sealed.root.write().value());
    EXPECT_EQ(casc.audit("creature\\sealed\\sealed.m2"), (RoundtripReport{true, "skipped:encrypted", "", {}}))
        << describe(casc.audit("creature\\sealed\\sealed.m2"));
}

// One .anim file of a model the library saved is left as it was, taken
// away, emptied or cut short: the read keeps what it cannot see (the file's
// key in unloaded_anims, the arrays' headers as read) or fails naming the
// file, a save in place leaves the file and the data it addresses alone, and
// the audit fails exactly when track data is lost. An empty file whose
// sequence declares no keys is what the library itself writes for it.
template <ClientVersion V>
void check_damaged_anim_files() {
    using M = Model<V>;
    constexpr bool chunked = V >= m2::m2_chunked_container;
    constexpr m2::SequenceKey seven{7, 0};
    enum class Anim { whole, missing, empty, truncated };
    const struct {
        std::string name;
        bool keys;  // whether sequence 7 declares keys
        Anim anim;
        bool reads;
        std::vector<m2::SequenceKey> unloaded;
        std::string stage;  // the audit's; empty for a clean audit
        std::string error;  // the start of the audit's message
    } cases[] = {
        {"whole", true, Anim::whole, true, {}, "", ""},
        {"missing", true, Anim::missing, true, {seven}, "anim read", "could not be loaded"},
        {"emptykeys", true, Anim::empty, true, {seven}, "anim read", "holds none of the track data"},
        {"emptynokeys", false, Anim::empty, true, {}, "", ""},
        {"truncated", true, Anim::truncated, false, {}, "read", "offset member"},
    };
    Client& client = Client::of(V);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = fmt::format("creature\\anim{}\\anim{}", c.name, c.name);
        const std::string model_path = stem + ".m2", anim_path = stem + "0007-00.anim";
        M original = sample_model<V>();
        if (!c.keys) {
            auto& track = original.root.bones[0].translation;
            track.timestamps[3].clear();
            track.values[3].clear();
        }
        ASSERT_TRUE(original.write(client.fs(), FileKey(model_path)));
        const Bytes full = client.fs().read_file(FileKey(anim_path)).value();
        ASSERT_EQ(full.empty(), !c.keys) << "the library writes an empty file for a sequence without keys";
        M as_saved;
        ASSERT_TRUE(as_saved.read(client.fs(), FileKey(model_path)));
        switch (c.anim) {
            case Anim::whole: break;
            case Anim::empty: client.add(anim_path, Bytes{}); break;
            case Anim::truncated: client.add(anim_path, ByteSpan(full).first(full.size() / 2)); break;
            case Anim::missing: {
                // The model names a file the client lacks: by AFID in a
                // chunked model, by a name beside it in a monolithic one.
                if constexpr (chunked) {
                    Bytes shell = client.fs().read_file(FileKey(model_path)).value();
                    bool patched = false;
                    for (std::size_t at = 0; at + 8 <= shell.size();) {
                        const auto size = load_le<std::uint32_t>(shell, at + 4);
                        if (std::string_view(reinterpret_cast<const char*>(shell.data() + at), 4) == "AFID")
                            for (std::size_t e = at + 8; e + 8 <= at + 8 + size; e += 8)
                                if (load_le<std::uint16_t>(shell, e) == seven.anim_id) {
                                    patch_u32(shell, e + 4, 0x00FF'FF01);  // an id the client lacks
                                    patched = true;
                                }
                        at += 8 + size;
                    }
                    ASSERT_TRUE(patched);
                    client.add(model_path, shell);
                } else {
                    const std::string moved = fmt::format("creature\\anim{}\\moved", c.name);
                    for (const std::string_view suffix : {".m2", "00.skin", "01.skin", "0004-00.anim"})
                        client.add(moved + std::string(suffix),
                                   client.fs().read_file(FileKey(stem + std::string(suffix))).value());
                }
                break;
            }
        }
        const std::string path =
            !chunked && c.anim == Anim::missing ? fmt::format("creature\\anim{}\\moved.m2", c.name) : model_path;
        const std::optional<Bytes> anim_before = [&]() -> std::optional<Bytes> {
            auto r = client.fs().read_file(FileKey(anim_path));
            return r ? std::optional<Bytes>(*r) : std::nullopt;
        }();

        M model;
        const auto read = model.read(client.fs(), FileKey(path));
        ASSERT_EQ(read.has_value(), c.reads) << (read ? "" : read.error().message);
        const RoundtripReport report = client.audit(path);
        EXPECT_EQ(report.ok, c.stage.empty()) << describe(report);
        EXPECT_EQ(report.stage, c.stage) << describe(report);
        if (c.error.empty()) {
            EXPECT_TRUE(report.error.empty()) << report.error;
        } else {
            EXPECT_NE(report.error.find(c.error), std::string::npos) << report.error;
        }
        if (!read) {
            // The reader's own message names the file it could not decode.
            EXPECT_EQ(read.error().code, ErrorCode::OffsetOutOfBounds);
            EXPECT_NE(read.error().message.find("anim 0007-00 in "), std::string::npos) << read.error().message;
            EXPECT_EQ(report.error, read.error().message);
            continue;
        }
        EXPECT_EQ(model.unloaded_anims, c.unloaded);
        if (!c.unloaded.empty()) {
            EXPECT_NE(report.error.find("anim 0007-00 in "), std::string::npos) << report.error;
        }
        if (c.unloaded.empty()) {
            EXPECT_EQ(model, as_saved);
        }

        // A save in place leaves the file as it was; with the file back, the
        // model reads as the library saved it.
        const Bytes body_before = client.fs().read_file(FileKey(path)).value();
        const auto saved = model.write(client.fs(), FileKey(path));
        ASSERT_TRUE(saved) << saved.error().message;
        const auto anim_after = client.fs().read_file(FileKey(anim_path));
        ASSERT_EQ(anim_after.has_value(), anim_before.has_value());
        if (anim_before) {
            EXPECT_EQ(*anim_after, *anim_before);
        }
        if constexpr (!chunked) {
            EXPECT_EQ(client.fs().read_file(FileKey(path)).value(), body_before);
        }
        M again;
        ASSERT_TRUE(again.read(client.fs(), FileKey(path)));
        EXPECT_EQ(again.unloaded_anims, c.unloaded);
        EXPECT_EQ(again, model);
        if (c.anim == Anim::empty) {
            client.add(anim_path, full);
            M restored;
            ASSERT_TRUE(restored.read(client.fs(), FileKey(path)));
            EXPECT_TRUE(restored.unloaded_anims.empty());
            EXPECT_EQ(restored, as_saved);
        }
    }
}

TEST(ModelAuditDamage, DamagedAnimFilesPerSequenceNames) { check_damaged_anim_files<versions::wotlk>(); }
TEST(ModelAuditDamage, DamagedAnimFilesListedByFileDataId) { check_damaged_anim_files<versions::bfa>(); }

// A skeleton-based model reads one .anim file for its body (AFM2) and for
// its skeleton (AFSB bones, AFSA attachments). A file that lacks the chunks
// of one side is not loaded for both: the side read first keeps its arrays
// too, so the save in place leaves the file alone instead of refusing keys
// it holds for it, and the file put back gives the model as saved.
TEST(ModelAuditDamage, SkeletonAnimFileWithoutOneSidesChunks) {
    using M = Model<versions::bfa>;
    Client& client = Client::of(versions::bfa);
    const struct {
        std::string name;
        std::vector<std::string> kept;  // the chunks of the .anim file left in it
    } cases[] = {{"nobones", {"AFM2"}}, {"nobody", {"AFSA", "AFSB"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = fmt::format("creature\\skel{}\\skel{}", c.name, c.name);
        const std::string model_path = stem + ".m2", anim_path = stem + "0007-00.anim";
        ASSERT_TRUE(sample_model<versions::bfa>(true).write(client.fs(), FileKey(model_path)));
        M as_saved;
        ASSERT_TRUE(as_saved.read(client.fs(), FileKey(model_path)));
        const Bytes full = client.fs().read_file(FileKey(anim_path)).value();
        Bytes part;
        for (std::size_t at = 0; at + 8 <= full.size();) {
            const std::size_t end = at + 8 + load_le<std::uint32_t>(full, at + 4);
            const std::string tag(reinterpret_cast<const char*>(full.data() + at), 4);
            const auto size = static_cast<std::uint32_t>(std::ranges::find(c.kept, tag) != c.kept.end() ? end - at - 8 : 0);
            append_bytes(part, ByteSpan(full).subspan(at, 4));
            append_value(part, size);
            append_bytes(part, ByteSpan(full).subspan(at + 8, size));
            at = end;
        }
        client.add(anim_path, part);

        M model;
        const auto read = model.read(client.fs(), FileKey(model_path));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(model.unloaded_anims, (std::vector<m2::SequenceKey>{{7, 0}}));
        const RoundtripReport report = client.audit(model_path);
        EXPECT_EQ(report.stage, "anim read") << describe(report);
        const auto saved = model.write(client.fs(), FileKey(model_path));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(client.fs().read_file(FileKey(anim_path)).value(), part);
        client.add(anim_path, full);
        M restored;
        ASSERT_TRUE(restored.read(client.fs(), FileKey(model_path)));
        EXPECT_TRUE(restored.unloaded_anims.empty());
        EXPECT_EQ(restored, as_saved);
    }
}

// Files behind a key the storage lacks are skipped, whether the model
// itself or one of its views is locked.
TEST(ModelAuditDamage, EncryptedModelOrSkinIsSkipped) {
    Client& client = Client::of(versions::legion);
    EXPECT_EQ(client.audit(locked_model), (RoundtripReport{true, "skipped:encrypted", "", {}}));
    // A raw MD20 model of 7.3.5 finds its views by name; the first is locked.
    Model<versions::legion> model = sample_model<versions::legion>();
    const auto image = model.root.write();
    ASSERT_TRUE(image);
    client.add("creature\\half\\half.m2", *image);
    EXPECT_EQ(client.audit("creature\\half\\half.m2"), (RoundtripReport{true, "skipped:encrypted", "", {}}));
}

// Chunks the shell or the skeleton does not model are listed as stored, the
// shell's first, one entry per occurrence; a raw MD20 file is no shell.
TEST(ModelAuditChunks, UnknownShellAndSkeletonChunks) {
    Client& client = Client::of(versions::legion);
    const Model<versions::legion> model = sample_model<versions::legion>(true);
    ASSERT_TRUE(model.write(client.fs(), FileKey("creature\\odd\\odd.m2")));
    const auto append_chunk = [&](std::string_view path, std::string_view tag) {
        Bytes bytes = client.fs().read_file(FileKey(path)).value();
        for (const char c : tag) bytes.push_back(std::byte(c));
        append_value(bytes, std::uint32_t{4});
        append_value(bytes, std::uint32_t{0xDEADBEEF});
        client.add(path, bytes);
    };
    append_chunk("creature\\odd\\odd.m2", "ZZZZ");
    append_chunk("creature\\odd\\odd.m2", "LDV1");  // modelled only from 8.3.7 on
    append_chunk("creature\\odd\\odd.m2", "ZZZZ");
    append_chunk("creature\\odd\\odd.skel", "QQQQ");
    EXPECT_EQ(client.audit("creature\\odd\\odd.m2"), (RoundtripReport{true, "", "", {"ZZZZ", "LDV1", "ZZZZ", "QQQQ"}}))
        << describe(client.audit("creature\\odd\\odd.m2"));

    // A raw body under 7.3.5 audits as a monolithic model; from 8.3.7 on it is refused.
    // Without .anim files beside it, its sequences keep their data in the body.
    Model<versions::legion> raw = sample_model<versions::legion>();
    raw.skins.clear();
    raw.root.num_skin_profiles = 0;
    for (auto& sequence : raw.root.sequences)
        if (!sequence.is_alias()) sequence.flags |= 0x20;
    const Bytes image = raw.root.write().value();
    for (const ClientVersion v : {versions::legion, versions::bfa}) {
        Client& c = Client::of(v);
        c.add("creature\\bare\\bare.m2", image);
        const RoundtripReport report = c.audit("creature\\bare\\bare.m2");
        if (v == versions::legion) {
            EXPECT_EQ(report, RoundtripReport{}) << describe(report);
        } else {
            EXPECT_EQ(report, (RoundtripReport{false, "read",
                                               "bare MD20 model under a BfA+ target \xe2\x80\x94 raw (unchunked) .m2 "
                                               "files no longer exist from 8.0 on; if this is a Legion-era file, read "
                                               "it with the legion target",
                                               {}}));
        }
    }
}

}  // namespace
}  // namespace vostrel::audit_test
