/*
 * Presents an ordered chain of MPQ archives and loose directories as one read-only set of files.
 * Opening expands the chain table for the client version, checks each MPQ file before StormLib
 * gets it, and appends members in ascending priority. Reads and existence tests walk the members
 * backwards, so the last one holding a path supplies it. A member with an archive handle also has
 * a mutex, taken around work on its handle and its raw stream, while loose directories are served
 * from an index built at opening. An empty member list means the storage is not open.
 */
#include "fs/mpq_storage.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <tuple>

#include <StormLib.h>

#include "fs/atomic_file.hpp"
#include "fs/mpq_chain.hpp"
#include "fs/mpq_checks.hpp"

namespace vostrel::fs {

namespace stdfs = std::filesystem;
using detail::generic_utf8;
using detail::utf8;

namespace {

// The listfile is not loaded at opening, which keeps that cheap; collect_names loads it when names
// are wanted. Without a header search StormLib does not scan on through the file for a signature,
// in keeping with the places check_archive looks at.
constexpr DWORD open_flags = MPQ_OPEN_READ_ONLY | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES | MPQ_OPEN_NO_HEADER_SEARCH;
static_assert(open_flags == 0x70100);

// A directory that cannot be opened yields an empty index and success, while a failure part way
// through is an error, since a partial index would silently hide files.
Result<void> index_loose_directory(MpqArchive& member) {
    std::error_code ec;
    stdfs::recursive_directory_iterator it(member.path, ec);
    if (ec) return {};
    // A failed increment sets ec and turns the iterator into the end iterator, so the loop stops
    // and the test after it reports the failure. The status of a single entry uses its own error
    // code, so one unreadable entry is skipped without ending the walk.
    for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!stdfs::is_regular_file(stdfs::status(it->path(), type_ec)) || type_ec) continue;
        // Keyed by the place inside the directory, not by a link's target.
        const auto rel = it->path().lexically_relative(member.path);
        if (rel.empty()) continue;
        // Two files whose paths normalize to the same key collide, and try_emplace keeps the one
        // met first.
        member.loose_files.try_emplace(normalize_path(generic_utf8(rel)), it->path());
    }
    if (ec) return fail(ErrorCode::StorageOpenFailed, "cannot list '{}': {}", utf8(member.path), ec.message());
    return {};
}

// Opens at the end to learn the size from the position, which is -1 on failure. An empty file
// returns before any read, and a file that shrank in the meantime is caught by the byte count.
Result<Bytes> read_loose_file(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) return fail(ErrorCode::BackendError, "failed to open loose file '{}'", utf8(path));
    const auto end = in.tellg();
    if (end < 0 || static_cast<std::uint64_t>(end) > max_mpq_file_size)
        return fail(ErrorCode::BackendError, "failed to size loose file '{}'", utf8(path));
    Bytes out(static_cast<std::size_t>(end));
    if (out.empty()) return out;
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!in || static_cast<std::size_t>(in.gcount()) != out.size())
        return fail(ErrorCode::BackendError, "failed to read loose file '{}'", utf8(path));
    return out;
}

// Appends to names without removing duplicates, which list_files does at the end. The null
// argument makes StormLib use the archive's own listfile. The caller must hold the member's lock
// or own the handle outright.
void collect_names(HANDLE archive, std::vector<std::string>& names) {
    SFileAddListFile(archive, nullptr);
    SFILE_FIND_DATA found{};
    HANDLE search = SFileFindFirstFile(archive, "*", &found, nullptr);
    if (!search) return;
    do {
        // Normalized before the test, because is_internal_mpq_name compares lower-case spellings.
        auto name = normalize_path(found.cFileName);
        if (!is_internal_mpq_name(name)) names.push_back(std::move(name));
    } while (SFileFindNextFile(search, &found));
    SFileFindClose(search);
}

}  // namespace

namespace {

// Whole files are read in pieces of this size, so the buffer grows with the
// bytes that actually arrive rather than with the size the archive claims.
constexpr std::uint32_t read_piece = 1u << 20;

}  // namespace

bool is_internal_mpq_name(std::string_view name) noexcept {
    if (name == "(listfile)" || name == "(signature)" || name == "(attributes)" || name == "(patch_metadata)")
        return true;
    // Matches the names StormLib makes up for files whose real name it does not know: "file",
    // eight digits, a dot and at least one more character. "file00000012.xxx" matches, while
    // "file0001.blp" is too short and counts as a real name.
    if (name.size() <= 12 || name.substr(0, 4) != "file" || name[12] != '.') return false;
    for (std::size_t i = 4; i < 12; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

MpqStorage::MpqStorage(stdfs::path data_directory_, ClientVersion version_, Locale locale_)
    : data_directory(std::move(data_directory_)), version(version_), locale(locale_) {}

// The exchange leaves the source with no members, so its destructor closes nothing and each handle
// keeps a single owner.
MpqStorage::MpqStorage(MpqStorage&& other) noexcept
    : data_directory(std::move(other.data_directory)),
      version(other.version),
      locale(other.locale),
      archives(std::exchange(other.archives, {})) {}

// Closes its own archives before taking the other's, as overwriting the vector would lose their
// handles. Without the self-test, assigning an object to itself would close the archives it is
// meant to keep.
MpqStorage& MpqStorage::operator=(MpqStorage&& other) noexcept {
    if (this != &other) {
        close_archives();
        data_directory = std::move(other.data_directory);
        version = other.version;
        locale = other.locale;
        archives = std::exchange(other.archives, {});
    }
    return *this;
}

MpqStorage::~MpqStorage() { close_archives(); }

// Loose members have a null handle and are passed over. Clearing the list makes a second call
// harmless, such as the destructor's after a failed open_chain, and makes the storage count as not
// open.
void MpqStorage::close_archives() noexcept {
    for (auto& member : archives)
        if (member.handle) SFileCloseArchive(member.handle);
    archives.clear();
}

Result<MpqStorage> MpqStorage::open(stdfs::path data_directory, ClientVersion version, Locale locale) try {
    MpqStorage storage(std::move(data_directory), version, locale);
    VOSTREL_TRY(storage.open_chain());
    return storage;
} catch (const std::exception& e) {
    // The storage under construction has closed what it opened on the way out.
    return fail(ErrorCode::StorageOpenFailed, "cannot open the MPQ chain: {}", e.what());
}

// Either opens the whole chain or fails; on an error in the loop the members opened so far are
// closed first. The specs list base archives before patches, and this order is needed because a
// patch attaches to members that already exist.
Result<void> MpqStorage::open_chain() {
    const auto* table = mpq_chain_table(version);
    if (!table)
        return fail(ErrorCode::StorageOpenFailed, "no MPQ chain table for client {}.{}.{} (build {})", version.major,
                    version.minor, version.patch, version.build);
    const auto code = locale_code(locale);
    // Clients from major version 2 on must have the directory of the requested locale. Testing it
    // first gives a clear error, where expand_mpq_chain would just find fewer archives.
    if (version.major > 1) {
        if (!find_locale_directory(data_directory, locale))
            return fail(ErrorCode::StorageOpenFailed, "locale directory '{}' not found under '{}'", code,
                        utf8(data_directory));
    }
    VOSTREL_TRY_ASSIGN(auto specs, expand_mpq_chain(*table, data_directory, locale));
    const auto nothing_present = [&] {
        return fail(ErrorCode::StorageOpenFailed, "no archives of the {}.{}.{} chain exist under '{}'", version.major,
                    version.minor, version.patch, utf8(data_directory));
    };
    if (specs.empty()) return nothing_present();

    for (const auto& planned : specs) {
        if (planned.is_patch) {
            const auto parent = planned.path.parent_path();
            // A patch archive is attached to each MPQ member opened from the same directory, so
            // one patch file may be checked and attached several times. Loose members have no
            // handle to attach to.
            for (auto& member : archives) {
                if (member.is_loose || member.path.parent_path() != parent) continue;
                if (auto checked = mpq::check_archive(planned.path); !checked) {
                    close_archives();
                    return std::unexpected(std::move(checked.error()));
                }
                if (!SFileOpenPatchArchive(member.handle, utf8(planned.path).c_str(), nullptr, 0)) {
                    // The error code is fetched before anything else, because later calls, closing
                    // the archives among them, may overwrite it.
                    const auto native = static_cast<std::uint32_t>(GetLastError());
                    // Built before closing: the member dies with the chain.
                    auto error = make_error(
                        ErrorCode::ArchiveOpenFailed,
                        fmt::format("SFileOpenPatchArchive failed attaching '{}' to '{}'", utf8(planned.path), utf8(member.path)),
                        native);
                    close_archives();
                    return std::unexpected(std::move(error));
                }
                member.has_patches = true;
            }
        } else if (planned.is_directory) {
            MpqArchive member;
            member.path = planned.path;
            member.is_loose = true;
            if (auto indexed = index_loose_directory(member); !indexed) {
                close_archives();
                return indexed;
            }
            archives.push_back(std::move(member));
        } else {
            auto shape = mpq::check_archive(planned.path);
            if (!shape) {
                close_archives();
                return std::unexpected(std::move(shape.error()));
            }
            HANDLE handle = nullptr;
            if (!SFileOpenArchive(utf8(planned.path).c_str(), 0, open_flags, &handle)) {
                const auto native = static_cast<std::uint32_t>(GetLastError());
                close_archives();
                return std::unexpected(make_error(ErrorCode::ArchiveOpenFailed,
                                                  fmt::format("SFileOpenArchive failed for '{}'", utf8(planned.path)), native));
            }
            MpqArchive member;
            member.path = planned.path;
            member.handle = handle;
            // A mutex cannot be moved, but the members live in a vector that moves them as it
            // grows. Holding it by pointer keeps the member movable.
            member.lock = std::make_unique<std::mutex>();
            member.mpq_offset = shape->mpq_offset;
            member.archive_size = shape->archive_size;
            // Unbuffered: each check reads a few bytes at a far-off place.
            member.stored_bytes = std::make_unique<std::ifstream>();
            // The buffer setting has to come before the open, since some standard libraries ignore
            // it on an open file.
            member.stored_bytes->rdbuf()->pubsetbuf(nullptr, 0);
            member.stored_bytes->open(planned.path, std::ios::binary);
            member.sector_size = shape->sector_size;
            member.oversized = std::move(shape->oversized);
            archives.push_back(std::move(member));
        }
    }
    // Update archives whose base archives are all missing attach to nothing;
    // a chain without a single member could only fail every later call.
    if (archives.empty()) return nothing_present();
    return {};
}

// Searches from the newest member to the oldest and returns the first copy found. An error in a
// member that holds the path ends the search, so a damaged new file is not quietly replaced by an
// older one from further down the chain.
Result<Bytes> MpqStorage::read_file(const FileKey& key) const try {
    if (archives.empty()) return fail(ErrorCode::StorageNotOpen, "MPQ storage is not open");
    if (!key.path)
        return fail(ErrorCode::FdidNotResolvable,
                    "MPQ storage is path-addressed: its files have no FileDataIDs (a listfile serves CASC clients "
                    "only); read the file by its path");
    const std::string& path = *key.path;

    for (auto member = archives.rbegin(); member != archives.rend(); ++member) {
        if (member->is_loose) {
            const auto it = member->loose_files.find(path);
            if (it == member->loose_files.end()) continue;
            return read_loose_file(it->second);
        }
        // Held until this member is finished with, covering the opened file and the stream that
        // check_member seeks in.
        std::lock_guard lock(*member->lock);
        // For a patched member the attached archives count too, so the open call below decides
        // there instead. If an unpatched one lacks the path, the oversized entries are asked
        // before moving on, because StormLib does not report those as present.
        if (!member->has_patches && !SFileHasFile(member->handle, path.c_str())) {
            if (const auto claimed = mpq::oversized_claim(*member, path)) return mpq::implausible_size(*member, path, claimed);
            continue;
        }
        HANDLE file = nullptr;
        if (!SFileOpenFileEx(member->handle, path.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
            const auto native = static_cast<std::uint32_t>(GetLastError());
            if (const auto claimed = mpq::oversized_claim(*member, path)) return mpq::implausible_size(*member, path, claimed);
            // With patches attached, not found is the normal answer for a path this member lacks,
            // so the search goes on. Any other failure is reported.
            if (member->has_patches && native == ERROR_FILE_NOT_FOUND) continue;
            return std::unexpected(make_error(
                ErrorCode::BackendError, fmt::format("SFileOpenFileEx failed for '{}' in '{}'", path, utf8(member->path)),
                native));
        }
        DWORD high = 0;
        const DWORD low = SFileGetFileSize(file, &high);
        if (low == SFILE_INVALID_SIZE) {
            const auto native = static_cast<std::uint32_t>(GetLastError());
            SFileCloseFile(file);
            return std::unexpected(
                make_error(ErrorCode::BackendError, fmt::format("SFileGetFileSize failed for '{}'", path), native));
        }
        // StormLib returns the size in two halves. Joining them before the limit test keeps a size
        // of 4 GiB or more from looking small.
        const std::uint64_t size = (std::uint64_t{high} << 32) | low;
        if (size > max_mpq_file_size) {
            SFileCloseFile(file);
            return mpq::implausible_size(*member, path, size);
        }
        // An opened file of a patched member may come from one of its patch archives, while the
        // recorded offset, archive size and sector size describe the base archive, so the check
        // would compare unrelated figures.
        if (!member->has_patches) {
            if (auto sound = mpq::check_member(*member, file, path); !sound) {
                SFileCloseFile(file);
                return std::unexpected(std::move(sound.error()));
            }
        }
        Bytes out;
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, read_piece)));
        // A file of 2.5 MiB arrives in pieces of 1, 1 and 0.5 MiB, and an empty one skips the
        // loop. A short read is an error, so each pass that continues has advanced by a full piece
        // and the loop ends with done equal to size.
        for (std::uint64_t done = 0; done < size;) {
            const auto want = static_cast<DWORD>(std::min<std::uint64_t>(size - done, read_piece));
            out.resize(static_cast<std::size_t>(done + want));
            DWORD read = 0;
            if (!SFileReadFile(file, out.data() + done, want, &read, nullptr)) {
                const auto native = static_cast<std::uint32_t>(GetLastError());
                SFileCloseFile(file);
                return std::unexpected(
                    make_error(ErrorCode::BackendError, fmt::format("SFileReadFile failed for '{}'", path), native));
            }
            done += read;
            if (read != want) {
                SFileCloseFile(file);
                return fail(ErrorCode::BackendError, "SFileReadFile returned {} of {} bytes for '{}'", done, size, path);
            }
        }
        SFileCloseFile(file);
        return out;
    }
    return fail(ErrorCode::FileNotFound, "'{}' was not found in the MPQ chain", path);
} catch (const std::exception& e) {
    return fail(ErrorCode::BackendError, "reading '{}' failed: {}", key.path.value_or(std::string{}), e.what());
}

// Walks the chain as read_file does, so that the two agree on what is present. A patched member is
// asked by opening the file, an unpatched one through SFileHasFile. A key without a path gives
// false here, where a read gives an error.
bool MpqStorage::exists(const FileKey& key) const {
    if (archives.empty() || !key.path) return false;
    const char* path = key.path->c_str();
    for (auto member = archives.rbegin(); member != archives.rend(); ++member) {
        if (member->is_loose) {
            if (member->loose_files.contains(*key.path)) return true;
            continue;
        }
        std::lock_guard lock(*member->lock);
        if (member->has_patches) {
            HANDLE file = nullptr;
            if (SFileOpenFileEx(member->handle, path, SFILE_OPEN_FROM_MPQ, &file)) {
                SFileCloseFile(file);
                return true;
            }
        } else if (SFileHasFile(member->handle, path)) {
            return true;
        }
        // Damaged, but there: a read reports it rather than passing it by.
        if (mpq::oversized_claim(*member, *key.path)) return true;
    }
    return false;
}

Result<std::vector<std::string>> MpqStorage::list_files() const try {
    if (archives.empty()) return fail(ErrorCode::StorageNotOpen, "MPQ storage is not open");
    // Every archive's names first, then one sort: a set grown name by name
    // costs a tree walk per name and falls out of cache on a large chain.
    std::vector<std::string> names;
    // The order of the members does not matter here, because a name counts once however many of
    // them hold it. Each archive is locked just while its own names are gathered.
    for (const auto& member : archives) {
        if (member.is_loose) {
            for (const auto& [name, _] : member.loose_files) names.push_back(name);
            continue;
        }
        std::lock_guard lock(*member.lock);
        collect_names(member.handle, names);
        if (member.has_patches) {
            // Once patches are attached, StormLib takes the archive's
            // (listfile) from the newest patch that has one, and the names of
            // the archive itself drop out of the search. They come from an
            // unpatched handle of the same file.
            HANDLE plain = nullptr;
            // A second handle on the same file, private to this call. If it cannot be opened, the
            // names found through the patched handle still stand and the listing goes on.
            if (SFileOpenArchive(utf8(member.path).c_str(), 0, open_flags, &plain)) {
                collect_names(plain, names);
                SFileCloseArchive(plain);
            }
        }
    }
    // Sorting puts equal names side by side, which unique needs in order to drop the repeats, and
    // gives callers the list in byte order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
} catch (const std::exception& e) {
    return fail(ErrorCode::BackendError, "listing the MPQ chain failed: {}", e.what());
}

}  // namespace vostrel::fs
