// The world-object audit: root and group files the library wrote audit clean
// under every release, and damaged or unusual files stop at, or report, what
// they hold.
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clients.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/wmo/eras.hpp"
#include "formats/wmo/group.hpp"
#include "formats/wmo/root.hpp"
#include "formats/wmo/wmo.hpp"
#include "fs/file_key.hpp"
#include "tests/support/releases.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;
namespace wmo = formats::wmo;

template <ClientVersion V>
using ObjectRoot = wmo::root::WMORoot<wmo::root::layout<V>>;
template <ClientVersion V>
using Group = wmo::group::WMOGroup<wmo::group::layout<V>>;

// A root listing `n` groups, with a GFID list where the layout has one.
template <ClientVersion V>
Bytes root_image(std::size_t n, std::vector<std::uint32_t> fdids = {}) {
    ObjectRoot<V> root;
    root.group_infos.resize(n);
    if constexpr (requires { root.group_fdids; }) root.group_fdids = std::move(fdids);
    return written(root);
}

template <ClientVersion V>
Bytes group_image(std::uint32_t i) {
    Group<V> group;
    group.body.header.unique_id = 1000 + i;
    group.body.vertices.resize(i + 1);
    return written(group);
}

// A chunk as world objects store it, the code's letters back to front.
Bytes object_chunk(std::string_view name, std::size_t payload_size = 4) {
    Bytes out;
    append_value(out, formats::chunk_code(name, false));
    append_value(out, static_cast<std::uint32_t>(payload_size));
    for (std::size_t i = 0; i < payload_size; ++i) out.push_back(std::byte(0xA0 + i));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A sub-chunk added at the end of a group's MOGP, which is the file's last
// chunk: the MOGP size grows by the sub-chunk's bytes.
Bytes with_subchunk(Bytes group, const Bytes& sub) {
    const std::size_t mogp_size_at = 12 + 4;  // after the 12-byte MVER chunk
    const std::uint32_t size = load_le<std::uint32_t>(group, mogp_size_at);
    patch_u32(group, mogp_size_at, size + static_cast<std::uint32_t>(sub.size()));
    return group + sub;
}

template <class T>
class WorldObjectAudit : public ::testing::Test {};
using AllReleases = testing::EveryRelease;
TYPED_TEST_SUITE(WorldObjectAudit, AllReleases);

TYPED_TEST(WorldObjectAudit, ObjectsTheLibraryWroteAuditClean) {
    constexpr ClientVersion V = TypeParam::value;
    Client& client = Client::of(V);
    client.add("world\\wmo\\hut.wmo", root_image<V>(2));
    client.add("world\\wmo\\hut_000.wmo", group_image<V>(0));
    client.add("world\\wmo\\hut_001.wmo", group_image<V>(1));
    EXPECT_EQ(client.audit("World/WMO/Hut.wmo"), RoundtripReport{}) << describe(client.audit("world\\wmo\\hut.wmo"));
    client.add("world\\wmo\\empty.wmo", root_image<V>(0));
    EXPECT_EQ(client.audit("world\\wmo\\empty.wmo"), RoundtripReport{});

    if constexpr (requires(ObjectRoot<V> r) { r.group_fdids; }) {
        // Groups by FileDataID under names no rule would find; the ids past
        // the group count are the same groups at further levels of detail,
        // and each is audited as its root lists it.
        const std::uint32_t a = client.add("world\\wmo\\listed\\first.wmo", group_image<V>(0));
        const std::uint32_t b = client.add("world\\wmo\\listed\\second.wmo", group_image<V>(1));
        const std::uint32_t a1 = client.add("world\\wmo\\listed\\first_lod1.wmo", group_image<V>(2));
        const std::uint32_t b2 = client.add("world\\wmo\\listed\\second_lod2.wmo", group_image<V>(3));
        const Bytes whole = group_image<V>(4);
        const std::uint32_t cut = client.add("world\\wmo\\listed\\cut_lod1.wmo", ByteSpan(whole).first(20));
        const std::uint32_t odd =
            client.add("world\\wmo\\listed\\odd_lod2.wmo", group_image<V>(5) + object_chunk("QQQQ"));
        const struct {
            std::string name;
            std::vector<std::uint32_t> fdids;
            RoundtripReport expected;
        } lods[] = {
            {"listed", {a, b, a1, b, a, b2}, {}},
            // A level of detail without a file of a group lists it as 0.
            {"sparse", {a, b, 0, b2}, {}},
            {"missing", {a, b, 999'999, 0}, {false, "lod 1 group 0 read", "", {}}},
            {"cutlod", {a, b, a1, cut}, {false, "lod 1 group 1 parse", "", {}}},
            {"oddlod", {a, b, a1, b2, 0, odd}, {true, "", "", {"QQQQ"}}},
            // An empty level-of-detail file is no file of a group: it fails,
            // and does not stand for the whole object.
            {"emptylod", {a, b, client.add("world\\wmo\\listed\\empty_lod1.wmo", Bytes{}), b2},
             {false, "lod 1 group 0 parse", "", {}}},
            // A file listed again is audited once, its chunks listed once.
            {"repeatlod", {a, b, odd, odd, odd, b2}, {true, "", "", {"QQQQ"}}},
        };
        for (const auto& c : lods) {
            const std::string path = fmt::format("world\\wmo\\lods\\{}.wmo", c.name);
            client.add(path, root_image<V>(2, c.fdids));
            const RoundtripReport report = client.audit(path);
            EXPECT_EQ(report.ok, c.expected.ok) << c.name << ": " << describe(report);
            EXPECT_EQ(report.stage, c.expected.stage) << c.name << ": " << describe(report);
            EXPECT_EQ(report.unknown_chunks, c.expected.unknown_chunks) << c.name;
            EXPECT_EQ(report.error.empty(), report.ok) << c.name << ": " << describe(report);
        }
        // Fewer ids than groups: every group by name, and these names hold nothing.
        client.add("world\\wmo\\short.wmo", root_image<V>(2, {a}));
        const RoundtripReport by_name = client.audit("world\\wmo\\short.wmo");
        EXPECT_EQ(by_name.stage, "group 0 read") << describe(by_name);
        EXPECT_NE(by_name.error.find("short_000.wmo"), std::string::npos) << by_name.error;
    }
}

// What a file holds beyond its layout: listed in order, written back verbatim.
TEST(WorldObjectAuditChunks, UnknownChunksInFileOrder) {
    Client& client = Client::of(versions::wotlk);
    constexpr ClientVersion V = versions::wotlk;
    // Two unknown chunks of one code, a second MOHD, and a code of damaged bytes.
    const Bytes odd_tag{std::byte{0xFF}, std::byte{'B'}, std::byte{'A'}, std::byte{0x01}, std::byte{0},
                        std::byte{0},    std::byte{0},   std::byte{0}};
    client.add("world\\wmo\\odd.wmo",
               root_image<V>(1) + object_chunk("ZZZZ") + object_chunk("MOHD", 64) + object_chunk("ZZZZ") + odd_tag);
    client.add("world\\wmo\\odd_000.wmo",
               with_subchunk(group_image<V>(0), object_chunk("SUBX")) + object_chunk("QQQQ"));
    EXPECT_EQ(client.audit("world\\wmo\\odd.wmo"),
              (RoundtripReport{true, "", "", {"ZZZZ", "MOHD", "ZZZZ", "\\x01AB\\xff", "QQQQ", "SUBX"}}))
        << describe(client.audit("world\\wmo\\odd.wmo"));
}

// The flags of shipped 8.x exterior groups, one colour layer announced by
// has_two_mocv alone beside two texture-coordinate sets, audit clean in
// every release: the writer keeps the flags as shipped.
TYPED_TEST(WorldObjectAudit, AColourLayerUnderTheSecondColourFlagAuditsClean) {
    constexpr ClientVersion V = TypeParam::value;
    constexpr std::uint32_t shipped_flags = 0x83000809;
    Group<V> group;
    group.body.header.flags = shipped_flags;
    group.body.vertices.resize(2);
    group.body.doodad_refs = {0};
    group.body.vertex_colors.count = 1;
    group.body.vertex_colors.items[0].resize(2);
    group.body.texcoords.count = 2;
    for (std::size_t k = 0; k < 2; ++k) group.body.texcoords.items[k].resize(2);
    Bytes image = written(group);
    // The flags stand as shipped in the file audited, whatever the writer gave
    // them: MVER, then the MOGP header past its chunk header.
    patch_u32(image, 12 + 8 + offsetof(decltype(group.body.header), flags), shipped_flags);
    Client& client = Client::of(V);
    client.add("world/wmo/exterior.wmo", root_image<V>(1));
    client.add("world/wmo/exterior_000.wmo", image);
    EXPECT_EQ(client.audit("world/wmo/exterior.wmo"), (RoundtripReport{true, "", "", {}}))
        << describe(client.audit("world/wmo/exterior.wmo"));
}

// A group whose MOGP is repeated keeps the later copy whole: the audit lists
// the copy and what it holds, in every release.
TYPED_TEST(WorldObjectAudit, AKeptContainerIsListedWithWhatItHolds) {
    constexpr ClientVersion V = TypeParam::value;
    Client& client = Client::of(V);
    Bytes copy = Bytes(68, std::byte{0}) + object_chunk("MOVT", 12) + object_chunk("ZZZZ");
    Bytes kept;
    append_value(kept, formats::chunk_code("MOGP", false));
    append_value(kept, static_cast<std::uint32_t>(copy.size()));
    kept = kept + copy;
    client.add("world/wmo/twice.wmo", root_image<V>(1));
    client.add("world/wmo/twice_000.wmo", group_image<V>(0) + kept);
    EXPECT_EQ(client.audit("world/wmo/twice.wmo"), (RoundtripReport{true, "", "", {"MOGP", "MOVT", "ZZZZ"}}))
        << describe(client.audit("world/wmo/twice.wmo"));
    // A copy too short for its header, or whose sub-chunks stop framing, is
    // listed as far as it frames.
    Bytes cut;
    append_value(cut, formats::chunk_code("MOGP", false));
    append_value(cut, std::uint32_t{10});
    cut = cut + Bytes(10);
    Bytes ragged = Bytes(68, std::byte{0}) + object_chunk("QQQQ") + object_chunk("MOVT", 12);
    ragged.resize(ragged.size() - 2);
    Bytes torn;
    append_value(torn, formats::chunk_code("MOGP", false));
    append_value(torn, static_cast<std::uint32_t>(ragged.size()));
    torn = torn + ragged;
    client.add("world/wmo/torn.wmo", root_image<V>(2));
    client.add("world/wmo/torn_000.wmo", group_image<V>(0) + cut);
    client.add("world/wmo/torn_001.wmo", group_image<V>(1) + torn);
    EXPECT_EQ(client.audit("world/wmo/torn.wmo"), (RoundtripReport{true, "", "", {"MOGP", "MOGP", "QQQQ"}}))
        << describe(client.audit("world/wmo/torn.wmo"));
}

TEST(WorldObjectAuditDamage, EachDamageStopsAtItsStage) {
    Client& client = Client::of(versions::wotlk);
    constexpr ClientVersion V = versions::wotlk;
    const Bytes root2 = root_image<V>(2), root3 = root_image<V>(3);
    Bytes claims_three = root2;
    patch_u32(claims_three, 12 + 8 + 4, 3);  // MOHD's group count, after MVER and MOHD's header
    Bytes cut_root = root2;
    cut_root.resize(30);
    const Bytes group0 = group_image<V>(0) + object_chunk("QQQQ");

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Bytes>> files;  // the root first, then its groups by suffix
        RoundtripReport expected;
        bool error_prefix{false};  // `expected.error` is only the start of the message
    };
    const std::vector<Case> cases{
        {"absent", {}, {false, "root read", "", {}}},
        {"empty", {{"", Bytes{}}}, {true, "skipped:empty-file", "", {}}},
        {"cut", {{"", cut_root}}, {false, "root parse", "chunk MOHD at offset 0xc: size ", {}}, true},
        // The writer counts the groups it holds; a header that claims more rewrites differently.
        {"claims",
         {{"", claims_three}},
         {false, "root compare", "first divergence at 0x18 inside chunk MOHD (sizes ", {}},
         true},
        {"nogroup",
         {{"", root2 + object_chunk("ZZZZ")}, {"_000", group0}},
         {false, "group 1 read", "", {"ZZZZ", "QQQQ"}}},
        // A read of the object refuses an empty group file at its parse; so does the audit.
        {"emptygroup",
         {{"", root2}, {"_000", group0}, {"_001", Bytes{}}},
         {false, "group 1 parse", "required chunk MVER is absent", {"QQQQ"}}},
        {"nomogp",
         {{"", root3}, {"_000", group0}, {"_001", group0}, {"_002", object_chunk("MVER")}},
         {false, "group 2 parse", "required chunk MOGP is absent", {"QQQQ", "QQQQ"}}},
        {"cutgroup",
         {{"", root2}, {"_000", Bytes(group0.begin(), group0.end() - 3)}},
         {false, "group 0 parse", "chunk ", {}},
         true},
    };
    for (const Case& c : cases) {
        const std::string stem = "world\\wmo\\damage\\" + c.name;
        for (const auto& [suffix, bytes] : c.files) client.add(stem + suffix + ".wmo", bytes);
        const RoundtripReport report = client.audit(stem + ".wmo");
        EXPECT_EQ(report.ok, c.expected.ok) << c.name << ": " << describe(report);
        EXPECT_EQ(report.stage, c.expected.stage) << c.name << ": " << describe(report);
        EXPECT_EQ(report.unknown_chunks, c.expected.unknown_chunks) << c.name;
        if (c.error_prefix) {
            EXPECT_EQ(report.error.rfind(c.expected.error, 0), 0u) << c.name << ": " << report.error;
        } else if (!c.expected.error.empty()) {
            EXPECT_EQ(report.error, c.expected.error) << c.name;
        }
        EXPECT_EQ(report.ok || report.stage.starts_with("skipped:"), report.error.empty()) << c.name;
    }
}

// The audit applies the rules of the whole object's read: it fails wherever
// that read refuses, with the read's message, and finds the group files the
// read finds, by id or else by name.
TYPED_TEST(WorldObjectAudit, FailsWhereTheReadRefusesAndFindsWhatItFinds) {
    constexpr ClientVersion V = TypeParam::value;
    using Object = wmo::WMO<formats::layout_for(wmo::object_gates, wmo::object_releases, V)>;
    Client& client = Client::of(V);
    // Files of another version, which every write refuses: the version is
    // set in the written image.
    Bytes old_root = written(ObjectRoot<V>{});
    patch_u32(old_root, 8, 16);
    Bytes old_group = written(Group<V>{});
    patch_u32(old_group, 8, 16);
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Bytes>> files;  // the root first, then its groups by suffix
        std::string stage, error;                            // none when the object reads
    };
    std::vector<Case> cases{
        {"rootversion", {{"", old_root}}, "root parse", "root MVER is 16, expected 17"},
        {"groupversion",
         {{"", root_image<V>(2)}, {"_000", group_image<V>(0)}, {"_001", old_group}},
         "group 1 parse",
         "group 1 MVER is 16, expected 17"},
        {"emptyfirst",
         {{"", root_image<V>(2)}, {"_000", Bytes{}}, {"_001", group_image<V>(1)}},
         "group 0 parse",
         "required chunk MVER is absent"},
    };
    if constexpr (requires(ObjectRoot<V> r) { r.group_fdids; }) {
        // Ids the file system cannot serve: the read, and the audit, take the groups by name.
        cases.push_back({"byname",
                         {{"", root_image<V>(2, {999'999, 999'998})},
                          {"_000", group_image<V>(0)},
                          {"_001", group_image<V>(1)}},
                         "",
                         ""});
        cases.push_back({"zeroids",
                         {{"", root_image<V>(2, {0, 0})}, {"_000", group_image<V>(0)}, {"_001", group_image<V>(1)}},
                         "",
                         ""});
        // One group file of 12 kB listed for a thousand groups: the copies
        // exceed what the distinct bytes read can hold.
        Group<V> large;
        large.body.vertices.resize(1000);
        const std::uint32_t id = client.add("world\\wmo\\parity\\large_group.wmo", written(large));
        cases.push_back({"repeated",
                         {{"", root_image<V>(1000, std::vector<std::uint32_t>(1000, id))}},
                         "group ",
                         "bytes of copies of files listed more than once exceed what the "});
    }
    for (const Case& c : cases) {
        const std::string stem = "world\\wmo\\parity\\" + c.name;
        for (const auto& [suffix, bytes] : c.files) client.add(stem + suffix + ".wmo", bytes);
        const RoundtripReport report = client.audit(stem + ".wmo");
        Object whole;
        const Result<void> read = whole.read(client.fs(), fs::FileKey(stem + ".wmo"));
        EXPECT_EQ(report.ok, read.has_value()) << c.name << ": " << describe(report);
        if (c.stage.empty()) {
            EXPECT_EQ(report, RoundtripReport{}) << c.name << ": " << describe(report);
            EXPECT_TRUE(read) << c.name << ": " << read.error().message;
            continue;
        }
        EXPECT_TRUE(report.stage.starts_with(c.stage)) << c.name << ": " << describe(report);
        EXPECT_NE(report.error.find(c.error), std::string::npos) << c.name << ": " << describe(report);
        // In the read's words: its message ends with the audit's.
        if (!read) {
            EXPECT_TRUE(read.error().message.ends_with(report.error)) << c.name << ": " << read.error().message;
        }
    }
}

// A project directory over an MPQ chain has no FileDataIDs: a root of the
// 7.x layouts audited there finds its groups by name, as its read does.
TEST(WorldObjectAuditByName, GroupIdsWithoutAnIdSpaceFallBackToNames) {
    constexpr ClientVersion V = versions::legion;
    Client& client = Client::of(versions::wotlk);
    client.add("world\\wmo\\mpq\\listed.wmo", root_image<V>(2, {5001, 5002}));
    client.add("world\\wmo\\mpq\\listed_000.wmo", group_image<V>(0));
    client.add("world\\wmo\\mpq\\listed_001.wmo", group_image<V>(1));
    const RoundtripReport report = audit::Auditor::roundtrip(client.fs(), "World/WMO/MPQ/Listed.wmo", V);
    EXPECT_EQ(report, RoundtripReport{}) << describe(report);
    wmo::WMO<V> whole;
    const Result<void> read = whole.read(client.fs(), fs::FileKey("World/WMO/MPQ/Listed.wmo"));
    EXPECT_TRUE(read) << read.error().message;
}

// The release picks the layouts: one object gives equal reports under the
// releases that share them, and a chunk one layout models is listed by another.
TEST(WorldObjectAuditEras, ReleasesReadWithTheirOwnLayouts) {
    Group<versions::cata> cata;
    cata.body.tangents.data = Bytes(16, std::byte{0x33});
    const Bytes with_tangents = written(cata);
    std::vector<RoundtripReport> reports;
    for (const ClientVersion v : {versions::vanilla, versions::tbc, versions::wotlk, versions::cata}) {
        Client& client = Client::of(v);
        client.add("world\\wmo\\tangent.wmo", root_image<versions::vanilla>(1));
        client.add("world\\wmo\\tangent_000.wmo", with_tangents);
        reports.push_back(client.audit("world\\wmo\\tangent.wmo"));
    }
    EXPECT_EQ(reports[0], (RoundtripReport{true, "", "", {"MOTA"}})) << describe(reports[0]);
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(reports[2], reports[0]);
    EXPECT_EQ(reports[3], RoundtripReport{}) << describe(reports[3]);

    // A GFID chunk means nothing to a 6.2.4 root: listed, and the groups go by name.
    Client& wod = Client::of(versions::wod);
    const std::uint32_t id = wod.add("world\\wmo\\elsewhere.wmo", group_image<versions::wod>(0));
    Bytes gfid;
    append_value(gfid, id);
    Bytes gfid_chunk = object_chunk("GFID", 0);
    patch_u32(gfid_chunk, 4, 4);
    wod.add("world\\wmo\\gfid.wmo", root_image<versions::wod>(1) + gfid_chunk + gfid);
    const RoundtripReport report = wod.audit("world\\wmo\\gfid.wmo");
    EXPECT_EQ(report.stage, "group 0 read") << describe(report);
    EXPECT_EQ(report.unknown_chunks, std::vector<std::string>{"GFID"});
}

}  // namespace
}  // namespace vostrel::audit_test
