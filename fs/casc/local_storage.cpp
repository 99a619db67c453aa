/*
 * Opens a CASC storage on the local disk and reads the raw streams its indices point at. load()
 * follows a chain in which each link needs the one before: the .build.info row names the build
 * configuration, which names the encoding table; the index files place that table in an archive,
 * and the table leads to the root manifest. Lookups are then binary searches over root_ and
 * names_, while locate() opens archives on first use for read_stream(). Mutexes guard archives_
 * and keys_, which may change after loading.
 */
#include "fs/casc/local_storage.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "fs/casc/blte.hpp"
#include "fs/casc/hash.hpp"

namespace vostrel::fs::casc {

namespace fsys = std::filesystem;

namespace {

// Text files of a storage (.build.info, configurations) are small; a larger
// one is not what it claims to be.
constexpr std::uint64_t max_text_file = 16u << 20;

// Owns one descriptor and closes it on every return path of its user; copying is deleted because
// two owners would close the same number twice. A negative value means that there is nothing to
// close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Reads as many bytes as fstat() reported, so data appended meanwhile is left out. Anything that
// cannot be opened or is not a regular file counts as not found, and a file above limit is refused
// before memory is allocated for it.
CascResult<Bytes> read_whole_file(const fsys::path& path, std::uint64_t limit) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return casc_fail(ERROR_FILE_NOT_FOUND);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return casc_fail(ERROR_FILE_NOT_FOUND);
    if (static_cast<std::uint64_t>(st.st_size) > limit) return casc_fail(ERROR_BAD_FORMAT);
    Bytes data(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
        // A signal interrupted the call before any byte arrived; try again from the same place.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return casc_fail(ERROR_FILE_CORRUPT);  // the file shrank under us
        done += static_cast<std::size_t>(n);
    }
    return data;
}

// The view borrows the bytes, so b must outlive it and everything split from it.
std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Keeps empty pieces, so that columns hold their positions: "a||b" gives "a", "" and "b", and an
// empty text gives one empty piece. The pieces point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Accepts both LF and CRLF endings. A text that ends with a newline yields one empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    auto lines = split(text, '\n');
    for (auto& l : lines)
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return lines;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for negative values, which a plain
               // char above 0x7F may be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_hex_key(std::string_view s) {
    Md5Digest d;
    return parse_hex(s, d);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_dir(const fsys::path& p) {
    std::error_code ec;
    return fsys::is_directory(p, ec);
}

bool is_file(const fsys::path& p) {
    std::error_code ec;
    return fsys::is_regular_file(p, ec);
}

// The storage's .build.info: the path itself, or found in the directory or
// any of its ancestors.
std::optional<fsys::path> find_build_info(const fsys::path& start) {
    constexpr std::string_view suffix = ".build.info";
    const std::string s = start.string();
    // A path with this ending is taken as the file itself; if it does not exist, no ancestor is
    // searched.
    if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
        return is_file(start) ? std::optional(start) : std::nullopt;
    std::error_code ec;
    fsys::path dir = fsys::absolute(start, ec);
    if (ec) return std::nullopt;
    // A start that is not a directory, such as a file inside the installation, is searched from
    // its parent.
    if (!is_dir(dir)) dir = dir.parent_path();
    for (;;) {
        if (is_file(dir / ".build.info")) return dir / ".build.info";
        // The file system root has no relative part, so it is still checked above before the
        // search gives up.
        if (!dir.has_relative_path()) return std::nullopt;
        auto parent = dir.parent_path();
        if (parent == dir) return std::nullopt;
        dir = std::move(parent);
    }
}

// Tries the layouts in this order and takes the first that holds both a config and a data
// directory; a data directory alone is not enough.
std::optional<fsys::path> find_data_dir(const fsys::path& root) {
    for (const fsys::path& candidate : {root / "data" / "casc", root / "data", root / "Data"})
        if (is_dir(candidate / "config") && is_dir(candidate / "data")) return candidate;
    return std::nullopt;
}

using Config = std::map<std::string, std::vector<std::string>, std::less<>>;

// Reads lines of the form "name = value value". Blank lines, # comments and lines without "=" are
// skipped, and runs of spaces between values count as one separator. A name without values is kept
// with an empty list, so callers must check the size before they index.
Config parse_config(std::string_view text) {
    Config config;
    for (std::string_view line : lines_of(text)) {
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::vector<std::string> values;
        for (std::string_view v : split(trim(line.substr(eq + 1)), ' '))
            if (!v.empty()) values.emplace_back(v);
        // emplace does not overwrite, so the first of several lines with the same name counts.
        config.emplace(std::string(trim(line.substr(0, eq))), std::move(values));
    }
    return config;
}

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    // Nineteen digits at most keep the sum from overflowing: the largest, 19 nines, is just under
    // 10^19, while 64 bits reach about 1.8 * 10^19.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// True means that the caller wants to cancel. Without a callback the open goes on.
bool report_progress(const StorageOpenRequest& r, const char* work) {
    return r.progress && r.progress(r.progress_param, work, nullptr, 0, 0);
}

}  // namespace

// Picks one active row: by code name if one is given, else by the callback if several rows are
// active, else the first. A code name that matches no row fails with ERROR_FILE_NOT_FOUND rather
// than falling back to another product.
CascResult<BuildInfoRow> select_build_info_row(std::string_view text, const std::optional<std::string>& code_name,
                                               PFNPRODUCTCALLBACK choose, void* choose_param) {
    constexpr std::size_t max_rows = 64;
    const auto lines = lines_of(text);
    if (lines.empty()) return casc_fail(ERROR_BAD_FORMAT);
    const auto header = split(lines[0], '|');
    // Header cells are compared whole, type suffix included, and the result is the cell position
    // used for all rows.
    const auto column = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        return std::nullopt;
    };
    const auto active = column("Active!DEC:1"), build_key = column("Build Key!HEX:16"),
               cdn_key = column("CDN Key!HEX:16"), tags = column("Tags!STRING:0"),
               version = column("Version!STRING:0"), product = column("Product!STRING:0");
    if (!active) return casc_fail(ERROR_BAD_FORMAT);

    std::vector<std::vector<std::string_view>> rows;
    for (std::size_t i = 1; i < lines.size() && rows.size() < max_rows; ++i) {
        auto cells = split(lines[i], '|');
        // Rows whose cell count differs from the header are dropped, which keeps every column
        // position valid for the rows that stay. Only active rows count towards max_rows.
        if (cells.size() == header.size() && cells[*active] == "1") rows.push_back(std::move(cells));
    }
    const std::vector<std::string_view>* chosen = nullptr;
    if (code_name && product) {
        for (const auto& row : rows)
            if (iequals(row[*product], *code_name)) {
                chosen = &row;
                break;
            }
    } else if (!code_name && product && choose && rows.size() > 1) {
        // The cells are views without a terminating NUL, so they are copied into strings first.
        // The pointers are collected only once names is complete, because a growing vector may
        // move its strings.
        std::vector<std::string> names;
        for (const auto& row : rows) names.emplace_back(row[*product]);
        std::vector<const char*> pointers;
        for (const auto& n : names) pointers.push_back(n.c_str());
        std::size_t selected = 0;
        if (!choose(choose_param, pointers.data(), pointers.size(), &selected)) return casc_fail(ERROR_CANCELLED);
        // The index comes from the callback and is checked before use.
        if (selected >= rows.size()) return casc_fail(ERROR_INVALID_PARAMETER);
        chosen = &rows[selected];
    } else if (!rows.empty()) {
        chosen = &rows.front();
    }
    if (!chosen) return casc_fail(ERROR_FILE_NOT_FOUND);

    const auto cell = [&](std::optional<std::size_t> c) { return c ? std::string((*chosen)[*c]) : std::string(); };
    // Keys are lowered because load() builds a file path from the build key and compares it with
    // the lower-case output of to_hex(). An absent column reads as an empty cell.
    BuildInfoRow row{lower(cell(build_key)), lower(cell(cdn_key)), cell(tags), cell(version), cell(product)};
    // Exactly 32 hex digits are required, so the key can be cut into path parts without a length
    // check. The CDN key may be empty, the build key may not.
    if (!is_hex_key(row.build_key)) return casc_fail(ERROR_BAD_FORMAT);
    if (!row.cdn_key.empty() && !is_hex_key(row.cdn_key)) return casc_fail(ERROR_BAD_FORMAT);
    return row;
}

std::uint32_t locale_mask_from_tags(std::string_view tags) noexcept {
    static constexpr std::pair<std::string_view, std::uint32_t> codes[] = {
        {"enUS", 0x2},     {"koKR", 0x4},     {"frFR", 0x10},    {"deDE", 0x20},   {"zhCN", 0x40},
        {"esES", 0x80},    {"zhTW", 0x100},   {"enGB", 0x200},   {"enCN", 0x400},  {"enTW", 0x800},
        {"esMX", 0x1000},  {"ruRU", 0x2000},  {"ptBR", 0x4000},  {"itIT", 0x8000}, {"ptPT", 0x10000}};
    // Codes are searched for anywhere in the text and their flags combined: tags naming enUS and
    // deDE give 0x2 | 0x20 = 0x22. The result is 0 if no code occurs.
    std::uint32_t mask = 0;
    for (const auto& [code, flag] : codes)
        if (tags.find(code) != std::string_view::npos) mask |= flag;
    return mask;
}

// ---- archives -------------------------------------------------------------

// Archives are read with pread rather than mapped: a client updating its
// storage while we read must give us a short read (an error value), never a
// bus error.
struct LocalStorage::Archive {
    int fd{-1};
    std::uint64_t size{0};
    // Set when the first open fails and kept, so later requests for the same archive fail at once
    // without touching the disk.
    std::uint32_t error{ERROR_SUCCESS};

    ~Archive() {
        if (fd >= 0) ::close(fd);
    }
};

// Defaulted here, where Archive is a complete type, as destroying a unique_ptr to it requires.
LocalStorage::~LocalStorage() = default;

// Turns an index entry into a descriptor and a range. The descriptor still belongs to the Archive,
// so the result must not be used after the storage is gone, nor closed by the caller.
CascResult<StreamPlace> LocalStorage::locate(const IndexEntry& entry) {
    Archive* archive;
    {
        // Held over the lookup and the open, so that two threads asking for the same archive do
        // not both open it.
        std::lock_guard lock(archive_mutex_);
        auto& slot = archives_[entry.archive];
        if (!slot) {
            slot = std::make_unique<Archive>();
            // The number is padded to at least three digits: archive 7 is data.007.
            const auto path = data_dir_ / "data" / fmt::format("data.{:03}", entry.archive);
            slot->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            if (slot->fd < 0 || ::fstat(slot->fd, &st) != 0 || !S_ISREG(st.st_mode)) slot->error = ERROR_FILE_NOT_FOUND;
            else slot->size = static_cast<std::uint64_t>(st.st_size);
        }
        // The Archive lives on the heap and is not changed after this block, so it can be read
        // without the lock.
        archive = slot.get();
    }
    if (archive->error) return casc_fail(archive->error);
    // The entry's size includes the data header. Requiring 8 bytes beyond it lets stream() compare
    // the four magic bytes without a check of its own.
    if (entry.size < data_header_size + 8 || !range_fits(entry.offset, entry.size, archive->size))
        return casc_fail(ERROR_BAD_FORMAT);
    return StreamPlace{archive->fd, std::uint64_t{entry.offset} + data_header_size, entry.size - data_header_size};
}

// Fills first and then second from consecutive bytes, with at counted from the start of the
// stream, not of the archive. The position is passed with each read, so threads can share the
// descriptor without disturbing each other.
CascResult<void> LocalStorage::read_stream(const StreamPlace& place, std::uint64_t at, std::span<std::byte> first,
                                           std::span<std::byte> second) {
    if (!range_fits(at, first.size() + second.size(), place.size)) return casc_fail(ERROR_BAD_FORMAT);
    std::uint64_t pos = place.offset + at;
    while (!first.empty() || !second.empty()) {
        iovec parts[2];
        int count = 0;
        // Empty buffers are left out; the loop condition ensures that at least one remains, so a
        // result of 0 can only mean the end of the file.
        if (!first.empty()) parts[count++] = {first.data(), first.size()};
        if (!second.empty()) parts[count++] = {second.data(), second.size()};
        const ssize_t n = ::preadv(place.fd, parts, count, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return casc_fail(ERROR_FILE_CORRUPT);  // the archive shrank under us
        auto done = static_cast<std::size_t>(n);
        pos += done;
        // A read may stop anywhere, even between or inside the buffers. With 10 and 20 bytes
        // wanted and 14 read, first is done and second goes on after its first 4 bytes.
        const std::size_t from_first = std::min(done, first.size());
        first = first.subspan(from_first);
        second = second.subspan(done - from_first);
    }
    return {};
}

CascResult<StreamBuffer> LocalStorage::stream(const IndexEntry& entry) {
    auto place = locate(entry);
    if (!place) return casc_fail(place.error());
    // The memory is left uninitialised, since read_stream() either fills all of it or fails.
    StreamBuffer blob{std::make_unique_for_overwrite<std::byte[]>(place->size), static_cast<std::size_t>(place->size)};
    if (auto r = read_stream(*place, 0, {blob.data.get(), blob.size}); !r) return casc_fail(r.error());
    if (std::memcmp(blob.data.get(), "BLTE", 4) != 0) return casc_fail(ERROR_BAD_FORMAT);
    return blob;
}

void LocalStorage::add_key(std::uint64_t name, const TactKey& key) {
    std::lock_guard lock(key_mutex_);
    // emplace does not replace a key already stored under this name.
    keys_.emplace(name, key);
}

// Returns a copy, so the caller can use the key after the lock is released.
std::optional<TactKey> LocalStorage::find_key(std::uint64_t name) const {
    std::lock_guard lock(key_mutex_);
    auto it = keys_.find(name);
    return it == keys_.end() ? std::nullopt : std::optional(it->second);
}

// ---- lookups --------------------------------------------------------------

const RootEntry* LocalStorage::find_fdid(std::uint32_t fdid) const noexcept {
    // Relies on root_ being in ascending order of fdid; the entry returned stays owned by root_.
    auto it = std::lower_bound(root_.begin(), root_.end(), fdid,
                               [](const RootEntry& e, std::uint32_t id) { return e.fdid < id; });
    return it != root_.end() && it->fdid == fdid ? &*it : nullptr;
}

const RootEntry* LocalStorage::find_name_hash(std::uint64_t hash) const noexcept {
    // Zero marks an entry without a name hash, and load() leaves such entries out of names_.
    if (hash == 0) return nullptr;
    // names_ holds pairs of hash and position in root_, sorted by hash. For equal hashes this
    // finds the first pair, which is the entry that comes first in root_.
    auto it = std::lower_bound(names_.begin(), names_.end(), hash,
                               [](const auto& e, std::uint64_t h) { return e.first < h; });
    return it != names_.end() && it->first == hash ? &root_[it->second] : nullptr;
}

// ---- open -----------------------------------------------------------------

CascResult<std::shared_ptr<LocalStorage>> LocalStorage::open(const StorageOpenRequest& request) {
    // Allocation and file system exceptions become error values here, so callers need to handle
    // only the result. A storage that fails to load is destroyed on return.
    try {
        std::shared_ptr<LocalStorage> storage(new LocalStorage());
        auto r = storage->load(request);
        if (!r) return casc_fail(r.error());
        return storage;
    } catch (const std::bad_alloc&) {
        return casc_fail(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::filesystem::filesystem_error&) {
        return casc_fail(ERROR_FILE_NOT_FOUND);
    }
}

// Finds, reads and decodes one of the storage's own tables by its EKey. It needs the finished
// index_; size is the expected decoded size, or empty if unknown.
CascResult<Bytes> LocalStorage::read_internal(const Md5Digest& ekey, std::optional<std::uint64_t> size) {
    const IndexEntry* entry = index_.find(ekey);
    if (!entry) return casc_fail(ERROR_FILE_NOT_FOUND);
    auto blob = stream(*entry);
    if (!blob) return casc_fail(blob.error());
    DecodeContext ctx;
    ctx.verify_checksums = true;
    return decode_blte(blob->span(), size, ctx);
}

// Fills the members step by step and returns at the first error, leaving a partly loaded object
// that open() discards. Each progress report comes before its stage, so a cancel skips that work.
CascResult<void> LocalStorage::load(const StorageOpenRequest& request) {
    const auto build_info = find_build_info(request.local_path);
    if (!build_info) return casc_fail(ERROR_FILE_NOT_FOUND);
    const auto data_dir = find_data_dir(build_info->parent_path());
    if (!data_dir) return casc_fail(ERROR_FILE_NOT_FOUND);
    // Archives are opened later, by this path: it names the real directory,
    // not a link the opener may remove once the storage is open.
    std::error_code canonical_error;
    data_dir_ = fsys::canonical(*data_dir, canonical_error);
    if (canonical_error) data_dir_ = *data_dir;

    auto info_text = read_whole_file(*build_info, max_text_file);
    if (!info_text) return casc_fail(info_text.error());
    auto row = select_build_info_row(as_text(*info_text), request.code_name, request.choose_product,
                                     request.product_param);
    if (!row) return casc_fail(row.error());
    build_info_ = *row;
    // The caller's mask wins over the tags; if neither names a locale, all bits are set.
    locale_mask_ = request.locale_mask ? request.locale_mask : locale_mask_from_tags(row->tags);
    if (locale_mask_ == 0) locale_mask_ = 0xFFFFFFFF;

    if (report_progress(request, "Loading build configuration")) return casc_fail(ERROR_CANCELLED);
    const std::string& key = row->build_key;
    // Configurations lie two levels deep by the first digits of their key: abcd... is
    // config/ab/cd/abcd...
    auto config_bytes = read_whole_file(data_dir_ / "config" / key.substr(0, 2) / key.substr(2, 2) / key, max_text_file);
    if (!config_bytes) return casc_fail(config_bytes.error());
    // The file is named by the MD5 of its content, so damage shows before anything in it is used.
    const Md5Digest config_hash = md5(*config_bytes);
    if (to_hex(std::as_bytes(std::span(config_hash))) != key) return casc_fail(ERROR_FILE_CORRUPT);
    const Config config = parse_config(as_text(*config_bytes));

    if (report_progress(request, "Loading index files")) return casc_fail(ERROR_CANCELLED);
    // For each bucket, the highest version seen so far and its path.
    std::array<std::optional<std::pair<std::uint32_t, fsys::path>>, index_bucket_count> newest;
    std::error_code ec;
    // An error while listing ends the loop without failing the open; the files found so far are
    // used.
    for (fsys::directory_iterator it(data_dir_ / "data", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::array<std::uint8_t, 5> digits;
        // Ten hex digits and ".idx" make 14 characters: one byte of bucket, then four of version,
        // high byte first. 0500000012.idx is bucket 5, version 18.
        if (name.size() != 14 || name.substr(10) != ".idx" || !parse_hex(std::string_view(name).substr(0, 10), digits))
            continue;
        if (name != lower(name) || digits[0] >= index_bucket_count) continue;
        const std::uint32_t version = std::uint32_t{digits[1]} << 24 | std::uint32_t{digits[2]} << 16 |
                                      std::uint32_t{digits[3]} << 8 | digits[4];
        auto& slot = newest[digits[0]];
        if (!slot || slot->first < version) slot = std::pair(version, it->path());
    }
    for (std::size_t bucket = 0; bucket < index_bucket_count; ++bucket) {
        // A bucket without a file is passed over, but one whose file cannot be read or parsed
        // fails the whole open.
        if (!newest[bucket]) continue;
        auto bytes = read_whole_file(newest[bucket]->second, UINT64_MAX);
        if (!bytes) return casc_fail(bytes.error());
        auto entries = parse_index_file(*bytes, static_cast<std::uint8_t>(bucket));
        if (!entries) return casc_fail(entries.error());
        index_.add(std::move(*entries));
    }
    // Comes after the last add() and before read_internal() makes the first lookup.
    index_.finish();

    if (report_progress(request, "Loading ENCODING")) return casc_fail(ERROR_CANCELLED);
    const auto encoding_keys = config.find("encoding");
    Md5Digest encoding_ekey;
    // The second value is the EKey. It is needed directly because the table that maps CKeys to
    // EKeys is the very one being loaded.
    if (encoding_keys == config.end() || encoding_keys->second.size() < 2 ||
        !parse_hex(encoding_keys->second[1], encoding_ekey))
        return casc_fail(ERROR_BAD_FORMAT);
    std::optional<std::uint64_t> encoding_size;
    // The size is optional, but a value that is present must be a valid number.
    if (auto sizes = config.find("encoding-size"); sizes != config.end() && !sizes->second.empty()) {
        encoding_size = parse_decimal(sizes->second[0]);
        if (!encoding_size) return casc_fail(ERROR_BAD_FORMAT);
    }
    auto encoding_content = read_internal(encoding_ekey, encoding_size);
    if (!encoding_content) return casc_fail(encoding_content.error());
    auto encoding = EncodingTable::parse(*encoding_content);
    if (!encoding) return casc_fail(encoding.error());
    encoding_ = std::move(*encoding);

    if (report_progress(request, "Loading ROOT")) return casc_fail(ERROR_CANCELLED);
    const auto root_key = config.find("root");
    Md5Digest root_ckey;
    if (root_key == config.end() || root_key->second.empty() || !parse_hex(root_key->second[0], root_ckey))
        return casc_fail(ERROR_BAD_FORMAT);
    // The configuration gives only the root's CKey, so encoding_ must be in place before this
    // step.
    const EncodingEntry* root_entry = encoding_.find_ckey(root_ckey);
    if (!root_entry) return casc_fail(ERROR_FILE_NOT_FOUND);
    auto root_content = read_internal(root_entry->ekey, root_entry->content_size);
    if (!root_content) return casc_fail(root_content.error());
    auto manifest = parse_root(*root_content);
    if (!manifest) return casc_fail(manifest.error());
    root_ = select_root_entries(*manifest, locale_mask_, encoding_);

    names_.reserve(root_.size());
    for (std::uint32_t i = 0; i < root_.size(); ++i)
        if (root_[i].name_hash != 0) names_.emplace_back(root_[i].name_hash, i);
    // The stable sort keeps entries with equal hashes in root_ order, which makes the result of
    // find_name_hash() predictable.
    std::stable_sort(names_.begin(), names_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return {};
}

}  // namespace vostrel::fs::casc
