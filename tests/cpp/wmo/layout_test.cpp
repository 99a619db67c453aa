// The member list, slots and canonical chunk order of every root layout.

#include "formats/wmo/group.hpp"
#include "root_fixtures.hpp"

namespace wmo_test {
namespace {

struct LayoutExpectation {
    std::vector<std::string> members;  // chunk names in slot order, slot 3 first
};

// These seventeen names close the expected list of every layout, behind the names its eras add.
// MVER and MOHD therefore have no fixed slot: whatever stands in front pushes them back.
const std::vector<std::string> own_members{"MVER", "MOHD", "MOMT", "MOGN", "MOGI", "MOSB", "MOPV", "MOPT", "MOPR",
                                           "MOVV", "MOVB", "MOLT", "MODS", "MODD", "MFOG", "MCVP", "MOMX"};

// Takes the era names by value, so the copy can be extended and returned. The era names stay in
// front: two of them put MVER at slot 3 + 2 = 5, four put it at 7, nine at 12.
std::vector<std::string> with_own(std::vector<std::string> eras) {
    eras.insert(eras.end(), own_members.begin(), own_members.end());
    return eras;
}

// Declared without a body on purpose of the build: a layout that joins AllLayouts without its own
// specialization here fails to build instead of being compared with a default list.
template <class R>
std::vector<std::string> expected_members();
template <>
std::vector<std::string> expected_members<Vanilla>() {
    return with_own({"MOTX", "MODN"});
}
// GFID and MOUV go in front of the string blocks MOTX and MODN, which this layout still has, so
// MOTX moves from slot 3 to slot 5.
template <>
std::vector<std::string> expected_members<Legion>() {
    return with_own({"GFID", "MOUV", "MOTX", "MODN"});
}
// MOTX and MODN are gone from here on. A file that still carries them has them preserved as
// unknown chunks, as ChunksOfOtherLayoutsArePreserved checks.
template <>
std::vector<std::string> expected_members<Bfa>() {
    return with_own({"GFID", "MOUV", "MOSI", "MODI", "MDDI", "MPVD", "MAVG", "MAVD", "MBVD"});
}
// The first nine names are those of Bfa in the same order. The five new ones follow them, so the
// earlier era slots 3 to 11 hold still while MVER moves from 12 to 17.
template <>
std::vector<std::string> expected_members<Shadowlands>() {
    return with_own({"GFID", "MOUV", "MOSI", "MODI", "MDDI", "MPVD", "MAVG", "MAVD", "MBVD", "MFED", "MGI2", "MNLD",
                     "MDDL", "MOLV"});
}
// Two more names behind the Shadowlands ones move MVER to slot 19. With the seventeen shared names
// the layout has 33 members, and only MOTX and MODN of client_order are foreign to it.
template <>
std::vector<std::string> expected_members<Tww>() {
    return with_own({"GFID", "MOUV", "MOSI", "MODI", "MDDI", "MPVD", "MAVG", "MAVD", "MBVD", "MFED", "MGI2", "MNLD",
                     "MDDL", "MOLV", "MOM3", "MOPE"});
}

// The clients' order of every root chunk; each layout writes the ones it has.
const std::vector<std::string> client_order{"MVER", "MOHD", "MOTX", "MOMT", "MOM3", "MOUV", "MOGN", "MOGI", "MOSB",
                                            "MOSI", "MOPV", "MOPT", "MOPR", "MOPE", "MOVV", "MOVB", "MOLT", "MOLV",
                                            "MODS", "MODN", "MODI", "MODD", "MFOG", "MCVP", "GFID", "MDDI", "MPVD",
                                            "MAVG", "MAVD", "MBVD", "MFED", "MGI2", "MNLD", "MDDL", "MOMX"};

template <class R>
class RootLayout : public ::testing::Test {};
// Each TYPED_TEST below runs once for every layout in AllLayouts, with TypeParam as the root type.
TYPED_TEST_SUITE(RootLayout, AllLayouts);

TYPED_TEST(RootLayout, MembersTakeTheirChunksInSlotOrder) {
    // The vectors compare element by element, so a member that is present but declared in another
    // place fails too. That matters because its place decides the slot written into journals.
    EXPECT_EQ(member_chunks<TypeParam>(), expected_members<TypeParam>());
}

// A chunk's slot is 3 + its place in the member list; the journal of a read
// names MVER and MOHD by those slots.
TYPED_TEST(RootLayout, JournalNamesMembersByTheirSlots) {
    // The file is laid out in member order, which makes journal entry i belong to member i in the
    // loop below.
    const auto members = expected_members<TypeParam>();
    FileBuilder file;
    for (const auto& name : members) {
        // MVER and MOHD have a fixed size and would be refused with an empty payload. The other
        // members accept zero bytes, so an empty chunk is enough to get a journal entry.
        if (name == "MVER")
            file.mver();
        else if (name == "MOHD")
            file.mohd();
        else
            file.chunk(name, ""sv);
    }
    TypeParam root;
    ASSERT_TRUE(root.read(file.bytes));
    // Stops the test before the loop indexes a journal shorter than the member list.
    ASSERT_EQ(root.journal.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(root.journal[i].magic, code(members[i])) << members[i];
        EXPECT_EQ(root.journal[i].slot, static_cast<std::int32_t>(3 + i)) << members[i];
        // No name occurs twice in the file, so every entry is the first of its kind.
        EXPECT_EQ(root.journal[i].index, 0u);
    }
    EXPECT_TRUE(root.preserved.empty());
}

TYPED_TEST(RootLayout, UnjournaledMembersAreWrittenInTheClientsOrder) {
    const auto members = expected_members<TypeParam>();
    std::vector<std::string> expected;
    // Keeps the names this layout has, in client order. For Vanilla the slots begin MOTX, MODN,
    // MVER, while the expected file begins MVER, MOHD, MOTX, MOMT.
    for (const auto& name : client_order)
        if (std::ranges::find(members, name) != members.end()) expected.push_back(name);
    // The root is built in memory and never read, so its journal is empty and the writer has no
    // recorded order to follow. Every member is filled, so none can be missing merely for being
    // empty.
    const Bytes image = write_ok(filled_root<TypeParam>());
    EXPECT_EQ(names_of(image), expected);
}

TYPED_TEST(RootLayout, ChunksOfOtherLayoutsArePreserved) {
    const auto members = expected_members<TypeParam>();
    FileBuilder file;
    // The two required chunks come first, so the read succeeds and the foreign chunks start at
    // journal entry 2.
    file.mver().mohd();
    std::vector<std::string> foreign;
    for (const auto& name : client_order)
        if (std::ranges::find(members, name) == members.end()) {
            // Collected in the order the chunks enter the file, which is the order preserved must
            // have. Vanilla gathers sixteen names, starting with MOM3; Tww gathers two, MOTX and
            // MODN.
            foreign.push_back(name);
            file.chunk(name, "payload of another era"sv);
        }
    TypeParam root;
    ASSERT_TRUE(root.read(file.bytes));
    ASSERT_EQ(root.preserved.size(), foreign.size());
    for (std::size_t i = 0; i < foreign.size(); ++i) {
        EXPECT_EQ(root.preserved[i].magic, code(foreign[i]));
        // Slot -1 marks a chunk that no member took, and the last field is its place in preserved.
        // For Tww, MODN is the second foreign chunk: journal entry 3 with index 1.
        EXPECT_EQ(root.journal[2 + i], (JournalEntry{code(foreign[i]), -1, static_cast<std::uint32_t>(i)}));
    }
    // Writing has to weave the preserved payloads back between the members by following the
    // journal. A writer that put them all at the end or dropped them would differ here.
    EXPECT_SAME_BYTES(write_ok(root), file.bytes);
}

// Naming a member that the root lacks makes the concept false rather than stopping compilation,
// which lets the assertions below check for absence as well as presence.
template <class R>
concept has_group_fdids = requires(R r) {
    r.group_fdids;
};
template <class R>
concept has_textures = requires(R r) {
    r.textures;
};
template <class R>
concept has_portal_extras = requires(R r) {
    r.portal_extras;
};

// Everything here is decided at compile time, so a wrong mapping breaks the build of this test and
// never shows up as a failed run.
TEST(RootLayoutChoice, ClientBuildsMapToTheirLayouts) {
    // A build without a layout of its own falls back to the nearest earlier one: wotlk and wod use
    // vanilla, dragonflight uses shadowlands.
    static_assert(vostrel::formats::wmo::root::layout<versions::vanilla> == versions::vanilla);
    static_assert(vostrel::formats::wmo::root::layout<versions::wotlk> == versions::vanilla);
    static_assert(vostrel::formats::wmo::root::layout<versions::wod> == versions::vanilla);
    static_assert(vostrel::formats::wmo::root::layout<versions::legion> == versions::legion);
    static_assert(vostrel::formats::wmo::root::layout<versions::bfa> == versions::bfa);
    static_assert(vostrel::formats::wmo::root::layout<versions::shadowlands> == versions::shadowlands);
    static_assert(vostrel::formats::wmo::root::layout<versions::dragonflight> == versions::shadowlands);
    static_assert(vostrel::formats::wmo::root::layout<versions::tww> == versions::tww);
    // The group file, its header and batches, from the same kind of table.
    namespace group = vostrel::formats::wmo::group;
    // The group table splits at other builds than the root table. Cata, mop and wod have group
    // layouts of their own though their roots share vanilla, and tww reuses the dragonflight
    // group.
    static_assert(group::layout<versions::tbc> == versions::vanilla);
    static_assert(group::layout<versions::wotlk> == versions::vanilla);
    static_assert(group::layout<versions::cata> == versions::cata);
    static_assert(group::layout<versions::mop> == versions::mop);
    static_assert(group::layout<versions::wod> == versions::wod);
    static_assert(group::layout<versions::legion> == versions::legion);
    static_assert(group::layout<versions::bfa> == versions::bfa);
    static_assert(group::layout<versions::shadowlands> == versions::shadowlands);
    static_assert(group::layout<versions::dragonflight> == versions::dragonflight);
    static_assert(group::layout<versions::tww> == versions::dragonflight);
    // The header and batch records change at builds of their own, not with each group layout. The
    // dragonflight body holds the shadowlands header, and the wod body still holds vanilla
    // batches.
    static_assert(std::is_same_v<decltype(group::WMOGroupBody<versions::dragonflight>::header),
                                 group::chunks::SMOGroupHeader<versions::shadowlands>>);
    static_assert(std::is_same_v<decltype(group::WMOGroupBody<versions::bfa>::header),
                                 group::chunks::SMOGroupHeader<versions::vanilla>>);
    static_assert(std::is_same_v<decltype(group::WMOGroupBody<versions::legion>::batches)::value_type,
                                 group::chunks::SMOBatch<versions::legion>>);
    static_assert(std::is_same_v<decltype(group::WMOGroupBody<versions::wod>::batches)::value_type,
                                 group::chunks::SMOBatch<versions::vanilla>>);
    // Absent era parts hold nothing: the 1.12.1 layout carries no FileDataID lists.
    static_assert(!has_group_fdids<Vanilla> && has_group_fdids<Legion>);
    // Legion is the overlap: it has the FileDataID lists and still the texture names, which Bfa no
    // longer has.
    static_assert(has_textures<Legion> && !has_textures<Bfa>);
    static_assert(has_portal_extras<Tww> && !has_portal_extras<Shadowlands>);
    SUCCEED();
}

TEST(RootRecords, DefaultsAreZeroBytesExceptPlacementsAndGroupInfos) {
    // Looks at all sizeof(v) bytes of the object rather than at its fields, so a stretch that no
    // field comparison would reach has to be zero as well.
    const auto zero = [](const auto& v) {
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        return std::all_of(p, p + sizeof(v), [](unsigned char c) { return c == 0; });
    };
    EXPECT_TRUE(zero(wmo::root::chunks::SMOHeader{}));
    EXPECT_TRUE(zero(wmo::root::chunks::SMOMaterial{}));
    EXPECT_TRUE(zero(wmo::root::chunks::SMOLight{}));
    EXPECT_TRUE(zero(wmo::root::chunks::NewLight{}));
    EXPECT_TRUE(zero(wmo::root::chunks::SMOFog{}));
    EXPECT_TRUE(zero(wmo::root::chunks::AmbientBoxVolume{}));
    EXPECT_TRUE(zero(wmo::root::chunks::LightExtension{}));
    // A placement defaults to no rotation, the quaternion (0, 0, 0, 1), at scale 1. All zero bytes
    // would be a zero quaternion and a scale of nothing.
    const wmo::root::chunks::SMODoodadDef def{};
    EXPECT_EQ(def.orientation.w, 1.0f);
    EXPECT_EQ(def.orientation.x, 0.0f);
    EXPECT_EQ(def.scale, 1.0f);
    // Zero would be a valid offset into the name block, so a group without a name needs -1.
    EXPECT_EQ(wmo::root::chunks::SMOGroupInfo{}.name_offset, -1);

    // A list grown by a read starts from those defaults before the payload lands.
    Vanilla root;
    using wmo::root::chunks::SMODoodadDef;
    ASSERT_TRUE(root.read(FileBuilder{}.mver().mohd().list("MODD", std::vector<SMODoodadDef>(2)).bytes));
    EXPECT_EQ(root.doodad_defs[1].scale, 1.0f);
}

struct DoodadNameCase {
    std::uint32_t name_and_flags;
    std::uint32_t index;
};

TEST(RootRecords, DoodadNameIndexIgnoresFlagBits) {
    // The index is the low 24 bits. 16 | 0x3000000 has bits 24 and 25 set and still gives 16, all
    // ones give 0xFFFFFF, and 0xFC000000 has only high bits and gives 0.
    for (const DoodadNameCase c : {DoodadNameCase{16 | 0x3000000, 16}, DoodadNameCase{0xFFFFFFFF, 0xFFFFFF},
                                   DoodadNameCase{0xFC000000, 0}, DoodadNameCase{0, 0}}) {
        wmo::root::chunks::SMODoodadDef def;
        def.name_and_flags = c.name_and_flags;
        EXPECT_EQ(def.name_index(), c.index) << std::hex << c.name_and_flags;
    }
}

TEST(RootRecords, DoodadSetNameStopsAtTheFirstZeroOrAfterTwentyBytes) {
    // The copy has no bound of its own, so a literal passed in may have at most the twenty bytes
    // of the name field. The sv suffix is needed to keep the zeros inside the literals and the
    // bytes behind them.
    const auto set_with = [](std::string_view bytes) {
        wmo::root::chunks::SMODoodadSet set;
        std::memcpy(set.name_bytes.data(), bytes.data(), bytes.size());
        return set;
    };
    // Twenty letters fill the field and leave no room for a terminator, so name() has to stop at
    // the end of the field by itself.
    EXPECT_EQ(set_with("ABCDEFGHIJKLMNOPQRST"sv).name(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(set_with("\0hidden"sv).name(), "");
    EXPECT_EQ(set_with("Set_$DefaultGlobal\0x"sv).name(), "Set_$DefaultGlobal");

    // Bytes behind the terminator stay in the record and go back out unchanged.
    Vanilla root;
    root.doodad_sets.push_back(set_with("Inn\0junk-behind-it"sv));
    Vanilla back;
    ASSERT_TRUE(back.read(write_ok(root)));
    // Compares the raw field, because name() would return "Inn" on both sides even if the bytes
    // behind it were lost.
    EXPECT_EQ(back.doodad_sets[0].name_bytes, root.doodad_sets[0].name_bytes);
}

}  // namespace
}  // namespace wmo_test

namespace wmo_test {
namespace {

TEST(RootRecordDescriptions, UnnamedStretchesAndDerivedCountsAreHidden) {
    // The type_identity argument carries only the type, so a record can be examined without
    // creating one.
    const auto shown = []<class T>(std::type_identity<T>) {
        std::vector<std::string> names;
        describe::for_each_field<T>([&](const auto& f, auto) {
            if (!f.is(describe::hidden)) names.emplace_back(f.name);
        });
        return names;
    };
    // n_groups, n_portals and n_doodad_sets are missing from this list because they follow from
    // the sizes of other lists; filled_root sets them that way. n_textures and n_lights stay
    // visible.
    EXPECT_EQ(shown(std::type_identity<wmo::root::chunks::SMOHeader>{}),
              (std::vector<std::string>{"n_textures", "n_lights", "n_doodad_names", "n_doodad_defs", "ambient_color",
                                        "wmo_id", "bounding_box", "flags", "num_lod"}));
    EXPECT_EQ(shown(std::type_identity<wmo::root::chunks::SMOLight>{}),
              (std::vector<std::string>{"type", "use_atten", "color", "position", "intensity", "rotation",
                                        "atten_start", "atten_end"}));
    // The raw name bytes of a set are a hidden field, so only the two numbers are shown.
    EXPECT_EQ(shown(std::type_identity<wmo::root::chunks::SMODoodadSet>{}),
              (std::vector<std::string>{"start_index", "count"}));
    EXPECT_EQ(shown(std::type_identity<wmo::root::chunks::FogExtra>{}), (std::vector<std::string>{"doodad_set_id"}));
    EXPECT_EQ(shown(std::type_identity<wmo::root::chunks::NewLight>{}).size(), 23u);
}

}  // namespace
}  // namespace wmo_test
