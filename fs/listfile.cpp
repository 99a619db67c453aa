#include "fs/listfile.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

using u128 = unsigned __int128;

// The 128-bit product of two words, folded to one.
std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) noexcept {
    const u128 r = static_cast<u128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

std::uint64_t load_word(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Up to 8 bytes as one word, for the tail of a text.
std::uint64_t load_tail(const char* p, std::size_t n) noexcept {
    std::uint64_t v = 0;
    if (n != 0) std::memcpy(&v, p, n);
    return v;
}

std::uint64_t splitmix(std::uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A secret of two words for each table set: a listfile's lines are input,
// and a hash they could predict would let a file crowd its entries into one
// probe run, making the load quadratic and every look-up slow.
std::array<std::uint64_t, 2> fresh_secret() {
    static std::atomic<std::uint64_t> state = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    const auto base = state.fetch_add(0x632BE59BD9B4E019ull, std::memory_order_relaxed);
    // A factor must not be 0, or every text would hash alike.
    return {splitmix(base) | 1, splitmix(base ^ 0xD6E8FEB86659FD93ull) | 1};
}

}  // namespace

// Two tables of open addressing over one pool of path text: a slot names
// its path by place in the pool. A listfile names millions of files, and a
// line then costs a probe or two into flat memory per table, where tables of
// nodes chased a pointer per probe and freed every node on destruction. The
// tables are independent, as the file's lines may be: a later line replaces
// the FileDataID of its path in one and the path of its FileDataID in the
// other. Both hash with a secret drawn for each table set, and an insertion
// that walks past a bound draws another secret and places every entry again,
// so no file can make a probe run long.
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
    // Random hashing at half load walks a few slots; a run this long means
    // the secret was unlucky for these entries.
    static constexpr std::size_t probe_bound = 64;

    std::string pool;
    std::vector<PathSlot> by_path;  // a power of two of slots, or none
    std::vector<IdSlot> by_id;
    std::size_t paths = 0;
    std::size_t ids = 0;
    std::array<std::uint64_t, 2> secret = fresh_secret();
    std::size_t longest = 0;  // the most slots an entry lies past its home
    std::size_t bound = probe_bound;

    std::string_view text(std::size_t offset, std::size_t length) const noexcept {
        return std::string_view(pool).substr(offset, length);
    }
    std::uint32_t hash_of(std::string_view path) const noexcept {
        const char* p = path.data();
        std::size_t n = path.size();
        std::uint64_t h = secret[0] ^ (n * 0xA0761D6478BD642Full);
        for (; n > 16; n -= 16, p += 16) h = fold_product(load_word(p) ^ secret[1], load_word(p + 8) ^ h);
        const std::uint64_t a = n > 8 ? load_word(p) : load_tail(p, n);
        const std::uint64_t b = n > 8 ? load_tail(p + 8, n - 8) : 0;
        h = fold_product(a ^ secret[1], b ^ h);
        h = fold_product(h ^ secret[0], secret[1]);
        return static_cast<std::uint32_t>(h ^ (h >> 32)) | 1;
    }
    std::size_t home_of(FileDataID id) const noexcept {
        return static_cast<std::size_t>(fold_product(id.value ^ secret[0], secret[1]));
    }

    // The slot of `path`, or the free slot where it would go; `walked`
    // counts the slots passed.
    template <class Self>
    static auto* path_slot(Self& t, std::string_view path, std::uint32_t hash, std::size_t& walked) noexcept {
        const std::size_t mask = t.by_path.size() - 1;
        walked = 0;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask, ++walked) {
            auto& slot = t.by_path[i];
            if (slot.hash == 0 || (slot.hash == hash && t.text(slot.offset, slot.length) == path)) return &slot;
        }
    }
    template <class Self>
    static auto* id_slot(Self& t, FileDataID id, std::size_t& walked) noexcept {
        const std::size_t mask = t.by_id.size() - 1;
        walked = 0;
        for (std::size_t i = t.home_of(id) & mask;; i = (i + 1) & mask, ++walked) {
            auto& slot = t.by_id[i];
            if (!slot.used || slot.fdid == id) return &slot;
        }
    }

    const PathSlot* find(std::string_view path) const noexcept {
        if (by_path.empty()) return nullptr;
        std::size_t walked;
        const PathSlot* slot = path_slot(*this, path, hash_of(path), walked);
        return slot->hash == 0 ? nullptr : slot;
    }
    const IdSlot* find(FileDataID id) const noexcept {
        if (by_id.empty()) return nullptr;
        std::size_t walked;
        const IdSlot* slot = id_slot(*this, id, walked);
        return slot->used ? slot : nullptr;
    }

    // Places every entry again in tables of the given sizes; `new_secret`:
    // with hashes computed again, else with those the slots keep.
    void place_all(std::size_t path_slots, std::size_t id_slots, bool new_secret) {
        std::vector<PathSlot> old_paths(path_slots, PathSlot{0, 0, 0, FileDataID{0}});
        old_paths.swap(by_path);
        std::vector<IdSlot> old_ids(id_slots, IdSlot{0, 0, FileDataID{0}, 0});
        old_ids.swap(by_id);
        longest = 0;
        std::size_t walked;
        for (PathSlot s : old_paths) {
            if (s.hash == 0) continue;
            const auto path = text(s.offset, s.length);
            if (new_secret) s.hash = hash_of(path);
            *path_slot(*this, path, s.hash, walked) = s;
            longest = std::max(longest, walked);
        }
        for (const IdSlot& s : old_ids) {
            if (!s.used) continue;
            *id_slot(*this, s.fdid, walked) = s;
            longest = std::max(longest, walked);
        }
    }

    // Room for `entries` in all, each table at most half full.
    void reserve(std::size_t entries) {
        if (2 * entries <= by_path.size() && 2 * entries <= by_id.size()) return;
        std::size_t slots = 16;
        while (slots < 2 * entries) slots *= 2;
        place_all(std::max(slots, by_path.size()), std::max(slots, by_id.size()), false);
    }

    // Called when an insertion walked past the bound: a new secret for every
    // entry. The bound doubles each time, so that entries no secret spreads
    // well could not make every later insertion place them all again.
    void check_bound() {
        while (longest > bound) {
            secret = fresh_secret();
            place_all(by_path.size(), by_id.size(), true);
            bound *= 2;
        }
    }

    void insert(FileDataID id, std::string_view canonical_path) {
        reserve(std::max(paths, ids) + 1);
        std::size_t walked;
        std::uint32_t hash = hash_of(canonical_path);
        PathSlot* path = path_slot(*this, canonical_path, hash, walked);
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
        longest = std::max(longest, walked);
        const std::uint32_t offset = path->offset, length = path->length;
        IdSlot* named = id_slot(*this, id, walked);
        if (!named->used) ++ids;
        *named = IdSlot{offset, length, id, 1};
        longest = std::max(longest, walked);
        check_bound();
    }
};

namespace {

// A ListfileIoError "{what} '{file}': {the system's reason}" carrying the
// system's error number, as the project directory's IoErrors do.
ErrorInfo listfile_io_error(std::string_view what, const std::filesystem::path& file, int error_number) {
    return make_error(ErrorCode::ListfileIoError,
                      fmt::format("{} '{}': {}", what, detail::utf8(file),
                                  std::generic_category().message(error_number)),
                      static_cast<std::uint32_t>(error_number));
}

// A file whose "size" is no count of its bytes, or whose reading blocks or
// never ends (a FIFO, a device, a socket), is no listfile: refused once
// opened without blocking, before anything reads it.
ErrorInfo not_a_regular_file(std::string_view what, const std::filesystem::path& file, mode_t mode) {
    const char* kind = S_ISFIFO(mode) ? "a FIFO" : S_ISCHR(mode) ? "a character device" : S_ISBLK(mode) ? "a block device"
                     : S_ISSOCK(mode)                          ? "a socket"
                                                               : "not a regular file";
    return make_error(ErrorCode::ListfileIoError,
                      fmt::format("{} '{}': it is {}, not a regular file", what, detail::utf8(file), kind),
                      static_cast<std::uint32_t>(EINVAL));
}

// The file named `file` opened with `flags`, where it is a regular file; a
// directory is refused with EISDIR, as the system refuses writing one.
Result<int> open_regular(const std::filesystem::path& file, int flags, std::string_view what) {
    const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(listfile_io_error(what, file, errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(listfile_io_error(what, file, e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return fail(listfile_io_error(what, file, EISDIR));
        return fail(not_a_regular_file(what, file, st.st_mode));
    }
    return fd;
}

std::int64_t nanoseconds(const timespec& t) noexcept {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How long before a look the file's last change must lie for unchanged times
// and size to stand for unchanged bytes: a file system stamps times from a
// clock that may lag by a tick, or keeps whole seconds, so a rewrite soon
// after a look could leave them as they were.
constexpr std::int64_t settled_ns = 3'000'000'000;

// The digest's secret, one for the process.
const std::array<std::uint64_t, 2>& digest_secret() {
    static const std::array<std::uint64_t, 2> secret = fresh_secret();
    return secret;
}

// The bytes of `fd` from `offset` to its end into `out`; 0, or the system's
// error number. Room is made up front for what a plain file says it holds
// (`expected`, at most a bound, so that a sparse file claiming terabytes
// costs nothing until its bytes come); whatever follows is read in pieces.
int read_from(int fd, std::uint64_t offset, std::uint64_t expected, std::string& out) {
    constexpr std::uint64_t room_bound = std::uint64_t{1} << 26;
    out.reserve(out.size() + static_cast<std::size_t>(std::min(expected, room_bound)));
    std::array<char, 1 << 16> piece;
    for (;;) {
        const std::size_t at = out.size();
        const std::size_t want = out.capacity() > at ? out.capacity() - at : 0;
        ssize_t n;
        if (want >= piece.size()) {
            // Straight into the room made, up to the end of the capacity.
            out.resize(out.capacity());
            n = ::pread(fd, out.data() + at, want, static_cast<off_t>(offset));
            out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        } else {
            n = ::pread(fd, piece.data(), piece.size(), static_cast<off_t>(offset));
            if (n > 0) out.append(piece.data(), static_cast<std::size_t>(n));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        offset += static_cast<std::uint64_t>(n);
    }
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// What parse_lines() read: the bytes up to and past the last line feed and
// the lines they hold. A last line without a line feed is parsed but not
// counted, so that a later read from there takes it again once a writer has
// ended it.
struct Consumed {
    std::size_t bytes = 0;
    std::size_t lines = 0;
};

// Parses the "fileDataId;filepath" lines of `text`, numbering them on from
// `lines_before`, and hands each entry to `insert(id, canonical path)`.
template <class Insert>
Result<Consumed> parse_lines(std::string_view text, std::size_t lines_before, Insert&& insert) {
    std::string p;
    std::string_view rest(text);
    std::size_t line_number = lines_before;
    Consumed done{0, lines_before};
    while (!rest.empty()) {
        ++line_number;
        const auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (nl != std::string_view::npos) done = {text.size() - rest.size(), line_number};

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

        normalize_path_into(p, raw_path);
        insert(FileDataID{*value}, std::string_view(p));
    }
    return done;
}

}  // namespace

void Listfile::Digest::update(std::string_view bytes) noexcept {
    const auto& k = digest_secret();
    length += bytes.size();
    std::size_t held = static_cast<std::size_t>((length - bytes.size()) % pending.size());
    const auto mix = [&](const char* block) { state = fold_product(load_word(block) ^ k[1], load_word(block + 8) ^ state ^ k[0]); };
    if (held != 0) {
        const std::size_t take = std::min(pending.size() - held, bytes.size());
        std::memcpy(pending.data() + held, bytes.data(), take);
        bytes.remove_prefix(take);
        if (held + take < pending.size()) return;
        mix(pending.data());
    }
    for (; bytes.size() >= pending.size(); bytes.remove_prefix(pending.size())) mix(bytes.data());
    std::memcpy(pending.data(), bytes.data(), bytes.size());
}

std::uint64_t Listfile::Digest::value() const noexcept {
    const auto& k = digest_secret();
    const std::size_t held = static_cast<std::size_t>(length % pending.size());
    const std::uint64_t a = load_tail(pending.data(), std::min<std::size_t>(held, 8));
    const std::uint64_t b = held > 8 ? load_tail(pending.data() + 8, held - 8) : 0;
    const std::uint64_t h = fold_product(a ^ k[1] ^ length, b ^ state ^ k[0]);
    return fold_product(h ^ k[0], k[1]);
}

namespace {

// Parses `text` into `t` (empty), sized as a whole file's lines need; the
// custom range continues past the ids it lists.
Result<Consumed> fill_tables(auto& t, std::string_view text, std::uint64_t& next_custom, std::uint64_t last_custom) {
    // One entry a line at most, and no more path text than the file holds.
    // The tables are sized once for lines of a listfile's usual length and
    // grow past that only as entries come, so that a file of empty or short
    // lines costs a small multiple of its size.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    t.reserve(std::min(lines, text.size() / 32 + 1));
    t.pool.reserve(text.size());
    return parse_lines(text, 0, [&](FileDataID id, std::string_view p) {
        t.insert(id, p);
        if (next_custom <= id.value && id.value <= last_custom) next_custom = id.value + 1ull;
    });
}

// The digest of the first `bytes` bytes of `fd`, read in pieces; 0 or the
// system's error number.
int digest_prefix(int fd, std::uint64_t bytes, auto& out) {
    // No more room than the prefix needs: a small listfile is digested from
    // a few pages, where a fixed piece of a megabyte cost each save its faults.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, std::uint64_t{1} << 20));
    const auto piece_memory = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(room, 1));
    const std::span<char> piece(piece_memory.get(), std::max<std::size_t>(room, 1));
    for (std::uint64_t at = 0; at < bytes;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), bytes - at));
        const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;  // shorter than it said: the digest differs
        out.update(std::string_view(piece.data(), static_cast<std::size_t>(n)));
        at += static_cast<std::uint64_t>(n);
    }
    return 0;
}

}  // namespace

ListfileLock::ListfileLock(ListfileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ListfileLock& ListfileLock::operator=(ListfileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closing the file's last descriptor of this lock releases it.
ListfileLock::~ListfileLock() {
    if (fd_ >= 0) ::close(fd_);
}

Listfile::Listfile() : tables(std::make_unique<Tables>()) {}
Listfile::~Listfile() = default;

Listfile::Listfile(Listfile&& other) noexcept {
    std::unique_lock lock(other.mutex);
    listfile_path = std::move(other.listfile_path);
    tables = std::move(other.tables);
    next_custom_fdid = other.next_custom_fdid;
    last_custom_fdid = other.last_custom_fdid;
    seen = other.seen;
    other.listfile_path.clear();
}

Listfile& Listfile::operator=(Listfile&& other) noexcept {
    if (this == &other) return *this;
    std::scoped_lock lock(mutex, other.mutex);
    listfile_path = std::move(other.listfile_path);
    tables = std::move(other.tables);
    next_custom_fdid = other.next_custom_fdid;
    last_custom_fdid = other.last_custom_fdid;
    seen = other.seen;
    other.listfile_path.clear();
    return *this;
}

namespace {

// The times and size of a file as a Seen keeps them, taken now.
template <class SeenT>
void note_times(SeenT& seen, const struct stat& st) {
    seen.device = static_cast<std::uint64_t>(st.st_dev);
    seen.inode = static_cast<std::uint64_t>(st.st_ino);
    seen.size = static_cast<std::uint64_t>(st.st_size);
    seen.modified_ns = nanoseconds(st.st_mtim);
    seen.changed_ns = nanoseconds(st.st_ctim);
    seen.taken_ns = now_ns();
}

}  // namespace

Result<Listfile> Listfile::load(const std::filesystem::path& named, FileDataID first_custom_fdid) try {
    // The caller's path may be another thread's to change while this waits.
    const std::filesystem::path path = named;
    VOSTREL_TRY_ASSIGN(const int fd, open_regular(path, O_RDONLY, "cannot open listfile"));
    const FdCloser closer{fd};
    // A writer appending under its lock ends its line before this reads. A
    // file system that cannot lock is read as it stands: a load changes
    // nothing, and a registration asks for its own lock. Nothing of the
    // caller's is in use while this waits.
    if (const auto wait = detail::take_lock(fd, LOCK_SH, detail::WaitPolicy::let_others_run);
        wait.error == EWOULDBLOCK)
        return fail(detail::lock_refused(ErrorCode::ListfileIoError, "cannot lock listfile", path, wait));
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(listfile_io_error("cannot open listfile", path, errno));

    // The whole file is read in one request: a million-line listfile parses
    // from memory far faster than line by line from the stream.
    std::string text;
    if (const int e = read_from(fd, 0, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), text))
        return fail(listfile_io_error("I/O error reading listfile", path, e));

    Listfile out;
    out.listfile_path = path;
    out.next_custom_fdid = first_custom_fdid.value;
    VOSTREL_TRY_ASSIGN(const Consumed done, fill_tables(*out.tables, text, out.next_custom_fdid, out.last_custom_fdid));
    note_times(out.seen, st);
    out.seen.bytes = done.bytes;
    out.seen.lines = done.lines;
    out.seen.digest.update(std::string_view(text).substr(0, done.bytes));
    return out;
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "cannot load listfile '{}': {}", detail::utf8(named), e.what());
}

std::optional<FileDataID> Listfile::find_fdid(std::string_view path) const {
    const auto key = normalize_path(path);
    std::shared_lock lock(mutex);
    if (!tables) return std::nullopt;
    const auto* slot = tables->find(std::string_view(key));
    if (!slot) return std::nullopt;
    return slot->fdid;
}

std::optional<FileDataID> Listfile::fdid_named_once(std::string_view path) const {
    const auto key = normalize_path(path);
    std::shared_lock lock(mutex);
    if (!tables) return std::nullopt;
    const auto* slot = tables->find(std::string_view(key));
    if (!slot) return std::nullopt;
    // A path has one place in the pool, so the id's entry names this path
    // exactly where it points there.
    const auto* named = tables->find(slot->fdid);
    if (!named || named->offset != slot->offset) return std::nullopt;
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

std::size_t Listfile::longest_probe() const {
    std::shared_lock lock(mutex);
    return tables ? tables->longest : 0;
}

Result<ListfileLock> Listfile::lock_file() { return lock_file_to("cannot append to listfile"); }

namespace {

// The exclusive lock of the file `file` names, on a descriptor of its own;
// touches nothing but its arguments, so the wait may let others run.
Result<int> take_named_lock(const std::filesystem::path& file, std::string_view what, detail::WaitPolicy policy) {
    // A save of another writer puts a new file in place of the old one; a
    // lock taken on the old one guards nothing, so the lock is taken again
    // on what the name now stands for. The file is never made here: it was
    // there at the open, and one that is gone since would come back holding
    // this writer's lines only, every other line lost.
    for (int attempt = 0;; ++attempt) {
        VOSTREL_TRY_ASSIGN(const int fd, open_regular(file, O_RDWR, what));
        FdCloser closer{fd};
        if (const auto wait = detail::take_lock(fd, LOCK_EX, policy); wait.error != 0)
            return fail(detail::lock_refused(ErrorCode::ListfileIoError, "cannot lock listfile", file, wait));
        struct stat locked{}, named{};
        if (::fstat(fd, &locked) != 0) return fail(listfile_io_error("cannot lock listfile", file, errno));
        if (::stat(file.c_str(), &named) != 0) return fail(listfile_io_error(what, file, errno));
        if (named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
            closer.fd = -1;
            return fd;
        }
        if (attempt >= 16) return fail(listfile_io_error("cannot lock listfile", file, EAGAIN));
    }
}

}  // namespace

Result<ListfileLock> Listfile::wait_for_lock(const std::filesystem::path& file, detail::WaitPolicy policy) try {
    if (file.empty()) return ListfileLock{};
    VOSTREL_TRY_ASSIGN(const int fd, take_named_lock(file, "cannot append to listfile", policy));
    return ListfileLock(fd);
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "cannot lock listfile '{}': {}", detail::utf8(file), e.what());
}

Result<void> Listfile::catch_up(const ListfileLock& held) try {
    if (listfile_path.empty()) return {};
    if (!held.held())
        return fail(ErrorCode::ListfileIoError, "cannot read listfile '{}': its lock is not held",
                    detail::utf8(listfile_path));
    return read_changes(held.fd_, false);
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "cannot read listfile '{}': {}", detail::utf8(listfile_path), e.what());
}

Result<ListfileLock> Listfile::lock_file_to(std::string_view what) try {
    if (listfile_path.empty()) return ListfileLock{};
    const std::filesystem::path file = listfile_path;
    VOSTREL_TRY_ASSIGN(const int fd, take_named_lock(file, what, detail::WaitPolicy::keep_others_out));
    ListfileLock held(fd);
    VOSTREL_TRY(read_changes(fd, false));
    return held;
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "cannot lock listfile '{}': {}", detail::utf8(listfile_path), e.what());
}

Result<void> Listfile::read_changes(int fd, bool trust_times) {
    // The times are taken before the bytes are read: a change while they
    // are read leaves other times, and the next look checks the bytes.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(listfile_io_error("I/O error reading listfile", listfile_path, errno));
    if (!S_ISREG(st.st_mode)) return fail(not_a_regular_file("cannot read listfile", listfile_path, st.st_mode));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::unique_lock lock(mutex);
    if (!tables) tables = std::make_unique<Tables>();
    // Reading on is only for lines appended after those read: the same file,
    // no shorter, and the bytes read before still those bytes. Times and
    // size as they were stand for that where nothing can have changed
    // unseen; else the bytes are read and their digest compared.
    bool read_on = static_cast<std::uint64_t>(st.st_dev) == seen.device &&
                   static_cast<std::uint64_t>(st.st_ino) == seen.inode && size >= seen.bytes;
    const bool times_agree = read_on && size == seen.size && nanoseconds(st.st_mtim) == seen.modified_ns &&
                             nanoseconds(st.st_ctim) == seen.changed_ns;
    if (read_on && !(times_agree && (trust_times || seen.changed_ns + settled_ns < seen.taken_ns))) {
        Digest prefix;
        if (const int e = digest_prefix(fd, seen.bytes, prefix))
            return fail(listfile_io_error("I/O error reading listfile", listfile_path, e));
        read_on = prefix.value() == seen.digest.value();
    }

    std::string text;
    const std::uint64_t from = read_on ? seen.bytes : 0;
    if (const int e = read_from(fd, from, size - std::min(size, from), text))
        return fail(listfile_io_error("I/O error reading listfile", listfile_path, e));
    Consumed done;
    if (read_on) {
        // Parsed whole before the table takes any of it: a line that cannot
        // be read leaves the table as it was, and the save that asked is
        // refused.
        std::vector<std::pair<FileDataID, std::string>> entries;
        VOSTREL_TRY_ASSIGN(done, parse_lines(text, seen.lines, [&](FileDataID id, std::string_view p) {
                               entries.emplace_back(id, std::string(p));
                           }));
        for (const auto& [id, p] : entries) {
            tables->insert(id, p);
            if (next_custom_fdid <= id.value && id.value <= last_custom_fdid) next_custom_fdid = id.value + 1ull;
        }
        seen.digest.update(std::string_view(text).substr(0, done.bytes));
        seen.bytes += done.bytes;
    } else {
        // Rewritten, replaced or cut: the tables become what the file says,
        // not what it said merged with it, so a path the file no longer
        // names, or whose id it gives another path, is new to a save. The
        // custom range never goes back: an id given once is not given again.
        auto fresh = std::make_unique<Tables>();
        std::uint64_t next = next_custom_fdid;
        VOSTREL_TRY_ASSIGN(done, fill_tables(*fresh, text, next, last_custom_fdid));
        tables = std::move(fresh);
        next_custom_fdid = next;
        seen.digest = Digest{};
        seen.digest.update(std::string_view(text).substr(0, done.bytes));
        seen.bytes = done.bytes;
    }
    seen.lines = done.lines;
    note_times(seen, st);
    return {};
}

Result<void> Listfile::append_line(int fd, FileDataID id, std::string_view canonical_path) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(listfile_io_error("cannot append to listfile", listfile_path, errno));
    if (!S_ISREG(st.st_mode)) return fail(not_a_regular_file("cannot append to listfile", listfile_path, st.st_mode));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    bool needs_newline = false;
    if (size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1) needs_newline = last != '\n';
    }
    // The last line, where it has no line end yet: it was read (under this
    // hold), and the line end written now completes it.
    std::string tail;
    const bool follows_seen = static_cast<std::uint64_t>(st.st_dev) == seen.device &&
                              static_cast<std::uint64_t>(st.st_ino) == seen.inode && size >= seen.bytes;
    if (follows_seen && size > seen.bytes) {
        if (const int e = read_from(fd, seen.bytes, size - seen.bytes, tail))
            return fail(listfile_io_error("I/O error reading listfile", listfile_path, e));
    }
    std::string line;
    if (needs_newline) line += '\n';
    line += std::to_string(id.value);
    line += ';';
    line += to_forward_slashes(canonical_path);
    line += '\n';
    if (::lseek(fd, 0, SEEK_END) < 0)
        return fail(listfile_io_error("cannot append to listfile", listfile_path, errno));
    if (const int e = write_all(fd, line)) return fail(listfile_io_error("cannot append to listfile", listfile_path, e));
    // The hold was read to its end, so this line is the next. Where the file
    // held more than a last unended line, the next look reads on from the
    // bytes read before, and takes this line again unchanged.
    if (follows_seen && tail.size() == size - seen.bytes && tail.find('\n') == std::string::npos) {
        seen.digest.update(tail);
        seen.digest.update(line);
        seen.bytes = size + line.size();
        seen.lines += needs_newline ? 2 : 1;
    }
    struct stat after{};
    if (::fstat(fd, &after) == 0) note_times(seen, after);
    return {};
}

namespace {

Result<std::string> registrable(std::string_view path) {
    std::string p = normalize_path(path);
    if (p.empty()) return fail(ErrorCode::InvalidPath, "cannot register an empty path");
    if (!fits_listfile_line(p))
        return fail(ErrorCode::InvalidPath, "cannot register a path holding a CR, LF or NUL byte");
    return p;
}

}  // namespace

Result<FileDataID> Listfile::register_path(std::string_view path) try {
    // A path no listfile could hold is refused before the file is touched.
    VOSTREL_TRY(registrable(path));
    VOSTREL_TRY_ASSIGN(const ListfileLock held, lock_file());
    return register_path(path, held);
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "cannot register '{}': {}", path, e.what());
}

Result<FileDataID> Listfile::register_path(std::string_view path, const ListfileLock& held) try {
    VOSTREL_TRY_ASSIGN(std::string p, registrable(path));

    if (!listfile_path.empty() && !held.held())
        return fail(ErrorCode::ListfileIoError, "cannot append to listfile '{}': its lock is not held",
                    detail::utf8(listfile_path));
    // Another program may have rewritten the file since the hold began,
    // without asking for its lock: the id given is past every line it holds now.
    if (!listfile_path.empty()) VOSTREL_TRY(read_changes(held.fd_, true));

    std::unique_lock lock(mutex);
    if (!tables) tables = std::make_unique<Tables>();
    // A path whose id a later line gives to another path has none of its own.
    if (const auto* slot = tables->find(std::string_view(p))) {
        const auto* named = tables->find(slot->fdid);
        if (named && named->offset == slot->offset)
            return fail(ErrorCode::DuplicatePath, "path '{}' already has a FileDataID", p);
    }
    if (last_custom_fdid < next_custom_fdid)
        return fail(ErrorCode::FdidSpaceExhausted, "custom FileDataID space exhausted at {}", last_custom_fdid);
    const FileDataID id{static_cast<std::uint32_t>(next_custom_fdid)};
    ++next_custom_fdid;
    if (!listfile_path.empty()) VOSTREL_TRY(append_line(held.fd_, id, p));
    tables->insert(id, p);
    return id;
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "cannot register '{}': {}", path, e.what());
}

Result<FileDataID> Listfile::upcoming_fdid(std::size_t ahead) const {
    std::shared_lock lock(mutex);
    const std::uint64_t id = next_custom_fdid + ahead;
    if (last_custom_fdid < id)
        return fail(ErrorCode::FdidSpaceExhausted, "custom FileDataID space exhausted at {}", last_custom_fdid);
    return FileDataID{static_cast<std::uint32_t>(id)};
}

Result<void> Listfile::save() try {
    if (listfile_path.empty()) return fail(ErrorCode::ListfileIoError, "this listfile is in-memory only; nothing to save to");
    // The lines other writers appended are read first, so that the file
    // written over theirs still names their files.
    VOSTREL_TRY_ASSIGN(const ListfileLock held, lock_file_to("cannot write listfile"));
    std::unique_lock lock(mutex);

    std::vector<std::pair<std::uint32_t, std::string_view>> entries;
    if (tables) {
        entries.reserve(tables->ids);
        for (const auto& slot : tables->by_id)
            if (slot.used) entries.emplace_back(slot.fdid.value, tables->text(slot.offset, slot.length));
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::error_code ec;
    std::uint64_t written = 0;
    Digest digest;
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
                digest.update(line);
                written += line.size();
            }
        },
        ec);
    switch (status) {
        case detail::AtomicWriteStatus::ok: break;
        case detail::AtomicWriteStatus::open_failed:
            return fail(ErrorCode::ListfileIoError, "cannot write listfile '{}'", detail::utf8(listfile_path));
        default: return fail(ErrorCode::ListfileIoError, "I/O error writing listfile '{}'", detail::utf8(listfile_path));
    }
    // The file now at the name is the one this table wrote; a writer waiting
    // for the old one's lock finds it replaced and reads this one whole.
    struct stat st{};
    if (::stat(listfile_path.c_str(), &st) == 0) {
        note_times(seen, st);
        seen.bytes = written;
        seen.lines = entries.size();
        seen.digest = digest;
    }
    return {};
} catch (const std::exception& e) {
    return fail(ErrorCode::ListfileIoError, "I/O error writing listfile '{}': {}", detail::utf8(listfile_path), e.what());
}

}  // namespace vostrel::fs
