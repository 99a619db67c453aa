#include "fs/listfile.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "fs/atomic_file.hpp"
#include "fs/file_key.hpp"

namespace vostrel::fs {

namespace {

std::optional<std::uint32_t> parse_fdid(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

bool fits_listfile_line(std::string_view path) noexcept {
    // A plain loop: find_first_of would search the three-byte set once per byte.
    for (const char c : path)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Two tables of open addressing over one pool of path text: a slot names
// its path by place in the pool. A listfile names millions of files, and a
// line then costs a probe or two into flat memory per table, where tables of
// nodes chased a pointer per probe and freed every node on destruction. The
// tables are independent, as the file's lines may be: a later line replaces
// the FileDataID of its path in one and the path of its FileDataID in the
// other.
struct Listfile::Tables {
    // 16 bytes a slot: the pool's offsets and lengths fit 32 bits (a load or
    // a registration that would pass 4 GiB of path text fails).
    struct PathSlot {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint32_t hash;  // 0: the slot is free
        FileDataID fdid;
    };
    struct IdSlot {
        std::uint32_t offset;
        std::uint32_t length;
        FileDataID fdid;
        std::uint32_t used;
    };
    std::string pool;
    std::vector<PathSlot> by_path;  // a power of two of slots, or none
    std::vector<IdSlot> by_id;
    std::size_t paths = 0;
    std::size_t ids = 0;

    std::string_view text(std::size_t offset, std::size_t length) const noexcept {
        return std::string_view(pool).substr(offset, length);
    }
    static std::uint32_t hash_of(std::string_view path) noexcept {
        const auto h = static_cast<std::uint64_t>(std::hash<std::string_view>{}(path));
        return static_cast<std::uint32_t>(h ^ (h >> 32)) | 1;
    }
    static std::size_t home_of(FileDataID id) noexcept {
        return static_cast<std::size_t>((id.value * 0x9E3779B97F4A7C15ull) >> 17);
    }

    // The slot of `path`, or the free slot where it would go.
    template <class Self>
    static auto* path_slot(Self& t, std::string_view path, std::uint32_t hash) noexcept {
        const std::size_t mask = t.by_path.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            auto& slot = t.by_path[i];
            if (slot.hash == 0 || (slot.hash == hash && t.text(slot.offset, slot.length) == path)) return &slot;
        }
    }
    template <class Self>
    static auto* id_slot(Self& t, FileDataID id) noexcept {
        const std::size_t mask = t.by_id.size() - 1;
        for (std::size_t i = home_of(id) & mask;; i = (i + 1) & mask) {
            auto& slot = t.by_id[i];
            if (!slot.used || slot.fdid == id) return &slot;
        }
    }

    const PathSlot* find(std::string_view path) const noexcept {
        if (by_path.empty()) return nullptr;
        const PathSlot* slot = path_slot(*this, path, hash_of(path));
        return slot->hash == 0 ? nullptr : slot;
    }
    const IdSlot* find(FileDataID id) const noexcept {
        if (by_id.empty()) return nullptr;
        const IdSlot* slot = id_slot(*this, id);
        return slot->used ? slot : nullptr;
    }

    // Room for `entries` in all, each table at most half full.
    void reserve(std::size_t entries) {
        if (2 * entries <= by_path.size() && 2 * entries <= by_id.size()) return;
        std::size_t slots = 16;
        while (slots < 2 * entries) slots *= 2;
        if (slots > by_path.size()) {
            std::vector<PathSlot> old(slots, PathSlot{0, 0, 0, FileDataID{0}});
            old.swap(by_path);
            for (const PathSlot& s : old)
                if (s.hash != 0) *path_slot(*this, text(s.offset, s.length), s.hash) = s;
        }
        if (slots > by_id.size()) {
            std::vector<IdSlot> old(slots, IdSlot{0, 0, FileDataID{0}, 0});
            old.swap(by_id);
            for (const IdSlot& s : old)
                if (s.used) *id_slot(*this, s.fdid) = s;
        }
    }

    void insert(FileDataID id, std::string_view canonical_path) {
        reserve(std::max(paths, ids) + 1);
        const std::uint32_t hash = hash_of(canonical_path);
        PathSlot* path = path_slot(*this, canonical_path, hash);
        if (path->hash == 0) {
            if (pool.size() + canonical_path.size() > std::numeric_limits<std::uint32_t>::max())
                throw std::length_error("the paths pass 4 GiB of text");
            *path = PathSlot{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(canonical_path.size()),
                             hash, id};
            pool.append(canonical_path);
            ++paths;
        } else {
            path->fdid = id;
        }
        IdSlot* named = id_slot(*this, id);
        if (!named->used) ++ids;
        *named = IdSlot{path->offset, path->length, id, 1};
    }
};

Listfile::Listfile() : tables(std::make_unique<Tables>()) {}
Listfile::~Listfile() = default;

Listfile::Listfile(Listfile&& other) noexcept {
    std::unique_lock lock(other.mutex);
    listfile_path = std::move(other.listfile_path);
    tables = std::move(other.tables);
    next_custom_fdid = other.next_custom_fdid;
    last_custom_fdid = other.last_custom_fdid;
    other.listfile_path.clear();
}

Listfile& Listfile::operator=(Listfile&& other) noexcept {
    if (this == &other) return *this;
    std::scoped_lock lock(mutex, other.mutex);
    listfile_path = std::move(other.listfile_path);
    tables = std::move(other.tables);
    next_custom_fdid = other.next_custom_fdid;
    last_custom_fdid = other.last_custom_fdid;
    other.listfile_path.clear();
    return *this;
}

Result<Listfile> Listfile::load(const std::filesystem::path& path, FileDataID first_custom_fdid) try {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) return fail(ErrorCode::ListfileIoError, "cannot open listfile '{}'", detail::utf8(path));

    // The whole file is read in one request: a million-line listfile parses
    // from memory far faster than line by line from the stream.
    std::string text;
    const auto end = in.tellg();
    if (end > 0) {
        text.resize(static_cast<std::size_t>(end));
        in.seekg(0);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (in.bad() || static_cast<std::size_t>(in.gcount()) != text.size())
            return fail(ErrorCode::ListfileIoError, "I/O error reading listfile '{}'", detail::utf8(path));
    } else if (end < 0 || in.bad()) {
        return fail(ErrorCode::ListfileIoError, "I/O error reading listfile '{}'", detail::utf8(path));
    }

    Listfile out;
    out.listfile_path = path;
    out.next_custom_fdid = first_custom_fdid.value;
    auto& t = *out.tables;
    // One entry a line at most, and no more path text than the file holds.
    // The tables are sized once for lines of a listfile's usual length and
    // grow past that only as entries come, so that a file of empty or short
    // lines costs a small multiple of its size.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    t.reserve(std::min(lines, text.size() / 32 + 1));
    t.pool.reserve(text.size());
    std::string p;

    std::string_view rest(text);
    std::size_t line_number = 0;
    while (!rest.empty()) {
        ++line_number;
        const auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);

        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;

        const auto semi = line.find(';');
        if (semi == std::string_view::npos || semi == 0 || semi + 1 == line.size())
            return fail(ErrorCode::ListfileParseError, "listfile line {}: expected 'fileDataId;filepath'", line_number);
        const auto digits = line.substr(0, semi);
        const auto value = parse_fdid(digits);
        if (!value) return fail(ErrorCode::ListfileParseError, "listfile line {}: bad fileDataId '{}'", line_number, digits);
        const auto raw_path = line.substr(semi + 1);
        // A CR inside a line (a file with old Mac line ends reads as one line)
        // or a NUL would become part of a client path and of every later save.
        if (!fits_listfile_line(raw_path))
            return fail(ErrorCode::ListfileParseError, "listfile line {}: path holds a CR or NUL byte", line_number);

        const FileDataID id{*value};
        normalize_path_into(p, raw_path);
        t.insert(id, p);
        if (out.next_custom_fdid <= id.value && id.value <= out.last_custom_fdid) out.next_custom_fdid = id.value + 1ull;
    }
    return out;
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "cannot load listfile '{}': {}", detail::utf8(path), e.what());
}

std::optional<FileDataID> Listfile::find_fdid(std::string_view path) const {
    const auto key = normalize_path(path);
    std::shared_lock lock(mutex);
    if (!tables) return std::nullopt;
    const auto* slot = tables->find(std::string_view(key));
    if (!slot) return std::nullopt;
    return slot->fdid;
}

std::optional<std::string> Listfile::find_path(FileDataID fdid) const {
    std::shared_lock lock(mutex);
    if (!tables) return std::nullopt;
    const auto* slot = tables->find(fdid);
    if (!slot) return std::nullopt;
    return std::string(tables->text(slot->offset, slot->length));
}

bool Listfile::contains(std::string_view path) const {
    const auto key = normalize_path(path);
    std::shared_lock lock(mutex);
    return tables && tables->find(std::string_view(key)) != nullptr;
}

std::size_t Listfile::size() const {
    std::shared_lock lock(mutex);
    return tables ? tables->paths : 0;
}

Result<void> Listfile::append_line(FileDataID id, std::string_view canonical_path) {
    bool needs_newline = false;
    {
        std::ifstream probe(listfile_path, std::ios::binary | std::ios::ate);
        if (probe.is_open()) {
            const auto size = probe.tellg();
            if (size > 0) {
                probe.seekg(size - std::streamoff{1});
                char last = '\n';
                if (probe.get(last)) needs_newline = last != '\n';
            }
        }
    }
    std::ofstream out(listfile_path, std::ios::app);
    if (out.is_open()) {
        if (needs_newline) out.put('\n');
        if (out.good()) {
            out << id.value << ';' << to_forward_slashes(canonical_path) << '\n';
            out.flush();
        }
    }
    if (!out.is_open() || !out.good())
        return fail(ErrorCode::ListfileIoError, "cannot append to listfile '{}'", detail::utf8(listfile_path));
    return {};
}

Result<FileDataID> Listfile::register_path(std::string_view path) try {
    std::string p = normalize_path(path);
    if (p.empty()) return fail(ErrorCode::InvalidPath, "cannot register an empty path");
    if (!fits_listfile_line(p))
        return fail(ErrorCode::InvalidPath, "cannot register a path holding a CR, LF or NUL byte");

    std::unique_lock lock(mutex);
    if (!tables) tables = std::make_unique<Tables>();
    if (tables->find(std::string_view(p)))
        return fail(ErrorCode::DuplicatePath, "path '{}' already has a FileDataID", p);
    if (last_custom_fdid < next_custom_fdid)
        return fail(ErrorCode::FdidSpaceExhausted, "custom FileDataID space exhausted at {}", last_custom_fdid);
    const FileDataID id{static_cast<std::uint32_t>(next_custom_fdid)};
    ++next_custom_fdid;
    if (!listfile_path.empty()) VOSTREL_TRY(append_line(id, p));
    tables->insert(id, p);
    return id;
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "cannot register '{}': {}", path, e.what());
}

Result<void> Listfile::save() try {
    std::unique_lock lock(mutex);
    if (listfile_path.empty()) return fail(ErrorCode::ListfileIoError, "this listfile is in-memory only; nothing to save to");

    std::vector<std::pair<std::uint32_t, std::string_view>> entries;
    if (tables) {
        entries.reserve(tables->ids);
        for (const auto& slot : tables->by_id)
            if (slot.used) entries.emplace_back(slot.fdid.value, tables->text(slot.offset, slot.length));
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::error_code ec;
    const auto status = detail::write_file_atomically(
        listfile_path,
        [&](std::ostream& out) {
            std::string line;
            for (const auto& [id, p] : entries) {
                line = std::to_string(id);
                line += ';';
                line += to_forward_slashes(p);
                line += '\n';
                out.write(line.data(), static_cast<std::streamsize>(line.size()));
            }
        },
        ec);
    switch (status) {
        case detail::AtomicWriteStatus::ok: return {};
        case detail::AtomicWriteStatus::open_failed:
            return fail(ErrorCode::ListfileIoError, "cannot write listfile '{}'", detail::utf8(listfile_path));
        default: return fail(ErrorCode::ListfileIoError, "I/O error writing listfile '{}'", detail::utf8(listfile_path));
    }
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "I/O error writing listfile '{}': {}", detail::utf8(listfile_path), e.what());
}

}  // namespace vostrel::fs
