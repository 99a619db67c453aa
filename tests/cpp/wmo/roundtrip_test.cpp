// Byte-exact round trips of roots of every layout, and hostile input: every
// prefix and seeded corruptions of a full root end in one of the outcomes a
// read may have.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "root_fixtures.hpp"
#include "tests/support/damage_sweep.hpp"
#include "tests/support/sound_read.hpp"
#include "tests/support/samples.hpp"

namespace wmo_test {
namespace {

template <class R>
class RootRoundTrip : public ::testing::Test {};
TYPED_TEST_SUITE(RootRoundTrip, AllLayouts);

TYPED_TEST(RootRoundTrip, BuiltRootReadsBackEqualAndWritesTheSameBytes) {
    const TypeParam built = filled_root<TypeParam>();
    const Bytes image = write_ok(built);
    TypeParam back;
    ASSERT_TRUE(back.read(image));
    // Checked apart from the equality below: this one covers the order and framing of the chunks,
    // the other one the values.
    EXPECT_SAME_BYTES(write_ok(back), image);
    TypeParam expected = built;
    // The built root has an empty journal, while the one read back has an entry for every chunk.
    // Taking over the journal leaves only the content to compare.
    expected.journal = back.journal;
    EXPECT_EQ(back, expected);
    EXPECT_TRUE(back.preserved.empty());
}

// The chunks of a full root shuffled, with unknown and repeated chunks and
// trailing bytes among them: the file comes back as it was.
TYPED_TEST(RootRoundTrip, ShuffledFileWithExtrasComesBackByteForByte) {
    const Bytes image = write_ok(filled_root<TypeParam>());
    auto chunks = chunks_of(image);
    // The fixed seed repeats the same shuffles on every run with the same standard library. Each
    // round shuffles the order left by the round before.
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(chunks.begin(), chunks.end(), rng);
        FileBuilder file;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            file.chunk(chunks[i].name, chunks[i].payload);
            // By the third chunk, chunks[0] is already in the file, so its second appearance is a
            // repeat and goes unchecked. Placed earlier, the text would be taken as the member
            // itself and could be refused for its size.
            if (i == 2) file.chunk("UNKN", "unknown"sv).chunk(chunks[0].name, "repeat of a member"sv);
        }
        // One to five bytes. The count has to stay below eight, or the bytes would be read as the
        // head of another chunk.
        file.raw(Bytes(static_cast<std::size_t>(round + 1), std::byte{0xEE}));
        TypeParam root;
        ASSERT_TRUE(root.read(file.bytes));
        // One unknown chunk and one repeat; every other chunk has to find its member.
        EXPECT_EQ(root.preserved.size(), 2u);
        EXPECT_SAME_BYTES(write_ok(root), file.bytes);
    }
}

TYPED_TEST(RootRoundTrip, EveryPrefixFailsCleanlyOrReadsWhatItHolds) {
    // Asks for shorter lists than the default of three, which keeps the image small for a test
    // that works through all its prefixes.
    const Bytes image = write_ok(filled_root<TypeParam>(2));
    vostrel::testing::for_each_prefix(image, vostrel::testing::expect_sound_outcome<TypeParam>);
}

TYPED_TEST(RootRoundTrip, SeededCorruptionsFailCleanly) {
    const Bytes image = write_ok(filled_root<TypeParam>(2));
    // Judged by the same expectation as the prefixes, so a damaged file may still be read, as long
    // as the outcome is one that a read may have.
    vostrel::testing::for_each_chunk_damage(image, 0x5EED, 1500, vostrel::testing::expect_sound_outcome<TypeParam>);
}

// The real 3.3.5 root, reached only through VOSTREL_SAMPLES.
TEST(RootSample, TrollTentReadsAndWritesBackByteForByte) {
    // Without the variable the test is skipped. Once it is set, a sample that cannot be loaded is
    // a failure, so a wrong path does not pass unnoticed.
    if (!vostrel::testing::samples_root()) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes file = vostrel::testing::load_sample("3.3.5/trolltent.wmo");
    ASSERT_FALSE(file.empty()) << "3.3.5/trolltent.wmo";

    // The layout is looked up from the build and comes out as the vanilla one, which has the
    // texture names read below.
    WMORoot<vostrel::formats::wmo::root::layout<versions::wotlk>> root;
    ASSERT_TRUE(root.read(file));
    EXPECT_EQ(root.mver, 17u);
    EXPECT_EQ(root.header.n_textures, 3u);
    EXPECT_EQ(root.header.n_groups, 1u);
    EXPECT_EQ(root.header.n_portals, 0u);
    EXPECT_EQ(root.header.n_lights, 0u);
    EXPECT_EQ(root.header.n_doodad_sets, 1u);
    // The counts come from the file's header and the sizes from its chunks, so these lines check
    // two separate parts of the file against each other.
    EXPECT_EQ(root.group_infos.size(), root.header.n_groups);
    EXPECT_EQ(root.portals.size(), root.header.n_portals);
    EXPECT_EQ(root.lights.size(), root.header.n_lights);
    EXPECT_EQ(root.doodad_sets.size(), root.header.n_doodad_sets);
    EXPECT_EQ(root.materials.size(), 3u);
    std::vector<std::string> textures;
    for (const auto& e : root.textures.entries()) textures.push_back(e.value);
    EXPECT_EQ(textures, (std::vector<std::string>{"DUNGEONS\\TEXTURES\\ROOF\\BM_TROLL_KOTOSKIN01.BLP",
                                                  "DUNGEONS\\TEXTURES\\WOOD\\BM_TROLL_SUPPORTS01.BLP",
                                                  "DUNGEONS\\TEXTURES\\TRIM\\BM_TROLL_TRIM01.BLP"}));
    ASSERT_EQ(root.group_names.entries().size(), 1u);
    EXPECT_EQ(root.group_names.entries()[0].value, "Tent");
    EXPECT_TRUE(root.preserved.empty());
    EXPECT_SAME_BYTES(write_ok(root), file);
}

}  // namespace
}  // namespace wmo_test
