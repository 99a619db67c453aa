#pragma once
// Whole world objects for the save tests, as a read of their files holds
// them, the names their files are saved under, and the cases SaveThenRead
// runs over every layout. The layouts are split in two, so that each unit
// instantiates the objects of its own layouts alone: those without group
// FileDataIDs (save_test.cpp) and those with them (save_group_ids_test.cpp).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "client_fixtures.hpp"
#include "formats/wmo/wmo.hpp"
#include "group_fixtures.hpp"
#include "tests/support/typed_suites.hpp"

namespace wmo_test {

using vostrel::formats::wmo::WMO;
namespace stdfs = std::filesystem;

using vostrel::test::files_below;

inline std::vector<std::string> keep_files(std::size_t groups, std::string_view stem = "world/wmo/keep") {
    std::vector<std::string> out{fmt::format("{}.wmo", stem)};
    for (std::size_t i = 0; i < groups; ++i) out.push_back(fmt::format("{}_{:03}.wmo", stem, i));
    std::sort(out.begin(), out.end());
    return out;
}

// An object whose every file holds something in every member of its layout,
// as a read of its files holds it (every file journaled), with `fdids` as the
// root's group FileDataIDs where the layout has them.
template <class W>
W read_object(std::size_t groups, const std::vector<std::uint32_t>& fdids) {
    W built;
    built.root = filled_root<typename W::Root>();
    built.root.group_infos.resize(groups);
    if constexpr (requires { built.root.group_fdids; }) built.root.group_fdids = fdids;
    // The filled header's num_lod is noise; 0 declares no levels, so that
    // the list alone says how it is laid out.
    built.root.header.num_lod = 0;
    for (std::size_t i = 0; i < groups; ++i) {
        typename W::Group group;
        group.body = filled_body<decltype(group.body)>();
        group.body.header.unique_id = static_cast<std::uint32_t>(1000 + i);
        built.groups.push_back(std::move(group));
    }
    const Bytes root = write_ok(built.root);
    std::vector<Bytes> files;
    for (const auto& g : built.groups) files.push_back(write_ok(g));
    W read;
    EXPECT_TRUE(read.read(root, std::vector<ByteSpan>(files.begin(), files.end())));
    return read;
}

template <class W>
class SaveThenRead : public ::testing::Test {};
using ObjectsWithoutGroupIds =
    ::testing::Types<WMO<versions::vanilla>, WMO<versions::cata>, WMO<versions::mop>, WMO<versions::wod>>;
using ObjectsWithGroupIds = ::testing::Types<WMO<versions::legion>, WMO<versions::bfa>, WMO<versions::shadowlands>,
                                              WMO<versions::dragonflight>, WMO<versions::tww>>;
// Every layout once, in the order that names the cases: SaveThenRead/0 is 1.12.1.
using AllObjects = vostrel::testing::JoinedTypes<ObjectsWithoutGroupIds, ObjectsWithGroupIds>;
using AllObjectNames = vostrel::testing::PlaceIn<AllObjects>;

template <class W>
void equal_through_an_mpq_project_directory() {
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk);
    W object = read_object<W>(3, {7});
    if constexpr (requires { object.root.group_fdids; }) {
        // A group FileDataID list shorter than the groups would leave groups
        // without an id: the save refuses it as validation reports it.
        EXPECT_FALSE(object.ensure_valid());
        auto refused = object.save(fs, FileKey("World\\WMO\\Keep.wmo"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "root.group_fdids: count 1 < 3 group files held: GFID needs 1 level(s) of 3 ids (3 entries), one "
                  "level after another, each in group order (level k of groups[i] at entry k * 3 + i); a 0 in level "
                  "0 is given the id the save stores that group under, a 0 in a later level names no file, and an id "
                  "held is written as held");
        EXPECT_TRUE(files_below(client.dir / "project").empty());
        // Ids an MPQ-era client cannot resolve: a read finds the groups by name.
        object = read_object<W>(3, {7, 8, 9});
    }
    EXPECT_FALSE(object.ensure_valid()) << "saving runs no validation";
    ASSERT_TRUE(object.save(fs, FileKey("World\\WMO\\Keep.wmo")));
    EXPECT_EQ(files_below(client.dir / "project"), keep_files(3));

    W back;
    ASSERT_TRUE(back.read(fs, FileKey("world\\wmo\\keep.wmo")));
    EXPECT_EQ(back, object);
    EXPECT_SAME_BYTES(*fs.read_file(FileKey("world\\wmo\\keep_002.wmo")), write_ok(object.groups[2]));
}

// On a CASC client the root gets the first new FileDataID and its groups the
// next ones in group order. The stored root gives them to the entries of the
// groups that hold 0, so that a read by those ids finds the saved groups; an
// id the object holds is written as held (it names a file the object chose),
// and so are the level-of-detail entries past the groups, which name files
// the object does not hold.
template <class W>
void equal_through_a_casc_project_directory_listing_the_new_group_ids() {
    const W object = read_object<W>(3, {0, 902, 0, 911, 912, 913});
    CascClient client({}, "");
    FileSystem fs = client.open();
    const FileKey key("World\\WMO\\Keep.wmo");
    ASSERT_TRUE(object.save(fs, key));
    EXPECT_EQ(files_below(client.dir / "project"), keep_files(3));

    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    EXPECT_EQ(fs.resolve(key).fdid->value, first);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(fs.resolve(FileKey(fmt::format("world\\wmo\\keep_{:03}.wmo", i))).fdid->value, first + 1 + i);
    W expected = object;
    if constexpr (requires { expected.root.group_fdids; })
        expected.root.group_fdids = {first + 1, 902, first + 3, 911, 912, 913};

    W by_path;
    ASSERT_TRUE(by_path.read(fs, key));
    EXPECT_EQ(by_path, expected);
    W by_id;
    ASSERT_TRUE(by_id.read(fs, FileKey(FileDataID{first})));
    EXPECT_EQ(by_id, expected);

    // Saved again, the files keep their ids and the listfile gains no line.
    const std::string listfile = test::slurp(client.dir / "listfile.csv");
    ASSERT_TRUE(by_path.save(fs, key));
    EXPECT_EQ(test::slurp(client.dir / "listfile.csv"), listfile);
    W again;
    ASSERT_TRUE(again.read(fs, key));
    EXPECT_EQ(again, expected);
}

// The cases over one part of the layouts, named by each layout's place in
// AllObjects: the unit of each part states it once, in its unnamed namespace.
#define SAVE_THEN_READ_CASES(Part)                                                     \
    TYPED_TEST_SUITE(SaveThenRead, Part, AllObjectNames);                              \
    TYPED_TEST(SaveThenRead, EqualThroughAnMpqProjectDirectory) {                      \
        equal_through_an_mpq_project_directory<TypeParam>();                           \
    }                                                                                  \
    TYPED_TEST(SaveThenRead, EqualThroughACascProjectDirectoryListingTheNewGroupIds) { \
        equal_through_a_casc_project_directory_listing_the_new_group_ids<TypeParam>(); \
    }

}  // namespace wmo_test
