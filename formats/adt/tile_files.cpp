// The rules that make bytes a file of a terrain tile, shared by the tile's
// read and the tile audit.

#include "formats/adt/tile_files.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "formats/adt/chunk_rows.hpp"
#include "formats/chunk/chunk_id.hpp"
#include "formats/adt/cell_records.hpp"
#include "formats/adt/tile_records.hpp"

namespace vostrel::formats::adt {

namespace {

using detail::frame_size;
using detail::terrain_forward;
using detail::terrain_tag;

// Every layout indexes the one grid (its version is the tile's read refusal).
constexpr std::size_t grid_cells = 256;
constexpr std::size_t grid_side = 16;
// One MCIN entry: the cell's frame offset, its size with the frame, flags
// and an id the client fills in.
constexpr std::size_t index_entry_size = 16;

bool holds_header(FileKind kind) noexcept { return kind == FileKind::monolithic || kind == FileKind::root; }

struct Frame {
    std::uint32_t code;
    std::size_t at;
    std::uint32_t size;
};

// The MHDR fields that name a chunk, with its code.
struct Named {
    std::uint32_t chunks::MHDRData::*field;
    const char* code;
};
constexpr std::array<Named, 11> header_fields{{
    {&chunks::MHDRData::mcin_offset, "MCIN"}, {&chunks::MHDRData::mtex_offset, "MTEX"},
    {&chunks::MHDRData::mmdx_offset, "MMDX"}, {&chunks::MHDRData::mmid_offset, "MMID"},
    {&chunks::MHDRData::mwmo_offset, "MWMO"}, {&chunks::MHDRData::mwid_offset, "MWID"},
    {&chunks::MHDRData::mddf_offset, "MDDF"}, {&chunks::MHDRData::modf_offset, "MODF"},
    {&chunks::MHDRData::mfbo_offset, "MFBO"}, {&chunks::MHDRData::mh2o_offset, "MH2O"},
    {&chunks::MHDRData::mtxf_offset, "MTXF"},
}};

}  // namespace

std::optional<std::string> not_a_tile_file(ByteSpan bytes, FileKind kind, std::string_view name) {
    if (bytes.empty()) return std::nullopt;
    if (bytes.size() < frame_size || load_le<std::uint32_t>(bytes, 0) != terrain_tag("MVER") ||
        load_le<std::uint32_t>(bytes, 4) != 4)
        return fmt::format("{} is no terrain tile file: it does not begin with a 4-byte MVER chunk", name);
    // A chunk cut short is the decoder's to report, with its name.
    // A root or single file is told by its first MHDR or MCNK, so the walk
    // ends there; a split file's walk looks at every chunk for an MHDR.
    bool header = false, cells = false;
    for (std::size_t at = 0; bytes.size() - at >= frame_size && !(holds_header(kind) && (header || cells));) {
        const auto code = load_le<std::uint32_t>(bytes, at);
        const auto size = load_le<std::uint32_t>(bytes, at + 4);
        if (size > bytes.size() - at - frame_size) return std::nullopt;
        header |= code == terrain_tag("MHDR");
        cells |= code == terrain_tag("MCNK");
        at += frame_size + size;
    }
    if (holds_header(kind) && !header && !cells)
        return fmt::format("{} is no terrain tile file: it holds neither an MHDR nor an MCNK chunk", name);
    if (!holds_header(kind) && header)
        return fmt::format("{} holds an MHDR chunk, which only a tile's root or single file holds", name);
    return std::nullopt;
}

std::optional<std::string> not_a_whole_tile_file(ByteSpan bytes, FileKind kind, std::string_view name) {
    if (auto why = not_a_tile_file(bytes, kind, name)) return why;
    if (bytes.empty()) return fmt::format("{} is empty", name);
    // A tile holds its grid of cells and a dozen chunks or so beside it.
    std::vector<Frame> frames;
    std::vector<std::size_t> cells;
    frames.reserve(grid_cells + 32);
    cells.reserve(grid_cells);
    std::optional<Frame> header, index;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < frame_size)
            return fmt::format("{}: {} bytes at {:#x} are no whole chunk", name, bytes.size() - at, at);
        const Frame f{load_le<std::uint32_t>(bytes, at), at, load_le<std::uint32_t>(bytes, at + 4)};
        if (f.size > bytes.size() - at - frame_size)
            return fmt::format("{}: chunk {} at {:#x} overruns the file", name, chunk_label(f.code, terrain_forward),
                               at);
        if (f.code == terrain_tag("MCNK")) cells.push_back(frames.size());
        if (f.code == terrain_tag("MHDR") && !header) header = f;
        if (f.code == terrain_tag("MCIN") && !index) index = f;
        frames.push_back(f);
        at += frame_size + f.size;
    }
    if (cells.empty()) {
        // A file of another kind, or a tile's header alone: say what it is.
        std::vector<std::uint32_t> codes;
        for (const Frame& f : frames)
            if (std::ranges::find(codes, f.code) == codes.end()) codes.push_back(f.code);
        std::string held;
        constexpr std::size_t named = 8;
        for (std::size_t i = 0; i < std::min(codes.size(), named); ++i)
            held += fmt::format("{}{}", i == 0 ? "" : ", ", chunk_label(codes[i], terrain_forward));
        if (codes.size() > named) held += fmt::format(" and {} more", codes.size() - named);
        return fmt::format("{} holds 0 MCNK cells, only {}; a whole tile holds {}", name, held, grid_cells);
    }
    if (cells.size() != grid_cells)
        return fmt::format("{} holds {} MCNK cells; a whole tile holds {}", name, cells.size(), grid_cells);
    if (holds_header(kind) && !header) return fmt::format("{} has no MHDR chunk", name);
    if (kind == FileKind::monolithic && !index) return fmt::format("{} has no MCIN chunk", name);
    if (holds_header(kind)) {
        for (std::size_t k = 0; k < grid_cells; ++k) {
            const Frame& cell = frames[cells[k]];
            if (cell.size < sizeof(chunks::SMChunk)) continue;  // the read refuses it
            const std::size_t place_at = cell.at + frame_size + offsetof(chunks::SMChunk, index_x);
            static_assert(offsetof(chunks::SMChunk, index_y) == offsetof(chunks::SMChunk, index_x) + 4);
            const auto index_x = load_le<std::uint32_t>(bytes, place_at);
            const auto index_y = load_le<std::uint32_t>(bytes, place_at + 4);
            if (index_x != k % grid_side || index_y != k / grid_side)
                return fmt::format("{}: MCNK {} at {:#x} names its place as ({}, {}), not ({}, {})", name, k, cell.at,
                                   index_x, index_y, k % grid_side, k / grid_side);
        }
        if (header && header->size == sizeof(chunks::MHDRData)) {
            const auto mhdr = load_le<chunks::MHDRData>(bytes, header->at + frame_size);
            for (const Named& n : header_fields) {
                const std::uint32_t offset = mhdr.*n.field;
                if (offset == 0) continue;
                // Offsets count from the end of MHDR's frame. A single file's
                // name the chunks they index; a root file's lie in it.
                const std::uint64_t at = std::uint64_t{offset} + header->at + frame_size;
                if (kind == FileKind::root && at + frame_size > bytes.size())
                    return fmt::format("{}: MHDR gives {} at {:#x}, past the file's {} bytes", name, n.code, at,
                                       bytes.size());
                // The frames lie in the order of the file.
                const auto found = std::ranges::lower_bound(frames, at, {}, &Frame::at);
                const bool names =
                    kind == FileKind::root || (found != frames.end() && found->at == at &&
                                               found->code == terrain_tag(n.code));
                if (!names)
                    return fmt::format("{}: MHDR gives {} at {:#x}, where the file holds no {} chunk", name, n.code,
                                       at, n.code);
                // Of an index held twice, the copy MHDR names is the one a
                // reader finds, and the one that must index the cells.
                if (n.field == &chunks::MHDRData::mcin_offset && found != frames.end() && found->at == at &&
                    found->code == terrain_tag("MCIN"))
                    index = *found;
            }
        }
    }
    if (index) {
        if (index->size < grid_cells * index_entry_size)
            return fmt::format("{}: MCIN holds {} bytes, not the {} of {} cells", name, index->size,
                               grid_cells * index_entry_size, grid_cells);
        for (std::size_t k = 0; k < grid_cells; ++k) {
            const std::size_t entry = index->at + frame_size + k * index_entry_size;
            const auto offset = load_le<std::uint32_t>(bytes, entry);
            const auto size = load_le<std::uint32_t>(bytes, entry + 4);
            const Frame& cell = frames[cells[k]];
            if (offset != cell.at || size != std::uint64_t{cell.size} + frame_size)
                return fmt::format("{}: MCIN entry {} gives {} bytes at {:#x}, but MCNK {} spans {} bytes at {:#x}",
                                   name, k, size, offset, k, std::uint64_t{cell.size} + frame_size, cell.at);
        }
    }
    return std::nullopt;
}

}  // namespace vostrel::formats::adt
