#pragma once
// Entities that span files: a primary file (a model, a world object's root,
// a terrain tile's root, a map's main file) and satellites whose names grow
// from the primary's canonical path or whose FileDataIDs the primary lists.
//
// Every save runs one sequence (FileSetSave): encode the primary, encode the
// satellites, refuse before anything is stored when one cannot be encoded,
// store, re-list, store the primary again. The stores go to temporary names
// and the files are put in place together at the end, so a save that fails
// at any file leaves every file of the set as it was. Where the primary lists its
// satellites by FileDataID, it is encoded once with the lists at their final
// length (the ids change no size, so that encoding decides whether it can be
// encoded at all) and again, once the satellites are stored, with the ids
// they were given.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/version.hpp"
#include "core/error.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system_fwd.hpp"

namespace vostrel::formats {

// The primary file of a set as the file system resolves its key: the path it
// is stored under, and the canonical form of that path, from which the names
// of its satellites grow (a key spelled "Keep.WMO" finds, and saves,
// "keep_000.wmo").
struct FileSetPath {
    std::string path;
    std::string canonical;
};

// For a read: none when the key has no path (a FileDataID the listfile does not name).
std::optional<FileSetPath> file_set_path(const fs::FileSystem& source, const fs::FileKey& key);

// One encoded file waiting to be stored. Its label goes in front of the file
// system's message when storing it fails.
struct PendingFile {
    std::string path;
    Bytes bytes;
    std::string label;
};

// The file encoded as `image`, or the failure to encode it under its label.
Result<PendingFile> pending_file(std::string path, std::string label, Result<Bytes> image);

// A callable borrowed for the length of one save: it refers to, and does not
// own, what it was made from.
template <class Signature>
class CallbackRef;

template <class R, class... Args>
class CallbackRef<R(Args...)> {
public:
    CallbackRef() = default;
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, CallbackRef> && std::is_invocable_r_v<R, F&, Args...>)
    // Implicit, so that a lambda passes where a callback is asked for.
    CallbackRef(F&& f) noexcept
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}

    explicit operator bool() const noexcept { return call_ != nullptr; }
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_ = nullptr;
    R (*call_)(void*, Args...) = nullptr;
};

// Where the primary file goes among the stores of a save.
enum class PrimaryStore : std::uint8_t {
    // Before its satellites, so that it is given its FileDataID first; it is
    // stored again when its re-list names the ids they were given.
    first,
    // After them, so that it is given its FileDataID after theirs.
    last,
};

// From the FileDataIDs the satellites were stored under, in the order they
// were added, the primary file encoded anew to list them; none where the image
// encoded before the stores stands.
using RelistPrimary = CallbackRef<Result<std::optional<Bytes>>(std::span<const std::uint32_t> stored)>;
// From the FileDataIDs of the satellites stored before it, a satellite that
// lists them, encoded anew.
using RelistSatellite = CallbackRef<Result<Bytes>(std::span<const std::uint32_t> stored_before)>;

// One save of a file set. The entity encodes every file into it (the primary
// and its satellites, in its own order, returning on the first that fails),
// then finish() stores them and re-lists: nothing is stored before every file
// is encoded, so a save that fails to encode one leaves the destination as it
// was.
class FileSetSave {
public:
    FileSetSave(FileSetSave&&) noexcept;
    FileSetSave& operator=(FileSetSave&&) noexcept;
    ~FileSetSave();

    // Refuses a key without a path with PathNotResolvable and `no_path` as the message.
    // Takes the destination's listfile lock first (held to the end of the
    // commit), letting other threads run while it waits for another writer:
    // a save calls this before it reads anything of its entity.
    static Result<FileSetSave> begin(fs::FileSystem& dest, const fs::FileKey& key, std::string_view no_path);

    const std::string& path() const noexcept { return where_.path; }
    const std::string& canonical() const noexcept { return where_.canonical; }
    StorageKind kind() const noexcept;
    // Whether stored files are given FileDataIDs (a CASC-era client's storage):
    // only then do the lists of a primary file name what was stored.
    bool numbers_files() const noexcept { return kind() == StorageKind::Casc; }

    // The primary file encoded, its lists of satellites at their final
    // length (the ids change no size, so this image decides whether it can be
    // encoded at all), or the failure to encode it, returned as it is.
    Result<void> primary(Result<Bytes> image);
    // A satellite, stored in the order added; or several, in their order.
    void add(PendingFile file);
    void add(std::vector<PendingFile> files);
    // A satellite that lists satellites added before it: `file` holds it
    // encoded with placeholder ids, and `relist` encodes it again with their
    // ids just before it is stored.
    void add(PendingFile file, RelistSatellite relist);
    // The save keeps the callback until finish(): a temporary would be gone.
    template <class F>
        requires(!std::is_lvalue_reference_v<F>)
    void add(PendingFile file, F&& relist) = delete;
    std::size_t satellite_count() const noexcept { return satellites_.size(); }

    // Stores the satellites and the primary file in `order`, then, where
    // `relist` is given, the primary file it encodes anew; the files are put
    // in place only once every one is written.
    Result<void> finish(PrimaryStore order, RelistPrimary relist = {});

private:
    struct Satellite {
        PendingFile file;
        RelistSatellite relist;
    };

    FileSetSave(fs::FileSystem& dest, FileSetPath where);

    Result<void> store_all(PrimaryStore order, RelistPrimary relist);
    // Stores the file; the FileDataID it was given (0 where the file system numbers none).
    Result<std::uint32_t> store(const PendingFile& file);
    Result<std::uint32_t> store_primary(ByteSpan bytes);

    fs::FileSystem* dest_;
    std::unique_ptr<fs::FileBatch> batch_;
    FileSetPath where_;
    Bytes primary_;
    std::vector<Satellite> satellites_;
};

// Gives the leading entries of a FileDataID list that hold 0 the ids the
// stores gave, entry by entry. An entry holding an id keeps it: the object
// (or the script that set it) chose it, and it may name a file this save
// does not write. Entries past the stores keep theirs.
void relist(std::span<std::uint32_t> listed, std::span<const std::uint32_t> stored) noexcept;

}  // namespace vostrel::formats
