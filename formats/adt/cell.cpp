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
                        if (rows[b].fills_member(rows[a].fills[i])) r.shares[a] |= Mask{1} << b;
            }
            return r;
        }();
        return sharing;
    }
};


// One read of an MCNK payload into a cell, in four steps: frame the
// sub-chunks; choose the copy of each that stands, where one comes again or
// two fill a member in common; decode the standing copies in payload order,
// keeping the others; place the kept copies where they stood, on their side
// of what outdid them (repeated_copies). A cell of the clients' shape repeats nothing: every copy
// stands, and the second step is skipped.
template <ClientVersion V>
class McnkRead {
public:
    using Cell = MapChunk<V>;
    using Rows = cell_rows<V>;
    using Mask = typename RowTable<V>::Mask;

    McnkRead(Cell& cell, ByteSpan payload, std::size_t pos, FileKind kind, AlphaFormat alpha, bool repair)
        : cell_(cell), payload_(payload), pos_(pos), kind_(kind), budget_(payload.size()),
          flush_(kept_, cell.kept_chunks),
          context_{0, 0, kind, alpha, repair, budget_, payload.size()},
          decoded_here_(sharing_.decoded[static_cast<std::size_t>(kind)]) {
        chosen_.fill(none);
        named_.fill(none);
    }

    // The sub-chunks are framed once. A framing fault ends the frames; the
    // sub-chunks before it are decoded (a decoding error fails the read with
    // its own), and the read then fails with it.
    void frame_payload() {
        framed_ = frame_all();
    }

    // Whether a copy is to be chosen: a row came again, or beside another
    // that fills a member it fills.
    bool choosing() const noexcept { return choosing_; }

    // The copy of each sub-chunk that stands, by where its frame lies
    // (repeated_copies): the one the header's offset names, else the first.
    // Of rows that fill a member in common (MCRF and MCRD or MCRW in an
    // _obj0 file), a copy stands only where no copy that stands before it
    // fills a member it fills: one that stands fills all of its members,
    // and one outdone in any is kept as read, undecoded.
    void choose_standing() {
        const SMChunk& header = cell_.header;
        const bool holes = has_flag(header.flags, MapChunkFlags::high_res_holes);
        Mask standing = 0;
        for (std::size_t i = 0; i < frame_count_; ++i) {
            const Frame& f = frame(i);
            if (!f.row) continue;
            const std::uint32_t s = Rows::step_of(*f.row);
            const bool names = has_cell_header(kind_) && f.row->offset && !(holes && f.row->offset_holds_holes) &&
                               header.*f.row->offset != 0 && header.*f.row->offset == f.at + frame_size;
            if (names && named_[s] == repeated_copies::none) {
                named_[s] = f.at;
                standing |= Mask{1} << s;
            }
        }
        for (std::size_t i = 0; i < frame_count_; ++i) {
            const Frame& f = frame(i);
            if (!f.row) continue;
            const std::uint32_t s = Rows::step_of(*f.row);
            if (named_[s] != repeated_copies::none) {
                if (named_[s] == f.at) chosen_[s] = f.at;
                continue;
            }
            if ((standing & sharing_.shares[s]) != 0) continue;
            chosen_[s] = f.at;
            standing |= Mask{1} << s;
        }
    }

    // Decodes the standing copies in payload order and keeps every other
    // as read, where it stood; then fails with the framing fault, if any.
    // Without a choice every copy stands.
    Result<void> decode_standing() {
        for (std::size_t i = 0; i < frame_count_; ++i) {
            const Frame& f = frame(i);
            if (!f.row) {
                keep(f.at, f.code, f.data, next_step_);
                continue;
            }
            const std::uint32_t step = Rows::step_of(*f.row);
            if (choosing_ && chosen_[step] != f.at) {
                copies_.push_back({f.code, f.at, f.data, step, next_step_});
                continue;
            }
            bool decoded = false;
            VOSTREL_TRY(decode(f, decoded));
            if (decoded) next_step_ = step + 1;
        }
        return framed_;
    }

    // The depth check of the last MCAL, against the layers it decoded with
    // where they came before it in this payload.
    Result<void> check_depth(AlphaFormat alpha, std::size_t position) const {
        if (!mcal_size_) return {};
        return check_alpha_depth(cell_.layers, *mcal_size_, alpha, kind_, position);
    }

    void place_kept_copies();

    // Remainders in the order of the steps they follow, the kept copies in
    // payload order, then placed as a write and a read of it again would: a
    // read of what a write gives keeps the same list. The header's derived
    // fields are the cell's to clear after.
    void finish() {
        std::ranges::stable_sort(cell_.remainders, [](const KeptChunk& a, const KeptChunk& b) {
            return a.file != b.file ? a.file < b.file : a.before < b.before;
        });
        flush_.run();
        cell_.settle_kept_chunks();
    }

private:
    struct Frame {
        const CellChunk<V>* row;  // null where the read of this file does not decode it
        std::uint32_t code;
        std::size_t at;
        ByteSpan data;
    };
    struct Copy {
        std::uint32_t code;
        std::size_t frame_at;
        ByteSpan data;
        std::uint32_t step;
        std::uint32_t next_step;
    };
    static constexpr std::size_t none = repeated_copies::none;

    Result<void> frame_all() {
        const SMChunk& header = cell_.header;
        std::size_t at = pos_;
        Mask seen = 0;
        while (payload_.size() - at >= frame_size) {
            const auto code = load_le<std::uint32_t>(payload_, at);
            const auto declared = load_le<std::uint32_t>(payload_, at + 4);
            const std::size_t data_at = at + frame_size;
            const std::size_t room = payload_.size() - data_at;
            const CellChunk<V>* row = sharing_.row_of(code);
            // The header's size of a sub-chunk describes the one its offset
            // names (from the MCNK tag, 8 bytes before the payload): a kept
            // earlier copy spans what it declares.
            const bool sized_by_header = !row || !row->size || !has_cell_header(kind_) || !row->offset ||
                                         header.*row->offset == 0 || header.*row->offset == data_at;
            const std::uint64_t extent =
                row && row->extent && sized_by_header ? row->extent(declared, room, header, kind_) : declared;
            if (extent > room)
                return fail(ErrorCode::ChunkTruncated, "MCNK sub-chunk {} overruns the chunk",
                            chunk_label(code, terrain_forward));
            const std::uint32_t s = row ? Rows::step_of(*row) : 0;
            const bool decoded = row && ((decoded_here_ >> s) & 1) != 0;
            const Frame f{decoded ? row : nullptr, code, at, payload_.subspan(data_at, static_cast<std::size_t>(extent))};
            if (decoded) {
                choosing_ |= (seen & sharing_.shares[s]) != 0;
                seen |= Mask{1} << s;
            }
            if (frame_count_ < near_frames_.size())
                near_frames_[frame_count_] = f;
            else
                far_frames_.push_back(f);
            ++frame_count_;
            at = data_at + f.data.size();
        }
        if (at != payload_.size())
            return fail(ErrorCode::ChunkTruncated, "MCNK ends with {} bytes that are no whole sub-chunk",
                        payload_.size() - at);
        return {};
    }

    const Frame& frame(std::size_t i) const {
        return i < near_frames_.size() ? near_frames_[i] : far_frames_[i - near_frames_.size()];
    }

    // What the read keeps, with where it stood: it goes among the others in
    // the order of the payload.
    void keep(std::size_t at, std::uint32_t code, ByteSpan data, std::uint32_t before) {
        kept_.push_back({at, {kind_, code, before, Bytes(data.begin(), data.end())}});
    }

    // Decodes a copy that stands; one its reader takes for no form it
    // decodes is kept as read, and leaves `modelled` unset.
    Result<void> decode(const Frame& f, bool& modelled) {
        CellRead& c = context_;
        c.code = c.remainder_code = f.code;
        c.frame_at = f.at;
        c.keep_raw = false;
        c.remainder = {};
        VOSTREL_TRY(f.row->read(cell_, f.data, c));
        if (c.keep_raw) {
            keep(f.at, f.code, f.data, next_step_);
            return {};
        }
        modelled = true;
        if (!c.remainder.empty()) {
            const CellChunk<V>* to = Rows::row_of(c.remainder_code);
            std::erase_if(cell_.remainders,
                          [&](const KeptChunk& r) { return r.file == kind_ && r.magic == c.remainder_code; });
            cell_.remainders.push_back({kind_, c.remainder_code, to ? Rows::step_of(*to) : Rows::step_of(*f.row),
                                        Bytes(c.remainder.begin(), c.remainder.end())});
        }
        if (f.code == terrain_tag("MCLY")) {
            layers_read_ = true;
            mcal_size_.reset();
        }
        if (f.code == terrain_tag("MCAL")) mcal_size_ = layers_read_ ? std::optional(f.data.size()) : std::nullopt;
        return {};
    }

    Cell& cell_;
    ByteSpan payload_;
    std::size_t pos_;
    FileKind kind_;
    SurfaceBudget budget_;
    std::vector<std::pair<std::size_t, KeptChunk>> kept_;
    KeptInFileOrder flush_;
    // What every reader of the cell is handed alike is set once.
    CellRead context_;
    const RowTable<V>& sharing_ = RowTable<V>::of_table();
    Mask decoded_here_;
    // A cell holds a dozen sub-chunks or so: those take no allocation.
    std::array<Frame, 32> near_frames_{};
    std::vector<Frame> far_frames_;
    std::size_t frame_count_{0};
    Result<void> framed_{};
    bool choosing_{false};
    std::array<std::size_t, Rows::max_rows> chosen_, named_;
    std::vector<Copy> copies_;
    // One past the writer's step of the last modelled sub-chunk: where a
    // sub-chunk the cell does not decode goes back.
    std::uint32_t next_step_{0};
    std::optional<std::size_t> mcal_size_;
    bool layers_read_{false};
};

template <ClientVersion V>
void McnkRead<V>::place_kept_copies() {
    if (copies_.empty()) return;
    const auto rows = Rows::table;
    // A kept copy goes back where it stood, on its side of the sub-chunks a
    // write of the file gives for what it fills: behind the last of them
    // where it came after the standing copy, ahead of the first where it
    // came before a copy the header names. A copy no write of the file gives
    // (MCRF in an _obj0 file) goes by the rows that give what it fills.
    for (const Copy& c : copies_) {
        std::uint32_t first = UINT32_MAX, last = 0;
        for (std::uint32_t t = 0; t < rows.size(); ++t)
            if (rows[t].held_by(kind_) && ((sharing_.shares[c.step] >> t) & 1) != 0) {
                first = std::min(first, t);
                last = std::max(last, t);
            }
        if (first == UINT32_MAX) first = last = c.step;
        const std::size_t named = named_[c.step];
        const bool after = named == none || c.frame_at > named;
        keep(c.frame_at, c.code, c.data, repeated_copies::kept_before(c.next_step, after ? last : first, after));
    }
}

}  // namespace

template <ClientVersion V>
    requires cell_version<V>
Result<void> MapChunk<V>::parse_mcnk(ByteSpan payload, FileKind kind, AlphaFormat alpha, std::size_t position) {
    std::size_t pos = 0;
    if (has_cell_header(kind)) {
        if (payload.size() < sizeof(SMChunk))
            return fail(ErrorCode::ChunkTruncated, "MCNK header needs {} bytes, got {}", sizeof(SMChunk),
                        payload.size());
        header = load_le<SMChunk>(payload, 0);
        pos = sizeof(SMChunk);
    }
    const bool repair = !has_flag(header.flags, MapChunkFlags::do_not_fix_alpha_map);
    forget_stepped(kept_chunks, kind);
    forget_stepped(remainders, kind);
    McnkRead<V> read(*this, payload, pos, kind, alpha, repair);
    read.frame_payload();
    if (read.choosing()) read.choose_standing();
    VOSTREL_TRY(read.decode_standing());
    VOSTREL_TRY(read.check_depth(alpha, position));
    read.place_kept_copies();
    read.finish();
    clear_derived(kind);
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
