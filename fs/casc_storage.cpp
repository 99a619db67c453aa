/*
 * Opens one CASC storage through CascLib and keeps its handle until it is closed, moved away or
 * destroyed. Opening tries the installation directly, then through shims; either way the new
 * handle passes a release check before the storage is handed out. Listing, key import and reading
 * take the mutex, check the handle, and turn CascLib failures into errors carrying its error code.
 * That code is CascLib's last error, so it has to be fetched before another CascLib call can
 * replace it. The private helpers take no lock themselves, apart from the one that opens the
 * storage.
 */
#include "fs/casc_storage.hpp"

#include <algorithm>
#include <charconv>
#include <new>

#include <fmt/format.h>

#include "fs/atomic_file.hpp"
#include "fs/casc_shim.hpp"

namespace vostrel::fs {

namespace {

std::string slash_name(const std::string& canonical) {
    std::string name = canonical;
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

std::unexpected<ErrorInfo> not_open() { return fail(ErrorCode::StorageNotOpen, "CASC storage is not open"); }

// Reads the CascLib error at the moment of the call, so call it directly after the failure, before
// any cleanup that goes through CascLib.
std::unexpected<ErrorInfo> casc_failure(ErrorCode code, std::string message) {
    return std::unexpected(make_error(code, std::move(message), casc::GetCascError()));
}

// CascOpenFile takes a name pointer; with CASC_OPEN_BY_FILEID the pointer's value is itself the
// number and is not an address to read from.
const void* fdid_argument(FileDataID id) { return reinterpret_cast<const void*>(std::uintptr_t{id.value}); }

}  // namespace

CascStorage::CascStorage(CascOptions options)
    : client_path_(std::move(options.client_path)),
      product_(std::move(options.product)),
      locale_(options.locale),
      build_(options.build),
      version_(options.version) {}

// The mutex cannot move, so this object starts with a fresh one and locks only the source. The
// source is left with a null handle: its destructor closes nothing and its operations report a
// storage that is not open.
CascStorage::CascStorage(CascStorage&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    client_path_ = std::move(other.client_path_);
    product_ = std::move(other.product_);
    locale_ = other.locale_;
    build_ = other.build_;
    version_ = other.version_;
    name_hashes_ = other.name_hashes_;
    handle_ = std::exchange(other.handle_, nullptr);
}

CascStorage& CascStorage::operator=(CascStorage&& other) noexcept {
    if (this == &other) return *this;
    // Closed before both locks are taken, because close_storage locks mutex_ itself and a
    // std::mutex cannot be locked twice by one thread. Without this call the old handle would be
    // overwritten and leak.
    close_storage();
    // Takes both mutexes with deadlock avoidance, so two threads assigning a pair of storages in
    // opposite directions cannot block each other.
    std::scoped_lock lock(mutex_, other.mutex_);
    client_path_ = std::move(other.client_path_);
    product_ = std::move(other.product_);
    locale_ = other.locale_;
    build_ = other.build_;
    version_ = other.version_;
    name_hashes_ = other.name_hashes_;
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
}

CascStorage::~CascStorage() { close_storage(); }

Result<CascStorage> CascStorage::open(CascOptions options) {
    CascStorage storage(std::move(options));
    VOSTREL_TRY(storage.open_storage());
    return storage;
}

namespace {

// The version the .build.info row of an open storage names; empty where it
// names none (a shim's generated one).
std::string build_version(casc::HANDLE storage) {
    std::size_t size = 0;
    // A first call without a buffer only asks for the size, so its result is ignored; size stays 0
    // when there is nothing to report.
    casc::CascGetStorageInfo(storage, casc::CascStorageBuildVersion, nullptr, 0, &size);
    std::string text(size, '\0');
    if (size == 0 || !casc::CascGetStorageInfo(storage, casc::CascStorageBuildVersion, text.data(), size, nullptr))
        return {};
    // Drops the terminating NUL that the size counts: "8.3.7.35662" has 11 characters and is
    // reported as 12.
    text.resize(size - 1);
    return text;
}

// The major version a build text starts with ("8" of "8.3.7.35662").
std::optional<std::uint32_t> major_of(std::string_view build) {
    std::uint32_t major = 0;
    const auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), major);
    // The digits must end the text or be followed by a dot: "10" and "10.1" give 10, while "8x",
    // an empty text or a number too large for 32 bits give nothing.
    if (ec != std::errc{} || end == build.data() || (end != build.data() + build.size() && *end != '.'))
        return std::nullopt;
    return major;
}

}  // namespace

Result<void> CascStorage::open_storage() {
    std::lock_guard lock(mutex_);
    const std::uint32_t mask = locale_mask();
    // Tries the client directory, then its Data directory. The first that opens decides the
    // outcome: if opened() then refuses its release, neither the next directory nor a shim is
    // tried.
    for (const std::filesystem::path& dir : {client_path_, client_path_ / "Data"}) {
        if (casc::HANDLE handle = open_local_storage(dir, product_, mask)) {
            handle_ = handle;
            return opened();
        }
    }
    // Saved before the shim attempts, whose own CascLib calls would replace it. It belongs to the
    // second direct attempt, the one at Data.
    const std::uint32_t direct_error = casc::GetCascError();
    VOSTREL_TRY_ASSIGN(handle_, open_through_shims(client_path_, product_, build_, mask, direct_error));
    return opened();
}

Result<void> CascStorage::opened() {
    // Another release's classes would read its files without a word, and a
    // save through them would fail that client's own audit.
    const std::string build = build_version(handle_);
    // Only the major number is compared, so any 8.x build passes for an 8.3.7 client. Without a
    // requested version, or with a build text that gives no major, the check is skipped.
    if (const auto major = major_of(build); version_ && major && *major != version_->major) {
        // Clears handle_ as it closes, so that the destructor of the refused storage does not
        // close it a second time.
        casc::CascCloseStorage(std::exchange(handle_, nullptr));
        return fail(ErrorCode::StorageOpenFailed,
                    "the CASC storage at '{}' holds build {} of product '{}' (its .build.info names it), a build of "
                    "another release than the {}.{}.{}.{} this FileSystem is opened for; open it with the version of "
                    "its own release",
                    detail::utf8(client_path_), build, product_, version_->major, version_->minor, version_->patch,
                    version_->build);
    }
    std::uint32_t features = 0;
    // If the query fails, name_hashes_ keeps its value. The flag does not affect how files are
    // opened; read_file uses it to choose its error text.
    if (casc::CascGetStorageInfo(handle_, casc::CascStorageFeatures, &features, sizeof features, nullptr))
        name_hashes_ = (features & (casc::CASC_FEATURE_FNAME_HASHES | casc::CASC_FEATURE_FNAME_HASHES_OPTIONAL)) != 0;
    return {};
}

void CascStorage::close_storage() {
    std::lock_guard lock(mutex_);
    // Nulling the handle makes a repeated close harmless and turns later calls into "not open"
    // errors.
    if (handle_) casc::CascCloseStorage(std::exchange(handle_, nullptr));
}

Result<void> CascStorage::import_keys(std::string_view key_list) {
    std::lock_guard lock(mutex_);
    if (!handle_) return not_open();
    const std::string text(key_list);  // NUL-terminated copy
    if (!casc::CascImportKeysFromString(handle_, text.c_str()))
        return casc_failure(ErrorCode::BackendError, "CascLib rejected the TACT key list");
    return {};
}

Result<void> CascStorage::add_key(std::uint64_t key_name, const std::array<std::uint8_t, 16>& key) {
    std::lock_guard lock(mutex_);
    if (!handle_) return not_open();
    // The error message gives the key's name only, not the key itself.
    if (!casc::CascAddEncryptionKey(handle_, key_name, key.data()))
        return casc_failure(ErrorCode::BackendError, fmt::format("CascLib rejected TACT key {:016X}", key_name));
    return {};
}

Result<std::vector<FileDataID>> CascStorage::list_files() {
    std::lock_guard lock(mutex_);
    if (!handle_) return not_open();
    casc::CASC_FIND_DATA fd{};
    casc::HANDLE find = casc::CascFindFirstFile(handle_, "*", &fd, nullptr);
    std::vector<FileDataID> ids;
    if (find == casc::INVALID_HANDLE_VALUE) {
        // A storage whose root lists nothing is empty, not broken.
        if (casc::GetCascError() == casc::ERROR_NO_MORE_FILES) return ids;
        return casc_failure(ErrorCode::BackendError, "CascFindFirstFile failed");
    }
    do {
        // Skips entries whose data is not available and entries without a FileDataID, since
        // callers address the result by id alone.
        if (fd.bFileAvailable && fd.dwFileDataId != casc::CASC_INVALID_ID) ids.push_back(FileDataID{fd.dwFileDataId});
    } while (casc::CascFindNextFile(find, &fd));
    casc::CascFindClose(find);
    // unique removes only adjacent repeats, so the sort must come first: 7, 3, 7 becomes 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The FileDataID wins when the key has both; a failed id does not fall back to the path. A key
// with neither gives null. The caller must hold the mutex, have checked handle_, and close the
// returned file.
casc::HANDLE CascStorage::open_by_key(const FileKey& key) const {
    casc::HANDLE file = nullptr;
    if (key.fdid) {
        if (!casc::CascOpenFile(handle_, fdid_argument(*key.fdid), locale_mask(), casc::CASC_OPEN_BY_FILEID, &file))
            return nullptr;
    } else if (key.path) {
        const std::string name = slash_name(*key.path);
        if (!casc::CascOpenFile(handle_, name.c_str(), locale_mask(), casc::CASC_OPEN_BY_NAME, &file)) return nullptr;
    }
    return file;
}

bool CascStorage::exists(const FileKey& key) {
    std::lock_guard lock(mutex_);
    if (!handle_) return false;
    // True means that the file opens; no content is read, so read_file can still fail on it, for
    // example for a missing TACT key.
    casc::HANDLE file = open_by_key(key);
    if (!file) return false;
    casc::CascCloseFile(file);
    return true;
}

Result<Bytes> CascStorage::read_file(const FileKey& key) {
    std::lock_guard lock(mutex_);
    if (!handle_) return not_open();
    if (key.fdid) {
        casc::HANDLE file = open_by_key(key);
        if (!file)
            return casc_failure(ErrorCode::FileNotFound,
                                fmt::format("FileDataID {} was not found in the CASC storage", key.fdid->value));
        return read_open_file(file, fmt::format("FileDataID {}", key.fdid->value));
    }
    if (!key.path) return fail(ErrorCode::InvalidPath, "empty FileKey");
    // Used for the messages below; open_by_key converts the path again for itself.
    const std::string name = slash_name(*key.path);
    casc::HANDLE file = open_by_key(key);
    if (!file)
        return casc_failure(ErrorCode::PathNotResolvable,
                            name_hashes_
                                ? fmt::format("'{}' could not be opened by name \xE2\x80\x94 this client's root "
                                              "manifest names no file of this path",
                                              name)
                                : fmt::format("'{}' could not be opened by name \xE2\x80\x94 this client's root "
                                              "manifest likely has no name hashes; resolve the path through a "
                                              "listfile",
                                              name));
    return read_open_file(file, fmt::format("'{}'", name));
}

// Takes over the file handle and closes it on every return. The label names the file in error
// messages.
Result<Bytes> CascStorage::read_open_file(casc::HANDLE file, std::string_view label) {
    struct Closer {
        casc::HANDLE h;
        ~Closer() { casc::CascCloseFile(h); }
    };
    std::uint64_t size = 0;
    if (!casc::CascGetFileSize64(file, &size)) {
        // The error is built before the file is closed, so that closing cannot change the code it
        // reports. Closer is not yet in place here, hence the close by hand.
        auto error = casc_failure(ErrorCode::BackendError, fmt::format("CascGetFileSize64 failed for {}", label));
        casc::CascCloseFile(file);
        return error;
    }
    Closer closer{file};
    if (size == 0) return Bytes{};
    // One read call takes a 32-bit count; no client file comes near it.
    if (size > UINT32_MAX)
        return fail(ErrorCode::NotSupported, "{} is {} bytes; files of 4 GiB or more cannot be read", label, size);
    // The size is what the storage's tables claim, not yet what its frames
    // hold: the buffer grows with the bytes delivered, each read asking for at
    // most as much again as arrived so far, so a false claim costs no more
    // than a small multiple of the true content.
    constexpr std::uint64_t first_step = 1u << 20;
    Bytes data;
    std::uint64_t done = 0;
    bool ok = true;
    std::uint32_t error = casc::ERROR_SUCCESS;
    while (done < size) {
        // A 5 MiB file is read in steps of 1, 1, 2 and 1 MiB. If 1 GiB is claimed but only 3 MiB
        // arrive, the third step asks for 2 MiB and gets 1, and the loop ends with a 4 MiB buffer.
        // As size fits 32 bits, so does each step.
        const std::uint64_t step = std::min(size - done, std::max(first_step, done));
        try {
            data.resize(static_cast<std::size_t>(done + step));
        } catch (const std::bad_alloc&) {
            return fail(ErrorCode::BackendError, "not enough memory to read {} ({} bytes)", label, size);
        }
        std::uint32_t got = 0;
        ok = casc::CascReadFile(file, data.data() + done, static_cast<std::uint32_t>(step), &got);
        // Kept at once, since closing the file on return is another CascLib call.
        error = casc::GetCascError();
        done += ok ? got : 0;
        // A short count ends the loop even if the call succeeded; the check below then reports it.
        if (!ok || got != step) break;
    }
    if (ok && done == size) return data;
    const std::uint64_t got = done;
    // A shorter read is a failure too: the bytes past `got` were never filled.
    // A call that failed after earlier calls delivered bytes is such a short read.
    ok = ok || got > 0;
    // Encryption is tested first, so it is reported even when earlier steps delivered data.
    // Otherwise, a failure after one full 1 MiB step reads "returned 1048576 of" the claimed size,
    // and a failure with nothing delivered is a plain read failure.
    ErrorInfo e = error == casc::ERROR_FILE_ENCRYPTED
                      ? make_error(ErrorCode::EncryptedContent, fmt::format("{} is behind an unknown TACT key", label))
                  : ok ? make_error(ErrorCode::BackendError,
                                    fmt::format("CascReadFile returned {} of {} bytes for {}", got, size, label))
                       : make_error(ErrorCode::BackendError, fmt::format("CascReadFile failed for {}", label));
    e.native_error = error;
    return std::unexpected(std::move(e));
}

}  // namespace vostrel::fs
