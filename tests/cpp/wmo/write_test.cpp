// Writing WMO roots: the journal replayed, unjournaled members in the
// clients' order, the derived header counts patched in the output only.

#include "root_fixtures.hpp"

namespace wmo_test {
namespace {

template <class R>
class RootWrite : public ::testing::Test {};
TYPED_TEST_SUITE(RootWrite, AllLayouts);

TYPED_TEST(RootWrite, FreshRootIsVersionAndZeroHeader) {
    // "REVM", size 4, 17; "DHOM", size 64, 64 zero bytes.
    Bytes expected = bytes_of("REVM\x04\0\0\0\x11\0\0\0DHOM\x40\0\0\0"sv);
    expected.resize(84);
    EXPECT_SAME_BYTES(write_ok(TypeParam{}), expected);
}

TYPED_TEST(RootWrite, DerivedCountsFollowTheListsInTheOutputOnly) {
    wmo::root::chunks::SMOHeader header;
    header.n_textures = 40;  // not derived
    header.n_groups = 5;
    header.n_portals = 1;
    header.n_lights = 9;  // not derived
    header.n_doodad_defs = 1000;
    header.n_doodad_sets = 0;
    header.flags = 0xFFFF;
    const Bytes file = FileBuilder{}
                           .mver()
                           .mohd(header)
                           .list("MOGI", std::vector<wmo::root::chunks::SMOGroupInfo>(4))
                           .list("MOPT", std::vector<wmo::root::chunks::SMOPortal>(1))
                           .list("MODS", std::vector<wmo::root::chunks::SMODoodadSet>(2))
                           .bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));
    const Bytes out = write_ok(root);
    ASSERT_EQ(out.size(), file.size());
    // MOHD's payload starts at 20; n_groups at +4 and n_doodad_sets at +24 change.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if ((i >= 24 && i < 28) || (i >= 44 && i < 48)) continue;
        ASSERT_EQ(out[i], file[i]) << "byte " << i;
    }
    EXPECT_EQ(load_le<std::uint32_t>(out, 24), 4u);
    EXPECT_EQ(load_le<std::uint32_t>(out, 44), 2u);
    EXPECT_EQ(root.header, header);  // the held header keeps what was read

    // The counts come from the lists at write time, though MOHD precedes them.
    root.group_infos.resize(7);
    root.portals.clear();
    root.doodad_sets.resize(3);
    const Bytes edited = write_ok(root);
    EXPECT_EQ(load_le<std::uint32_t>(edited, 24), 7u);
    EXPECT_EQ(load_le<std::uint32_t>(edited, 28), 0u);
    EXPECT_EQ(load_le<std::uint32_t>(edited, 44), 3u);
    EXPECT_EQ(load_le<std::uint32_t>(edited, 40), 1000u);
    EXPECT_EQ(names_of(edited), (std::vector<std::string>{"MVER", "MOHD", "MOGI", "MOPT", "MODS"}));
    EXPECT_EQ(chunks_of(edited)[3].payload.size(), 0u);  // emptied, still at its place
    EXPECT_SAME_BYTES(write_ok(root), edited);           // writing twice gives the same bytes
}

TYPED_TEST(RootWrite, EmptyChunksSurviveOnlyWhenTheJournalNamesThem) {
    const Bytes file = FileBuilder{}.mver().chunk("MFOG", ""sv).mohd().chunk("MOGN", ""sv).chunk("MOSB", ""sv).bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));
    EXPECT_SAME_BYTES(write_ok(root), file);
    TypeParam scratch;
    scratch.fogs.clear();
    EXPECT_EQ(names_of(write_ok(scratch)), (std::vector<std::string>{"MVER", "MOHD"}));
}

TYPED_TEST(RootWrite, NewMembersFollowTheReplayInClientOrderBeforeTrailingBytes) {
    const Bytes file = FileBuilder{}.mohd().chunk("QQQQ", "?"sv).mver().raw(bytes_of("\7\7\7"sv)).bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));
    root.momx.data = bytes_of("mx"sv);
    root.fogs.resize(1);
    root.materials.resize(2);
    const Bytes out = write_ok(root);
    EXPECT_EQ(names_of(out), (std::vector<std::string>{"MOHD", "QQQQ", "MVER", "MOMT", "MFOG", "MOMX"}));
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), bytes_of("\7\7\7"sv));
}

TYPED_TEST(RootWrite, JournalReplayEdgeCases) {
    const Bytes file = FileBuilder{}.mver().chunk("AAAA", "a"sv).mohd().chunk("BBBB", "bb"sv).bytes;
    TypeParam root;
    ASSERT_TRUE(root.read(file));

    TypeParam twice = root;  // a member named twice is written twice
    twice.journal.push_back(twice.journal[0]);
    EXPECT_EQ(names_of(write_ok(twice)), (std::vector<std::string>{"MVER", "AAAA", "MOHD", "BBBB", "MVER"}));

    TypeParam no_member = root;  // slots that name no member write nothing
    no_member.journal.push_back({code("MOMT"), 0, 0});
    no_member.journal.push_back({code("MOMT"), 2, 0});
    no_member.journal.push_back({code("MOMT"), 3 + static_cast<std::int32_t>(member_chunks<TypeParam>().size()), 0});
    EXPECT_SAME_BYTES(write_ok(no_member), file);

    TypeParam unnamed = root;  // preserved chunks no entry names are dropped
    unnamed.journal.erase(unnamed.journal.begin() + 1);
    EXPECT_EQ(names_of(write_ok(unnamed)), (std::vector<std::string>{"MVER", "MOHD", "BBBB"}));

    TypeParam other_negative = root;  // any negative slot names a preserved chunk
    other_negative.journal[1].slot = -7;
    EXPECT_SAME_BYTES(write_ok(other_negative), file);

    TypeParam dangling = root;
    dangling.journal.push_back({code("CCCC"), -1, 2});
    const auto result = dangling.write();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::ChunkSizeMismatch);
    EXPECT_EQ(result.error().message, "journal references unknown chunk 2, only 2 preserved");
}

TYPED_TEST(RootWrite, CopiesWriteTheSameBytesAndMovesLeaveNothing) {
    TypeParam root;
    ASSERT_TRUE(root.read(FileBuilder{}
                              .mver()
                              .chunk("XTRA", "x"sv)
                              .mohd()
                              .raw(write_ok(filled_root<TypeParam>()))
                              .raw(bytes_of("\1"sv))
                              .bytes));
    const TypeParam copy = root;
    EXPECT_EQ(copy, root);
    EXPECT_SAME_BYTES(write_ok(copy), write_ok(root));
    TypeParam target = filled_root<TypeParam>();
    target = std::move(root);
    EXPECT_EQ(target, copy);
    EXPECT_TRUE(root.journal.empty());
    EXPECT_TRUE(root.preserved.empty());
    EXPECT_TRUE(root.trailing.empty());
    EXPECT_TRUE(root.materials.empty());
    EXPECT_TRUE(root.momx.empty());
}

}  // namespace
}  // namespace wmo_test

namespace wmo_test {
namespace {

// The bytes of default placement and group records, spelled out: the two
// records whose defaults are not all zero.
TEST(RootWriteImage, DefaultPlacementAndGroupInfoBytesArePinned) {
    Vanilla root;
    root.doodad_defs.resize(1);
    root.group_infos.resize(1);
    const Bytes out = write_ok(root);
    const auto chunks = chunks_of(out);
    ASSERT_EQ(names_of(out), (std::vector<std::string>{"MVER", "MOHD", "MOGI", "MODD"}));

    Bytes group(32);
    for (std::size_t i = 28; i < 32; ++i) group[i] = std::byte{0xFF};  // name_offset -1: no name
    EXPECT_EQ(chunks[2].payload, group);

    Bytes placement(40);
    placement[30] = std::byte{0x80};  // orientation.w = 1.0f at 28
    placement[31] = std::byte{0x3F};
    placement[34] = std::byte{0x80};  // scale = 1.0f at 32
    placement[35] = std::byte{0x3F};
    EXPECT_EQ(chunks[3].payload, placement);

    // n_groups at MOHD payload offset 4 counts the one group info.
    EXPECT_EQ(load_le<std::uint32_t>(chunks[1].payload, 4), 1u);
}

}  // namespace
}  // namespace wmo_test
