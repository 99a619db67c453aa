// Saving the chunked models of 7.3.5 to 11.2.7 and their skeletons into
// project directories of both eras, then reading them back through the same
// file system: the cases every release runs, the satellites only a numbering
// file system can name, skeleton-based models and skeletons on their own.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model_save_cases.hpp"

namespace vostrel::m2_test {
namespace {

MODEL_SAVE_CASES(ChunkedReleases);

// ---- failures ----

// A chunked model names its skins, bone files and physics file by FileDataID
// alone: an MPQ-era file system, which numbers nothing, refuses each of them
// before anything is written, and still saves a model that holds none.
TEST(ModelSaveFailures, ChunkedSatellitesNeedFileDataIds) {
    using Model = M2<versions::bfa>;
    const std::function<void(Model&)> additions[] = {
        [](Model& m) {
            m.skins = {skin_tagged<CataSkin>(0)};
            m.root.num_skin_profiles = 1;
        },
        [](Model& m) { m.lod_skins = {skin_tagged<CataSkin>(0)}; },
        [](Model& m) { m.bone_files = {bone_file(20)}; },
        [](Model& m) { m.phys.data = Bytes(5, std::byte{0x50}); },
    };
    for (std::size_t i = 0; i < std::size(additions); ++i) {
        SCOPED_TRACE(i);
        Project mpq(Era::mpq);
        Model model = sample_model<versions::bfa>(false);
        additions[i](model);
        EXPECT_TRUE(fails_with(model.write(mpq.fs(), FileKey("creature\\bear\\bear.m2")), ErrorCode::NotSupported,
                               "a chunked model names its skins, .bone files and physics file by FileDataID; "
                               "this file system has none"));
        EXPECT_TRUE(mpq.files().empty());
    }
    Project mpq(Era::mpq);
    const Model bare = sample_model<versions::bfa>(false);
    ASSERT_TRUE(bare.write(mpq.fs(), FileKey("creature\\bear\\bear.m2")));
    Model back;
    ASSERT_TRUE(back.read(mpq.fs(), FileKey("creature\\bear\\bear.m2")));
    expect_same_model(bare, back);
}

TEST(ModelSaveFailures, EncodeFailureWritesNothing) {
    Project p(Era::casc);
    auto model = sample_model<versions::legion>();
    // A journal naming a preserved chunk the file no longer holds cannot be replayed.
    model.bone_files[1].journal.push_back({0x58585858, -1, 0});
    auto saved = model.write(p.fs(), FileKey("creature\\bear\\bear.m2"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::ChunkSizeMismatch) << saved.error().message;
    EXPECT_TRUE(p.files().empty());

    // The skeleton-based form: an unencodable .skel fails before any .anim.
    auto skeletal = skeleton_model<versions::legion>();
    skeletal.skel.journal.push_back({0x58585858, -1, 0});
    ASSERT_FALSE(skeletal.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
    EXPECT_TRUE(p.files().empty());
}

// ---- skeletons ----

// A shell names its skeleton by the first SKID entry alone: a list that
// starts with 0 names none, whatever follows; the skeleton the model holds is
// then saved under a new id, which the saved shell lists alone.
TEST(ModelSaveSkeleton, OnlyTheFirstSkeletonEntryCounts) {
    for (const auto& [ids, named] : {std::pair{std::vector<std::uint32_t>{0, 5}, false},
                                     std::pair{std::vector<std::uint32_t>{5, 0}, true},
                                     std::pair{std::vector<std::uint32_t>{}, false}}) {
        Project p(Era::casc);
        M2<versions::bfa> m = skeleton_model<versions::bfa>();
        m.chunks.skeleton_fdid = ids;
        EXPECT_EQ(std::ranges::any_of(m.validate().issues(), [](const auto& i) { return i.path == "skel"; }), !named)
            << ids.size();
        ASSERT_TRUE(m.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
        ASSERT_TRUE(p.files().contains("creature\\bear\\bear.skel")) << ids.size();
        M2<versions::bfa> back;
        ASSERT_TRUE(back.read(p.fs(), FileKey("creature\\bear\\bear.m2")));
        EXPECT_EQ(back.chunks.skeleton_fdid, std::vector<std::uint32_t>{p.fdid_of("creature\\bear\\bear.skel")});
    }
}

TEST(ModelSaveSkeleton, SkeletonBasedModelWritesItsOwnSkeleton) {
    using Model = M2<versions::bfa>;
    Project p(Era::casc);
    const Model model = skeleton_model<versions::bfa>();
    auto saved = model.write(p.fs(), FileKey("creature\\bear\\bear.m2"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(p.files(),
              (std::set<std::string>{"creature\\bear\\bear.m2", "creature\\bear\\bear.skel",
                                     "creature\\bear\\bear00.skin", "creature\\bear\\bear_00.bone",
                                     "creature\\bear\\bear0004-01.anim", "creature\\bear\\bear0007-00.anim"}));
    Model back;
    auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.m2"));
    ASSERT_TRUE(read) << read.error().message;
    expect_same_model(model, back);
    EXPECT_EQ(back.chunks.skeleton_fdid, std::vector<std::uint32_t>{p.fdid_of("creature\\bear\\bear.skel")});
    EXPECT_TRUE(back.chunks.anim_fdids.empty());
    EXPECT_EQ(back.skel.anim_fdids,
              (std::vector<AnimFileEntry>{{4, 1, p.fdid_of("creature\\bear\\bear0004-01.anim")},
                                          {7, 0, p.fdid_of("creature\\bear\\bear0007-00.anim")}}));
    EXPECT_EQ(back.skel.bone_fdids, std::vector<std::uint32_t>{p.fdid_of("creature\\bear\\bear_00.bone")});
    // (7, 0): the body's and the bone's arrays, and the attachment's.
    const Bytes anim = p.file("creature\\bear\\bear0007-00.anim");
    std::vector<std::uint32_t> tags;
    for (std::size_t at = 0; at + 8 <= anim.size(); at += 8 + load_le<std::uint32_t>(anim, at + 4))
        tags.push_back(load_le<std::uint32_t>(anim, at));
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{anim_tag_afm2, anim_tag_afsa, anim_tag_afsb}));

    // An MPQ-era file system numbers nothing: the shell could not name the
    // skeleton, so the save is refused before it writes anything.
    Project mpq(Era::mpq);
    EXPECT_TRUE(fails_with(model.write(mpq.fs(), FileKey("creature\\bear\\bear.m2")), ErrorCode::NotSupported, ""));
    EXPECT_TRUE(mpq.files().empty());
}

// A skeleton given to a model whose shell names no .skel file: a file system
// that gives FileDataIDs stores it beside the model and the shell names it;
// one that gives none refuses the save before it writes anything. Either
// way validation says so.
TEST(ModelSaveSkeleton, SkeletonWithoutAnIdGetsAFileOrTheSaveIsRefused) {
    struct Case {
        Era era;
        bool saved;
    };
    for (const Case c : {Case{Era::casc, true}, Case{Era::mpq, false}}) {
        SCOPED_TRACE(c.era == Era::casc ? "casc" : "mpq");
        Project p(c.era);
        M2<versions::bfa> model = skeleton_model<versions::bfa>();
        model.chunks.skeleton_fdid.clear();
        const auto report = model.validate();
        EXPECT_TRUE(std::ranges::any_of(report.issues(), [](const auto& i) { return i.path == "skel"; }));
        auto r = model.write(p.fs(), FileKey("creature\\bear\\bear.m2"));
        if (!c.saved) {
            EXPECT_TRUE(fails_with(std::move(r), ErrorCode::NotSupported, ""));
            EXPECT_TRUE(p.files().empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(p.files().contains("creature\\bear\\bear.skel"));
        M2<versions::bfa> back;
        auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.m2"));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(back.chunks.skeleton_fdid, std::vector<std::uint32_t>{p.fdid_of("creature\\bear\\bear.skel")});
        EXPECT_EQ(back.skel.bone_block, model.skel.bone_block);
        EXPECT_EQ(back.skel.attachment_block, model.skel.attachment_block);
        EXPECT_EQ(back.root.bones, model.root.bones);
        EXPECT_FALSE(std::ranges::any_of(back.validate().issues(), [](const auto& i) { return i.path == "skel"; }));
    }
}

TEST(ModelSaveSkeleton, StandaloneSkeletonWritesNoBoneFiles) {
    Project p(Era::casc);
    Skel skel = skeleton_model<versions::legion>().skel;
    skel.bone_fdids = {4242};
    auto saved = skel.write(p.fs(), FileKey("creature\\bear\\bear.skel"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(p.files(), (std::set<std::string>{"creature\\bear\\bear.skel", "creature\\bear\\bear0004-01.anim",
                                                "creature\\bear\\bear0007-00.anim"}));
    // Readers know a chunked .anim file by its leading AFM2 chunk: the
    // skeleton has no body arrays, so it is empty.
    const Bytes anim = p.file("creature\\bear\\bear0004-01.anim");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
    for (std::size_t at = 0; at + 8 <= anim.size(); at += 8 + load_le<std::uint32_t>(anim, at + 4))
        chunks.emplace_back(load_le<std::uint32_t>(anim, at), load_le<std::uint32_t>(anim, at + 4));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], std::make_pair(anim_tag_afm2, 0u));
    EXPECT_EQ(chunks[1].first, anim_tag_afsa);
    EXPECT_EQ(chunks[2].first, anim_tag_afsb);
    EXPECT_NE(chunks[2].second, 0u);

    Skel back;
    auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.skel"));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(back.bone_block, skel.bone_block);
    EXPECT_EQ(back.attachment_block, skel.attachment_block);
    EXPECT_EQ(back.bone_fdids, std::vector<std::uint32_t>{4242});
    EXPECT_EQ(back.anim_fdids.size(), 2u);

    Project mpq(Era::mpq);
    EXPECT_TRUE(fails_with(skel.write(mpq.fs(), FileKey(FileDataID{5})), ErrorCode::PathNotResolvable,
                           "saving a skeleton needs a path for the key"));
}

// A skeleton's .anim files are named as the model's are: one load per file
// however many sequences it serves, and a damaged one named in the error.
TEST(ModelSaveSkeleton, DamagedAnimFileIsNamedInTheError) {
    Project p(Era::casc);
    const Skel skel = skeleton_model<versions::legion>().skel;
    ASSERT_TRUE(skel.write(p.fs(), FileKey("creature\\bear\\bear.skel")));
    const std::string anim = "creature\\bear\\bear0004-01.anim";
    Bytes damaged;
    for (const std::uint32_t tag : {anim_tag_afm2, anim_tag_afsa, anim_tag_afsb}) {
        append_value(damaged, tag);
        append_value(damaged, std::uint32_t{tag == anim_tag_afsb ? 2u : 0u});
    }
    damaged.resize(damaged.size() + 2);  // an AFSB payload too short for any array
    ASSERT_TRUE(p.fs().add_file(anim, damaged));

    Skel back;
    auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.skel"));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find(fmt::format("in FileDataID {}", p.fdid_of(anim))), std::string::npos)
        << read.error().message;
}

// A skeleton that never held its .anim data (read from bytes alone) keeps
// the headers of those arrays as read and leaves the files alone when saved,
// edited elsewhere or not: read back through the file system, it is whole.
// Keys given to such a sequence are refused before anything is stored,
// naming the file, and validation reports them.
TEST(ModelSaveSkeleton, AnimFilesNeverLoadedAreLeftAlone) {
    Project p(Era::casc);
    const Skel skel = skeleton_model<versions::legion>().skel;
    const FileKey key("creature\\bear\\bear.skel");
    ASSERT_TRUE(skel.write(p.fs(), key));
    const std::string anim = "creature\\bear\\bear0004-01.anim";
    const Bytes anim_bytes = p.file(anim);
    const Bytes other_bytes = p.file("creature\\bear\\bear0007-00.anim");

    Skel from_bytes;
    ASSERT_TRUE(from_bytes.read(p.file("creature\\bear\\bear.skel")));
    EXPECT_TRUE(from_bytes.validate().issues().empty());
    // An edit elsewhere re-encodes both blocks: the kept headers go with them.
    Skel expected = skel;
    for (Skel* s : {&from_bytes, &expected}) s->bone_block.bones[0].key_bone_id = 9;
    auto saved = from_bytes.write(p.fs(), key);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(p.file(anim), anim_bytes);
    EXPECT_EQ(p.file("creature\\bear\\bear0007-00.anim"), other_bytes);
    Skel back;
    auto read = back.read(p.fs(), key);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(back.anim_fdids, from_bytes.anim_fdids);
    EXPECT_EQ(back.bone_block, expected.bone_block);
    EXPECT_EQ(back.attachment_block, expected.attachment_block);

    // (4, 1) serves sequences 0 and 4: a key given to either is refused.
    const Bytes skel_bytes = p.file("creature\\bear\\bear.skel");
    const std::string refusal =
        fmt::format("its data lives in FileDataID {}, which could not be loaded", p.fdid_of(anim));
    for (const std::size_t sequence : {0u, 4u}) {
        SCOPED_TRACE(sequence);
        Skel edited = from_bytes;
        auto& rotation = edited.bone_block.bones[1].rotation;
        ASSERT_TRUE(rotation.timestamps[sequence].empty());  // never loaded
        rotation.timestamps[sequence] = {0};
        rotation.values[sequence] = {root::record::M2CompQuat{}};
        const auto issues = edited.validate().issues();
        EXPECT_TRUE(std::ranges::any_of(issues, [&](const auto& i) {
            return i.path == "bone_block" && i.message.find(refusal) != std::string::npos;
        }));
        auto refused = edited.write(p.fs(), key);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::InvalidEntityState);
        EXPECT_NE(refused.error().message.find(refusal), std::string::npos) << refused.error().message;
        auto bytes = edited.write();
        ASSERT_FALSE(bytes);
        EXPECT_NE(bytes.error().message.find(refusal), std::string::npos) << bytes.error().message;
        EXPECT_EQ(p.file(anim), anim_bytes);
        EXPECT_EQ(p.file("creature\\bear\\bear.skel"), skel_bytes);
    }

    // Given to a model whose body animates those sequences: the body's keys
    // would need a new file, which would lose the skeleton's arrays.
    M2<versions::bfa> model = skeleton_model<versions::bfa>();
    model.skel = from_bytes;
    const std::string cross = fmt::format("anim 0004-01 was given keys, but its data lives in FileDataID {}, which "
                                          "could not be loaded",
                                          p.fdid_of(anim));
    EXPECT_TRUE(std::ranges::any_of(model.validate().issues(), [&](const auto& i) {
        return i.path == "skel" && i.message.find(cross) != std::string::npos;
    }));
    auto refused = model.write(p.fs(), FileKey("creature\\wolf\\wolf.m2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidEntityState);
    EXPECT_NE(refused.error().message.find(cross), std::string::npos) << refused.error().message;
    EXPECT_FALSE(p.files().contains("creature\\wolf\\wolf.m2"));
}

// The arrays a read without .anim files gives: those of every external sequence empty.
Skel without_external_arrays(Skel s) {
    const auto& sequences = s.sequence_block.sequences;
    auto clear = [&](auto& track) {
        if (static_cast<std::uint16_t>(track.global_sequence) != 0xFFFF) return;  // no sequence of its own
        for (std::size_t i = 0; i < sequences.size(); ++i)
            if (sequences[i].owns_anim_file() && i < track.timestamps.size()) {
                track.timestamps[i].clear();
                track.values[i].clear();
            }
    };
    for (auto& bone : s.bone_block.bones) {
        clear(bone.translation);
        clear(bone.rotation);
        clear(bone.scale);
    }
    for (auto& attachment : s.attachment_block.attachments) clear(attachment.animate_attached);
    return s;
}

// A skeleton's bones and attachments reach every save, whether it was read
// from bytes (the arrays of external sequences empty) or through a file
// system, edited or not; a save that cannot carry an edit says so.
TEST(ModelSaveSkeleton, BlocksSurviveEveryReadEditAndSave) {
    Project p(Era::casc);
    const Skel original = skeleton_model<versions::legion>().skel;
    ASSERT_TRUE(original.write(p.fs(), FileKey("creature\\bear\\bear.skel")));
    const Bytes file = p.file("creature\\bear\\bear.skel");

    // Read from bytes, the blocks hold what the file holds, and an
    // unchanged skeleton writes the bytes it was read from.
    Skel from_bytes;
    ASSERT_TRUE(from_bytes.read(file));
    const Skel without_anims = without_external_arrays(original);
    ASSERT_EQ(from_bytes.bone_block.bones.size(), 2u);
    EXPECT_EQ(from_bytes.bone_block, without_anims.bone_block);
    EXPECT_EQ(from_bytes.attachment_block, without_anims.attachment_block);
    auto unchanged = from_bytes.write();
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(same_bytes(*unchanged, file));

    enum class Save { skeleton, model, bytes };
    struct Case {
        const char* what;
        bool read_from_bytes;
        bool edit;
        bool move_sequences_in;  // every sequence flagged to keep its arrays in the skeleton
        Save save;
        const char* failure;  // the refusal's message, or null
    };
    const char* external_refusal =
        "SKB1: the changed bones hold track data of sequence 0004-01, which lives in its .anim file; the .skel "
        "bytes alone cannot carry it (write(dest, key) saves the .anim files too)";
    const Case cases[] = {
        {"read from bytes, saved through a file system", true, false, false, Save::skeleton, nullptr},
        {"read from bytes, saved in a model", true, false, false, Save::model, nullptr},
        {"read from bytes, edited, saved through a file system", true, true, false, Save::skeleton, nullptr},
        {"read from bytes, edited, saved as bytes", true, true, false, Save::bytes, nullptr},
        {"read through a file system, edited, saved through it", false, true, false, Save::skeleton, nullptr},
        {"read through a file system, edited, saved in a model", false, true, false, Save::model, nullptr},
        {"read through a file system, edited, saved as bytes", false, true, false, Save::bytes, external_refusal},
        {"read through a file system, arrays moved in, edited, saved as bytes", false, true, true, Save::bytes,
         nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Skel s;
        if (c.read_from_bytes)
            ASSERT_TRUE(s.read(file));
        else
            ASSERT_TRUE(s.read(p.fs(), FileKey("creature\\bear\\bear.skel")));
        if (c.move_sequences_in)
            for (auto& sequence : s.sequence_block.sequences) sequence.flags |= 0x20;
        const auto edit = [&](Skel& target) {
            if (!c.edit) return;
            target.bone_block.bones[0].key_bone_id = 9;
            target.attachment_block.attachments[0].id = 4;
        };
        edit(s);
        // Read from bytes and saved through a file system, the arrays of
        // external sequences keep their headers and find their data in the
        // files left alone: the skeleton reads back whole.
        Skel expected = s;
        if (c.read_from_bytes && c.save != Save::bytes) {
            expected = original;
            edit(expected);
        }
        const std::string stem = fmt::format("creature\\wolf{}\\wolf", n++);

        Skel back;
        if (c.save == Save::skeleton) {
            ASSERT_TRUE(s.write(p.fs(), FileKey(stem + ".skel")));
            ASSERT_TRUE(back.read(p.fs(), FileKey(stem + ".skel")));
        } else if (c.save == Save::model) {
            auto model = skeleton_model<versions::bfa>();
            // Keys of the body on sequences whose data the skeleton never
            // held would be refused (ModelSaveUnloaded): this body has none.
            if (c.read_from_bytes) model.root.bones[0].translation = {};
            model.skel = s;
            auto saved = model.write(p.fs(), FileKey(stem + ".m2"));
            ASSERT_TRUE(saved) << saved.error().message;
            M2<versions::bfa> read;
            ASSERT_TRUE(read.read(p.fs(), FileKey(stem + ".m2")));
            back = read.skel;
        } else {
            auto bytes = s.write();
            if (c.failure) {
                EXPECT_TRUE(fails_with(bytes ? Result<void>{} : std::unexpected(bytes.error()),
                                       ErrorCode::InvalidEntityState, c.failure));
                continue;
            }
            ASSERT_TRUE(bytes) << bytes.error().message;
            ASSERT_TRUE(back.read(*bytes));
        }
        ASSERT_FALSE(c.failure);
        EXPECT_EQ(back.bone_block, expected.bone_block);
        EXPECT_EQ(back.attachment_block, expected.attachment_block);
        EXPECT_EQ(back.bone_block.bones.size(), 2u);
    }
}

}  // namespace
}  // namespace vostrel::m2_test
