#pragma once
// Test-side writer of small local CASC storages in the real on-disk formats:
// BLTE blobs (plain, zlib, multi-frame, encrypted, nested), the root manifest
// in every form, the download manifest, the encoding table, data archives with
// their 30-byte headers, all sixteen index buckets, the build configuration
// under its MD5 and, optionally, .build.info. Every checksum is right, so a
// test that damages one thing damages only that.
//
// Compiled once into vostrel_test_support, shared by the tests, the storage
// tool and the benchmark.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "fs/casc/hash.hpp"
#include "fs/casc/salsa20.hpp"
#include "fs/casc/storage_tables.hpp"

namespace vostrel::fs::casc::testing {

namespace stdfs = std::filesystem;

// ---- byte helpers ---------------------------------------------------------

void put_be(Bytes& out, std::uint64_t v, int bytes);
void put_le(Bytes& out, std::uint64_t v, int bytes);
void put(Bytes& out, std::string_view s);
void put(Bytes& out, const Md5Digest& d);
Bytes to_bytes(std::string_view s);
std::string hex(const Md5Digest& d);

Bytes zlib_compress(ByteSpan data);

// ---- BLTE -----------------------------------------------------------------

// One encoded frame: mode byte and payload, and the size it decodes to.
struct Frame {
    Bytes encoded;
    std::uint32_t content_size;
};

Frame plain_frame(ByteSpan content);

Frame zlib_frame(ByteSpan content);

// Wraps `inner` (a whole frame) in an 'E' frame; `index` is the frame's place in the table.
Frame encrypted_frame(const Frame& inner, std::uint64_t key_name, const TactKey& key, std::uint32_t iv,
                      std::uint32_t index);

// A stream without a frame table: one frame whose size only the encoding table knows.
Bytes blte_single(const Frame& frame);

Bytes blte_table(const std::vector<Frame>& frames);

Frame nested_frame(const std::vector<Frame>& inner);

// EKey: the MD5 of the header when the stream has a frame table, else of the whole stream.
Md5Digest blte_ekey(ByteSpan blte);

// ---- storage description --------------------------------------------------

enum class RootFormat { Legacy, Mfst82, Mfst1017, Mfst1017Wide };
enum class FrameMode { Plain, Zlib, Frames, Nested };

struct FileSpec {
    std::uint32_t fdid;
    std::string path;  // empty: no name hash
    Bytes content;
    std::optional<std::uint64_t> key_name;  // encrypted with that key of the options
    std::uint32_t locale_flags{0x2};
    std::uint32_t content_flags{0};
    FrameMode mode{FrameMode::Plain};
    bool indexed{true};  // false: listed in encoding and root, stored nowhere
    std::optional<Bytes> blte;                 // stored as given instead of encoding the content
    std::optional<std::uint64_t> claimed_size;  // the encoding table's size instead of the content's
};

struct WriterOptions {
    RootFormat root_format{RootFormat::Mfst1017};
    bool build_info{true};
    std::string product{"wow"};
    std::vector<std::string> other_products;  // active rows in front of ours, pointing at missing configs
    std::string tags{"Windows x86_64 US? enUS speech?:enUS text?"};
    std::string build_name{"WOW-12345patch1.0.0_Test"};
    std::string version;  // the Version cell: the build the storage is made for; empty names none
    std::map<std::uint64_t, TactKey> keys;
    std::uint32_t archive_limit{0x3FFFFFFF};  // bytes per data.NNN before the next archive starts
    std::uint32_t frame_size{4096};           // FrameMode::Frames
    bool encoding_size_line{true};
};

inline constexpr TactKey test_key{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr std::uint64_t test_key_name = 0x1122334455667788;

struct BlobPlace {
    Md5Digest ckey{};
    Md5Digest ekey{};
    std::uint16_t archive{0};
    std::uint32_t offset{0};  // of the 30-byte header
    std::uint32_t size{0};    // header included
    bool stored{false};
};

struct WrittenStorage {
    stdfs::path root;      // the installation directory
    stdfs::path data_dir;  // root/Data
    std::string build_key;
    std::string build_config_text;
    std::map<std::uint32_t, BlobPlace> files;  // by FileDataID (the first planned of an id)
    BlobPlace root_blob, encoding_blob, download_blob;
    std::array<stdfs::path, 16> index_files;

    stdfs::path archive(std::uint16_t n) const { return data_dir / "data" / fmt::format("data.{:03}", n); }
    stdfs::path config_path() const {
        return data_dir / "config" / build_key.substr(0, 2) / build_key.substr(2, 2) / build_key;
    }
    // Absolute offset of the BLTE stream of a blob inside its archive.
    std::uint64_t blte_offset(const BlobPlace& b) const { return b.offset + data_header_size; }
};

// ---- pieces ---------------------------------------------------------------

Bytes encode_file(const FileSpec& planned, const WriterOptions& options);

Bytes root_manifest(const std::vector<FileSpec>& files, RootFormat format);

struct EncodedBlob {
    Md5Digest ckey;
    Md5Digest ekey;
    std::uint64_t content_size;
    Bytes blte;
};

Bytes download_manifest(const std::vector<const EncodedBlob*>& blobs);

Bytes encoding_table(std::vector<const EncodedBlob*> blobs);

Bytes data_header(const Md5Digest& ekey, std::uint32_t blte_size);

Bytes index_file(std::uint8_t bucket, std::vector<IndexEntry> entries);

void write_file(const stdfs::path& path, ByteSpan bytes);

std::string build_info_text(const std::string& build_key, const WriterOptions& options);

// ---- the whole storage ----------------------------------------------------

WrittenStorage write_storage(const stdfs::path& root, const std::vector<FileSpec>& files,
                             const WriterOptions& options = {});

// ---- damage helpers -------------------------------------------------------

Bytes read_all(const stdfs::path& path);

void patch_file(const stdfs::path& path, std::uint64_t offset, ByteSpan bytes);

struct JournalRecord {
    IndexEntry entry;
    std::uint8_t status;  // 0 normal, 3 deleted, 6/7 not resident
};

// Appends change records to an index file, as the client does after its sorted block.
void append_journal(const stdfs::path& index_path, const std::vector<JournalRecord>& records);

// A fresh directory below the temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const stdfs::path& path() const { return path_; }

private:
    stdfs::path path_;
};

}  // namespace vostrel::fs::casc::testing
