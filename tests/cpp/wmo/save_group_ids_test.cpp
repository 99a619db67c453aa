// Saving the world objects of 7.3.5 on, whose roots list their groups by
// FileDataID, into a project directory: what a read of the saved files gives
// back on an MPQ client, which numbers nothing, and on a CASC client, which
// gives the saved groups new ids.

#include "save_fixtures.hpp"

namespace wmo_test {
namespace {

SAVE_THEN_READ_CASES(ObjectsWithGroupIds);

template <class W>
class SaveThenReadWithGroupIds : public ::testing::Test {};
TYPED_TEST_SUITE(SaveThenReadWithGroupIds, ObjectsWithGroupIds);

// An MPQ-era client has no FileDataIDs: the saved root keeps the ids it held,
// with level-of-detail entries, and a read finds every group by its name.
TYPED_TEST(SaveThenReadWithGroupIds, EqualThroughAnMpqProjectDirectory) {
    const TypeParam object = read_object<TypeParam>(2, {901, 902, 911, 912, 921, 922});
    MpqClient client(versions::wotlk);
    FileSystem fs = client.open(versions::wotlk);
    const FileKey key("World\\WMO\\Keep.wmo");
    ASSERT_TRUE(object.save(fs, key));
    EXPECT_EQ(files_below(client.dir / "project"), keep_files(2));
    TypeParam back;
    ASSERT_TRUE(back.read(fs, key));
    EXPECT_EQ(back, object);
    EXPECT_EQ(back.root.group_fdids, object.root.group_fdids);
}

}  // namespace
}  // namespace wmo_test
