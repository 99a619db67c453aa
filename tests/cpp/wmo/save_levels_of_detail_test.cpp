// Saving a world object whose groups have levels of detail: the root lists
// one FileDataID per group for each level, and a save keeps every level
// entry with its group or is refused before anything is stored.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "save_fixtures.hpp"

namespace wmo_test {
namespace {

// A world object of one group and two level-of-detail levels, read from a
// CASC client and saved under a new path: the stored root names the saved
// group in its entry and still names the client's level-of-detail files.
TEST(SaveLevelsOfDetail, CascSaveKeepsTheLevelEntriesAsRead) {
    using W = WMO<versions::bfa>;
    const W source = read_object<W>(1, {801, 802, 803});
    auto level = [&](std::uint32_t unique_id) {
        auto group = source.groups[0];
        group.body.header.unique_id = unique_id;
        return write_ok(group);
    };
    const Bytes lod2 = level(2002);
    CascClient client({{.fdid = 800, .path = "", .content = write_ok(source.root)},
                       {.fdid = 801, .path = "", .content = write_ok(source.groups[0])},
                       {.fdid = 802, .path = "", .content = level(2001)},
                       {.fdid = 803, .path = "", .content = lod2}},
                      "800;world/wmo/keep.wmo\n");
    FileSystem fs = client.open();
    W object;
    ASSERT_TRUE(object.read(fs, FileKey(FileDataID{800})));
    ASSERT_EQ(object.root.group_fdids, (std::vector<std::uint32_t>{801, 802, 803}));
    object.groups[0].body.header.unique_id = 7;

    const FileKey copy("world\\wmo\\copy.wmo");
    ASSERT_TRUE(object.save(fs, copy));
    EXPECT_EQ(files_below(client.dir / "project"),
              (std::vector<std::string>{"world/wmo/copy.wmo", "world/wmo/copy_000.wmo"}));
    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    W back;
    ASSERT_TRUE(back.read(fs, copy));
    EXPECT_EQ(back.root.group_fdids, (std::vector<std::uint32_t>{first + 1, 802, 803}));
    ASSERT_EQ(back.groups.size(), 1u);
    EXPECT_EQ(back.groups[0].body.header.unique_id, 7u);
    // The level entries still lead to the client's own level files.
    EXPECT_SAME_BYTES(*fs.read_file(FileKey(FileDataID{back.root.group_fdids[2]})), lod2);

    // Read from the client and given a group without level entries, the
    // object is refused rather than handing group 0's entries to it.
    W grown;
    ASSERT_TRUE(grown.read(fs, FileKey(FileDataID{800})));
    grown.groups.push_back(grown.groups[0]);
    grown.root.group_infos.push_back(grown.root.group_infos[0]);
    auto refused = grown.save(fs, FileKey("world\\wmo\\grown.wmo"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidEntityState);
    EXPECT_FALSE(fs.exists(FileKey("world\\wmo\\grown.wmo")));
}

// GFID lists one id per group for each level of detail, levels one after
// another. Groups added or removed after a read keep every level entry with
// its group, or the save is refused before anything is stored, on either kind
// of client; validation reports the same list.
TEST(SaveLevelsOfDetail, GroupsAddedOrRemovedKeepTheirLevelEntriesOrAreRefused) {
    using W = WMO<versions::bfa>;
    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    const auto add_group = [](W& w) {
        w.groups.push_back(w.groups.back());
        w.root.group_infos.push_back(w.root.group_infos.back());
    };
    struct Case {
        const char* what;
        std::size_t groups;
        std::vector<std::uint32_t> ids;
        std::function<void(W&)> edit;
        bool casc;
        std::vector<std::uint32_t> saved;  // empty: refused
    };
    const std::vector<Case> cases{
        {"one group of three levels, a group added", 1, {801, 802, 803}, add_group, true, {}},
        {"the same through an MPQ-era client", 1, {801, 802, 803}, add_group, false, {}},
        {"one group of two levels, a group added (as many ids as groups)", 1, {801, 802}, add_group, true, {}},
        {"two groups of two levels, two groups added (as many ids as groups)", 2, {801, 802, 811, 812},
         [&](W& w) { add_group(w), add_group(w); }, true, {}},
        {"two groups of two levels, a group added with entries in both levels", 2, {801, 802, 811, 812},
         [&](W& w) {
             add_group(w);
             w.root.group_fdids = {801, 802, 0, 811, 812, 813};
         },
         true, {first + 1, first + 2, first + 3, 811, 812, 813}},
        {"two groups of two levels, group 1 removed with its entries", 2, {801, 802, 811, 812},
         [](W& w) {
             w.groups.pop_back();
             w.root.group_infos.pop_back();
             w.root.group_fdids = {801, 811};
         },
         true, {first + 1, 811}},
        {"two groups of two levels, untouched", 2, {801, 802, 811, 812}, [](W&) {}, true,
         {first + 1, first + 2, 811, 812}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W object = read_object<W>(c.groups, c.ids);
        c.edit(object);
        std::optional<CascClient> casc;
        std::optional<MpqClient> mpq;
        const stdfs::path project = c.casc ? casc.emplace(std::vector<cw::FileSpec>{}, "").dir / "project"
                                           : mpq.emplace(versions::wotlk).dir / "project";
        FileSystem fs = c.casc ? casc->open() : mpq->open(versions::wotlk);
        const FileKey key("world\\wmo\\keep.wmo");
        const auto report = object.validate();
        const bool reported = std::ranges::any_of(report.issues(), [](const auto& i) {
            return i.path == "root.group_fdids" && i.severity == vostrel::formats::ValidationSeverity::error;
        });
        auto r = object.save(fs, key);
        if (c.saved.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
            EXPECT_EQ(r.error().message.rfind("root.group_fdids: ", 0), 0u) << r.error().message;
            EXPECT_TRUE(reported);
            EXPECT_TRUE(files_below(project).empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_FALSE(reported);
        W back;
        ASSERT_TRUE(back.read(fs, key));
        EXPECT_EQ(back.root.group_fdids, c.saved);
        EXPECT_EQ(back.groups.size(), object.groups.size());
    }
}

}  // namespace
}  // namespace wmo_test
