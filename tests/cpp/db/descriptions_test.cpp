// The type descriptions the binding generator builds the db module from:
// they must be constant expressions that name every member in order.
#include <gtest/gtest.h>

#include "core/describe.hpp"
#include "db/dyn_table.hpp"
#include "db/loc_string.hpp"
#include "db/table_state.hpp"

using namespace vostrel;
using namespace vostrel::db;

namespace {

// Collects the described method names in visiting order. An overloaded method appears once for
// each described overload.
template <class T>
std::vector<std::string_view> method_names() {
    std::vector<std::string_view> names;
    describe::for_each_method<T>([&](const auto& m) { names.push_back(m.name); });
    return names;
}

}  // namespace

TEST(DbDescriptions, NamesAndMembers) {
    // These checks run in the compiler, so a description that is no constant expression breaks the
    // build instead of a test. The described name may differ from the C++ one: DynTable is
    // described as "Table".
    static_assert(describe::description_v<DynTable>.name == "Table");
    static_assert(!describe::description_v<DynTable>.is(describe::aggregate));
    static_assert(describe::description_v<TableBase>.name == "TableBase");
    // LocString8 is described without a name of its own, though its methods are still listed, as
    // the last check shows.
    static_assert(describe::description_v<LocString8>.name.empty());
    static_assert(describe::field_count<LocString16> == 2);
    static_assert(describe::description_v<LocString16>.is(describe::has_eq));
    static_assert(describe::of<EncryptedPolicy>().enumerators.size() == 2);
    static_assert(describe::of<EncryptedPolicy>().is_signed);

    // The list is compared whole, so adding, dropping or moving a described method fails here. It
    // holds only what DynTable adds; reading, writing and validation come with TableBase below.
    EXPECT_EQ(method_names<DynTable>(),
              (std::vector<std::string_view>{"open", "column_info", "column_index", "append_row", "erase_row",
                                             "clear_rows", "find_by_id", "get_int", "set_int", "get_float",
                                             "set_float", "get_string", "set_string", "locstring_flags",
                                             "set_locstring_flags", "row_count", "column_count", "version", "name"}));
    // read and write stand twice because each of their two overloads has its own entry.
    EXPECT_EQ(method_names<TableBase>(),
              (std::vector<std::string_view>{"read", "read", "write", "write", "validate", "ensure_valid", "strings",
                                             "encrypted_sections", "fully_decoded"}));
    EXPECT_EQ(method_names<LocString8>(), (std::vector<std::string_view>{"at", "set"}));
}
