// The reader of one terrain cell (MCNK payload) for each of its three layouts:
// the walk over its sub-chunks, each decoded by its row of the cell's chunk
// table.

#include "formats/adt/cell.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/adt/cell_chunks.hpp"
#include "formats/chunk/chunk_id.hpp"

namespace vostrel::formats::adt::detail {
namespace {

// The rows of a layout's table by sub-chunk code, which of them a read of
// each kind of file decodes, and which fill a member in common, as bit sets
// over the table: every cell asks these of its sub-chunks, so they are
// worked out once.
template <ClientVersion V>
struct RowTable {
    using Mask = std::uint32_t;
    static_assert(cell_rows<V>::max_rows <= 32, "a row set is a 32-bit mask");
    // Bit b of `shares[a]`: rows a and b fill a member in common (a row
    // shares with itself).
    std::array<Mask, cell_rows<V>::max_rows> shares{};
    // Bit t of `fillers[s][i]`: row t fills the member `rows[s].fills[i]`.
    std::array<std::array<Mask, 2>, cell_rows<V>::max_rows> fillers{};
    // Bit t of `decoded[k]`: a read of a file of kind k decodes row t.
    std::array<Mask, 8> decoded{};
    static_assert(static_cast<std::size_t>(FileKind::lod) < 8, "a kind is an index into `decoded`");
    // The rows by sub-chunk code, open-addressed: every sub-chunk of every
    // cell is looked up.
    static constexpr std::size_t code_slots = 64;
    static_assert(code_slots >= 2 * cell_rows<V>::max_rows, "the code table stays at most half full");
    std::array<std::uint32_t, code_slots> slot_code{};
    std::array<const CellChunk<V>*, code_slots> slot_row{};

    static std::size_t home(std::uint32_t code) noexcept { return (code * 0x9E3779B1u) >> 26; }
    const CellChunk<V>* row_of(std::uint32_t code) const noexcept {
        for (std::size_t i = home(code);; i = (i + 1) % code_slots) {
            if (slot_row[i] == nullptr) return nullptr;
            if (slot_code[i] == code) return slot_row[i];
        }
    }

    static const RowTable& of_table() {
        static const RowTable sharing = [] {
            RowTable r;
            const auto rows = cell_rows<V>::table;
            for (std::uint32_t a = 0; a < rows.size(); ++a) {
                // The first row of a code is the one a lookup finds, as a
                // walk over the table would.
                if (!r.row_of(rows[a].code)) {
                    std::size_t i = home(rows[a].code);
                    while (r.slot_row[i]) i = (i + 1) % code_slots;
                    r.slot_code[i] = rows[a].code;
                    r.slot_row[i] = &rows[a];
                }
                r.shares[a] |= Mask{1} << a;
                for (std::size_t k = 0; k <= static_cast<std::size_t>(FileKind::lod); ++k)
                    if (rows[a].read_by(static_cast<FileKind>(k))) r.decoded[k] |= Mask{1} << a;
                for (std::size_t i = 0; i < rows[a].fills.size(); ++i)
                    for (std::uint32_t b = 0; b < rows.size(); ++b)
                        if (rows[b].fills_member(rows[a].fills[i])) {
                            r.shares[a] |= Mask{1} << b;
                            r.fillers[a][i] |= Mask{1} << b;
                        }
            }
            return r;
        }();
        return sharing;
    }
};

}  // namespace

template <ClientVersion V>
    requires cell_version<V>
Result<void> MapChunk<V>::parse_mcnk(ByteSpan payload, FileKind kind, AlphaFormat alpha, std::size_t position) {
    using Rows = cell_rows<V>;
    std::size_t pos = 0;
    if (has_cell_header(kind)) {
        if (payload.size() < sizeof(SMChunk))
            return fail(ErrorCode::ChunkTruncated, "MCNK header needs {} bytes, got {}", sizeof(SMChunk),
                        payload.size());
        header = load_le<SMChunk>(payload, 0);
        pos = sizeof(SMChunk);
    }
    const bool repair = !has_flag(header.flags, MapChunkFlags::do_not_fix_alpha_map);
    SurfaceBudget budget(payload.size());
    forget_stepped(kept_chunks, kind);
    forget_stepped(remainders, kind);

    // The sub-chunks are framed once. Where one comes again, or two fill a
    // member in common, they are walked twice: which copy stands is known
    // only once every copy is seen, and the second walk decodes. Otherwise,
    // as in the clients' cells, one walk decodes them. A framing fault ends
    // the frames; the sub-chunks before it are decoded (a decoding error
    // fails the read with its own), and the read then fails with it.
    struct Frame {
        const CellChunk<V>* row;  // null where the read of this file does not decode it
        std::uint32_t code;
        std::size_t at;
        ByteSpan data;
    };
    // A cell holds a dozen sub-chunks or so: those take no allocation.
    std::array<Frame, 32> near_frames;
    std::vector<Frame> far_frames;
    std::size_t frame_count = 0;
    using Mask = typename RowTable<V>::Mask;
    const RowTable<V>& sharing = RowTable<V>::of_table();
    // Whether a copy is to be chosen: the rows framed so far, and whether
    // one came again or beside another that fills a member it fills.
    Mask seen = 0;
    bool choosing = false;
    const Mask decoded_here = sharing.decoded[static_cast<std::size_t>(kind)];
    const Result<void> framed = [&]() -> Result<void> {
        std::size_t at = pos;
        while (payload.size() - at >= frame_size) {
            const auto code = load_le<std::uint32_t>(payload, at);
            const auto declared = load_le<std::uint32_t>(payload, at + 4);
            const std::size_t data_at = at + frame_size;
            const std::size_t room = payload.size() - data_at;
            const CellChunk<V>* row = sharing.row_of(code);
            // The header's size of a sub-chunk describes the one its offset
            // names (from the MCNK tag, 8 bytes before the payload): a kept
            // earlier copy spans what it declares.
            const bool sized_by_header = !row || !row->size || !has_cell_header(kind) || !row->offset ||
                                         header.*row->offset == 0 || header.*row->offset == data_at;
            const std::uint64_t extent =
                row && row->extent && sized_by_header ? row->extent(declared, room, header, kind) : declared;
            if (extent > room)
                return fail(ErrorCode::ChunkTruncated, "MCNK sub-chunk {} overruns the chunk",
                            chunk_label(code, terrain_forward));
            const std::uint32_t s = row ? Rows::step_of(*row) : 0;
            const bool decoded = row && ((decoded_here >> s) & 1) != 0;
            const Frame frame{decoded ? row : nullptr, code, at,
                              payload.subspan(data_at, static_cast<std::size_t>(extent))};
            if (decoded) {
                choosing |= (seen & sharing.shares[s]) != 0;
                seen |= Mask{1} << s;
            }
            if (frame_count < near_frames.size())
                near_frames[frame_count] = frame;
            else
                far_frames.push_back(frame);
            ++frame_count;
            at = data_at + frame.data.size();
        }
        if (at != payload.size())
            return fail(ErrorCode::ChunkTruncated, "MCNK ends with {} bytes that are no whole sub-chunk",
                        payload.size() - at);
        return {};
    }();
    const auto frame = [&](std::size_t i) -> const Frame& {
        return i < near_frames.size() ? near_frames[i] : far_frames[i - near_frames.size()];
    };

    // What the walk keeps, with where it stood: it goes among the others in
    // the order of the payload. The copies of modelled sub-chunks are placed
    // once the cell is read, when what a write emits is known.
    std::vector<std::pair<std::size_t, KeptChunk>> kept;
    const auto keep = [&](std::size_t at, std::uint32_t code, ByteSpan data, std::uint32_t before) {
        kept.push_back({at, {kind, code, before, Bytes(data.begin(), data.end())}});
    };
    KeptInFileOrder flush{kept, kept_chunks};
    // One past the writer's step of the last modelled sub-chunk: where a
    // sub-chunk the cell does not decode goes back.
    std::uint32_t next_step = 0;
    // The last MCAL and whether the layers it decoded with came before it
    // in this payload: what the depth check looks at.
    std::optional<std::size_t> mcal_size;
    bool layers_read = false;
    // Decodes a copy that stands; one its reader takes for no form it
    // decodes is kept as read, and leaves `modelled` unset. A copy outdone
    // in the list its remainder follows is kept whole.
    // What every reader of the cell is handed alike is set once.
    CellRead context{0, 0, kind, alpha, repair, budget, payload.size()};
    const auto decode = [&](const Frame& f, bool outdone, bool& modelled) -> Result<void> {
        context.code = context.remainder_code = f.code;
        context.frame_at = f.at;
        context.keep_raw = false;
        context.remainder = {};
        VOSTREL_TRY(f.row->read(*this, f.data, context));
        if (context.keep_raw) {
            keep(f.at, f.code, f.data, next_step);
            return {};
        }
        modelled = true;
        if (!context.remainder.empty() && !outdone) {
            const CellChunk<V>* to = Rows::row_of(context.remainder_code);
            std::erase_if(remainders,
                          [&](const KeptChunk& r) { return r.file == kind && r.magic == context.remainder_code; });
            remainders.push_back({kind, context.remainder_code, to ? Rows::step_of(*to) : Rows::step_of(*f.row),
                                  Bytes(context.remainder.begin(), context.remainder.end())});
        }
        if (f.code == terrain_tag("MCLY")) {
            layers_read = true;
            mcal_size.reset();
        }
        if (f.code == terrain_tag("MCAL")) mcal_size = layers_read ? std::optional(f.data.size()) : std::nullopt;
        return {};
    };
    const auto finish = [&] {
        std::ranges::stable_sort(remainders, [](const KeptChunk& a, const KeptChunk& b) {
            return a.file != b.file ? a.file < b.file : a.before < b.before;
        });
        // In payload order, then placed as a write and a read of it again
        // would: a read of what a write gives keeps the same list.
        flush.run();
        settle_kept_chunks();
        clear_derived(kind);
    };

    if (!choosing) {
        // Every copy stands, outdone in nothing: the payload is decoded in
        // its order.
        for (std::size_t i = 0; i < frame_count; ++i) {
            const Frame& f = frame(i);
            if (!f.row) {
                keep(f.at, f.code, f.data, next_step);
                continue;
            }
            bool modelled = false;
            VOSTREL_TRY(decode(f, false, modelled));
            if (modelled) next_step = Rows::step_of(*f.row) + 1;
        }
        VOSTREL_TRY(framed);
        if (mcal_size) VOSTREL_TRY(check_alpha_depth(layers, *mcal_size, alpha, kind, position));
        finish();
        return {};
    }

    const auto walk = [&](auto&& visit) -> Result<void> {
        for (std::size_t i = 0; i < frame_count; ++i) VOSTREL_TRY(visit(frame(i)));
        return framed;
    };
    // The copy of each sub-chunk that stands, by where its frame lies: the
    // one the header's offset names, else the last.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    const auto rows = Rows::table;
    std::array<std::size_t, Rows::max_rows> chosen;
    chosen.fill(none);
    std::array<bool, Rows::max_rows> named{};
    const bool holes = has_flag(header.flags, MapChunkFlags::high_res_holes);
    (void)walk([&](const Frame& f) -> Result<void> {
        if (!f.row) return {};
        const std::uint32_t s = Rows::step_of(*f.row);
        const bool names = has_cell_header(kind) && f.row->offset && !(holes && f.row->offset_holds_holes) &&
                           header.*f.row->offset != 0 && header.*f.row->offset == f.at + frame_size;
        if (names) {
            chosen[s] = f.at;
            named[s] = true;
        } else if (!named[s]) {
            chosen[s] = f.at;
        }
        return {};
    });
    // Rows that fill a member in common (MCRF and MCRD or MCRW in an _obj0
    // file): of their standing copies, the one last in the payload stands
    // for each member they share. A copy that stands for none of its
    // members is not decoded; one outdone in any is kept as read.
    const auto shares = [&](std::uint32_t a, std::uint32_t b) { return ((sharing.shares[a] >> b) & 1) != 0; };
    const auto outdone_in = [&](std::uint32_t s, std::size_t i) {
        for (Mask others = sharing.fillers[s][i] & ~(Mask{1} << s); others != 0; others &= others - 1) {
            const auto t = static_cast<std::uint32_t>(std::countr_zero(others));
            if (chosen[t] != none && chosen[t] > chosen[s]) return true;
        }
        return false;
    };
    std::array<bool, Rows::max_rows> stands{}, outdone{};
    for (std::uint32_t s = 0; s < rows.size(); ++s) {
        if (chosen[s] == none) continue;
        bool any_member = false;
        for (std::size_t i = 0; i < rows[s].fills.size(); ++i) {
            if (rows[s].fills[i].empty()) continue;
            any_member = true;
            (outdone_in(s, i) ? outdone[s] : stands[s]) = true;
        }
        if (!any_member) stands[s] = true;
    }

    struct Copy {
        std::uint32_t code;
        std::size_t frame_at;
        ByteSpan data;
        std::uint32_t step;
        std::uint32_t next_step;
    };
    std::vector<Copy> copies;
    std::array<ByteSpan, Rows::max_rows> standing_data{};
    std::array<bool, Rows::max_rows> modelled{};
    VOSTREL_TRY(walk([&](const Frame& f) -> Result<void> {
        if (!f.row) {
            keep(f.at, f.code, f.data, next_step);
            return {};
        }
        const std::uint32_t step = Rows::step_of(*f.row);
        const bool standing = chosen[step] == f.at;
        if (!standing || outdone[step]) copies.push_back({f.code, f.at, f.data, step, next_step});
        if (standing) standing_data[step] = f.data;
        if (standing && stands[step]) {
            bool decoded = false;
            VOSTREL_TRY(decode(f, outdone[step], decoded));
            if (!decoded) return {};
            modelled[step] = true;
        }
        next_step = step + 1;
        return {};
    }));
    if (mcal_size) VOSTREL_TRY(check_alpha_depth(layers, *mcal_size, alpha, kind, position));

    // A kept copy goes back before the first step a write of the file emits
    // for what it fills, so that what the cell holds reads back in its
    // place; where the header names the copy that stands and a write emits
    // it, the others stay where they stood.
    // Only a cell with kept copies asks what a write emits (a step's answer
    // may walk every layer).
    // A list row an edit may empty is written empty where the last copy
    // kept beside it that fills what it fills holds bytes (see `writes`):
    // the copy then reads back outdone, as here.
    Mask emitted = 0, emitted_full = 0;
    std::array<const Copy*, Rows::max_rows> last_copy{};
    for (const Copy& c : copies)
        for (std::uint32_t t = 0; t < rows.size(); ++t)
            if (shares(c.step, t)) last_copy[t] = &c;
    const auto outdoes = [&](std::uint32_t t, ByteSpan last) {
        return rows[t].held_by(kind) && rows[t].written_for_remainder && !last.empty();
    };
    for (std::uint32_t t = 0; t < rows.size() && !copies.empty(); ++t) {
        if (writes_step(kind, t)) {
            emitted_full |= Mask{1} << t;
            emitted |= Mask{1} << t;
        } else if (last_copy[t] && outdoes(t, last_copy[t]->data)) {
            emitted |= Mask{1} << t;
        }
    }
    const auto is_emitted = [&](std::uint32_t t) { return ((emitted >> t) & 1) != 0; };
    const auto bound = [&](std::uint32_t s, std::uint32_t natural) {
        std::uint32_t b = natural;
        for (std::uint32_t t = 0; t < rows.size(); ++t)
            if (rows[t].held_by(kind) && shares(s, t)) b = std::min(b, t);
        return b;
    };
    std::vector<std::uint32_t> placed(copies.size());
    for (std::size_t k = 0; k < copies.size(); ++k) {
        const Copy& c = copies[k];
        const bool in_place = named[c.step] && is_emitted(c.step);
        placed[k] = in_place ? c.next_step : bound(c.step, c.next_step);
    }
    // Copies that fill a member in common keep the order the payload gave
    // them, so that the one outdoing another is still read after it: an
    // earlier copy goes no later than a later one it shares with.
    std::array<std::uint32_t, Rows::max_rows> later{};
    later.fill(UINT32_MAX);
    for (std::size_t k = copies.size(); k-- > 0;) {
        const std::uint32_t s = copies[k].step;
        for (std::uint32_t t = 0; t < rows.size(); ++t)
            if (shares(s, t)) placed[k] = std::min(placed[k], later[t]);
        later[s] = std::min(later[s], placed[k]);
    }
    for (std::size_t k = 0; k < copies.size(); ++k)
        keep(copies[k].frame_at, copies[k].code, copies[k].data, placed[k]);
    // The standing copy of what a write of the file leaves out (references
    // an _obj0 writes as MCRD and MCRW, a list all of whose copies are
    // empty) would let a kept copy read back in its place: it is kept too,
    // after those copies, and is the last copy of what it fills.
    for (std::uint32_t s = 0; s < rows.size() && !copies.empty(); ++s) {
        if (!modelled[s] || outdone[s]) continue;
        // Whether a write emits a row that fills what the copies of row u
        // and this standing copy fill alike. A copy no write of the file
        // gives (MCRF in an _obj0 file) is kept rather than outdone by
        // rows written empty: the file comes back as it was.
        const Mask given = rows[s].held_by(kind) ? emitted : emitted_full;
        const auto written = [&](std::uint32_t u) {
            return (sharing.shares[s] & sharing.shares[u] & given) != 0;
        };
        bool needed = false;
        std::uint32_t before = bound(s, s);
        for (std::size_t k = 0; k < copies.size(); ++k) {
            if (!shares(s, copies[k].step)) continue;
            before = std::max(before, placed[k]);
            needed = needed || !written(copies[k].step);
        }
        if (!needed) continue;
        keep(payload.size() + chosen[s], rows[s].code, standing_data[s], before);
        for (std::uint32_t t = 0; t < rows.size(); ++t)
            if (shares(s, t) && ((emitted_full >> t) & 1) == 0)
                emitted = outdoes(t, standing_data[s]) ? emitted | Mask{1} << t : emitted & ~(Mask{1} << t);
    }
    finish();
    return {};
}

template <ClientVersion V>
    requires cell_version<V>
void MapChunk<V>::clear_for_read() {
    static const MapChunk fresh{};
    const auto clear = [&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (!F::is_absent) {
            auto& member = F::get(*this);
            if constexpr (describe::is_vector_v<std::remove_cvref_t<decltype(member)>>)
                member.clear();
            else
                member = F::get(fresh);
        }
    };
    // Made once: the description is a constant, but a call builds it anew.
    static constexpr auto described = description();
    describe::apply([&](const auto&... field) { (clear(field), ...); }, described.field_list);
}

void KeptInFileOrder::run() {
    std::ranges::stable_sort(from_, {}, [](const auto& k) { return k.first; });
    for (auto& [at, chunk] : from_) to_.push_back(std::move(chunk));
    from_.clear();
}

// The header fields the writer derives: every offset and size the table
// names (an offset field that holds the hole mask stays), the counts, and
// the layers' offsets into MCAL.
template <ClientVersion V>
    requires cell_version<V>
void MapChunk<V>::clear_derived(FileKind kind) {
    for (SMLayer& layer : layers) layer.offset_in_mcal = 0;
    if (!has_cell_header(kind)) return;
    // What stays of the header, as a mask over its bytes, with and without
    // high_res_holes: worked out once from the table, applied to every cell.
    using Mask = std::array<std::uint64_t, sizeof(SMChunk) / 8>;
    static_assert(sizeof(SMChunk) % 8 == 0 && std::is_trivially_copyable_v<SMChunk>);
    static const std::array<Mask, 2> kept_bits = [] {
        std::array<Mask, 2> out;
        for (const bool holes : {false, true}) {
            SMChunk h;
            std::memset(static_cast<void*>(&h), 0xFF, sizeof h);
            h.layer_count = h.doodad_ref_count = h.object_ref_count = h.sound_emitter_count = 0;
            for (const CellChunk<V>& row : cell_rows<V>::table) {
                if (row.offset && !(holes && row.offset_holds_holes)) h.*row.offset = 0;
                if (row.size) h.*row.size = 0;
            }
            std::memcpy(out[holes].data(), &h, sizeof h);
        }
        return out;
    }();
    const Mask& keep = kept_bits[has_flag(header.flags, MapChunkFlags::high_res_holes)];
    Mask bits;
    std::memcpy(bits.data(), &header, sizeof header);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] &= keep[i];
    std::memcpy(static_cast<void*>(&header), bits.data(), sizeof header);
}

#define VOSTREL_ADT_CELL_INSTANTIATE(I) template struct MapChunk<cell_layouts[I]>;
VOSTREL_FOR_EACH_LAYOUT(cell_layouts, VOSTREL_ADT_CELL_LAYOUTS, VOSTREL_ADT_CELL_INSTANTIATE)
#undef VOSTREL_ADT_CELL_INSTANTIATE

}  // namespace vostrel::formats::adt::detail
