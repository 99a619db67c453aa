#pragma once
// The round trip of a model read while one of its .anim files could not be
// loaded. Its releases compile in two units (model_save_unloaded_test.cpp and
// model_save_unloaded_chunked.cpp): the four together took one unit over 20 s.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model_save_fixtures.hpp"

namespace vostrel::m2_test {

// A model read while the .anim file of (7, 0) could not be loaded, then saved
// once the file is there again: the body keeps the headers of that sequence's
// arrays as read in the tracks that own them, and so does the skeleton of a
// skeleton-based model for its bones and attachments, so the saved model
// still finds its keys in the file, which the save leaves alone, under the
// bone they belong to wherever the edits moved it. Keys given to that
// sequence, or kept arrays whose sequence no longer lives in the file, are
// refused before anything is stored, naming the file, and validation reports
// the same under the member at fault.
template <ClientVersion V>
void unloaded_anim_round_trip(Era era, bool skeleton_based) {
    using Model = M2<V>;
    struct Case {
        const char* what;
        std::function<void(Model&)> edit;
        std::string refusal;  // a part of the message; empty: saved
        std::string path;     // where validation reports the refusal
    };
    const std::string held_keys = "{file}";
    std::vector<Case> cases{
        {"untouched", [](Model&) {}, "", ""},
        {"a key added to a sequence that loaded",
         [](Model& m) {
             m.root.bones[0].translation.timestamps[2].push_back(7);
             m.root.bones[0].translation.values[2].push_back({1, 2, 3});
         },
         "", ""},
        {"a key added on another track of the unloaded sequence",
         [](Model& m) {
             auto& t = m.root.bones[0].scale;
             t.timestamps.resize(5);
             t.values.resize(5);
             t.timestamps[3] = {10};
             t.values[3].resize(1);
         },
         held_keys, "root"},
        {"a bone added", [](Model& m) { m.root.bones.emplace_back(); }, "", ""},
        {"a bone inserted before the one that owns the kept arrays",
         [](Model& m) { m.root.bones.insert(m.root.bones.begin(), m.root.bones[0]); m.root.bones[0] = {}; }, "", ""},
        {"the bone copied behind itself", [](Model& m) { m.root.bones.push_back(m.root.bones[0]); }, "", ""},
        {"the bone removed", [](Model& m) { m.root.bones.clear(); }, "", ""},
        {"a key given to the alias",
         [](Model& m) {
             m.root.bones[0].translation.timestamps[1] = {3};
             m.root.bones[0].translation.values[1].resize(1);
         },
         // The body's own sequences say it is an alias; a skeleton's, only the save's walk.
         "sequence 1 is an alias (flag 0x40) and was given keys", skeleton_based ? "root" : "root.sequences"},
        {"the unloaded sequence given a global sequence's track",
         [](Model& m) { m.root.bones[0].translation.global_sequence = 0; },
         "have no place left in the tracks", "root"},
    };
    if (!skeleton_based)
        cases.push_back({"a sequence kept in the model inserted before the unloaded one",
                         [](Model& m) {
                             m.root.sequences.insert(m.root.sequences.begin(), m.root.sequences[2]);
                             auto& t = m.root.bones[0].translation;
                             t.timestamps.insert(t.timestamps.begin(), t.timestamps[2]);
                             t.values.insert(t.values.begin(), t.values[2]);
                         },
                         "", ""});
    if constexpr (V >= m2_chunked_container) {
        if (skeleton_based) {
            const std::vector<Case> skeleton_cases{
                {"a skeleton key added to a sequence that loaded",
                 [](Model& m) {
                     auto& t = m.skel.bone_block.bones[1].rotation;
                     t.timestamps[0].push_back(20);
                     t.values[0].emplace_back();
                 },
                 "", ""},
                {"a skeleton bone edited outside its tracks",
                 [](Model& m) { m.skel.bone_block.bones[0].key_bone_id = 9; }, "", ""},
                {"a skeleton bone key added to the unloaded sequence",
                 [](Model& m) {
                     auto& t = m.skel.bone_block.bones[1].rotation;
                     t.timestamps[3] = {1};
                     t.values[3].resize(1);
                 },
                 held_keys, "skel.bone_block"},
                {"an attachment key added to the unloaded sequence",
                 [](Model& m) { m.skel.attachment_block.attachments[0].animate_attached.timestamps[3] = {3, 4}; },
                 held_keys, "skel.attachment_block"},
                {"a skeleton bone added", [](Model& m) { m.skel.bone_block.bones.emplace_back(); }, "", ""},
                {"a skeleton bone key given to the alias",
                 [](Model& m) {
                     auto& t = m.skel.bone_block.bones[1].rotation;
                     t.timestamps[1] = {2};
                     t.values[1].emplace_back();
                 },
                 "sequence 1 is an alias (flag 0x40) and was given keys", "skel.bone_block"},
                {"the skeleton's bones reordered",
                 [](Model& m) {
                     auto& bones = m.skel.bone_block.bones;
                     std::swap(bones[0], bones[1]);
                     bones[0].parent_bone = -1;
                     bones[1].parent_bone = 0;
                 },
                 "", ""},
                {"the unloaded sequence moved into the skeleton",
                 [](Model& m) { m.skel.sequence_block.sequences[3].flags |= 0x20; },
                 "have no place left in the tracks", "skel.bone_block"},
            };
            cases.insert(cases.end(), skeleton_cases.begin(), skeleton_cases.end());
        }
    }
    Project p(era);
    const FileKey key("creature\\bear\\bear.m2");
    Model original = sample_model<V>();
    if constexpr (V >= m2_chunked_container)
        if (skeleton_based) original = skeleton_model<V>();
    ASSERT_TRUE(original.write(p.fs(), key));
    const std::string anim = "creature\\bear\\bear0007-00.anim";
    const Bytes anim_bytes = p.file(anim);
    const stdfs::path on_disk = p.root / "project" / "creature" / "bear" / "bear0007-00.anim";
    // The file as the read asked for it: by name, or by the id the shell lists.
    const std::string file = era == Era::mpq ? std::string("'creature\\bear\\bear0007-00.anim'")
                                             : fmt::format("FileDataID {}", p.fdid_of(anim));
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refusal == held_keys) c.refusal = fmt::format("its data lives in {}, which could not be loaded", file);
        ASSERT_TRUE(original.write(p.fs(), key));
        stdfs::remove(on_disk);
        Model model;
        auto read = model.read(p.fs(), key);
        ASSERT_TRUE(read) << read.error().message;
        ASSERT_EQ(model.unloaded_anims, (std::vector<SequenceKey>{{7, 0}}));
        ASSERT_TRUE(model.root.bones[0].translation.timestamps[3].empty());
        test::spit(on_disk, std::string_view(reinterpret_cast<const char*>(anim_bytes.data()), anim_bytes.size()));
        c.edit(model);
        Model expected = original;
        c.edit(expected);

        const Bytes model_bytes = p.file("creature\\bear\\bear.m2");
        const auto report = model.validate();
        const bool reported = std::ranges::any_of(report.issues(), [&](const auto& i) {
            return i.path == c.path && !c.refusal.empty() && i.message.find(c.refusal) != std::string::npos;
        });
        auto saved = model.write(p.fs(), key);
        EXPECT_EQ(p.file(anim), anim_bytes);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().code, ErrorCode::InvalidEntityState);
            EXPECT_NE(saved.error().message.find(c.refusal), std::string::npos) << saved.error().message;
            EXPECT_EQ(p.file("creature\\bear\\bear.m2"), model_bytes);
            EXPECT_TRUE(reported);
            continue;
        }
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_FALSE(std::ranges::any_of(report.issues(), [](const auto& i) {
            return i.path == "root" || i.path.starts_with("skel");
        }));
        Model back;
        ASSERT_TRUE(back.read(p.fs(), key));
        EXPECT_TRUE(back.unloaded_anims.empty());
        EXPECT_EQ(back.root, expected.root);
        if constexpr (V >= m2_chunked_container) {
            EXPECT_EQ(back.skel.bone_block, expected.skel.bone_block);
            EXPECT_EQ(back.skel.attachment_block, expected.skel.attachment_block);
        }
    }
}

// The releases whose .anim files are chunked, compiled in model_save_unloaded_chunked.cpp.
extern template void unloaded_anim_round_trip<versions::shadowlands>(Era, bool);
extern template void unloaded_anim_round_trip<versions::dragonflight>(Era, bool);

}  // namespace vostrel::m2_test
