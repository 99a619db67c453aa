// The terrain tile's chunk walk and its reads, from bytes and through a file
// system, for each of its five layouts.

#include "formats/adt/adt.hpp"

#include "formats/adt/cell_chunks.hpp"
#include "formats/adt/tile_chunks.hpp"
#include "formats/adt/tile_files.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/file_set.hpp"
#include "fs/file_system.hpp"

namespace vostrel::formats::adt::detail {

namespace {

// A split file's name: the root's base name, the suffix, ".adt".
std::string split_path(std::string_view base, std::string_view suffix) {
    return fmt::format("{}{}.adt", base, suffix);
}

// The root path less a final ".adt". The path is canonical, so a key
// spelled "Map_30_30.ADT" still finds "map_30_30_tex0.adt".
std::string_view split_base(std::string_view canonical_root) {
    constexpr std::string_view extension = ".adt";
    if (canonical_root.ends_with(extension)) canonical_root.remove_suffix(extension.size());
    return canonical_root;
}

// What a failure names a split file by: its suffix.
std::string split_label(std::string_view suffix) { return fmt::format("{} split file", suffix); }

// What a failure names the tile file `key` by: its path, else its id.
std::string key_name(const fs::FileKey& key) {
    if (key.path) return *key.path;
    if (key.fdid) return fmt::format("FileDataID {}", key.fdid->value);
    return "the ADT file";
}

// A file with bytes that is no terrain file of `kind` at all (a map
// description, zeros, a root in a split file's place) fails the read before
// anything of it is decoded.
Result<void> ensure_tile_file(ByteSpan bytes, FileKind kind, std::string_view name) {
    if (auto why = not_a_tile_file(bytes, kind, name)) return fail(ErrorCode::ChunkMissing, "{}", *why);
    return {};
}

// Once decoded, a file that is no whole file of its kind (empty, cut
// between chunks, short of cells, its index at odds with its chunks) or
// that holds another file's chunks fails the read: a tile read from it
// would be blank cells, or lack what the file's place holds, and a save
// would store that over it. The decoder has reported damage inside chunks
// by then, in its own words.
template <class Tile>
Result<void> ensure_whole_file(const Tile& tile, ByteSpan bytes, FileKind kind, std::string_view name) {
    // The file's version, which the tile took from it: the tile's read
    // refusals, in the words validate() and the writes give them.
    if (auto refused = refuse_unreadable(tile); !refused) return fail(with_context(std::move(refused).error(), name));
    if (auto why = not_a_whole_tile_file(bytes, kind, name)) return fail(ErrorCode::ChunkMissing, "{}", *why);
    if (auto why = tile.foreign_chunk(kind, name)) return fail(ErrorCode::ChunkMissing, "{}", *why);
    return {};
}

// `checked`, with the file at `place` of `fetched` named as the one the read
// refused when it failed.
template <class Fetched>
Result<void> refusing(Fetched& fetched, std::size_t place, Result<void> checked) {
    if (!checked) fetched.refused = place;
    return checked;
}

// Parses the split file `suffix` into the tile. A file the file system says
// does not exist (FileNotFound) is skipped; any other failure to read it is
// the read's failure, its name in front. A name the file system cannot
// resolve (a CASC client whose listfile lacks the path reports
// PathNotResolvable, where exists() would only say false) is such a
// failure: the file may well be there, and a tile read without it would
// save empty over it.
template <class Tile>
Result<void> load_split_file(Tile& tile, fs::FileSystem& source, std::string_view base, std::string_view suffix,
                             FileKind kind, typename Tile::FetchedFiles& fetched, std::size_t place) {
    std::optional<Bytes>& file = fetched.files[place];
    if (!file) {
        auto bytes = source.read_file(fs::FileKey(split_path(base, suffix)));
        if (!bytes) {
            if (bytes.error().code == ErrorCode::FileNotFound) return {};
            return fail(
                make_error(bytes.error().code, fmt::format("{}: {}", split_label(suffix), bytes.error().message)));
        }
        file = *std::move(bytes);
    }
    const std::string path = split_path(base, suffix);
    VOSTREL_TRY(refusing(fetched, place, ensure_tile_file(*file, kind, path)));
    auto parsed = tile.parse_file(*file, kind);
    if (!parsed) return fail(with_context(std::move(parsed).error(), split_label(suffix)));
    return refusing(fetched, place, ensure_whole_file(tile, *file, kind, path));
}

// Keeps the split file `suffix` as raw bytes when it can be read. These
// files are optional (no _lod before 7.x, so no listfile names one) and a
// save writes them only when they hold bytes, so one that cannot be read
// costs nothing on disk.
void load_raw_split_file(Bytes& into, fs::FileSystem& source, std::string_view base, std::string_view suffix) {
    if (auto bytes = source.read_file(fs::FileKey(split_path(base, suffix)))) into = *std::move(bytes);
}

// Where the file's MHDR names a copy of each row's chunk, by the copy's
// frame; none for a row it names no chunk of.
template <class Tile>
std::array<std::size_t, TileLayout<Tile>::row_count> named_by_header(ByteSpan bytes, FileKind kind) {
    using Layout = TileLayout<Tile>;
    std::array<std::size_t, Layout::row_count> named;
    named.fill(repeated_copies::none);
    if (!has_cell_header(kind)) return named;
    // The first MHDR, which a reader finds by its place; its offsets count
    // from its payload.
    std::size_t at = 0, header_at = repeated_copies::none;
    while (header_at == repeated_copies::none && bytes.size() - at >= frame_size) {
        const auto size = load_le<std::uint32_t>(bytes, at + 4);
        if (size > bytes.size() - at - frame_size) return named;
        if (load_le<std::uint32_t>(bytes, at) == terrain_tag("MHDR") && size == sizeof(MHDRData))
            header_at = at + frame_size;
        at += frame_size + size;
    }
    if (header_at == repeated_copies::none) return named;
    const auto header = load_le<MHDRData>(bytes, header_at);
    // A copy is named where a chunk of the row's code lies at the offset.
    std::array<std::size_t, Layout::row_count> wanted;
    wanted.fill(repeated_copies::none);
    std::size_t left = 0;
    for (std::size_t r = 0; r < Layout::row_count; ++r)
        if (const auto field = Layout::rows[r].offset; field && Layout::rows[r].held_by(kind) && header.*field != 0) {
            wanted[r] = header_at + header.*field;
            ++left;
        }
    for (at = 0; left != 0 && bytes.size() - at >= frame_size;) {
        const auto code = load_le<std::uint32_t>(bytes, at);
        const auto size = load_le<std::uint32_t>(bytes, at + 4);
        if (size > bytes.size() - at - frame_size) break;
        for (std::size_t r = 0; r < Layout::row_count; ++r)
            if (wanted[r] == at && Layout::rows[r].code == code) {
                named[r] = at;
                --left;
            }
        at += frame_size + size;
    }
    return named;
}

}  // namespace

template <ClientVersion V>
    requires tile_version<V>
Result<void> ADT<V>::parse_file(ByteSpan bytes, FileKind kind) {
    using Layout = TileLayout<ADT>;
    forget_stepped(kept_chunks, kind);
    forget_stepped(remainders, kind);
    // Where the file's chunks the tile does not model go back: before the
    // step after the last modelled chunk before them. Of a chunk the file
    // holds once that comes again, the copy a reader finds stands (the one
    // MHDR names, else the first) and the others are kept where they stood
    // (repeated_copies).
    const std::array<std::size_t, Layout::row_count> named = named_by_header<ADT>(bytes, kind);
    std::uint32_t next_step = 0;
    std::array<bool, Layout::row_count> stood{};
    // What the walk keeps, with where it stood, in the order of the file.
    std::vector<std::pair<std::size_t, KeptChunk>> kept;
    const auto keep = [&](std::size_t at, std::uint32_t code, ByteSpan payload, std::uint32_t before) {
        kept.push_back({at, {kind, code, before, Bytes(payload.begin(), payload.end())}});
    };
    // On every way out, failure included, what was kept so far is the
    // tile's, in file order.
    const KeptInFileOrder flush{kept, kept_chunks};
    // A list's whole records; the bytes past the last are the file's
    // remainder of the chunk, which the standing copy holds.
    const auto records = [&](std::size_t r, ByteSpan payload) {
        const auto& row = Layout::rows[r];
        std::erase_if(remainders, [&](const KeptChunk& k) { return k.file == kind && k.magic == row.code; });
        if (row.element == 0 || payload.size() % row.element == 0) return payload;
        const std::size_t whole = payload.size() / row.element * row.element;
        remainders.push_back({kind, row.code, Layout::step_of(r), Bytes(payload.begin() + whole, payload.end())});
        return payload.first(whole);
    };
    std::size_t cell = 0;
    std::size_t at = 0;
    while (bytes.size() - at >= frame_size) {
        const auto code = load_le<std::uint32_t>(bytes, at);
        const auto size = load_le<std::uint32_t>(bytes, at + 4);
        if (size > bytes.size() - at - frame_size)
            return fail(ErrorCode::ChunkTruncated, "ADT chunk {} at {:#x} overruns the file",
                        chunk_label(code, terrain_forward), at);
        const std::size_t frame_at = at;
        const ByteSpan payload = bytes.subspan(at + frame_size, size);
        at += frame_size + size;

        if (code == terrain_tag("MCNK")) {
            // Cells follow the file's order, never the indices in their
            // headers; a write indexes no more than a tile's.
            if (cell == cell_count)
                return fail(ErrorCode::OffsetOutOfBounds, "the {} holds more than {} MCNK chunks (the {}th at {:#x})",
                            file_label(kind), cell_count, cell_count + 1, frame_at);
            if (chunks.size() <= cell) chunks.resize(cell + 1);
            VOSTREL_TRY(chunks[cell].parse_mcnk(payload, kind, alpha_format, cell));
            next_step = Layout::cells_step + static_cast<std::uint32_t>(++cell);
            continue;
        }
        const auto row = Layout::row_of(code);
        if (!row || !Layout::rows[*row].held_by(kind)) {
            keep(frame_at, code, payload, next_step);
            continue;
        }
        const std::uint32_t step = Layout::step_of(*row);
        const bool stands = repeated_copies::stands(frame_at, named[*row], stood[*row]);
        if (!stands) {
            const bool after = named[*row] == repeated_copies::none || frame_at > named[*row];
            keep(frame_at, code, payload, repeated_copies::kept_before(next_step, step, after));
            continue;
        }
        stood[*row] = true;
        next_step = step + 1;
        if (const auto read = Layout::rows[*row].read) VOSTREL_TRY(read(*this, records(*row, payload), code, frame_at));
    }
    std::ranges::stable_sort(remainders, [](const KeptChunk& a, const KeptChunk& b) {
        return a.file != b.file ? a.file < b.file : a.before < b.before;
    });
    return {};
}

template <ClientVersion V>
    requires tile_version<V>
std::optional<std::string> ADT<V>::foreign_chunk(FileKind kind, std::string_view name) const {
    constexpr std::array<FileKind, 3> files{FileKind::root, FileKind::tex0, FileKind::obj0};
    if constexpr (!tile_eras<V>::split) {
        return std::nullopt;
    } else {
        if (std::ranges::find(files, kind) == files.end()) return std::nullopt;
        const auto other_models = [&](std::uint32_t code, auto&& models) {
            return std::ranges::any_of(files, [&](FileKind f) { return f != kind && models(f, code); });
        };
        const auto tile_models = [](FileKind k, std::uint32_t code) { return models_chunk(k, code); };
        const auto cell_models = [](FileKind k, std::uint32_t code) {
            const auto* row = cell_rows<cell_layout<V>>::row_of(code);
            return row && row->read_by(k);
        };
        // An earlier copy of a chunk the file holds once is its own.
        for (const KeptChunk& c : kept_chunks)
            if (c.file == kind && !models_chunk(kind, c.magic) && other_models(c.magic, tile_models))
                return fmt::format("{} holds {}, a chunk of another file of the tile", name,
                                   chunk_label(c.magic, false));
        for (std::size_t i = 0; i < chunks.size(); ++i)
            for (const KeptChunk& c : chunks[i].kept_chunks)
                if (c.file == kind && !cell_models(kind, c.magic) && other_models(c.magic, cell_models))
                    return fmt::format("{}: MCNK {} holds {}, a sub-chunk of another file of the tile", name, i,
                                       chunk_label(c.magic, false));
        return std::nullopt;
    }
}

template <ClientVersion V>
    requires tile_version<V>
Result<void> ADT<V>::read(ByteSpan bytes, AlphaFormat alpha) {
    std::vector<Cell> cells = reset_for_read(alpha);
    constexpr std::string_view name = "the ADT file";
    VOSTREL_TRY(ensure_tile_file(bytes, FileKind::monolithic, name));
    return load_parts(bytes, FileKind::monolithic, std::move(cells),
                      [&] { return ensure_whole_file(*this, bytes, FileKind::monolithic, name); });
}

template <ClientVersion V>
    requires tile_version<V>
Result<void> ADT<V>::read(fs::FileSystem& source, const fs::FileKey& key, AlphaFormat alpha) {
    FetchedFiles fetched;
    return read(source, key, alpha, fetched);
}

template <ClientVersion V>
    requires tile_version<V>
Result<void> ADT<V>::read(fs::FileSystem& source, const fs::FileKey& key, AlphaFormat alpha, FetchedFiles& fetched) {
    // One save's set, whole: no commit comes between the files read.
    VOSTREL_TRY_ASSIGN(const fs::SetHold set, source.hold_set_for_read());
    std::vector<Cell> cells = reset_for_read(alpha);
    std::optional<Bytes>& primary = fetched.files[0];
    fetched.refused.reset();
    if constexpr (!tile_eras<V>::split) {
        if (!primary) {
            VOSTREL_TRY_ASSIGN(primary, source.read_file(key));
        }
        const std::string name = key_name(key);
        VOSTREL_TRY(refusing(fetched, 0, ensure_tile_file(*primary, FileKind::monolithic, name)));
        return load_parts(*primary, FileKind::monolithic, std::move(cells), [&] {
            return refusing(fetched, 0, ensure_whole_file(*this, *primary, FileKind::monolithic, name));
        });
    } else {
        // The split files are found by name only: a key that is only a
        // FileDataID needs the listfile to name it.
        const auto root = file_set_path(source, key);
        if (!root) return fail(ErrorCode::PathNotResolvable, "loading a split ADT needs the root file path");
        const std::string_view base = split_base(root->canonical);
        if (!primary) {
            VOSTREL_TRY_ASSIGN(primary, source.read_file(key));
        }
        VOSTREL_TRY(refusing(fetched, 0, ensure_tile_file(*primary, FileKind::root, root->canonical)));
        return load_parts(*primary, FileKind::root, std::move(cells), [&]() -> Result<void> {
            VOSTREL_TRY(refusing(fetched, 0, ensure_whole_file(*this, *primary, FileKind::root, root->canonical)));
            return load_split_files(source, base, fetched);
        });
    }
}

template <ClientVersion V>
    requires tile_version<V>
Result<void> ADT<V>::write(fs::FileSystem& dest, const fs::FileKey& key, AlphaFormat alpha) const {
    // Begun before anything of the tile is read: another thread may edit it
    // while the save waits for the listfile's lock.
    VOSTREL_TRY_ASSIGN(FileSetSave save, FileSetSave::begin(dest, key, "saving an ADT needs a path"));
    // Every file of a tile holds the grid's cells, and a read refuses one
    // that holds another number of them.
    if (chunks.size() != cell_count)
        return fail(ErrorCode::InvalidEntityState, "chunks: count {} != the {} chunks of a tile", chunks.size(),
                    cell_count);
    if constexpr (!tile_eras<V>::split) {
        VOSTREL_TRY(save.primary(to_bytes(FileKind::monolithic, alpha)));
    } else {
        if (keeps_single_file_chunks())
            return fail(ErrorCode::InvalidEntityState,
                        "the tile keeps chunks read from a single .adt file, which its split files have no place for");
        // The split files are named after the canonical root path, as a
        // read finds them.
        const std::string_view base = split_base(save.canonical());
        VOSTREL_TRY(save.primary(to_bytes(FileKind::root, alpha)));
        for (const auto& [suffix, kind] : {std::pair{"_tex0", FileKind::tex0}, std::pair{"_obj0", FileKind::obj0}}) {
            VOSTREL_TRY_ASSIGN(Bytes bytes, to_bytes(kind, alpha));
            save.add({split_path(base, suffix), std::move(bytes), split_label(suffix)});
        }
        // The files the tile does not decode go back as they were read.
        for (const auto& [suffix, kept] : {std::pair{"_obj1", &this->obj1_bytes}, std::pair{"_lod", &this->lod_bytes}})
            if (!kept->empty()) save.add({split_path(base, suffix), *kept, split_label(suffix)});
    }
    return save.finish(PrimaryStore::first);
}

template <ClientVersion V>
    requires tile_version<V>
bool ADT<V>::keeps_single_file_chunks() const noexcept {
    const auto single = [](const std::vector<KeptChunk>& kept) {
        return std::ranges::any_of(kept, [](const KeptChunk& c) { return c.file == FileKind::monolithic; });
    };
    return single(kept_chunks) || std::ranges::any_of(chunks, [&](const Cell& c) { return single(c.kept_chunks); });
}

template <ClientVersion V>
    requires tile_version<V>
auto ADT<V>::reset_for_read(AlphaFormat alpha) -> std::vector<Cell> {
    // The cells keep their lists' buffers, which the read fills again: a
    // tile read into once more neither frees nor allocates them, and so
    // neither hands the heap back to the system nor faults it in again. A
    // read that fails before it parses a file drops them, as a new tile
    // holds none.
    std::vector<Cell> cells = std::move(chunks);
    *this = ADT{};
    alpha_format = alpha;
    for (Cell& cell : cells) cell.clear_for_read();
    return cells;
}

template <ClientVersion V>
    requires tile_version<V>
template <class More>
Result<void> ADT<V>::load_parts(ByteSpan primary, FileKind kind, std::vector<Cell> cells, More&& more) {
    chunks = std::move(cells);
    chunks.resize(cell_count);
    VOSTREL_TRY(parse_file(primary, kind));
    VOSTREL_TRY(more());
    // The maps in memory are whole 64x64 surfaces after decoding; the flag
    // says so, and a write stores them whole and keeps it.
    set_do_not_fix_alpha_map();
    settle_kept_chunks();
    return {};
}

template <ClientVersion V>
    requires tile_version<V>
Result<void> ADT<V>::load_split_files(fs::FileSystem& source, std::string_view base, FetchedFiles& fetched) {
    if constexpr (tile_eras<V>::split) {
        VOSTREL_TRY(load_split_file(*this, source, base, "_tex0", FileKind::tex0, fetched, 1));
        VOSTREL_TRY(load_split_file(*this, source, base, "_obj0", FileKind::obj0, fetched, 2));
        load_raw_split_file(this->obj1_bytes, source, base, "_obj1");
        load_raw_split_file(this->lod_bytes, source, base, "_lod");
    }
    return {};
}

template <ClientVersion V>
    requires tile_version<V>
void ADT<V>::set_do_not_fix_alpha_map() {
    for (Cell& cell : chunks) cell.header.flags |= static_cast<std::uint32_t>(MapChunkFlags::do_not_fix_alpha_map);
}

#define VOSTREL_ADT_TILE_INSTANTIATE(I) template struct ADT<tile_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(tile_layouts, VOSTREL_ADT_TILE_LAYOUTS, VOSTREL_ADT_TILE_INSTANTIATE)
#undef VOSTREL_ADT_TILE_INSTANTIATE

}  // namespace vostrel::formats::adt::detail
