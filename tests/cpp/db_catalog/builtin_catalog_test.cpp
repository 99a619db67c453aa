#include <gtest/gtest.h>

#include "db/schema_catalog.hpp"

using namespace vostrel;
using namespace vostrel::db;

TEST(BuiltinCatalog, Smoke) {
    const auto& c = schema_catalog();
    EXPECT_EQ(c.tables.size(), 1221u);
}
