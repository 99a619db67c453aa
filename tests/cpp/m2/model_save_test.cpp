// Saving the monolithic models of 1.12.1 to 6.2.4 into project directories
// of both eras, then reading them back through the same file system: the
// cases every release runs, the body encoder's split into .anim buffers, the
// failures to store, and the real sample.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_save_cases.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::m2_test {
namespace {

MODEL_SAVE_CASES(MonolithicReleases);

// The example of the body encoder's split: two sequences, the first stored
// outside under (4, 0), the second in the model, one bone moving in both.
TEST(ModelSaveEncode, SplitsExternalSequencesIntoAlignedBuffers) {
    M2<versions::wotlk> m;
    m.root.sequences.resize(2);
    m.root.sequences[0].id = 4;
    m.root.sequences[1].id = 9;
    m.root.sequences[1].flags = 0x20;
    m.root.bones.resize(1);
    auto& t = m.root.bones[0].translation;
    t.timestamps = {{1, 2, 3}, {4, 5, 6}};
    t.values = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}}};
    m.root.num_skin_profiles = 7;  // the save writes the number of skins instead
    m.skins.resize(1);

    Project p(Era::mpq);
    ASSERT_TRUE(m.write(p.fs(), FileKey("creature\\bear\\bear.m2")));
    EXPECT_EQ(p.files(), (std::set<std::string>{"creature\\bear\\bear.m2", "creature\\bear\\bear0004-00.anim",
                                                "creature\\bear\\bear00.skin"}));
    const Bytes saved = p.file("creature\\bear\\bear.m2");
    const Bytes buffer = p.file("creature\\bear\\bear0004-00.anim");
    const Bytes* image = &saved;
    Bytes golden;
    for (std::uint32_t v : {1u, 2u, 3u, 0u}) append_value(golden, v);
    for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f}) append_value(golden, v);
    EXPECT_EQ(buffer, golden);
    EXPECT_EQ(load_le<std::uint32_t>(*image, 68), 1u);

    // Sequence 0's slots point into its buffer, sequence 1's arrays are in
    // the image: the image and the buffer read back into the same bone.
    const auto slots_at = [&](std::uint32_t count, std::uint32_t offset) {
        for (std::size_t at = 0; at + 8 <= image->size(); at += 4)
            if (load_le<std::uint32_t>(*image, at) == count && load_le<std::uint32_t>(*image, at + 4) == offset)
                return true;
        return false;
    };
    EXPECT_TRUE(slots_at(3, 0));
    EXPECT_TRUE(slots_at(3, 16));
    decltype(m.root) back;
    const ByteSpan base = *image;
    const ByteSpan external = buffer;
    ASSERT_TRUE(back.read(base, [&](std::uint64_t i) { return i == 0 ? external : base; }));
    EXPECT_EQ(back.bones, m.root.bones);
}

// ---- failures ----

TEST(ModelSaveFailures, StoreFailuresNameTheFile) {
    struct Case {
        const char* what;
        bool with_project;
        std::string key;
        ErrorCode code;
        std::string prefix;  // in front of the file system's own message
    };
    const std::vector<Case> cases{
        // The satellites go first, so the first .anim meets the missing directory.
        {"no project directory", false, "creature\\bear\\bear.m2", ErrorCode::NotSupported, "anim 0004-01: "},
        // A path leaving the project directory: refused before anything is written.
        {"path leaves the project", true, "..\\outside\\bear.m2", ErrorCode::InvalidPath, "anim 0004-01: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project p(Era::mpq, c.with_project);
        const auto model = sample_model<versions::wotlk>();
        auto saved = model.write(p.fs(), FileKey(c.key));
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, c.code) << saved.error().message;
        EXPECT_TRUE(saved.error().message.starts_with(c.prefix)) << saved.error().message;
        EXPECT_TRUE(p.files().empty());
        EXPECT_FALSE(stdfs::exists(p.root / "outside"));
    }

    // An embedded-skin model has only its model file: the failure is the
    // file system's own, and a key without a path writes nothing.
    Project p(Era::mpq);
    const auto old = sample_model<versions::vanilla>();
    auto outside = old.write(p.fs(), FileKey("..\\outside\\bear.m2"));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().code, ErrorCode::InvalidPath);
    EXPECT_TRUE(fails_with(old.write(p.fs(), FileKey(FileDataID{7})), ErrorCode::PathNotResolvable,
                           "saving an M2 needs a path for the key"));
    EXPECT_TRUE(p.files().empty());
}

// ---- the real sample ----

using vostrel::testing::load_sample;

TEST(ModelSaveSample, RabbitSavesElsewhereAndReadsBackEqual) {
    if (std::getenv("VOSTREL_SAMPLES") == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes m2 = load_sample("3.3.5/Rabbit.m2");
    const Bytes skin = load_sample("3.3.5/Rabbit00.skin");
    ASSERT_FALSE(m2.empty());
    ASSERT_FALSE(skin.empty());
    Project p(Era::mpq);
    ASSERT_TRUE(p.fs().add_file("creature\\rabbit\\rabbit.m2", m2));
    ASSERT_TRUE(p.fs().add_file("creature\\rabbit\\rabbit00.skin", skin));
    M2<versions::wotlk> model;
    auto r = model.read(p.fs(), FileKey("creature\\rabbit\\rabbit.m2"));
    ASSERT_TRUE(r) << r.error().message;
    const auto report = model.validate();
    EXPECT_EQ(report.error_count(), 0u);
    for (const auto& issue : report.issues()) ADD_FAILURE() << issue.path << ": " << issue.message;

    auto saved = model.write(p.fs(), FileKey("creature\\copy\\rabbitcopy.m2"));
    ASSERT_TRUE(saved) << saved.error().message;
    M2<versions::wotlk> back;
    auto again = back.read(p.fs(), FileKey("creature\\copy\\rabbitcopy.m2"));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(back, model);
    EXPECT_TRUE(back.ensure_valid());
}

}  // namespace
}  // namespace vostrel::m2_test
