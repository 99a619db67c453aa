/*
 * Writes a default vanilla root, expects 337 bytes, and reads them back into an equal root.
 */
#include <gtest/gtest.h>
#include "formats/m2/root.hpp"
using namespace vostrel;
using namespace vostrel::formats::m2;
TEST(Smoke, DefaultVanilla) {
    root::M2Root<versions::vanilla> r;
    auto b = r.write();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), 337u);
    root::M2Root<versions::vanilla> back;
    ASSERT_TRUE(back.read(*b));
    EXPECT_EQ(back, r);
}
