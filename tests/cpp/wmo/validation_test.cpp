// Validation of world-object files: the root's structure and contracts, a
// group body's structure and contracts, a group file, and a whole object
// across its root and groups. Each case is one small broken fixture and the
// findings it must produce, in order.

#include "formats/wmo/checks.hpp"

#include <functional>

#include "formats/wmo/wmo.hpp"
#include "group_fixtures.hpp"

namespace wmo_test {
namespace {

using vostrel::formats::wmo::WMO;
using Severity = ValidationSeverity;

// An issue cut down to the three parts a test compares. The defaulted equality covers all of them,
// so a case fails on a changed severity or a single changed letter in a path or message.
struct Finding {
    Severity severity;
    std::string path;
    std::string message;
    friend bool operator==(const Finding&, const Finding&) = default;
    // GoogleTest picks this up by argument-dependent lookup and prints whole vectors of findings
    // with it, so a mismatch reads as text and not as raw bytes.
    friend std::ostream& operator<<(std::ostream& os, const Finding& f) {
        return os << (f.severity == Severity::error ? "error " : "warning ") << f.path << ": " << f.message;
    }
};
// E and W keep the expected lists short. They take their strings by value and move them into the
// aggregate, so literals and the results of fmt::format both fit.
Finding E(std::string path, std::string message) { return {Severity::error, std::move(path), std::move(message)}; }
Finding W(std::string path, std::string message) { return {Severity::warning, std::move(path), std::move(message)}; }

// Keeps the report's own order, so comparing two vectors checks the sequence of the checks as well
// as their content. Only issues the report still holds show up here; those dropped from a full
// report appear in its counters alone.
std::vector<Finding> findings(const ValidationReport& report) {
    std::vector<Finding> out;
    for (const auto& issue : report.issues()) out.push_back({issue.severity, issue.path, issue.message});
    return out;
}

// One row of a table-driven test. The fixture is built only when run is called, while expected is
// built together with the table; longer lists come from a lambda called on the spot.
struct Case {
    const char* name;
    std::function<ValidationReport()> run;
    std::vector<Finding> expected;
};

// EXPECT_EQ and not ASSERT_EQ, so one failing case does not hide those after it. The name is
// streamed into the failure because all cases share this one source line.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(findings(c.run()), c.expected) << c.name;
}

// A string block of exactly `n` bytes: one name and its terminator.
StringBlock blob(std::size_t n) {
    // n must be at least 1, since n - 1 is unsigned and would wrap at zero. blob(4) stores "aaa"
    // plus the terminator, so offsets 0 to 3 lie inside it and 4 is the first outside. The size
    // check matters because the cases below place offsets exactly on that edge.
    StringBlock b;
    EXPECT_TRUE(b.add(std::string(n - 1, 'a')));
    EXPECT_EQ(b.size(), n);
    return b;
}

// T cannot be deduced and has to be named by the caller. The same fill object is applied to the
// elements from first to last, so a mutable lambda can carry a counter from one to the next.
template <class T>
std::vector<T> many(std::size_t n, auto&& fill) {
    std::vector<T> out(n);
    for (auto& x : out) fill(x);
    return out;
}

// Entities as new: every layout reports nothing.
template <class R>
class EmptyRoot : public ::testing::Test {};
TYPED_TEST_SUITE(EmptyRoot, AllLayouts);
// Runs once per type in the list. The two checks use separate temporaries, so each looks at a
// newly made entity.
TYPED_TEST(EmptyRoot, ReportsNothing) {
    EXPECT_TRUE(findings(TypeParam{}.validate()).empty());
    EXPECT_TRUE(TypeParam{}.ensure_valid());
}

template <class B>
class EmptyGroup : public ::testing::Test {};
TYPED_TEST_SUITE(EmptyGroup, AllBodies);
// Checks the bare body and then the group file that group_of_t pairs with it, since the file adds
// checks of its own, such as the version, around those of the body.
TYPED_TEST(EmptyGroup, BodyAndFileReportNothing) {
    EXPECT_TRUE(findings(TypeParam{}.validate()).empty());
    EXPECT_TRUE(findings(group_of_t<TypeParam>{}.validate()).empty());
}

// Lists that run parallel to another list must match its length. An empty extra list counts as
// absent and is not compared, but an empty main list is no excuse for extras beside it.
TEST(RootChecks, StructureFindings) {
    expect_cases({
        {"version",
         [] {
             Vanilla r;
             r.mver = 16;
             return r.validate();
         },
         {E("mver", "value 16 != required 17")}},
        {"more animations than materials",
         [] {
             Legion r;
             r.uv_animations.resize(3);
             r.materials.resize(2);
             return r.validate();
         },
         {E("uv_animations", "count 3 != materials count 2")}},
        {"no animations beside materials",
         [] {
             // Twelve materials and zero animations would be a mismatch if lengths were simply
             // compared; the empty optional list is what exempts this root.
             Legion r;
             r.materials.resize(12);
             return r.validate();
         },
         {}},
        {"fog extras without fogs",
         [] {
             // The exemption does not work the other way round: with no fogs, five extras have
             // nothing to belong to.
             Shadowlands r;
             r.fog_extras.resize(5);
             return r.validate();
         },
         {E("fog_extras", "count 5 != fogs count 0")}},
        {"every pair and the version, in order",
         [] {
             Tww r;
             // Set first but reported last: the root compares its paired lists before it looks at
             // the version. A group file does the opposite and puts its version ahead of the
             // body's findings.
             r.mver = 18;
             r.uv_animations.resize(1);
             r.doodad_color_mults.resize(2);
             r.fog_extras.resize(3);
             r.group_infos2.resize(4);
             return r.validate();
         },
         {E("uv_animations", "count 1 != materials count 0"), E("doodad_color_mults", "count 2 != doodad_defs count 0"),
          E("fog_extras", "count 3 != fogs count 0"), E("group_infos2", "count 4 != group_infos count 0"),
          E("mver", "value 18 != required 17")}},
        {"lists no structural check compares",
         [] {
             Tww r;
             r.portal_extras.resize(3);
             r.materials_m3.data.resize(8);
             // Three ids without any group pass here because the root alone is not held to a
             // count. Only the whole object, which knows how many group files it holds, compares
             // this list.
             r.group_fdids = {1, 2, 3};
             return r.validate();
         },
         {}},
    });
}

// Contracts are references between lists that are each well formed by themselves: ranges, offsets
// and indices. Most fixtures put one value on the last valid position and one just past it, to pin
// down the comparison.
TEST(RootChecks, ContractFindings) {
    expect_cases({
        {"doodad set ranges",
         [] {
             Vanilla r;
             r.doodad_names = blob(4);
             r.doodad_defs.resize(5);
             r.doodad_sets.resize(4);
             r.doodad_sets[0].start_index = 5;  // empty, at the end: fine
             // Being empty does not excuse a range that starts past the end: [6, 6) ends at 6,
             // beyond the 5 placements, while [5, 5) above ends exactly on the limit.
             r.doodad_sets[1].start_index = 6;
             r.doodad_sets[2].start_index = 3;
             r.doodad_sets[2].count = 3;
             // The end has to be computed in more than 32 bits. In 32 bits, 4294967295 + 2 wraps
             // to 1, which would look as if it fitted within 5 placements.
             r.doodad_sets[3].start_index = 4294967295u;
             r.doodad_sets[3].count = 2;
             return r.validate();
         },
         {E("doodad_sets[1]", "range [6, 6) overruns the 5 doodad placements"),
          E("doodad_sets[2]", "range [3, 6) overruns the 5 doodad placements"),
          E("doodad_sets[3]", "range [4294967295, 4294967297) overruns the 5 doodad placements")}},
        {"doodad names by blob byte, flags ignored",
         [] {
             Vanilla r;
             // A reference is a byte offset into the blob, so 39 is the last that resolves in 40
             // bytes.
             r.doodad_names = blob(40);
             r.doodad_defs.resize(3);
             r.doodad_defs[0].name_and_flags = 39;
             r.doodad_defs[1].name_and_flags = 40;
             // Only the low part is the reference: without its high byte this value is 5, which
             // lies inside the blob. Comparing the whole field would report it.
             r.doodad_defs[2].name_and_flags = 0xFF000005;
             return r.validate();
         },
         {E("doodad_defs[1]", "name reference 40 does not resolve: doodad_names blob byte count 40")}},
        {"no doodad name blob: eight and a summary",
         [] {
             Vanilla r;
             // All ten placements hold reference 0. With no name source even 0 does not resolve,
             // so there are ten failures: eight are listed and the remaining two go into the
             // summary line.
             r.doodad_defs.resize(10);
             return r.validate();
         },
         [] {
             std::vector<Finding> f;
             for (int i = 0; i < 8; ++i)
                 f.push_back(E(fmt::format("doodad_defs[{}]", i),
                               "name reference 0 does not resolve: doodad name source (none engaged) count 0"));
             f.push_back(E("doodad_defs", "... and 2 more unresolvable name references"));
             return f;
         }()},
        {"doodad FileDataIDs: three without a summary",
         [] {
             Bfa r;
             // Here the reference is a position in the FileDataID list, and the message names that
             // list even though it is empty. Three failures stay below the limit of eight, so no
             // summary follows.
             r.doodad_defs.resize(3);
             r.doodad_defs[2].name_and_flags = 7;
             return r.validate();
         },
         {E("doodad_defs[0]", "name reference 0 does not resolve: doodad FileDataID count 0"),
          E("doodad_defs[1]", "name reference 0 does not resolve: doodad FileDataID count 0"),
          E("doodad_defs[2]", "name reference 7 does not resolve: doodad FileDataID count 0")}},
        {"doodad FileDataIDs: nine unresolved, one in the summary",
         [] {
             Shadowlands r;
             r.doodad_fdids = {10, 11};
             // Placement i refers to id i, for i from 0 to 10. Two ids resolve 0 and 1, leaving
             // nine failures: 2 to 9 are listed and 10 falls into the summary. The limit therefore
             // counts failures, not placements looked at.
             r.doodad_defs =
                 many<wmo::root::chunks::SMODoodadDef>(11, [i = 0u](auto& d) mutable { d.name_and_flags = i++; });
             return r.validate();
         },
         [] {
             std::vector<Finding> f;
             for (int i = 2; i < 10; ++i)
                 f.push_back(E(fmt::format("doodad_defs[{}]", i),
                               fmt::format("name reference {} does not resolve: doodad FileDataID count 2", i)));
             f.push_back(E("doodad_defs", "... and 1 more unresolvable name references"));
             return f;
         }()},
        {"portals, references and visible blocks",
         [] {
             Legion r;
             r.portal_vertices.resize(4);
             // The first portal covers [1, 4) and just reaches the end of the 4 vertices. The
             // second adds two 16-bit fields whose sum, 131070, does not fit in 16 bits, so the
             // end has to be computed wider.
             r.portals = {{.start_vertex = 1, .count = 3}, {.start_vertex = 65535, .count = 65535}};
             r.group_infos.resize(1);
             // Both fields of the second reference are wrong and each gets its own finding under
             // the same path; the first failure does not stop the check of the second field.
             r.portal_refs = {{.portal_index = 1, .group_index = 0}, {.portal_index = 2, .group_index = 1}};
             r.visible_block_vertices.resize(2);
             // [0, 2) fills the two vertices exactly and [1, 3) runs one past them.
             r.visible_blocks = {{.first_vertex = 0, .count = 2}, {.first_vertex = 1, .count = 2}};
             return r.validate();
         },
         {E("portals[1]", "vertex range [65535, 131070) overruns the 4 portal vertices"),
          E("portal_refs[1]", "portal_index 2 out of range: 2 portals"),
          E("portal_refs[1]", "group_index 1 out of range: 1 groups"),
          E("visible_blocks[1]", "vertex range [1, 3) overruns the 2 visible block vertices")}},
        {"group names by blob size",
         [] {
             Vanilla r;
             r.group_names = blob(8);
             r.group_infos.resize(4);
             // Negative offsets, -1 and the -5 below alike, are passed over and not compared with
             // the blob. Of the others, 7 is the last byte of 8 and passes, while 8 is reported.
             r.group_infos[0].name_offset = -1;
             r.group_infos[1].name_offset = 7;
             r.group_infos[2].name_offset = 8;
             r.group_infos[3].name_offset = -5;
             return r.validate();
         },
         {E("group_infos[2]", "name offset 8 out of range: 8 blob bytes")}},
        {"texture offsets against a 12-byte blob",
         [] {
             Legion r;
             r.textures = blob(12);
             r.materials.resize(2);
             // 11 is the last byte of the blob and 12 the first position past it.
             r.materials[0].texture_1 = 11;
             r.materials[1].texture_1 = 12;
             return r.validate();
         },
         {E("materials[1]", "texture_1 offset 12 out of range: 12 blob bytes")}},
        {"texture offsets without a blob",
         [] {
             Vanilla r;
             r.materials.resize(1);
             // Without a blob there is nothing to measure the offset against, so it is left alone.
             // Doodad names differ: there a missing source makes every reference a finding.
             r.materials[0].texture_1 = 500;
             return r.validate();
         },
         {}},
        {"texture fields are FileDataIDs from 8.3.7 on",
         [] {
             Bfa r;
             r.materials.resize(1);
             r.materials[0].texture_1 = 500;
             return r.validate();
         },
         {}},
        {"light extensions",
         [] {
             Tww r;
             r.lights.resize(3);
             r.light_extensions.resize(2);
             r.light_extensions[0].light_index = 2;
             // 255 gets no special meaning as "no light"; it is compared with the 3 lights like
             // any other index. The 2 above is the last valid one.
             r.light_extensions[1].light_index = 255;
             return r.validate();
         },
         {E("light_extensions[1]", "light_index 255 out of range: 3 lights")}},
    });
}

TEST(GroupBodyChecks, StructureFindings) {
    // Calls the structural half directly. validate() would add the contract findings, and many of
    // these fixtures, with their bare lists, could then report more than the case is about. It is
    // generic because the cases use different body types.
    auto structure = [](const auto& body) {
        ValidationReport r;
        validation::check_structure(body, r);
        return r;
    };
    expect_cases({
        {"vertices alone",
         [&] {
             // The lists that run parallel to the vertices are all empty here, and empty means
             // absent, so none of them is compared with the 4.
             GVanilla b;
             b.vertices.resize(4);
             return structure(b);
         },
         {}},
        {"normals without vertices, indices into nothing",
         [&] {
             GVanilla b;
             // With no vertices even index 0 is out of range. The index findings come before the
             // count of the normals, although the normals are filled first.
             b.normals.resize(2);
             b.indices = {0, 1, 2};
             return structure(b);
         },
         {E("indices[0]", "index 0 out of range: vertices holds 0 element(s)"),
          E("indices[1]", "index 1 out of range: vertices holds 0 element(s)"),
          E("indices[2]", "index 2 out of range: vertices holds 0 element(s)"),
          E("normals", "count 2 != vertices count 0")}},
        {"seven indices, one at the vertex count",
         [&] {
             GCata b;
             b.vertices.resize(5);
             // Two separate faults in one list: seven entries do not form whole triangles, and the
             // 5 at position 5 equals the vertex count. The count finding carries the list's path,
             // the other the element's. The closing 4 is valid.
             b.indices = {0, 1, 2, 3, 4, 5, 4};
             return structure(b);
         },
         {E("indices", "count 7 is not a multiple of 3"),
          E("indices[5]", "index 5 out of range: vertices holds 5 element(s)")}},
        {"ten indices out of range",
         [&] {
             GMop b;
             b.vertices.resize(1);
             // The first two entries stay 0 and resolve to the single vertex. The loop sets the
             // other ten to their own position, 2 to 11, so 2 to 9 are listed and two are left for
             // the summary. Twelve entries keep the multiple-of-3 check silent.
             b.indices.assign(12, 0);
             for (int i = 2; i < 12; ++i) b.indices[i] = static_cast<std::uint16_t>(i);
             return structure(b);
         },
         [] {
             std::vector<Finding> f;
             for (int i = 2; i < 10; ++i)
                 f.push_back(E(fmt::format("indices[{}]", i),
                               fmt::format("index {} out of range: vertices holds 1 element(s)", i)));
             f.push_back(E("indices", "... and 2 more out-of-range indices into vertices"));
             return f;
         }()},
        {"only the large indices wrong",
         [&] {
             GShadowlands b;
             b.vertices.resize(3);
             b.indices = {0, 1, 2};
             // Each index list is checked separately for whole triangles and for range, so a clean
             // small list does not cover for this one.
             b.large_indices = {0, 1, 2, 3};
             return structure(b);
         },
         {E("large_indices", "count 4 is not a multiple of 3"),
          E("large_indices[3]", "index 3 out of range: vertices holds 3 element(s)")}},
        {"only the small indices wrong",
         [&] {
             GDragonflight b;
             b.vertices.resize(3);
             // The small list is still checked when large indices are present, although the large
             // ones are then the active list for the contract checks.
             b.indices = {0, 1, 3};
             b.large_indices = {0, 1, 2};
             return structure(b);
         },
         {E("indices[2]", "index 3 out of range: vertices holds 3 element(s)")}},
        {"held sets and layers by position",
         [&] {
             GWod b;
             b.vertices.resize(3);
             // Four sets are held, but items[2] is left empty and so is not compared. The finding
             // names position 3, the set's own slot, and not its place among the filled sets.
             b.texcoords.count = 4;
             b.texcoords.items[0].resize(3);
             b.texcoords.items[1].resize(3);
             b.texcoords.items[3].resize(2);
             // The second held layer stays empty and is passed over, so only layer 0 is reported.
             // vertex_colors2 is a single list and has a path without a position.
             b.vertex_colors.count = 2;
             b.vertex_colors.items[0].resize(4);
             b.vertex_colors2.resize(1);
             return structure(b);
         },
         {E("texcoords[3]", "count 2 != vertices count 3"), E("vertex_colors[0]", "count 4 != vertices count 3"),
          E("vertex_colors2", "count 1 != vertices count 3")}},
        {"batch overrides per batch",
         [&] {
             GLegion b;
             b.batches.resize(4);
             b.batch_overrides.resize(3);
             // Shows within the same case that leaving the overrides out altogether is allowed
             // beside four batches; only a list that holds something must match their count.
             GLegion no_overrides;
             no_overrides.batches.resize(4);
             ValidationReport r = structure(b);
             EXPECT_TRUE(findings(structure(no_overrides)).empty());
             return r;
         },
         {E("batch_overrides", "count 3 != batches count 4")}},
    });
}

// Bodies whose header counts agree with their batches, so that only the
// finding under test shows.
template <class B>
B with_batches(std::size_t n) {
    // Puts the whole count in the transparent slot, because the contract compares the sum of the
    // three header counts with the number of batches. n must fit in 16 bits, or the cast would
    // wrap and bring back the very finding this helper avoids.
    B b;
    b.batches.resize(n);
    b.header.trans_batch_count = static_cast<std::uint16_t>(n);
    return b;
}

// Runs the contract half alone, so fixtures may break structural rules, such as an index count
// that is not a multiple of 3, without extra findings. Checks that need the root, such as
// materials, belong to the whole object and do not run here.
ValidationReport contracts(const auto& body) {
    ValidationReport r;
    body.check_contracts(r);
    return r;
}

TEST(GroupBodyChecks, ContractFindingsOfTrianglesBatchesAndTheTree) {
    expect_cases({
        {"four polys over twelve indices",
         [] {
             GVanilla b;
             b.polys.resize(4);
             b.indices.resize(12);
             return contracts(b);
         },
         {}},
        {"four polys over thirteen indices",
         [] {
             GVanilla b;
             b.polys.resize(4);
             // Thirteen is also no multiple of 3, but that is a structural finding. The contract
             // multiplies, 4 x 3 = 12, and compares that with 13; dividing 13 by 3 would round
             // down to 4 and miss the difference.
             b.indices.resize(13);
             return contracts(b);
         },
         {E("polys", "count 4 x 3 != the 13 active triangle indices")}},
        {"large indices are the active ones when present",
         [] {
             // The large list decides the active count whenever it holds entries: 30 for b,
             // despite its six small indices. Without it the small list counts, so the ten polys
             // of the second body need 30 indices and find 6.
             GShadowlands b;
             b.polys.resize(10);
             b.large_indices.resize(30);
             b.indices.resize(6);
             GShadowlands small;
             small.polys.resize(10);
             small.indices.resize(6);
             EXPECT_EQ(small.active_index_count(), 6u);
             EXPECT_EQ(b.active_index_count(), 30u);
             return contracts(small);
         },
         {E("polys", "count 10 x 3 != the 6 active triangle indices")}},
        {"second triangle records",
         [] {
             GDragonflight b;
             // The second kind of triangle record follows the same rule against the same active
             // indices: 2 x 3 = 6, but 3 are held.
             b.polys2.resize(2);
             b.indices.resize(3);
             return contracts(b);
         },
         {E("polys2", "count 2 x 3 != the 3 active triangle indices")}},
        {"batch index ranges",
         [] {
             auto b = with_batches<GLegion>(3);
             b.indices.resize(15);
             // [9, 15) ends exactly at the 15 indices and passes, while [10, 16) is one too long.
             // The last batch needs an end wider than 32 bits: wrapped, it would be 1 and seem to
             // fit.
             b.batches[0].start_index = 9;
             b.batches[0].count = 6;
             b.batches[1].start_index = 10;
             b.batches[1].count = 6;
             b.batches[2].start_index = 4294967295u;
             b.batches[2].count = 2;
             return contracts(b);
         },
         {E("batches[1]", "index range [10, 16) overruns the 15 indices"),
          E("batches[2]", "index range [4294967295, 4294967297) overruns the 15 indices")}},
        {"batch vertex bounds",
         [] {
             auto b = with_batches<GVanilla>(3);
             b.vertices.resize(8);
             // 5 and 4 both lie within the 8 vertices, so this finding comes from their order
             // alone. In the next two batches 8 equals the vertex count and is reported, while 7
             // is the last valid vertex.
             b.batches[0].min_index = 5;
             b.batches[0].max_index = 4;
             b.batches[1].max_index = 8;
             b.batches[2].max_index = 7;
             auto no_vertices = with_batches<GVanilla>(1);
             // Without vertices the upper bound is not checked at all; otherwise even 60000 would
             // be one of many noisy findings on a body that holds only batches.
             no_vertices.batches[0].max_index = 60000;
             EXPECT_TRUE(findings(contracts(no_vertices)).empty());
             return contracts(b);
         },
         {E("batches[0]", "min_index 5 > max_index 4"), E("batches[1]", "max_index 8 out of range: 8 vertices")}},
        {"header batch counts",
         [] {
             GCata b;
             b.batches.resize(2);
             // The message lists the addends as transparent, interior, exterior. 1 + 2 + 0 is 3,
             // one more than the batches held.
             b.header.trans_batch_count = 1;
             b.header.int_batch_count = 2;
             return contracts(b);
         },
         {E("header", "batch counts 1+2+0 != 2 batches")}},
        {"header batch counts without batches",
         [] {
             GMop b;
             // Having no batches does not switch this check off, unlike the optional lists: the
             // header still has to add up to zero.
             b.header.ext_batch_count = 65535;
             b.header.int_batch_count = 65535;
             return contracts(b);
         },
         {E("header", "batch counts 0+65535+65535 != 0 batches")}},
        {"BSP face references against four triangles",
         [] {
             GWod b;
             // Faces are counted from the indices, 12 / 3 = 4, as no triangle records are set
             // here. Face 3 is the last valid one and 4 is reported.
             b.indices.resize(12);
             b.bsp_face_indices = {3, 4};
             return contracts(b);
         },
         {E("bsp_face_indices[1]", "index 4 out of range: faces holds 4 element(s)")}},
        {"eleven BSP face references past the triangles",
         [] {
             GWod b;
             // With no indices there are no faces, so all eleven references fail: eight are listed
             // and three are summed up.
             b.bsp_face_indices.assign(11, 9);
             return contracts(b);
         },
         [] {
             std::vector<Finding> f;
             for (int i = 0; i < 8; ++i)
                 f.push_back(
                     E(fmt::format("bsp_face_indices[{}]", i), "index 9 out of range: faces holds 0 element(s)"));
             f.push_back(E("bsp_face_indices", "... and 3 more out-of-range indices into faces"));
             return f;
         }()},
        {"BSP nodes",
         [] {
             GLegion b;
             // Support for the node checks: 24 indices make 8 faces, and the eight zeroed face
             // references all point to face 0, which exists. Findings can then come only from the
             // nodes.
             b.indices.resize(24);
             b.bsp_face_indices.resize(8);
             b.bsp_nodes.resize(5);  // children -1: leaves
             // Only -1 stands for "no child"; any other negative value is out of range. Both
             // children of a node are checked, the negative side first, so this node gives two
             // findings. The 4 in the next node is the last of 5 and passes.
             b.bsp_nodes[1].neg_child = -2;
             b.bsp_nodes[1].pos_child = 5;
             b.bsp_nodes[2].neg_child = 4;
             // [7, 9) runs past the 8 face references, while the next node's [6, 8) ends exactly
             // on them.
             b.bsp_nodes[3].face_start = 7;
             b.bsp_nodes[3].n_faces = 2;
             b.bsp_nodes[4].face_start = 6;
             b.bsp_nodes[4].n_faces = 2;
             return contracts(b);
         },
         {E("bsp_nodes[1]", "child -2 out of range: 5 nodes"), E("bsp_nodes[1]", "child 5 out of range: 5 nodes"),
          E("bsp_nodes[3]", "face range [7, 9) overruns the 8 face indices")}},
    });
}

TEST(GroupBodyChecks, ContractFindingsOfFlagsLiquidPlanesAndLights) {
    // Bits of the group header's flags. The first and third announce colour layers, the last two
    // texture-coordinate sets, and the second a liquid.
    constexpr std::uint32_t has_vertex_colors = 0x4, has_liquid = 0x1000, has_two_mocv = 0x1000000,
                            has_two_motv = 0x2000000, has_three_motv = 0x40000000;
    // The list lengths are passed apart from the dimensions, so a case can make them disagree. The
    // order is vertex grid, tile grid, number of vertices, number of tiles.
    auto liquid = [](std::int32_t vx, std::int32_t vy, std::int32_t tx, std::int32_t ty, std::size_t verts,
                     std::size_t tiles) {
        MLIQData l;
        l.verts_dim = {vx, vy};
        l.tiles_dim = {tx, ty};
        l.vertices.resize(verts);
        l.tiles.resize(tiles);
        return l;
    };
    expect_cases({
        {"colour and texture-coordinate flags",
         [] {
             GVanilla b;
             // Both colour flags together ask for two layers and one is held. Two coordinate sets
             // satisfy has_two_motv, but has_three_motv asks for a third. These shortfalls are
             // warnings, unlike a missing layer under has_vertex_colors.
             b.header.flags = has_vertex_colors | has_two_mocv | has_two_motv | has_three_motv;
             b.vertex_colors.count = 1;
             b.texcoords.count = 2;
             return contracts(b);
         },
         {W("vertex_colors", "group flag 0x1000000 is set but only 1 of 2 vertex_colors present"),
          W("texcoords", "group flag 0x40000000 is set but only 2 of 3 texcoords present")}},
        {"colour flag without a layer",
         [] {
             GBfa b;
             // The same kind of shortfall is an error for this flag.
             b.header.flags = has_vertex_colors;
             return contracts(b);
         },
         {E("vertex_colors", "group flag 0x4 is set but only 0 of 1 vertex_colors present")}},
        // Each colour flag announces one layer: shipped 8.x exterior groups
        // announce their one layer by has_two_mocv alone.
        {"one colour layer under has_two_mocv alone",
         [] {
             GBfa b;
             b.header.flags = has_two_mocv;
             b.vertex_colors.count = 1;
             return contracts(b);
         },
         {}},
        {"has_two_mocv alone without a layer",
         [] {
             GVanilla b;
             // By itself this flag asks for one layer, so the message reads 0 of 1 and not 0 of 2.
             // It remains a warning even when no layer is there.
             b.header.flags = has_two_mocv;
             return contracts(b);
         },
         {W("vertex_colors", "group flag 0x1000000 is set but only 0 of 1 vertex_colors present")}},
        {"both colour flags without a layer",
         [] {
             GLegion b;
             // One missing list gives two findings of different severity: the first flag wants 1
             // layer and fails as an error, and the second raises the demand to 2 and adds a
             // warning.
             b.header.flags = has_vertex_colors | has_two_mocv;
             return contracts(b);
         },
         {E("vertex_colors", "group flag 0x4 is set but only 0 of 1 vertex_colors present"),
          W("vertex_colors", "group flag 0x1000000 is set but only 0 of 2 vertex_colors present")}},
        // The writer sets the flags that announce the lists it writes.
        {"a colour layer without its flag",
         [] {
             GCata b;
             b.vertex_colors.count = 1;
             b.vertex_colors.items[0].resize(2);
             return contracts(b);
         },
         {}},
        {"a liquid of the right shape",
         [&] {
             GVanilla b;
             b.header.flags = has_liquid;
             // 3x3 is 9 vertices and 2x2 is 4 tiles, and each vertex axis is one longer than its
             // tile axis, as the corners of a row of n tiles number n + 1.
             b.liquid = liquid(3, 3, 2, 2, 9, 4);
             return contracts(b);
         },
         {}},
        {"a liquid whose tile grid is as large as its vertex grid, without its flag",
         [&] {
             GVanilla b;
             // Both lists fill their grids with 9 entries, so only the relation between the grids
             // is broken. The has_liquid flag is not set, and that gives no finding of its own.
             b.liquid = liquid(3, 3, 3, 3, 9, 9);
             return contracts(b);
         },
         {E("liquid", "vertex grid 3x3 is not one larger per axis than the tile grid 3x3")}},
        {"a liquid whose lists disagree with its dimensions",
         [&] {
             GMop b;
             b.header.flags = has_liquid;
             // The grids fit each other, 3 = 2 + 1 and 2 = 1 + 1, but the lists do not fill them:
             // 5 vertices for 6 and 3 tiles for 2. Each list is reported under its own path.
             b.liquid = liquid(3, 2, 2, 1, 5, 3);
             return contracts(b);
         },
         {E("liquid.vertices", "count 5 != 3x2 grid"), E("liquid.tiles", "count 3 != 2x1 grid")}},
        {"a negative dimension announces no vertices",
         [&] {
             GWod b;
             b.header.flags = has_liquid;
             // The four vertices would fit if the size were taken as 2 x 2. A negative axis counts
             // as no vertices instead, so both the list and the relation to the 1x1 tiles are
             // reported.
             b.liquid = liquid(-2, 2, 1, 1, 4, 1);
             return contracts(b);
         },
         {E("liquid.vertices", "count 4 != -2x2 grid"),
          E("liquid", "vertex grid -2x2 is not one larger per axis than the tile grid 1x1")}},
        // The writer refuses a new liquid without vertices; tiles or
        // dimensions it does not fill are findings too.
        {"tiles without vertices",
         [&] {
             GLegion b;
             // An empty vertex list is not treated as absent once a liquid is held: 0 is compared
             // with the 9 that the dimensions announce.
             b.liquid = liquid(3, 3, 2, 2, 0, 4);
             return contracts(b);
         },
         {E("liquid.vertices", "count 0 != 3x3 grid")}},
        {"a negative dimension with empty lists",
         [&] {
             GLegion b;
             // The product -1 x 0 is zero and the list is empty, yet the negative axis alone makes
             // the tile finding. On the first axis 0 = -1 + 1 would even satisfy the grid
             // relation; the second fails it, as 0 is not 0 + 1.
             b.liquid = liquid(0, 0, -1, 0, 0, 0);
             return contracts(b);
         },
         {E("liquid.tiles", "count 0 != -1x0 grid"),
          E("liquid", "vertex grid 0x0 is not one larger per axis than the tile grid -1x0")}},
        {"no vertices and lists that fill the dimensions",
         [&] {
             GLegion b;
             // 0 x 4 announces no vertices and 2 x 2 announces four tiles, so both lists agree
             // with their grids. What remains is the relation, where 3x3 would be needed for these
             // tiles.
             b.liquid = liquid(0, 4, 2, 2, 0, 4);
             return contracts(b);
         },
         {E("liquid", "vertex grid 0x4 is not one larger per axis than the tile grid 2x2")}},
        {"tiles without any vertex grid",
         [&] {
             GBfa b;
             b.liquid = liquid(0, 0, 1, 1, 0, 1);
             return contracts(b);
         },
         {E("liquid", "vertex grid 0x0 is not one larger per axis than the tile grid 1x1")}},
        {"terrain-cutting planes over the cap, without their flag",
         [] {
             GWod b;
             b.terrain_cut_planes.resize(33);
             // The cap is inclusive: 32 planes pass and 33 do not. The body with 33 leaves flags2
             // unset and gets no finding for that, only the one for the count.
             GWod at_cap;
             at_cap.terrain_cut_planes.resize(32);
             at_cap.header.flags2 = 0x1;
             EXPECT_TRUE(findings(contracts(at_cap)).empty());
             return contracts(b);
         },
         {E("terrain_cut_planes", "33 planes exceed the client's cap of 32")}},
        {"light sets",
         [] {
             GDragonflight b;
             b.point_lights.resize(4);
             // The first set ends at 3 + 2 = 5, past the 4 lights; the second covers all four and
             // passes.
             b.point_light_sets = {{.offset = 3, .count = 2}, {.offset = 0, .count = 4}};
             b.point_light_anims.resize(1);
             // The end is exactly 2 to the power of 32. In 32-bit arithmetic it would wrap to 0
             // and pass for an empty range at the start.
             b.point_light_anim_sets = {{.offset = 4294967295u, .count = 1}};
             b.spot_light_sets = {{.offset = 100, .count = 100}};  // not checked
             return contracts(b);
         },
         {E("point_light_sets[0]", "range [3, 5) overruns the 4 point lights"),
          E("point_light_anim_sets[0]", "range [4294967295, 4294967296) overruns the 1 animated point lights")}},
    });
}

// validate() of a body runs both halves; a group file puts the body's
// findings under "body", behind its own version finding.
TEST(GroupFileChecks, BodyFindingsUnderBody) {
    WMOGroup<versions::bfa> group;
    group.mver = 16;
    group.body.normals.resize(1);
    group.body.polys.resize(1);
    // The normals come from the structural half and the polys from the contract half, so this
    // order also shows that structure is checked first. The messages are reused below, because the
    // group file changes only the path in front of them.
    const std::vector<Finding> body_findings{E("normals", "count 1 != vertices count 0"),
                                             E("polys", "count 1 x 3 != the 0 active triangle indices")};
    EXPECT_EQ(findings(group.body.validate()), body_findings);
    EXPECT_EQ(findings(group.validate()),
              (std::vector<Finding>{E("mver", "value 16 != required 17"), E("body.normals", body_findings[0].message),
                                    E("body.polys", body_findings[1].message)}));
    auto invalid = group.ensure_valid();
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code, ErrorCode::InvalidEntityState);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the message open. The three errors are the version and the two of the body.
    EXPECT_EQ(invalid.error().message.rfind("entity fails validation with 3 error(s), 0 warning(s):", 0), 0u);
}

// ---- whole objects ---------------------------------------------------------

template <class W>
W object_with(std::size_t groups) {
    // Sizes the root's infos and the held groups alike, so the count check stays silent and a case
    // can break one thing at a time.
    W w;
    w.root.group_infos.resize(groups);
    w.groups.resize(groups);
    return w;
}

using Wotlk = WMO<versions::vanilla>;
using LegionWmo = WMO<versions::legion>;
using Sl = WMO<versions::shadowlands>;

// The whole object runs the root's checks, then each group's, and prefixes their paths with root
// or groups[i]. Checks across files come after those.
TEST(WorldObjectChecks, GroupTablesAndPrefixes) {
    expect_cases({
        {"no groups and no infos", [] { return Wotlk{}.validate(); }, {}},
        {"infos without groups",
         [] {
             LegionWmo w;
             // The three ids agree with the three infos, but what counts is the group files held.
             // With none held only the infos are reported; the id list gets no finding.
             w.root.group_infos.resize(3);
             w.root.group_fdids = {1, 2, 3};
             return w.validate();
         },
         {E("root.group_infos", "count 3 != 0 group files held")}},
        {"more infos than groups; group checks still run",
         [] {
             auto w = object_with<Wotlk>(2);
             // The surplus info must not stop the checks that go through the groups: the range [0,
             // 2) of groups[1] is still found to overrun the single portal reference.
             w.root.group_infos.resize(3);
             w.root.portals.resize(1);
             w.root.portal_refs.resize(1);
             w.groups[1].body.header.portal_count = 2;
             return w.validate();
         },
         {E("root.group_infos", "count 3 != 2 group files held"),
          E("groups[1].body.header", "portal range [0, 2) overruns the 1 portal references")}},
        {"root and group findings under their files",
         [] {
             auto w = object_with<Wotlk>(2);
             w.root.mver = 16;
             w.groups[1].mver = 18;
             w.groups[1].body.vertices.resize(5);
             // Six indices keep the triangle count whole, so the only structural fault is index 5
             // against 5 vertices. Its path joins three levels: the group, its body and the
             // element.
             w.groups[1].body.indices = {0, 1, 2, 3, 4, 5};
             return w.validate();
         },
         {E("root.mver", "value 16 != required 17"), E("groups[1].mver", "value 18 != required 17"),
          E("groups[1].body.indices[5]", "index 5 out of range: vertices holds 5 element(s)")}},
    });
}

// What a refusal of GFID says of the layout it needs.
std::string gfid_layout(int levels, int groups) {
    // Has to match the validator's text word for word, as findings are compared in full. For 3
    // levels of 2 groups it states 6 entries, where level 2 of groups[1] sits at 2 * 2 + 1 = 5,
    // the last one.
    return fmt::format("GFID needs {} level(s) of {} ids ({} entries), one level after another, each in group order "
                       "(level k of groups[i] at entry k * {} + i); a 0 in level 0 is given the id the save stores "
                       "that group under, a 0 in a later level names no file, and an id held is written as held",
                       levels, groups, levels * groups, groups);
}

TEST(WorldObjectChecks, GroupFileDataIds) {
    struct Ids {
        std::size_t count;
        std::vector<Finding> expected;
    };
    // For two groups, 2, 4 and 6 ids make one, two or three full levels, and 0 means the list is
    // absent. Too few ids and an uneven number get different messages; only the first spells out
    // the layout needed.
    for (const Ids& c : {Ids{0, {}}, Ids{2, {}}, Ids{4, {}}, Ids{6, {}},
                         Ids{1, {E("root.group_fdids", "count 1 < 2 group files held: " + gfid_layout(1, 2))}},
                         Ids{5,
                             {E("root.group_fdids",
                                "count 5 is not a whole multiple of the 2 groups (LOD tables repeat per level)")}}}) {
        auto w = object_with<LegionWmo>(2);
        // One repeated nonzero id is enough, because these checks look at the number of entries;
        // ids that occur twice give no finding.
        w.root.group_fdids.assign(c.count, 77);
        EXPECT_EQ(findings(w.validate()), c.expected) << c.count << " ids";
    }
}

// num_lod counts the levels of detail, the base included, and the client finds
// each level's group files in GFID: a count the list does not hold is an error.
// Zero, and a count the default_max_lod flag stands for, say nothing of the list.
TEST(WorldObjectChecks, LevelCountAgainstTheGroupFileDataIds) {
    struct Levels {
        std::size_t ids;
        std::uint16_t num_lod;
        std::uint16_t flags;
        std::vector<Finding> expected;
    };
    const auto mismatch = [](std::string text) { return std::vector<Finding>{E("root.header", std::move(text))}; };
    // The held level count is ids divided by groups, and a mismatch is an error both ways, too few
    // levels or too many. Flag 0x20 exempts the count, while 0x10 does not. The layout in the
    // message follows num_lod, not the levels held: with 2 ids and num_lod 3 it asks for 6
    // entries.
    for (const Levels& c : {
             Levels{2, 0, 0, {}},
             Levels{2, 1, 0, {}},
             Levels{6, 3, 0, {}},
             Levels{0, 3, 0, {}},
             Levels{2, 3, 0x20, {}},
             Levels{2, 3, 0,
                    mismatch("num_lod 3 != the 1 level(s) GFID holds (2 ids for 2 groups): " + gfid_layout(3, 2))},
             Levels{6, 2, 0,
                    mismatch("num_lod 2 != the 3 level(s) GFID holds (6 ids for 2 groups): " + gfid_layout(2, 2))},
             Levels{4, 1, 0x10,
                    mismatch("num_lod 1 != the 2 level(s) GFID holds (4 ids for 2 groups): " + gfid_layout(1, 2))},
         }) {
        auto w = object_with<LegionWmo>(2);
        w.root.group_fdids.assign(c.ids, 77);
        w.root.header.num_lod = c.num_lod;
        w.root.header.flags = c.flags;
        EXPECT_EQ(findings(w.validate()), c.expected) << c.ids << " ids, num_lod " << c.num_lod;
    }
}

TEST(WorldObjectChecks, ReferencesIntoTheRoot) {
    expect_cases({
        {"portal ranges",
         [] {
             auto w = object_with<Wotlk>(3);
             w.root.portals.resize(1);
             w.root.portal_refs.resize(5);
             // A group without portals is passed over whatever its start, unlike an empty doodad
             // set, which is reported when it starts past the end.
             w.groups[0].body.header.portal_start = 60000;  // no portals: no range
             w.groups[1].body.header.portal_start = 4;
             w.groups[1].body.header.portal_count = 2;
             // 65535 + 2 is 65537, past what 16 bits hold; wrapped to 1 it would fit within the 5
             // references.
             w.groups[2].body.header.portal_start = 65535;
             w.groups[2].body.header.portal_count = 2;
             return w.validate();
         },
         {E("groups[1].body.header", "portal range [4, 6) overruns the 5 portal references"),
          E("groups[2].body.header", "portal range [65535, 65537) overruns the 5 portal references")}},
        {"poly materials: eight, a summary, per group; collision faces skipped",
         [] {
             auto w = object_with<Wotlk>(2);
             w.root.materials.resize(3);
             for (auto& g : w.groups) {
                 g.body.polys.resize(10);
                 for (auto& p : g.body.polys) p.material_id = 7;
                 // 30 indices for 10 polys and one vertex for the zeroed indices keep the group's
                 // own checks silent, so only the materials show.
                 g.body.indices.resize(30);
                 g.body.vertices.resize(1);
             }
             // In the second group one face is now a collision face and one uses material 2, the
             // last of three. That leaves exactly eight failures, polys 2 to 9, and so no summary.
             // The limit starts anew for each group.
             w.groups[1].body.polys[0].material_id = 0xFF;
             w.groups[1].body.polys[1].material_id = 2;
             return w.validate();
         },
         [] {
             std::vector<Finding> f;
             for (int g = 0; g < 2; ++g) {
                 for (int j = 2 * g; j < 2 * g + 8; ++j)
                     f.push_back(
                         E(fmt::format("groups[{}].body.polys[{}]", g, j), "material 7 out of range: 3 materials"));
                 if (g == 0) f.push_back(E("groups[0].body.polys", "... and 2 more unresolvable materials"));
             }
             return f;
         }()},
        {"collision faces need no material at all",
         [] {
             auto w = object_with<Wotlk>(1);
             // The value 0xFF alone marks the face as having no material: its flags are 0 and the
             // root holds no materials at all.
             w.groups[0].body.polys.assign(2, SMOPoly{.flags = 0, .material_id = 0xFF});
             w.groups[0].body.indices.resize(6);
             w.groups[0].body.vertices.resize(1);
             return w.validate();
         },
         {}},
        {"8-bit batch materials, 0xFF compared like any other",
         [] {
             auto w = object_with<Wotlk>(1);
             w.root.materials.resize(3);
             auto& b = w.groups[0].body;
             b.batches.resize(2);
             b.header.ext_batch_count = 2;
             // In a batch 0xFF has no special meaning, unlike in a poly. This layout has no wide
             // material field, so the 0x2 flag below changes nothing and 255 is what gets
             // compared.
             b.batches[0].material_id = 0xFF;
             b.batches[0].flags = 0x2;
             b.batches[1].material_id = 2;
             return w.validate();
         },
         {E("groups[0].body.batches[0]", "material 255 out of range: 3 materials")}},
        {"16-bit batch materials by flag",
         [] {
             auto w = object_with<Sl>(1);
             w.root.materials.resize(64);
             auto& b = w.groups[0].body;
             b.batches.resize(3);
             b.header.int_batch_count = 3;
             // Flag 0x2 selects the wide field. The first batch is therefore judged by 300 and
             // fails, and the second ignores the same 300 and passes with 1. The third is judged
             // by 64, which equals the material count, and its wide 1 does not help it.
             b.batches[0] = {.material_id_large = 300, .flags = 0x2, .material_id = 1};
             b.batches[1] = {.material_id_large = 300, .flags = 0, .material_id = 1};
             b.batches[2] = {.material_id_large = 1, .flags = 0, .material_id = 64};
             return w.validate();
         },
         {E("groups[0].body.batches[0]", "material 300 out of range: 64 materials"),
          E("groups[0].body.batches[2]", "material 64 out of range: 64 materials")}},
        {"every bad batch, no summary",
         [] {
             auto w = object_with<LegionWmo>(1);
             auto& b = w.groups[0].body;
             // New batches refer to material 0, which a root without materials lacks. Unlike
             // polys, batches have no limit of eight, so all twelve are listed.
             b.batches.resize(12);
             b.header.ext_batch_count = 12;
             return w.validate();
         },
         [] {
             std::vector<Finding> f;
             for (int j = 0; j < 12; ++j)
                 f.push_back(E(fmt::format("groups[0].body.batches[{}]", j), "material 0 out of range: 0 materials"));
             return f;
         }()},
        {"light and doodad references",
         [] {
             auto w = object_with<Wotlk>(1);
             w.root.lights.resize(4);
             w.root.doodad_defs.resize(1);
             // Gives the placement's reference 0 a name to resolve to; without it the root would
             // add a finding of its own.
             w.root.doodad_names = blob(4);
             auto& b = w.groups[0].body;
             // 3 is the last of the four lights and 4 the first outside. 0xFFFF is compared like
             // any other index and not read as "none".
             b.light_refs = {0, 3, 4, 0xFFFF};
             // Eleven references, of which the first is then set back to the valid 0. Ten fail:
             // positions 1 to 8 are listed and two are summed up.
             b.doodad_refs.assign(11, 1);
             b.doodad_refs[0] = 0;
             return w.validate();
         },
         [] {
             std::vector<Finding> f{
                 E("groups[0].body.light_refs[2]", "index 4 out of range: lights holds 4 element(s)"),
                 E("groups[0].body.light_refs[3]", "index 65535 out of range: lights holds 4 element(s)")};
             for (int j = 1; j < 9; ++j)
                 f.push_back(E(fmt::format("groups[0].body.doodad_refs[{}]", j),
                               "index 1 out of range: doodad_defs holds 1 element(s)"));
             f.push_back(E("groups[0].body.doodad_refs", "... and 2 more out-of-range indices into doodad_defs"));
             return f;
         }()},
        {"volume and new-light references, in order",
         [] {
             auto w = object_with<WMO<versions::tww>>(2);
             w.root.ambient_volumes.resize(1);
             w.root.fogs.resize(2);
             auto& b = w.groups[1].body;
             // Filled in a different order from the findings, which follow the validator's fixed
             // sequence: box volumes, fog, new lights, then lights. The ambient reference and fog
             // 1 resolve and stay silent.
             b.new_light_refs = {0};
             b.fog_volume_refs = {1, 2};
             b.box_volume_refs = {0};
             b.ambient_volume_refs = {0};
             b.light_refs = {0};
             return w.validate();
         },
         {E("groups[1].body.box_volume_refs[0]", "index 0 out of range: ambient_box_volumes holds 0 element(s)"),
          E("groups[1].body.fog_volume_refs[1]", "index 2 out of range: fogs holds 2 element(s)"),
          E("groups[1].body.new_light_refs[0]", "index 0 out of range: new_lights holds 0 element(s)"),
          E("groups[1].body.light_refs[0]", "index 0 out of range: lights holds 0 element(s)")}},
        {"the report's order: root, groups, tables, then references",
         [] {
             auto w = object_with<LegionWmo>(2);
             w.root.mver = 1;
             w.root.group_infos.resize(3);
             // One id is measured against the 2 group files held, not against the 3 infos, and the
             // layout in the message is likewise the one for two groups.
             w.root.group_fdids = {1};
             w.groups[0].body.light_refs = {5};
             w.groups[1].mver = 2;
             return w.validate();
         },
         {E("root.mver", "value 1 != required 17"), E("groups[1].mver", "value 2 != required 17"),
          E("root.group_infos", "count 3 != 2 group files held"),
          E("root.group_fdids", "count 1 < 2 group files held: " + gfid_layout(1, 2)),
          E("groups[0].body.light_refs[0]", "index 5 out of range: lights holds 0 element(s)")}},
    });
}

// A report that fills up during the group checks drops the rest, the
// cross-file findings included, keeps counting them, and ensure_valid says so.
TEST(WorldObjectChecks, FullReportIsTruncatedAndFails) {
    // Four findings of each group's own checks, three across files.
    auto w = object_with<Wotlk>(300);
    // Each group's own findings are the normals, the second colours, the polys and the header sum.
    // Across files the poly, the batch and the light reference each find an empty list in the
    // root.
    for (auto& g : w.groups) {
        g.body.normals.resize(1);
        g.body.vertex_colors2.resize(1);
        g.body.polys.resize(1);
        g.body.batches.resize(1);
        g.body.light_refs = {1};
    }
    const ValidationReport report = w.validate();
    EXPECT_EQ(report.size(), ValidationReport::max_issues);
    EXPECT_TRUE(report.truncated());
    // The 249 groups before this one account for 996 kept findings, and the report fills up within
    // the next group's own four. Nothing across files was kept, as those checks run after all the
    // groups.
    EXPECT_EQ(report.issues().back().path, "groups[249].body.header");
    // Issues that were dropped are still counted, so the total is that of all seven findings in
    // all 300 groups, 2100, and not the number stored.
    EXPECT_EQ(report.error_count(), 300u * 7);
    auto r = w.ensure_valid();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(" (report truncated):"), std::string::npos) << r.error().message;
}

// The real 3.3.5 object: as read from the client, it breaks no contract.
TEST(WorldObjectSample, TrollTentValidates) {
    // The sample is not needed for an ordinary run: without the variable the test is skipped, and
    // GTEST_SKIP returns before any file is loaded.
    if (std::getenv("VOSTREL_SAMPLES") == nullptr) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    const Bytes root = load_sample("3.3.5/trolltent.wmo");
    const Bytes group = load_sample("3.3.5/trolltent_000.wmo");
    Wotlk w;
    // ASSERT and not EXPECT, since validating an object that was not fully read, or reaching for
    // groups[0] below, would make no sense after a failed read.
    ASSERT_TRUE(w.read(root, std::vector<ByteSpan>{group}));
    const ValidationReport report = w.validate();
    // Counts errors only, so a warning on this shipped object would not fail the check; the
    // findings are printed to show which contract broke.
    EXPECT_EQ(report.error_count(), 0u) << ::testing::PrintToString(findings(report));
    EXPECT_TRUE(w.ensure_valid());
    // The root and the group must also pass when checked alone, without the rest of the object
    // around them.
    EXPECT_TRUE(w.root.ensure_valid());
    EXPECT_TRUE(w.groups[0].ensure_valid());
}

}  // namespace
}  // namespace wmo_test
