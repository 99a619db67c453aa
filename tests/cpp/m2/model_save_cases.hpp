#pragma once
// The cases ModelSave runs over every release. The releases are split in two,
// so that each unit instantiates the models of its own releases alone: the
// monolithic models of 1.12.1 to 6.2.4 (model_save_test.cpp) and the chunked
// ones of 7.3.5 to 11.2.7 (model_save_chunked_test.cpp).

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model_save_fixtures.hpp"
#include "tests/support/releases.hpp"
#include "tests/support/typed_suites.hpp"

namespace vostrel::m2_test {

template <class T>
class ModelSave : public ::testing::Test {};

// The model layouts before the chunked shell, and those from it on.
using MonolithicReleases = testing::LayoutsOf<model_layouts, 0, model_layouts.size() - chunked_layouts.size()>;
using ChunkedReleases = testing::LayoutsOf<chunked_layouts>;
// Every model layout once, in the order that names the cases: ModelSave/0 is 1.12.1.
using ModelSaveReleases = testing::JoinedTypes<MonolithicReleases, ChunkedReleases>;
using ModelSaveNames = testing::PlaceIn<ModelSaveReleases>;

// Save, then read through the same file system: the same model, and the
// files each era and shape writes.
template <ClientVersion V>
void save_then_read_is_equal_in_both_eras() {
    for (const Era era : {Era::mpq, Era::casc}) {
        SCOPED_TRACE(era == Era::mpq ? "mpq" : "casc");
        Project p(era);
        const M2<V> model = sample_model<V>(era == Era::casc);
        const M2<V> before = model;
        auto saved = model.write(p.fs(), FileKey("Creature/Bear/Bear.m2"));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(model, before);

        std::set<std::string> expected{"creature\\bear\\bear.m2"};
        if constexpr (V >= m2_per_sequence_timelines) {
            expected.insert({"creature\\bear\\bear0004-01.anim", "creature\\bear\\bear0007-00.anim"});
            for (std::size_t i = 0; i < model.skins.size(); ++i)
                expected.insert(fmt::format("creature\\bear\\bear{:02}.skin", i));
        }
        if constexpr (V >= m2_chunked_container)
            if (era == Era::casc)
                expected.insert({"creature\\bear\\bear_lod01.skin", "creature\\bear\\bear_00.bone",
                                 "creature\\bear\\bear_01.bone", "creature\\bear\\bear.phys"});
        EXPECT_EQ(p.files(), expected);

        M2<V> back;
        auto read = back.read(p.fs(), FileKey("creature\\bear\\bear.m2"));
        ASSERT_TRUE(read) << read.error().message;
        expect_same_model(model, back);

        if constexpr (V >= m2_chunked_container) {
            // Each list names the files just written, as the file system numbered them.
            const auto id = [&](std::string_view name) { return p.fdid_of(fmt::format("creature\\bear\\{}", name)); };
            const auto& c = back.chunks;
            if (era == Era::casc) {
                EXPECT_EQ(c.skin_fdids,
                          (std::vector<std::uint32_t>{id("bear00.skin"), id("bear01.skin"), id("bear_lod01.skin")}));
                EXPECT_EQ(c.bone_fdids, (std::vector<std::uint32_t>{id("bear_00.bone"), id("bear_01.bone")}));
                EXPECT_EQ(c.phys_fdid, std::vector<std::uint32_t>{id("bear.phys")});
                for (const std::uint32_t f : c.skin_fdids) EXPECT_NE(f, 0u);
            } else {
                EXPECT_TRUE(c.skin_fdids.empty());
                EXPECT_TRUE(c.phys_fdid.empty());
            }
            EXPECT_EQ(c.anim_fdids,
                      (std::vector<AnimFileEntry>{{4, 1, id("bear0004-01.anim")}, {7, 0, id("bear0007-00.anim")}}));
            const Bytes anim = p.file("creature\\bear\\bear0007-00.anim");
            EXPECT_EQ(anim.size() >= 4 && load_le<std::uint32_t>(anim, 0) == anim_tag_afm2, V >= versions::shadowlands);
            EXPECT_TRUE(back.chunks.md21.data.empty());

            // A second save through the same file system gives the same shell.
            const Bytes first = p.file("creature\\bear\\bear.m2");
            ASSERT_TRUE(back.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
            EXPECT_EQ(p.file("creature\\bear\\bear.m2"), first);
        } else if constexpr (V >= m2_per_sequence_timelines) {
            // The model file is the body's image, the .anim files its buffers.
            AnimBuffers anims;
            auto image = model.root.to_bytes(anims.sink(model.root.sequences));
            ASSERT_TRUE(image);
            EXPECT_EQ(p.file("creature\\bear\\bear.m2"), *image);
            EXPECT_EQ(p.file("creature\\bear\\bear0004-01.anim"), (anims.buffers.at({4, 1})));
        } else {
            auto image = model.root.write();
            ASSERT_TRUE(image);
            EXPECT_EQ(p.file("creature\\bear\\bear.m2"), *image);
        }
    }
}

// A model whose MD20 version lies outside its client's window, which every
// read refuses, is refused by its save with validate()'s text; the window's
// edges save and read.
template <ClientVersion V>
void read_refuses_versions_outside_the_clients_window() {
    using Model = M2<V>;
    Project p(V >= m2_chunked_container ? Era::casc : Era::mpq);
    const FileKey key("creature\\bear\\bear.m2");
    const auto saved_with = [&](std::uint32_t version) -> Result<void> {
        Model m;
        m.root.format_version = version;
        if (auto saved = m.write(p.fs(), key); !saved) return saved;
        Model back;
        return back.read(p.fs(), key);
    };
    EXPECT_TRUE(saved_with(Model::version_low));
    EXPECT_TRUE(saved_with(Model::version_high));
    for (const std::uint32_t outside : {0u, Model::version_low - 1, Model::version_high + 1}) {
        const std::string fault = fmt::format("MD20 version {} is outside the requested client's era [{}, {}]",
                                              outside, Model::version_low, Model::version_high);
        EXPECT_TRUE(fails_with(saved_with(outside), ErrorCode::FormatVersionMismatch, "root.format_version: " + fault));
        Model m;
        m.root.format_version = outside;
        const formats::ValidationReport report = m.validate();
        ASSERT_FALSE(report.issues().empty());
        EXPECT_EQ(report.issues()[0],
                  (formats::ValidationIssue{formats::ValidationSeverity::error, "root.format_version", fault}));
        const auto bytes = m.root.write();
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().code, ErrorCode::FormatVersionMismatch);
        EXPECT_EQ(bytes.error().message, "format_version: " + fault);
    }
    if constexpr (V < versions::legion) {
        // A file of another kind is named by its magic before its version is looked at.
        Bytes other(400, std::byte{0});
        patch_u32(other, 0, 0x3132444D);
        patch_u32(other, 4, 9);
        ASSERT_TRUE(p.fs().add_file("creature\\bear\\other.m2", other));
        Model back;
        const std::uint32_t magic = load_le<std::uint32_t>(other, 0);
        EXPECT_TRUE(fails_with(back.read(p.fs(), FileKey("creature\\bear\\other.m2")),
                               ErrorCode::FormatVersionMismatch,
                               fmt::format("not an MD20 model (magic {:#010x}; a Legion+ chunked file starts with MD21 "
                                           "instead)",
                                           magic)));
    }
}

// A body or a skin of another magic (a file of another kind, which a walk
// takes) is refused by the read of its file, of bytes as through a file
// system, and by validate(), the write of bytes and the save, in the words of
// that read; the save writes nothing.
template <ClientVersion V>
void refuses_a_body_or_skin_of_another_magic() {
    using Model = M2<V>;
    const Era era = V >= m2_chunked_container ? Era::casc : Era::mpq;
    const std::uint32_t other = 0x534F5658;  // "XVOS"
    const std::string body_fault =
        fmt::format("not an MD20 model (magic {:#010x}; a Legion+ chunked file starts with MD21 instead)", other);
    const std::string skin_fault = fmt::format("skin magic is {:#010x}, expected 'SKIN'", other);
    const auto refused = [&](const Model& m, const std::string& path, const std::string& fault) {
        SCOPED_TRACE(path);
        const formats::ValidationReport report = m.validate();
        ASSERT_FALSE(report.issues().empty());
        EXPECT_EQ(report.issues()[0], (formats::ValidationIssue{formats::ValidationSeverity::error, path, fault}));
        Project p(era);
        EXPECT_TRUE(fails_with(m.write(p.fs(), FileKey("creature\\bear\\bear.m2")), ErrorCode::FormatVersionMismatch,
                               path + ": " + fault));
        EXPECT_TRUE(p.files().empty());
    };
    const auto reads_refuse = [](auto entity, const std::string& fault) {
        using E = decltype(entity);
        const auto written = entity.write();
        EXPECT_FALSE(written);
        if (written) return;
        EXPECT_EQ(written.error().message, "magic: " + fault);
        // The image as another program would write it: the walk takes it, the read of the file does not.
        const std::uint32_t magic = entity.magic;
        entity.magic = E{}.magic;
        Bytes image = *entity.write();
        std::memcpy(image.data(), &magic, sizeof magic);
        E walked;
        EXPECT_TRUE(walked.read(image));
        E read = entity;
        EXPECT_TRUE(fails_with(read.read_bytes(image), ErrorCode::FormatVersionMismatch, fault));
        EXPECT_EQ(read, E{});
        // Cut short, it is still named by its magic, not by the first member it overruns.
        const ByteSpan cut(image.data(), 12);
        EXPECT_EQ(walked.read(cut).error().code, ErrorCode::OffsetOutOfBounds);
        read = entity;
        EXPECT_TRUE(fails_with(read.read_bytes(cut), ErrorCode::FormatVersionMismatch, fault));
        EXPECT_EQ(read, E{});
    };
    Model m = sample_model<V>(era == Era::casc);
    m.root.magic = other;
    refused(m, "root.magic", body_fault);
    reads_refuse(m.root, body_fault);
    if constexpr (V >= m2_per_sequence_timelines) {
        m = sample_model<V>(era == Era::casc);
        ASSERT_FALSE(m.skins.empty());
        m.skins.back().magic = other;
        refused(m, fmt::format("skins[{}].magic", m.skins.size() - 1), skin_fault);
        reads_refuse(m.skins.back(), skin_fault);
    }
    if constexpr (V >= m2_chunked_container) {
        m = sample_model<V>(true);
        ASSERT_FALSE(m.lod_skins.empty());
        m.lod_skins[0].magic = other;
        refused(m, "lod_skins[0].magic", skin_fault);
    }
}

// The cases over one part of the releases, named by each release's place in
// ModelSaveReleases: the unit of each part states it once, in its unnamed
// namespace.
#define MODEL_SAVE_CASES(Part)                                                \
    TYPED_TEST_SUITE(ModelSave, Part, ModelSaveNames);                        \
    TYPED_TEST(ModelSave, SaveThenReadIsEqualInBothEras) {                    \
        save_then_read_is_equal_in_both_eras<TypeParam::value>();             \
    }                                                                         \
    TYPED_TEST(ModelSave, ReadRefusesVersionsOutsideTheClientsWindow) {       \
        read_refuses_versions_outside_the_clients_window<TypeParam::value>(); \
    }                                                                         \
    TYPED_TEST(ModelSave, RefusesABodyOrSkinOfAnotherMagic) {                 \
        refuses_a_body_or_skin_of_another_magic<TypeParam::value>();          \
    }

}  // namespace vostrel::m2_test
