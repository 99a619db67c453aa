#pragma once
// Small chunked entities that together use every member kind the engine
// serves, shaped after the formats that will use it, and the byte builder of
// chunk files in either code order.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/common_types.hpp"
#include "core/string_block.hpp"
#include "formats/chunk/chunked_file.hpp"
#include "formats/era.hpp"
#include "tests/support/chunk_file.hpp"

namespace chunk_test {

using namespace vostrel;
using namespace vostrel::formats;

// Appends chunks in either code order.
struct FileBuilder : vostrel::testing::ChunkFileOf<FileBuilder> {
    explicit FileBuilder(ChunkOrder order) { forward = order == ChunkOrder::forward; }
};

inline Bytes bytes_of(std::string_view s) {
    auto b = as_bytes(s);
    return Bytes(b.begin(), b.end());
}

// A payload with a reader and encoder of its own, like the offset images of the
// skeleton: a count and that many values, nothing else.
struct CountedImage {
    std::vector<std::uint32_t> values;

    bool empty() const noexcept { return values.empty(); }
    Result<void> read(ByteSpan payload) {
        ByteReader reader(payload, ErrorCode::OffsetOutOfBounds);
        VOSTREL_TRY_ASSIGN(const auto count, reader.read<std::uint32_t>());
        if (std::uint64_t{count} * 4 != reader.remaining())
            return fail(ErrorCode::OffsetOutOfBounds, "image holds {} values, {} bytes follow", count,
                        reader.remaining());
        return reader.read_array(values, count);
    }
    Result<void> write(Bytes& out) const {
        append_value(out, static_cast<std::uint32_t>(values.size()));
        append_array(out, values);
        return {};
    }
    friend bool operator==(const CountedImage&, const CountedImage&) = default;
};

// Forward codes and a 4-byte prelude, like the bone file; also a raw member
// and a member with its own codec.
struct BoneLike : ChunkedFile<BoneLike> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::forward;

    std::uint32_t version{0};
    std::vector<std::uint16_t> ids;
    std::vector<common::C44Matrix> matrices;
    ChunkBlob image;
    CountedImage sequences;

    friend bool operator==(const BoneLike&, const BoneLike&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(BoneLike);
        return describe::type<vostrel_self>("BoneLike")
            .fields(VOSTREL_FIELD(version, "Format version.", describe::prelude), VOSTREL_CHUNK(ids, "BIDA"),
                    VOSTREL_CHUNK(matrices, "BOMT"), VOSTREL_CHUNK(image, "SKA1", describe::raw),
                    VOSTREL_CHUNK(sequences, "SKS1"));
    }
};

// Reversed codes, like the WMO root: required version and header, a header
// whose counts the writer derives, a string block, lists, a raw member, an
// era member this layout lacks and a member that is no chunk.
struct RootHeader {
    std::uint32_t material_count{0};
    std::uint32_t group_count{0};
    std::uint32_t portal_count{0};
    std::uint32_t flags{0};
    std::array<std::uint32_t, 12> rest{};
    friend bool operator==(const RootHeader&, const RootHeader&) = default;
};
static_assert(sizeof(RootHeader) == 64);

struct GroupInfo {
    std::uint32_t flags{0};
    std::array<float, 6> box{};
    std::int32_t name_offset{-1};
    friend bool operator==(const GroupInfo&, const GroupInfo&) = default;
};
static_assert(sizeof(GroupInfo) == 32);

struct Portal {
    std::uint16_t first_vertex{0};
    std::uint16_t vertex_count{0};
    common::C4Plane plane{};
    friend bool operator==(const Portal&, const Portal&) = default;
};
static_assert(sizeof(Portal) == 20);

struct RootLike : ChunkedFile<RootLike> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    // The client writes the header right after the version and the file ids last.
    static constexpr std::array<std::string_view, 8> canonical_order{"MVER", "MOHD", "MOTX", "MOGI",
                                                                     "MOPT", "MNLD", "MOMX", "GFID"};

    std::vector<std::uint32_t> file_ids;
    std::uint32_t mver{17};
    RootHeader header{};
    StringBlock textures;
    std::vector<GroupInfo> groups;
    std::vector<Portal> portals;
    ChunkBlob opaque;
    [[no_unique_address]] absent<std::vector<std::uint32_t>> new_lights;
    std::uint32_t loaded_groups{0};  // filled by a whole-object reader, never a chunk

    friend bool operator==(const RootLike&, const RootLike&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(RootLike);
        return describe::type<vostrel_self>("RootLike")
            .fields(VOSTREL_CHUNK(file_ids, "GFID"), VOSTREL_CHUNK(mver, "MVER", describe::required),
                    VOSTREL_CHUNK(header, "MOHD", describe::required), VOSTREL_CHUNK(textures, "MOTX"),
                    VOSTREL_CHUNK(groups, "MOGI"), VOSTREL_CHUNK(portals, "MOPT"),
                    VOSTREL_CHUNK(opaque, "MOMX", describe::raw), VOSTREL_CHUNK(new_lights, "MNLD"),
                    VOSTREL_FIELD(loaded_groups));
    }

    // The header's counts always follow the lists they count.
    static Result<void> write_member(const RootLike& self, member_tag<&RootLike::header>, Bytes& out) {
        RootHeader written = self.header;
        written.group_count = static_cast<std::uint32_t>(self.groups.size());
        written.portal_count = static_cast<std::uint32_t>(self.portals.size());
        append_value(out, written);
        return {};
    }

    static void check(const RootLike& self, ValidationReport& report) {
        if (self.mver != 17) report.add_error("mver", fmt::format("value {} != required {}", self.mver, 17));
        validation::check_count_match(self.file_ids.size(), self.groups.size(), "file_ids", "groups", report);
        if (self.header.flags != 0) report.add_warning("header.flags", "unusual flags");
    }
    static constexpr std::array<ValidationStep<RootLike>, 1> validation_steps{{{"", &check}}};
};

// Reversed codes with a 68-byte prelude and bounded lists, like the WMO group body.
struct GroupHeader {
    std::uint32_t name_offset{0};
    std::uint32_t flags{0};
    std::array<std::uint32_t, 15> rest{};
    friend bool operator==(const GroupHeader&, const GroupHeader&) = default;
};
static_assert(sizeof(GroupHeader) == 68);

struct GroupBodyLike : ChunkedFile<GroupBodyLike> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    static constexpr std::array<std::string_view, 6> canonical_order{"MOPY", "MOVI", "MOVT",
                                                                     "MOTV", "MOCV", "MOTA"};

    GroupHeader header{};
    std::vector<std::uint16_t> polys;
    std::vector<std::uint16_t> indices;
    std::vector<common::C3Vector> vertices;
    BoundedList<std::vector<common::C2Vector>, 4> uvs;
    BoundedList<std::vector<common::CImVector>, 2> colors;
    ChunkBlob anim;

    friend bool operator==(const GroupBodyLike&, const GroupBodyLike&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(GroupBodyLike);
        return describe::type<vostrel_self>("GroupBodyLike")
            .fields(VOSTREL_FIELD(header, "The group header.", describe::prelude), VOSTREL_CHUNK(polys, "MOPY"),
                    VOSTREL_CHUNK(indices, "MOVI"), VOSTREL_CHUNK(vertices, "MOVT"), VOSTREL_CHUNK(uvs, "MOTV"),
                    VOSTREL_CHUNK(colors, "MOCV"), VOSTREL_CHUNK(anim, "MOTA", describe::raw));
    }

    static void check(const GroupBodyLike& self, ValidationReport& report) {
        validation::check_index_range(self.indices, self.vertices.size(), "indices", "vertices", report);
    }
    static void check_header(const GroupBodyLike& self, ValidationReport& report) {
        if (self.header.flags & 0x8000) report.add_warning("flags", "unused flag 0x8000 set");
    }
    static constexpr std::array<ValidationStep<GroupBodyLike>, 2> validation_steps{
        {{"", &check}, {"header", &check_header}}};
};

// A version and a nested body, like the WMO group file.
struct GroupLike : ChunkedFile<GroupLike> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;

    std::uint32_t mver{17};
    GroupBodyLike body;

    friend bool operator==(const GroupLike&, const GroupLike&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(GroupLike);
        return describe::type<vostrel_self>("GroupLike")
            .fields(VOSTREL_CHUNK(mver, "MVER", describe::required),
                    VOSTREL_CHUNK(body, "MOGP", describe::required));
    }

    static void check_version(const GroupLike& self, ValidationReport& report) {
        if (self.mver != 17) report.add_error("mver", fmt::format("value {} != required {}", self.mver, 17));
    }
    static void check_body(const GroupLike& self, ValidationReport& report) {
        run_validation_steps(self.body, report);
    }
    static constexpr std::array<ValidationStep<GroupLike>, 2> validation_steps{
        {{"", &check_version}, {"body", &check_body}}};
};

// Reversed codes with repeated chunks, like the WDL: one record per chunk
// (heights, holes), one list per chunk (points), a journal substitution and an
// offset table stamped from the written layout.
struct TileHeights {
    std::array<std::int16_t, 17 * 17> outer{};
    std::array<std::int16_t, 16 * 16> inner{};
    friend bool operator==(const TileHeights&, const TileHeights&) = default;
};
static_assert(sizeof(TileHeights) == 1090);

struct TileHoles {
    std::array<std::uint16_t, 16> rows{};
    friend bool operator==(const TileHoles&, const TileHoles&) = default;
};
static_assert(sizeof(TileHoles) == 32);

struct WdlLike : ChunkedFile<WdlLike> {
    static constexpr ChunkOrder chunk_order = ChunkOrder::reversed;
    static constexpr std::size_t tile_count = 4;  // 64*64 in the real file

    std::uint32_t mver{18};
    StringBlock models;
    std::vector<std::uint32_t> tile_offsets;
    std::vector<TileHeights> heights;
    std::vector<TileHoles> holes;
    std::vector<std::vector<common::C4Vector>> points;

    friend bool operator==(const WdlLike&, const WdlLike&) = default;
    static constexpr auto description() {
        VOSTREL_SELF(WdlLike);
        return describe::type<vostrel_self>("WdlLike")
            .fields(VOSTREL_CHUNK(mver, "MVER", describe::required), VOSTREL_CHUNK(models, "MWMO"),
                    VOSTREL_CHUNK(tile_offsets, "MAOF", describe::required),
                    VOSTREL_CHUNK(heights, "MARE", describe::repeated),
                    VOSTREL_CHUNK(holes, "MAHO", describe::repeated),
                    VOSTREL_CHUNK(points, "PVPD", describe::repeated));
    }

    static void check_contracts(const WdlLike& self, ValidationReport& report) {
        if (self.tile_offsets.size() != tile_count)
            report.add_error("tile_offsets", fmt::format("the MAOF table holds {} offsets, not {}",
                                                         self.tile_offsets.size(), tile_count));
        const auto used = std::count_if(self.tile_offsets.begin(), self.tile_offsets.end(),
                                        [](std::uint32_t o) { return o != 0; });
        if (static_cast<std::size_t>(used) != self.heights.size())
            report.add_error("heights", fmt::format("{} heightmaps for {} tiles", self.heights.size(), used));
    }
    static constexpr std::array<ValidationStep<WdlLike>, 1> validation_steps{{{"", &check_contracts}}};

    // The stored journal while it still describes the lists, else the client's order.
    static Result<std::vector<JournalEntry>> journal_for_write(const WdlLike& self) {
        if (journal_covers_lists(self)) return self.journal;
        ValidationReport report;
        check_contracts(self, report);
        VOSTREL_TRY(report.to_result());
        return canonical_journal(self);
    }

    // The written offset table points every nonzero slot, in order, at the
    // header of its heightmap chunk; the entity's own values stay as they are.
    static Result<void> after_layout(const WdlLike&, std::span<const ChunkPlacement> chunks,
                                     std::span<std::byte> image) {
        const ChunkPlacement* table = nullptr;
        std::vector<std::uint64_t> heightmaps;
        for (const ChunkPlacement& chunk : chunks) {
            if (chunk.code == chunk_code("MARE", false)) heightmaps.push_back(chunk.offset);
            if (chunk.code == chunk_code("MAOF", false) && !table) table = &chunk;
        }
        if (!table) return {};  // MAOF is required: every write has one
        std::size_t used = 0;
        for (std::uint64_t at = table->offset + 8; at + 4 <= table->offset + 8 + table->size; at += 4) {
            if (load_le<std::uint32_t>(image, at) == 0) continue;
            if (used < heightmaps.size()) patch_u32(image, at, static_cast<std::uint32_t>(heightmaps[used]));
            ++used;
        }
        if (used != heightmaps.size())
            return fail(ErrorCode::InvalidEntityState, "{} written heightmaps but {} nonzero tile_offsets slots",
                        heightmaps.size(), used);
        return {};
    }
};

}  // namespace chunk_test

VOSTREL_EXTERN_CHUNKED(chunk_test::BoneLike);
VOSTREL_EXTERN_CHUNKED(chunk_test::RootLike);
VOSTREL_EXTERN_CHUNKED(chunk_test::GroupBodyLike);
VOSTREL_EXTERN_CHUNKED(chunk_test::GroupLike);
VOSTREL_EXTERN_CHUNKED(chunk_test::WdlLike);
