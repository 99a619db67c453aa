#include "fs/listfile.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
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

void Listfile::Tables::insert(FileDataID id, std::string_view canonical_path) {
    // One lookup per map: a later line replaces what an earlier one set.
    if (auto [it, inserted] = path_by_fdid.try_emplace(id, canonical_path); !inserted) it->second.assign(canonical_path);
    if (auto [it, inserted] = fdid_by_path.try_emplace(std::pmr::string(canonical_path, &arena), id); !inserted)
        it->second = id;
}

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
    t.fdid_by_path.max_load_factor(1.0f);
    t.path_by_fdid.max_load_factor(1.0f);
    // One entry a line at most: the tables are sized once from the text.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    t.fdid_by_path.reserve(lines);
    t.path_by_fdid.reserve(lines);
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
    const auto it = tables->fdid_by_path.find(std::string_view(key));
    if (it == tables->fdid_by_path.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Listfile::find_path(FileDataID fdid) const {
    std::shared_lock lock(mutex);
    if (!tables) return std::nullopt;
    const auto it = tables->path_by_fdid.find(fdid);
    if (it == tables->path_by_fdid.end()) return std::nullopt;
    return std::string(it->second);
}

bool Listfile::contains(std::string_view path) const {
    const auto key = normalize_path(path);
    std::shared_lock lock(mutex);
    return tables && tables->fdid_by_path.contains(std::string_view(key));
}

std::size_t Listfile::size() const {
    std::shared_lock lock(mutex);
    return tables ? tables->fdid_by_path.size() : 0;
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
    if (tables->fdid_by_path.contains(std::string_view(p)))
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
        entries.reserve(tables->path_by_fdid.size());
        for (const auto& [id, p] : tables->path_by_fdid) entries.emplace_back(id.value, p);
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
