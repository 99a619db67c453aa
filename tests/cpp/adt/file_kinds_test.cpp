#include "formats/adt/file_kinds.hpp"

#include <gtest/gtest.h>

namespace vostrel::formats::adt {
namespace {

// The values are those of the files and of the scripting layer.
TEST(AdtFileKinds, ValuesAreFixed) {
    static_assert(sizeof(FileKind) == 1 && sizeof(AlphaFormat) == 1);
    EXPECT_EQ(static_cast<int>(FileKind::monolithic), 0);
    EXPECT_EQ(static_cast<int>(FileKind::root), 1);
    EXPECT_EQ(static_cast<int>(FileKind::tex0), 2);
    EXPECT_EQ(static_cast<int>(FileKind::obj0), 3);
    EXPECT_EQ(static_cast<int>(FileKind::obj1), 4);
    EXPECT_EQ(static_cast<int>(FileKind::lod), 5);
    EXPECT_EQ(static_cast<int>(AlphaFormat::lowres_4bit), 0);
    EXPECT_EQ(static_cast<int>(AlphaFormat::highres_8bit), 1);
}

}  // namespace
}  // namespace vostrel::formats::adt
