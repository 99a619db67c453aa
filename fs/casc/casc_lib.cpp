/*
 * Puts a handle-based, C-style interface over LocalStorage. Callers hold opaque handles to
 * storages, files and searches; a call looks its handle up in one process-wide registry, works on
 * the shared object it gets back and records failures in a per-thread error value. Opening a file
 * resolves an ID, a name or a key to an encoding key without reading the stream; the first size or
 * read call that needs the frame layout loads it. Reads then walk the frames, taking bytes
 * straight from the archive or through a one-frame cache. The registry lock covers lookups alone,
 * so calls that share one file or search handle must be serialized by the caller.
 */
#include "fs/casc/casc_lib.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "fs/casc/blte.hpp"
#include "fs/casc/hash.hpp"
#include "fs/casc/local_storage.hpp"

namespace vostrel::fs::casc {

namespace {

// Each thread sees the outcome of its own calls. Some calls leave the value alone when they
// succeed, so it can still hold an older error after a success.
thread_local std::uint32_t last_error = ERROR_SUCCESS;

void set_error(std::uint32_t code) noexcept { last_error = code; }

// The constant false lets a caller record the error and leave in one statement.
bool failed(std::uint32_t code) noexcept {
    last_error = code;
    return false;
}

// ---- handles --------------------------------------------------------------
// A handle is the address of an object kept alive by this registry; a value
// the registry does not hold is refused, so a stale or forged handle is an
// error value, never a dereference.

enum class Kind { Storage, File, Find };

// The handle's own share of the storage. Files and searches hold further shares, so closing the
// storage handle leaves them usable and the storage goes away with its last user.
struct StorageObject {
    std::shared_ptr<LocalStorage> storage;
};

// One open file. The members from loaded down are filled lazily by load_frames and the read path,
// so opening a file allocates no stream buffers.
struct FileObject {
    std::shared_ptr<LocalStorage> storage;
    Md5Digest ekey{};
    // Zero lets the size and read calls answer without touching the archive. Once the frames are
    // loaded, the size found in the layout replaces this one.
    std::optional<std::uint64_t> content_size;  // from the encoding table, when known
    DecodeContext ctx;
    // Decoded offset of the next read; CascReadFile moves it by the bytes it delivered.
    std::uint64_t position{0};

    bool loaded{false};
    StreamPlace place{};
    // Empty for a large stream. The frame helpers test its data pointer to choose between memory
    // and the archive.
    StreamBuffer whole;                    // the entire stream, when it is small
    std::unique_ptr<std::byte[]> scratch;  // one encoded frame of a large stream
    // Capacity of scratch, which grows and never shrinks, so it may exceed the frame held at the
    // moment.
    std::size_t scratch_size{0};
    BlteLayout layout;
    // The frame whose content is in cache; SIZE_MAX means the cache holds nothing usable.
    std::size_t cached_frame{SIZE_MAX};
    std::vector<std::uint8_t> cache;
};

// A running search. The field next is the position in the root entries that the following call
// returns, 1 right after a successful first call.
struct FindObject {
    std::shared_ptr<LocalStorage> storage;
    std::size_t next{0};
};

// Holds objects of different types as shared_ptr<void>. The kind stored beside each one is what
// makes the cast in get() valid: a file handle given to a storage call yields null instead of a
// wrongly typed object.
class Registry {
public:
    template <class T>
    HANDLE add(Kind kind, std::shared_ptr<T> object) {
        // The address must be taken before the move below empties the pointer. It stays unique
        // while the registry holds the object, which is why it can serve as the key.
        void* h = object.get();
        std::lock_guard lock(mutex_);
        objects_.emplace(h, Slot{kind, std::move(object)});
        return h;
    }

    // The returned share keeps the object alive for the rest of the call, even if another thread
    // closes the handle meanwhile.
    template <class T>
    std::shared_ptr<T> get(HANDLE h, Kind kind) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h);
        if (it == objects_.end() || it->second.kind != kind) return nullptr;
        return std::static_pointer_cast<T>(it->second.object);
    }

    bool remove(HANDLE h, Kind kind) {
        // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
        // free again when the last share of a storage or file is torn down.
        std::shared_ptr<void> doomed;  // released outside the lock
        std::lock_guard lock(mutex_);
        auto it = objects_.find(h);
        if (it == objects_.end() || it->second.kind != kind) return false;
        doomed = std::move(it->second.object);
        objects_.erase(it);
        return true;
    }

private:
    struct Slot {
        Kind kind;
        std::shared_ptr<void> object;
    };
    std::mutex mutex_;
    std::unordered_map<void*, Slot> objects_;
};

// Built on first use; the language makes that initialization thread-safe.
Registry& registry() {
    static Registry r;
    return r;
}

// The caller states its structure size in Size, and a field counts as present only when it ends
// within that size: 8 bytes at offset 16 need a Size of at least 24. Null arguments have no
// fields. The unnamed member pointer serves only to deduce the field's type.
template <class Field>
bool has_field(const CASC_OPEN_STORAGE_ARGS* args, Field CASC_OPEN_STORAGE_ARGS::*, std::size_t offset) {
    return args && args->Size >= offset + sizeof(Field);
}

// A field the caller's structure doesn't reach reads as the zero value of its type, a null pointer
// or 0.
#define VOSTREL_ARG(args, field) \
    (has_field(args, &CASC_OPEN_STORAGE_ARGS::field, offsetof(CASC_OPEN_STORAGE_ARGS, field)) ? (args)->field : decltype((args)->field){})

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads a file ID out of the part before the first dot. The hexadecimal form is tested first and
// needs capitals and exactly eight digits, so "FILE00000010.dat" is 16, while "File00000010.dat"
// is decimal 10. The names made by fill_find_data have the hexadecimal form and so lead back to
// their ID.
std::optional<std::uint32_t> id_from_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    if (stem.size() == 12 && stem.starts_with("FILE") &&
        std::all_of(stem.begin() + 4, stem.end(), is_hex_digit)) {
        std::uint32_t id = 0;
        // The result needs no check: eight hex digits were verified above and fit 32 bits.
        std::from_chars(stem.data() + 4, stem.data() + stem.size(), id, 16);
        return id;
    }
    if (stem.size() > 4 && (stem.starts_with("File") || stem.starts_with("FILE") || stem.starts_with("file"))) {
        std::uint32_t id = 0;
        auto [end, ec] = std::from_chars(stem.data() + 4, stem.data() + stem.size(), id, 10);
        // The number must use up the whole stem, so "File12x" is refused; so is a decimal value
        // beyond 32 bits.
        if (ec == std::errc{} && end == stem.data() + stem.size()) return id;
    }
    return std::nullopt;
}

HANDLE open_file_object(const std::shared_ptr<LocalStorage>& storage, const Md5Digest& ekey,
                        std::optional<std::uint64_t> size, std::uint32_t flags) {
    auto file = std::make_shared<FileObject>();
    file->storage = storage;
    file->ekey = ekey;
    file->content_size = size;
    // A raw pointer is enough because the file holds its own share of the storage beside the
    // callback. The lookup runs during decoding, so a key added after the file was opened can
    // still be found.
    LocalStorage* raw = storage.get();
    file->ctx.find_key = [raw](std::uint64_t name) { return raw->find_key(name); };
    file->ctx.verify_checksums = (flags & CASC_STRICT_DATA_CHECK) != 0;
    file->ctx.zero_unknown_keys = (flags & CASC_OVERCOME_ENCRYPTED) != 0;
    return registry().add(Kind::File, std::move(file));
}

// A small stream is read whole with one call; of a larger one only the
// header, and its frames when a read needs them.
constexpr std::uint64_t whole_stream_limit = 64 * 1024;

// Reads the start of the stream and parses its frame layout, once per file. Nothing is stored in
// the file object until every step has succeeded, so after a failure the next call starts afresh.
CascResult<void> load_frames(FileObject& f) {
    if (f.loaded) return {};
    const IndexEntry* entry = f.storage->index().find(f.ekey);
    if (!entry) return casc_fail(ERROR_FILE_NOT_FOUND);
    auto place = f.storage->locate(*entry);
    if (!place) return casc_fail(place.error());
    const auto first = static_cast<std::size_t>(std::min(place->size, whole_stream_limit));
    StreamBuffer head{std::make_unique_for_overwrite<std::byte[]>(first), first};
    if (auto r = LocalStorage::read_stream(*place, 0, {head.data.get(), head.size}); !r) return casc_fail(r.error());
    if (std::memcmp(head.data.get(), "BLTE", 4) != 0) return casc_fail(ERROR_BAD_FORMAT);
    std::uint32_t header_size = 0;
    // The header size is big-endian in bytes 4 to 7: 00 00 01 24 gives 292.
    for (int i = 4; i < 8; ++i) header_size = header_size << 8 | std::to_integer<std::uint32_t>(head.data[i]);
    // A long frame table can outgrow the first read: with a header of 100000 bytes in a 1 MiB
    // stream, 65536 bytes came in and the header is read again in full. A size beyond the stream
    // itself is not followed, which bounds the allocation; parse_blte_head then gets the first
    // read as it is.
    if (header_size > head.size && header_size <= place->size) {
        head = StreamBuffer{std::make_unique_for_overwrite<std::byte[]>(header_size), header_size};
        if (auto r = LocalStorage::read_stream(*place, 0, {head.data.get(), head.size}); !r) return casc_fail(r.error());
    }
    auto layout = parse_blte_head(head.span(), place->size, f.content_size);
    if (!layout) return casc_fail(layout.error());
    f.place = *place;
    // True for a stream within the limit, and also when the header read covered everything.
    // Otherwise whole stays empty, which marks the stream as large.
    if (head.size == place->size) f.whole = std::move(head);
    f.layout = std::move(*layout);
    f.content_size = f.layout.content_size;
    f.loaded = true;
    return {};
}

// The encoded bytes of frame `index`: in the whole stream, or read into the scratch buffer.
CascResult<ByteSpan> encoded_frame(FileObject& f, std::size_t index) {
    const BlteFrame& frame = f.layout.frames[index];
    // Either result is a view into the file object. One that points into scratch lasts only until
    // the next frame is fetched.
    if (f.whole.data) return f.whole.span().subspan(static_cast<std::size_t>(frame.encoded_offset), frame.encoded_size);
    if (f.scratch_size < frame.encoded_size) {
        f.scratch = std::make_unique_for_overwrite<std::byte[]>(frame.encoded_size);
        f.scratch_size = frame.encoded_size;
    }
    // Sized by the frame, since scratch may be larger from an earlier one.
    const std::span<std::byte> chunk(f.scratch.get(), frame.encoded_size);
    if (auto r = LocalStorage::read_stream(f.place, frame.encoded_offset, chunk); !r) return casc_fail(r.error());
    return ByteSpan(chunk);
}

// Decodes frame `index` into the frame cache, which grows as the content
// arrives rather than by the size the frame table claims.
CascResult<void> cache_frame(FileObject& f, std::size_t index) {
    // Decoding appends, so old content has to go first. From here on the cache no longer matches
    // cached_frame, which the caller must have reset.
    f.cache.clear();
    auto chunk = encoded_frame(f, index);
    if (!chunk) return casc_fail(chunk.error());
    return append_encoded_frame(*chunk, f.layout.frames[index], index, f.cache, f.ctx);
}

// Decodes frame `index` into `out`. Of a large stream, a plain frame lands in
// `out` straight from the archive; any other is read whole and decoded.
CascResult<void> read_frame(FileObject& f, std::size_t index, std::span<std::uint8_t> out) {
    const BlteFrame& frame = f.layout.frames[index];
    if (f.whole.data) return decode_frame(f.whole.span(), f.layout, index, out, f.ctx);
    const auto bytes = std::as_writable_bytes(out);
    // A plain frame is its mode byte plus the content, so 4096 content bytes are 4097 encoded.
    // Equal sizes make a plain frame possible, not certain. The sum is done in 64 bits so that it
    // can't wrap. With checksums on, the frame has to go through decode_encoded_frame instead.
    if (!f.ctx.verify_checksums && frame.encoded_size == std::uint64_t{frame.content_size} + 1) {
        std::byte mode;
        // One call fetches the mode byte and, right behind it, the content into the caller's
        // buffer. If the mode turns out not to be plain, those bytes are overwritten by the
        // decoding below.
        if (auto r = LocalStorage::read_stream(f.place, frame.encoded_offset, {&mode, 1}, bytes); !r)
            return casc_fail(r.error());
        if (mode == std::byte{'N'}) return {};
    }
    auto chunk = encoded_frame(f, index);
    if (!chunk) return casc_fail(chunk.error());
    return decode_encoded_frame(*chunk, frame, index, out, f.ctx);
}

// Part of a plain frame of a large stream lands in `out` straight from the
// archive, without decoding the whole frame; false when the frame is not plain.
CascResult<bool> read_plain_part(FileObject& f, std::size_t index, std::uint64_t within, std::span<std::uint8_t> out) {
    const BlteFrame& frame = f.layout.frames[index];
    // A stream held in memory also answers false, which sends the caller to the frame cache.
    if (f.whole.data || f.ctx.verify_checksums || frame.encoded_size != std::uint64_t{frame.content_size} + 1)
        return false;
    std::byte mode;
    if (auto r = LocalStorage::read_stream(f.place, frame.encoded_offset, {&mode, 1}); !r) return casc_fail(r.error());
    if (mode != std::byte{'N'}) return false;
    // The 1 skips the mode byte: offset 200 within a frame stored at 1000 is read from 1201.
    if (auto r = LocalStorage::read_stream(f.place, frame.encoded_offset + 1 + within, std::as_writable_bytes(out)); !r)
        return casc_fail(r.error());
    return true;
}

void fill_find_data(const LocalStorage& storage, const RootEntry& e, CASC_FIND_DATA& fd) {
    // Also supplies the terminator of szFileName, as format_to_n writes none and is held one byte
    // short of the array.
    std::memset(&fd, 0, sizeof fd);
    fmt::format_to_n(fd.szFileName, sizeof fd.szFileName - 1, "FILE{:08X}.dat", e.fdid);
    std::memcpy(fd.CKey, e.ckey.data(), 16);
    // Without an encoding entry the key and size stay zero and the file is reported as
    // unavailable.
    if (const EncodingEntry* enc = storage.encoding().find_ckey(e.ckey)) {
        std::memcpy(fd.EKey, enc->ekey.data(), 16);
        fd.FileSize = enc->content_size;
        fd.bFileAvailable = storage.index().find(enc->ekey) != nullptr;
    }
    // Points into this very structure, so a copy of it still refers to the original's name.
    fd.szPlainName = fd.szFileName;
    fd.dwFileDataId = e.fdid;
    fd.dwLocaleFlags = e.locale_flags;
    fd.dwContentFlags = e.content_flags;
    fd.dwSpanCount = 1;
    fd.NameType = CascNameDataId;
}

}  // namespace

bool CascOpenStorageEx(const char* szParams, const CASC_OPEN_STORAGE_ARGS* pArgs, bool bOnline, HANDLE* phStorage) {
    if (!phStorage) return failed(ERROR_INVALID_PARAMETER);
    *phStorage = nullptr;
    if (bOnline) return failed(ERROR_NOT_SUPPORTED);
    try {
        StorageOpenRequest request;
        const char* local_path = VOSTREL_ARG(pArgs, szLocalPath);
        const char* code_name = VOSTREL_ARG(pArgs, szCodeName);
        if (szParams && *szParams) {
            // The path may come from the parameter string or from the structure; giving both is an
            // error.
            if (local_path && *local_path) return failed(ERROR_INVALID_PARAMETER);
            std::string_view params(szParams);
            // The string is a path, optionally followed by a star and a code name:
            // "/data/game*abc*eu" gives the path "/data/game" and the code "abc", and the rest is
            // ignored.
            const auto star = params.find('*');
            request.local_path = std::string(params.substr(0, star));
            if (star != std::string_view::npos) {
                std::string_view rest = params.substr(star + 1);
                request.code_name = std::string(rest.substr(0, rest.find('*')));
            }
        } else {
            if (!local_path || !*local_path) return failed(ERROR_INVALID_PARAMETER);
            request.local_path = local_path;
        }
        // The structure's code name wins over the one in the string. An empty one from the string,
        // as in "/data/game*", then counts as not given.
        if (code_name && *code_name) request.code_name = std::string(code_name);
        if (request.code_name && request.code_name->empty()) request.code_name.reset();
        request.locale_mask = VOSTREL_ARG(pArgs, dwLocaleMask);
        request.progress = VOSTREL_ARG(pArgs, PfnProgressCallback);
        request.progress_param = VOSTREL_ARG(pArgs, PtrProgressParam);
        request.choose_product = VOSTREL_ARG(pArgs, PfnProductCallback);
        request.product_param = VOSTREL_ARG(pArgs, PtrProductParam);

        auto storage = LocalStorage::open(request);
        if (!storage) return failed(storage.error());
        auto object = std::make_shared<StorageObject>();
        object->storage = std::move(*storage);
        *phStorage = registry().add(Kind::Storage, std::move(object));
        set_error(ERROR_SUCCESS);
        return true;
    } catch (const std::bad_alloc&) {
        return failed(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool CascGetStorageInfo(HANDLE hStorage, CASC_STORAGE_INFO_CLASS InfoClass, void* pvStorageInfo,
                        std::size_t cbStorageInfo, std::size_t* pcbLengthNeeded) {
    auto s = registry().get<StorageObject>(hStorage, Kind::Storage);
    if (!s) return failed(ERROR_INVALID_HANDLE);
    // Reports the needed size before it checks the buffer, so a caller can pass a null buffer,
    // take the size from pcbLengthNeeded and call again.
    const auto give = [&](const void* value, std::size_t size) {
        if (pcbLengthNeeded) *pcbLengthNeeded = size;
        if (!pvStorageInfo || cbStorageInfo < size) return failed(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(pvStorageInfo, value, size);
        set_error(ERROR_SUCCESS);
        return true;
    };
    const LocalStorage& storage = *s->storage;
    switch (InfoClass) {
        case CascStorageFeatures: {
            std::uint32_t features = CASC_FEATURE_FILE_DATA_IDS;
            // Name hashes are announced as complete when every root entry has one, as optional
            // when only some do, and not at all when none does.
            const std::size_t named = storage.named_entries();
            if (named != 0)
                features |= named == storage.root_entries().size() ? CASC_FEATURE_FNAME_HASHES
                                                                   : CASC_FEATURE_FNAME_HASHES_OPTIONAL;
            return give(&features, sizeof features);
        }
        case CascStorageBuildVersion: {
            const std::string& version = storage.build_info().version;
            // The terminator is included: "1.2.3" needs 6 bytes.
            return give(version.c_str(), version.size() + 1);
        }
    }
    return failed(ERROR_INVALID_PARAMETER);
}

bool CascCloseStorage(HANDLE hStorage) {
    if (!registry().remove(hStorage, Kind::Storage)) return failed(ERROR_INVALID_PARAMETER);
    return true;
}

bool CascAddEncryptionKey(HANDLE hStorage, std::uint64_t keyName, const std::uint8_t* key) {
    auto s = registry().get<StorageObject>(hStorage, Kind::Storage);
    if (!s) return failed(ERROR_INVALID_HANDLE);
    if (!key) return failed(ERROR_INVALID_PARAMETER);
    TactKey k;
    // The caller must supply as many bytes as a TactKey holds; they are copied, so its buffer may
    // go away afterwards.
    std::memcpy(k.data(), key, k.size());
    s->storage->add_key(keyName, k);
    return true;
}

// Each line holds a key name of up to 16 hex digits, blanks, and a key of 32 hex digits; anything
// after that is skipped to the line end. Keys are registered line by line, so those before a
// malformed line stay registered when the call fails.
bool CascImportKeysFromString(HANDLE hStorage, const char* szKeyList) {
    auto s = registry().get<StorageObject>(hStorage, Kind::Storage);
    if (!s || !szKeyList || !*szKeyList) return failed(ERROR_INVALID_PARAMETER);
    std::string_view text(szKeyList);
    std::size_t i = 0;
    const auto at_line_end = [&] { return i >= text.size() || text[i] == '\r' || text[i] == '\n'; };
    while (i < text.size()) {
        std::uint64_t name = 0;
        std::size_t digits = 0;
        for (; digits < 16 && i < text.size() && is_hex_digit(text[i]); ++digits, ++i) {
            const char c = text[i];
            // Setting bit 0x20 turns a capital into its small letter, so 'B' and 'b' both give 11.
            const unsigned v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            name = name << 4 | v;
        }
        // A 17th digit ends up here too, since the loop above stops at 16.
        if (!at_line_end() && text[i] != ' ' && text[i] != '\t') return failed(ERROR_BAD_FORMAT);
        // A zero name, or a line that begins with a blank, ends the import successfully and later
        // lines are not read.
        if (name == 0) return true;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (at_line_end()) return true;
        TactKey key;
        // The length is checked first because substr would quietly return a shorter piece at the
        // end of the text.
        if (i + 32 > text.size() || !parse_hex(text.substr(i, 32), key)) return failed(ERROR_BAD_FORMAT);
        s->storage->add_key(name, key);
        while (!at_line_end()) ++i;
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    }
    return true;
}

HANDLE CascFindFirstFile(HANDLE hStorage, const char* szMask, CASC_FIND_DATA* pFindData, const char* /*szListFile*/) {
    auto s = registry().get<StorageObject>(hStorage, Kind::Storage);
    if (!s) {
        set_error(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    if (!pFindData) {
        set_error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Without a listfile entries have no real names, and only a mask of stars matches a missing name.
    const std::string_view mask = szMask ? szMask : "";
    // all_of is true for an empty range, so a null or empty mask matches just as "*" does.
    const bool matches = std::all_of(mask.begin(), mask.end(), [](char c) { return c == '*'; });
    if (!matches || s->storage->root_entries().empty()) {
        set_error(ERROR_NO_MORE_FILES);
        return INVALID_HANDLE_VALUE;
    }
    try {
        auto find = std::make_shared<FindObject>();
        // The search's own share keeps the entries alive after the storage handle is closed.
        find->storage = s->storage;
        fill_find_data(*find->storage, find->storage->root_entries()[0], *pFindData);
        find->next = 1;
        return registry().add(Kind::Find, std::move(find));
    } catch (const std::bad_alloc&) {
        set_error(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

bool CascFindNextFile(HANDLE hFind, CASC_FIND_DATA* pFindData) {
    auto f = registry().get<FindObject>(hFind, Kind::Find);
    if (!f || !pFindData) return failed(ERROR_INVALID_PARAMETER);
    const auto entries = f->storage->root_entries();
    if (f->next >= entries.size()) return false;
    fill_find_data(*f->storage, entries[f->next++], *pFindData);
    return true;
}

bool CascFindClose(HANDLE hFind) {
    if (!registry().remove(hFind, Kind::Find)) return failed(ERROR_INVALID_PARAMETER);
    return true;
}

bool CascOpenFile(HANDLE hStorage, const void* pvFileName, std::uint32_t /*dwLocaleFlags*/, std::uint32_t dwOpenFlags,
                  HANDLE* phFile) {
    auto s = registry().get<StorageObject>(hStorage, Kind::Storage);
    if (!s) return failed(ERROR_INVALID_HANDLE);
    if (!phFile) return failed(ERROR_INVALID_PARAMETER);
    *phFile = nullptr;
    try {
        const LocalStorage& storage = *s->storage;
        const EncodingTable& encoding = storage.encoding();
        // A content key has to go through the encoding table, which yields the encoding key that
        // the index is searched by, and the decoded size.
        const auto open_ckey = [&](const Md5Digest& ckey) -> bool {
            const EncodingEntry* e = encoding.find_ckey(ckey);
            if (!e) return false;
            *phFile = open_file_object(s->storage, e->ekey, e->content_size, dwOpenFlags);
            return true;
        };
        // The encoding table is asked first because it knows the decoded size. A key found only in
        // the local index opens with the size unknown, and load_frames then takes it from the
        // stream's own frame table.
        const auto open_ekey = [&](const Md5Digest& ekey) -> bool {
            if (const EncodingEntry* e = encoding.find_ekey(ekey)) {
                *phFile = open_file_object(s->storage, ekey, e->content_size, dwOpenFlags);
                return true;
            }
            if (!storage.index().find(ekey)) return false;
            *phFile = open_file_object(s->storage, ekey, std::nullopt, dwOpenFlags);
            return true;
        };
        // The ID arrives in 64 bits so that it is range-checked before narrowing; 0x100000002
        // would otherwise open file 2.
        const auto open_id = [&](std::uint64_t id) -> bool {
            const RootEntry* e = id <= UINT32_MAX ? storage.find_fdid(static_cast<std::uint32_t>(id)) : nullptr;
            return e && open_ckey(e->ckey);
        };

        bool opened = false;
        switch (dwOpenFlags & CASC_OPEN_TYPE_MASK) {
        case CASC_OPEN_BY_FILEID:
            // Here the pointer's value is itself the ID and is never dereferenced.
            opened = open_id(reinterpret_cast<std::uintptr_t>(pvFileName));
            break;
        case CASC_OPEN_BY_CKEY:
        case CASC_OPEN_BY_EKEY: {
            if (!pvFileName) return failed(ERROR_INVALID_PARAMETER);
            Md5Digest key;
            std::memcpy(key.data(), pvFileName, key.size());
            opened = (dwOpenFlags & CASC_OPEN_TYPE_MASK) == CASC_OPEN_BY_CKEY ? open_ckey(key) : open_ekey(key);
            break;
        }
        case CASC_OPEN_BY_NAME: {
            const char* name = static_cast<const char*>(pvFileName);
            if (!name || !*name) return failed(ERROR_INVALID_PARAMETER);
            const std::string_view text(name);
            Md5Digest key;
            // The first reading that fits decides: a known name hash, then an ID pattern, then a
            // hexadecimal key, tried as content key and then as encoding key. If a matched name
            // hash or ID can't be opened, the later readings are not tried.
            if (const RootEntry* e = storage.find_name_hash(name_hash(text))) opened = open_ckey(e->ckey);
            else if (auto id = id_from_name(text)) opened = open_id(*id);
            else if (parse_hex(text, key)) opened = open_ckey(key) || open_ekey(key);
            break;
        }
        default:
            return failed(ERROR_INVALID_PARAMETER);
        }
        if (!opened) return failed(ERROR_FILE_NOT_FOUND);
        set_error(ERROR_SUCCESS);
        return true;
    } catch (const std::bad_alloc&) {
        return failed(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool CascGetFileSize64(HANDLE hFile, std::uint64_t* pFileSize) {
    if (!pFileSize) return failed(ERROR_INVALID_PARAMETER);
    auto f = registry().get<FileObject>(hFile, Kind::File);
    if (!f) return failed(ERROR_INVALID_HANDLE);
    // An unknown size compares unequal to 0 and goes on to load the frames.
    if (f->content_size == 0) {
        *pFileSize = 0;
        return true;
    }
    if (auto r = load_frames(*f); !r) return failed(r.error());
    *pFileSize = f->layout.content_size;
    return true;
}

bool CascReadFile(HANDLE hFile, void* pvBuffer, std::uint32_t dwBytesToRead, std::uint32_t* pdwBytesRead) {
    if (pdwBytesRead) *pdwBytesRead = 0;
    if (!pvBuffer) return failed(ERROR_INVALID_PARAMETER);
    auto f = registry().get<FileObject>(hFile, Kind::File);
    if (!f) return failed(ERROR_INVALID_HANDLE);
    set_error(ERROR_SUCCESS);
    if (dwBytesToRead == 0 || f->content_size == 0) return true;
    try {
        if (auto r = load_frames(*f); !r) return failed(r.error());
        const auto& frames = f->layout.frames;
        const std::uint64_t size = f->layout.content_size;
        if (f->position >= size) return true;
        // Reads are clipped at the end of the content; a read that starts there succeeds with zero
        // bytes.
        const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(dwBytesToRead, size - f->position));
        auto* out = static_cast<std::uint8_t*>(pvBuffer);
        std::uint32_t done = 0;
        // Finds the first frame that starts after the position and steps back one. With frames at
        // 0, 100 and 250, position 120 finds the third and yields index 1. The position is below
        // the content size here, so there is a frame to step back to.
        auto it = std::upper_bound(frames.begin(), frames.end(), f->position,
                                   [](std::uint64_t pos, const BlteFrame& fr) { return pos < fr.content_offset; });
        std::size_t index = static_cast<std::size_t>(it - frames.begin()) - 1;
        std::uint32_t error = ERROR_SUCCESS;
        while (done < wanted && index < frames.size()) {
            const BlteFrame& fr = frames[index];
            // Nonzero at most in the first round, as later frames are entered at their start. With
            // frames at 0, 100 and 250, position 120 and 200 bytes wanted, the first round takes
            // 130 bytes from offset 20 and the next takes 70 from offset 0.
            const std::uint64_t within = f->position + done - fr.content_offset;
            const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted - done, fr.content_size - within));
            // A frame wanted in full is decoded straight into the caller's buffer and leaves the
            // cache as it is, so a partly read frame stays available.
            if (within == 0 && take == fr.content_size && f->cached_frame != index) {
                auto r = read_frame(*f, index, std::span(out + done, take));
                if (!r) {
                    error = r.error();
                    break;
                }
            } else if (auto plain = read_plain_part(*f, index, within, std::span(out + done, take)); !plain) {
                error = plain.error();
                break;
            } else if (!*plain) {
                if (f->cached_frame != index) {
                    // Reset before decoding, since cache_frame discards the old content even when
                    // it fails; the index is set again only after success.
                    f->cached_frame = SIZE_MAX;
                    auto r = cache_frame(*f, index);
                    if (!r) {
                        error = r.error();
                        break;
                    }
                    f->cached_frame = index;
                }
                std::memcpy(out + done, std::span{f->cache}.subspan(within, take).data(), take);
            }
            done += take;
            ++index;
        }
        // When earlier frames were delivered, the call still succeeds with the shorter count and
        // leaves the error in GetCascError. The position then stands at the failing frame, so the
        // next read meets it first.
        if (error != ERROR_SUCCESS && done == 0) return failed(error);
        f->position += done;
        if (pdwBytesRead) *pdwBytesRead = done;
        set_error(error);
        return true;
    } catch (const std::bad_alloc&) {
        // The position has not moved and the reported count is still 0, so the same read can be
        // repeated.
        return failed(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool CascCloseFile(HANDLE hFile) {
    if (!registry().remove(hFile, Kind::File)) return failed(ERROR_INVALID_HANDLE);
    return true;
}

std::uint32_t GetCascError() { return last_error; }

}  // namespace vostrel::fs::casc
