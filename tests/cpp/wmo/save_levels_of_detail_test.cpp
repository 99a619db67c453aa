// Saving a world object whose groups have levels of detail: the root lists
// one FileDataID per group for each level, and a save keeps every level
// entry with its group or is refused before anything is stored.

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "save_fixtures.hpp"

namespace wmo_test {
namespace {

// The errors validate() reports at `paths`, each as "<path>: <message>", the
// form a save's refusal takes.
template <class W>
std::vector<std::string> errors_at(const W& object, std::initializer_list<std::string_view> paths) {
    std::vector<std::string> out;
    const auto report = object.validate();
    for (const auto& issue : report.issues())
        if (issue.severity == vostrel::formats::ValidationSeverity::error &&
            std::find(paths.begin(), paths.end(), issue.path) != paths.end())
            out.push_back(issue.path + ": " + issue.message);
    return out;
}

// A world object of one group and two level-of-detail levels, read from a
// CASC client and saved under a new path: an id held is written as held, so
// a read of the saved root still finds the client's group; an entry set to 0
// names the group saved. The level entries still name the client's files.
TEST(SaveLevelsOfDetail, CascSaveKeepsTheIdsHeldAndFillsTheZeros) {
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

    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    const FileKey kept("world\\wmo\\kept.wmo");
    ASSERT_TRUE(object.save(fs, kept));
    W back;
    ASSERT_TRUE(back.read(fs, kept));
    EXPECT_EQ(back.root.group_fdids, (std::vector<std::uint32_t>{801, 802, 803}));
    ASSERT_EQ(back.groups.size(), 1u);
    EXPECT_EQ(back.groups[0].body.header.unique_id, 1000u) << "the id held names the client's group";

    object.root.group_fdids[0] = 0;
    const FileKey copy("world\\wmo\\copy.wmo");
    ASSERT_TRUE(object.save(fs, copy));
    const std::uint32_t copy_group = fs.resolve(FileKey("world\\wmo\\copy_000.wmo")).fdid->value;
    EXPECT_GT(copy_group, first);
    ASSERT_TRUE(back.read(fs, copy));
    EXPECT_EQ(back.root.group_fdids, (std::vector<std::uint32_t>{copy_group, 802, 803}));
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
         true, {801, 802, first + 3, 811, 812, 813}},
        {"two groups of two levels, group 1 removed with its entries", 2, {801, 802, 811, 812},
         [](W& w) {
             w.groups.pop_back();
             w.root.group_infos.pop_back();
             w.root.group_fdids = {801, 811};
         },
         true, {801, 811}},
        {"two groups of two levels, untouched", 2, {801, 802, 811, 812}, [](W&) {}, true, {801, 802, 811, 812}},
        {"two groups of two levels, the base entries emptied", 2, {801, 802, 811, 812},
         [](W& w) { w.root.group_fdids[0] = w.root.group_fdids[1] = 0; }, true, {first + 1, first + 2, 811, 812}},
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

// Each group carries the level-of-detail entries it was read with. Groups
// swapped, inserted, removed or replaced with the entries moved along (or
// set anew) save with each group's entries; a list left in the order read
// while the groups it was read for moved is refused, as validation reports
// it, before anything is stored. One entry per group (no levels of detail)
// must still cover every group, so that each saved group gets its id.
TEST(SaveLevelsOfDetail, LevelEntriesFollowTheirGroupsOrTheSaveIsRefused) {
    using W = WMO<versions::bfa>;
    using Owners = std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>;
    const auto swap_groups = [](W& w, std::size_t a, std::size_t b) {
        std::swap(w.groups[a], w.groups[b]);
        std::swap(w.root.group_infos[a], w.root.group_infos[b]);
    };
    const auto insert_new = [](W& w, std::size_t at) {
        W::Group group;
        group.body.header.unique_id = 2000;
        w.groups.insert(w.groups.begin() + static_cast<std::ptrdiff_t>(at), group);
        w.root.group_infos.insert(w.root.group_infos.begin() + static_cast<std::ptrdiff_t>(at),
                                  decltype(w.root.group_infos)::value_type{});
    };
    const auto remove = [](W& w, std::size_t at) {
        w.groups.erase(w.groups.begin() + static_cast<std::ptrdiff_t>(at));
        w.root.group_infos.erase(w.root.group_infos.begin() + static_cast<std::ptrdiff_t>(at));
    };
    struct Case {
        const char* what;
        std::vector<std::uint32_t> ids;  // of three groups, unique ids 1000, 1001, 1002
        std::function<void(W&)> edit;
        std::string refused;  // empty: saved
        Owners owners;        // each saved group's unique id and level entries, in group order
    };
    const std::vector<std::uint32_t> two_levels{801, 802, 803, 811, 812, 813};
    const std::vector<Case> cases{
        {"groups 0 and 2 swapped, the list as read", two_levels, [&](W& w) { swap_groups(w, 0, 2); },
         "groups[0] holds level-of-detail ids read for another group (811), not its own (813): every level needs "
         "the entries of its own group, in group order",
         {}},
        {"groups 0 and 2 swapped with their entries", two_levels,
         [&](W& w) {
             swap_groups(w, 0, 2);
             w.root.group_fdids = {803, 802, 801, 813, 812, 811};
         },
         "",
         {{1002, {813}}, {1001, {812}}, {1000, {811}}}},
        {"groups 0 and 1 swapped with their entries, then swapped back leaving the list", two_levels,
         [&](W& w) {
             swap_groups(w, 0, 1);
             w.root.group_fdids = {802, 801, 803, 812, 811, 813};
             swap_groups(w, 0, 1);
         },
         "groups[0] holds level-of-detail ids read for another group (812), not its own (811): every level needs "
         "the entries of its own group, in group order",
         {}},
        {"two groups without level files swapped, the list as read", {801, 802, 803, 0, 0, 813},
         [&](W& w) { swap_groups(w, 0, 1); }, "", {{1001, {0}}, {1000, {0}}, {1002, {813}}}},
        {"a new group inserted at 0 with every level relaid, then swapped with group 0 leaving the list",
         two_levels,
         [&](W& w) {
             insert_new(w, 0);
             w.root.group_fdids = {0, 801, 802, 803, 0, 811, 812, 813};
             swap_groups(w, 0, 1);
         },
         "groups[0] holds the level-of-detail ids 0 while its own (811) stand at another group's index: every level "
         "needs the entries of its own group, in group order",
         {}},
        {"a group without a level file replaced by a copy of group 0, the list as read",
         {801, 802, 803, 811, 812, 0}, [](W& w) { w.groups[2] = w.groups[0]; },
         "groups[2] holds level-of-detail ids read for another group (0), not its own (811): every level needs the "
         "entries of its own group, in group order",
         {}},
        {"a new group inserted at 0 with every level relaid, then copied over group 0 leaving the list", two_levels,
         [&](W& w) {
             insert_new(w, 0);
             w.root.group_fdids = {0, 801, 802, 803, 0, 811, 812, 813};
             w.groups[1] = w.groups[0];
         },
         "groups[1] holds level-of-detail ids read for another group (811), not its own (0): every level needs the "
         "entries of its own group, in group order",
         {}},
        {"a new group inserted at 0 with every level relaid, swapped with group 0 leaving the list, then the new "
         "group replaced by a copy of the one read",
         two_levels,
         [&](W& w) {
             insert_new(w, 0);
             w.root.group_fdids = {0, 801, 802, 803, 0, 811, 812, 813};
             swap_groups(w, 0, 1);
             w.groups[1] = w.groups[0];
         },
         "groups[0] holds the level-of-detail ids 0 while its own (811) stand at another group's index: every level "
         "needs the entries of its own group, in group order",
         {}},
        {"a new group inserted at 0, every level relaid", two_levels,
         [&](W& w) {
             insert_new(w, 0);
             w.root.group_fdids = {0, 801, 802, 803, 0, 811, 812, 813};
         },
         "",
         {{2000, {0}}, {1000, {811}}, {1001, {812}}, {1002, {813}}}},
        {"a new group inserted at 0, its entries appended to each level", two_levels,
         [&](W& w) {
             insert_new(w, 0);
             w.root.group_fdids = {801, 802, 803, 0, 811, 812, 813, 0};
         },
         "groups[0] holds level-of-detail ids read for another group (811), not its own (0): every level needs "
         "the entries of its own group, in group order",
         {}},
        {"group 0 removed with its entries", two_levels,
         [&](W& w) {
             remove(w, 0);
             w.root.group_fdids = {802, 803, 812, 813};
         },
         "",
         {{1001, {812}}, {1002, {813}}}},
        {"group 1 replaced by a copy of group 0, the list as read", two_levels,
         [](W& w) { w.groups[1] = w.groups[0]; },
         "groups[1] holds level-of-detail ids read for another group (812), not its own (811): every level needs "
         "the entries of its own group, in group order",
         {}},
        {"group 1 replaced by a copy of group 0, which names its own level file", two_levels,
         [](W& w) {
             w.groups[1] = w.groups[0];
             w.root.group_fdids[4] = 811;
         },
         "",
         {{1000, {811}}, {1000, {811}}, {1002, {813}}}},
        {"every group removed, the list as read", two_levels,
         [&](W& w) {
             for (int i = 0; i < 3; ++i) remove(w, 0);
         },
         "the 6 ids were read as 2 level(s) of 3 groups and the object now holds 0 groups: every level needs one id "
         "per group, in group order",
         {}},
        {"every group removed with the list", two_levels,
         [&](W& w) {
             for (int i = 0; i < 3; ++i) remove(w, 0);
             w.root.group_fdids.clear();
         },
         "",
         {}},
        {"one level: a group added", {801, 802, 803}, [&](W& w) { insert_new(w, 3); },
         "count 3 < 4 group files held: GFID needs 1 level(s) of 4 ids (4 entries), one level after another, each "
         "in group order (level k of groups[i] at entry k * 4 + i); a 0 in level 0 is given the id the save stores "
         "that group under, a 0 in a later level names no file, and an id held is written as held",
         {}},
        {"one level: a group added with its entry", {801, 802, 803},
         [&](W& w) {
             insert_new(w, 3);
             w.root.group_fdids.push_back(0);
         },
         "",
         {{1000, {}}, {1001, {}}, {1002, {}}, {2000, {}}}},
        {"one level: groups swapped", {801, 802, 803}, [&](W& w) { swap_groups(w, 0, 1); }, "",
         {{1001, {}}, {1000, {}}, {1002, {}}}},
        {"one level: every group removed, the list as read", {801, 802, 803},
         [&](W& w) {
             for (int i = 0; i < 3; ++i) remove(w, 0);
         },
         "the 3 ids were read as 1 level(s) of 3 groups and the object now holds 0 groups: every level needs one id "
         "per group, in group order",
         {}},
    };
    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W object = read_object<W>(3, c.ids);
        c.edit(object);
        const auto reported = errors_at(object, {"root.group_fdids"});
        CascClient casc(std::vector<cw::FileSpec>{}, "");
        FileSystem fs = casc.open();
        const FileKey key("world\\wmo\\keep.wmo");
        auto r = object.save(fs, key);
        if (!c.refused.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
            EXPECT_EQ(r.error().message, "root.group_fdids: " + c.refused);
            EXPECT_EQ(reported, std::vector<std::string>{r.error().message});
            EXPECT_TRUE(files_below(casc.dir / "project").empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(reported, std::vector<std::string>{});
        W back;
        ASSERT_TRUE(back.read(fs, key));
        const std::size_t g = back.groups.size();
        ASSERT_EQ(g, c.owners.size());
        const std::vector<std::uint32_t>& listed = back.root.group_fdids;
        ASSERT_EQ(listed.size() % std::max<std::size_t>(g, 1), 0u);
        Owners owners;
        for (std::size_t i = 0; i < g; ++i) {
            // Every saved group is listed under the id held, or where it held
            // 0, under the id its file was given.
            const std::uint32_t held = object.root.group_fdids[i];
            EXPECT_EQ(listed[i], held != 0 ? held : first + 1 + static_cast<std::uint32_t>(i));
            std::vector<std::uint32_t> levels;
            for (std::size_t k = 1; k < listed.size() / g; ++k) levels.push_back(listed[k * g + i]);
            owners.emplace_back(back.groups[i].body.header.unique_id, std::move(levels));
        }
        EXPECT_EQ(owners, c.owners);
    }
}

// A group appended as a copy of the one read, with num_lod levels: a save
// gives ids only to entries that hold 0 and writes every id held as held, so
// a list that does not lay the ids out level by level in group order (a
// level-of-detail id at a group's base entry) is refused as validation
// reports it, naming the layout; the copy may hold zeros beside the
// original's entries.
TEST(SaveLevelsOfDetail, ASaveFillsOnlyTheEntriesHoldingZero) {
    using W = WMO<versions::bfa>;
    constexpr std::uint32_t first = vostrel::fs::default_custom_fdid_start;
    const auto layout = [](int levels, int groups) {
        return fmt::format("GFID needs {} level(s) of {} ids ({} entries), one level after another, each in group "
                           "order (level k of groups[i] at entry k * {} + i); a 0 in level 0 is given the id the "
                           "save stores that group under, a 0 in a later level names no file, and an id held is "
                           "written as held",
                           levels, groups, levels * groups, groups);
    };
    const std::string lod1_at_group_1 =
        "root.group_fdids: groups[0] was read with the level-of-detail id 802 at level 1, and GFID holds it at entry "
        "1, level 0 of groups[1]: ";
    struct Case {
        const char* what;
        std::uint16_t num_lod;
        std::vector<std::uint32_t> ids;  // after the copy is appended
        std::string refused;             // empty: saved
        std::vector<std::uint32_t> saved;
    };
    const std::vector<Case> cases{
        {"a 0 appended: num_lod says three levels", 3, {801, 802, 803, 0},
         "root.header: num_lod 3 != the 2 level(s) GFID holds (4 ids for 2 groups): " + layout(3, 2), {}},
        {"a 0 appended, num_lod unset", 0, {801, 802, 803, 0}, lod1_at_group_1 + layout(2, 2), {}},
        {"zeros appended to make three levels", 3, {801, 802, 803, 0, 0, 0}, lod1_at_group_1 + layout(3, 2), {}},
        {"one level of two groups, the levels dropped", 0, {801, 802}, lod1_at_group_1 + layout(1, 2), {}},
        {"the original's levels swapped", 3, {801, 0, 803, 0, 802, 0},
         "root.group_fdids: groups[0] was read with the level-of-detail id 803 at level 2, and GFID holds it at entry "
         "2, level 1 of groups[0]: " +
             layout(3, 2),
         {}},
        {"every level relaid, the copy given zeros", 3, {801, 0, 802, 0, 803, 0}, "",
         {801, first + 2, 802, 0, 803, 0}},
        {"every level relaid, the copy given the original's level files", 3, {801, 0, 802, 802, 803, 803}, "",
         {801, first + 2, 802, 802, 803, 803}},
        {"every level relaid, both base entries 0", 3, {0, 0, 802, 0, 803, 0}, "",
         {first + 1, first + 2, 802, 0, 803, 0}},
        {"every level relaid, ids chosen for both groups", 3, {801, 4242, 802, 0, 803, 0}, "",
         {801, 4242, 802, 0, 803, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        W object = read_object<W>(1, {801, 802, 803});
        object.root.header.num_lod = c.num_lod;
        object.groups.push_back(object.groups[0]);
        object.root.group_infos.push_back(object.root.group_infos[0]);
        object.root.group_fdids = c.ids;
        const auto reported = errors_at(object, {"root.group_fdids", "root.header"});
        CascClient casc(std::vector<cw::FileSpec>{}, "");
        FileSystem fs = casc.open();
        const FileKey key("world\\wmo\\keep.wmo");
        auto r = object.save(fs, key);
        if (!c.refused.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::InvalidEntityState);
            EXPECT_EQ(r.error().message, c.refused);
            EXPECT_EQ(reported, std::vector<std::string>{c.refused});
            EXPECT_TRUE(files_below(casc.dir / "project").empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(reported, std::vector<std::string>{});
        W back;
        ASSERT_TRUE(back.read(fs, key));
        EXPECT_EQ(back.root.group_fdids, c.saved);
        ASSERT_EQ(back.groups.size(), 2u);
    }
}

}  // namespace
}  // namespace wmo_test
