// Damaged storages: each damage ends in an error value at open or at read,
// and a fuzz pass over the index, encoding and root parsers.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fs/casc/storage_tables.hpp"
#include "tests/cpp/casc/casc_test_support.hpp"

namespace vostrel::fs::casc {
namespace {

using namespace testing;

// File 1 takes the damage in the read tests, and file 2 is the control that must stay readable.
std::vector<FileSpec> two_files() {
    return {{1, "a.txt", pattern(3000, 1), std::nullopt, 0x2, 0, FrameMode::Zlib}, {2, "b.txt", pattern(40, 2)}};
}

void poke(const stdfs::path& file, std::uint64_t offset, std::uint8_t value) {
    const std::array<std::byte, 1> b{std::byte{value}};
    patch_file(file, offset, b);
}

// Writes the value in the host's byte order; the index fields patched with it are little-endian.
void put_u32(const stdfs::path& file, std::uint64_t offset, std::uint32_t value) {
    std::array<std::byte, 4> b;
    std::memcpy(b.data(), &value, 4);
    patch_file(file, offset, b);
}

std::uint8_t bucket_of(const BlobPlace& p) { return index_bucket(std::span(p.ekey).first(index_key_bytes)); }

// Offset of the index entry of `p` inside its bucket's file (entries are sorted by key).
std::uint64_t entry_offset(const WrittenStorage& w, const BlobPlace& p) {
    // Entries start at 0x28 and take 18 bytes each, the first 9 being the start of the encoded
    // key. A key that is not found throws, so a case cannot go on to damage the wrong place.
    const Bytes file = read_all(w.index_files[bucket_of(p)]);
    for (std::size_t at = 0x28; at + 18 <= file.size(); at += 18)
        if (std::memcmp(file.data() + at, p.ekey.data(), 9) == 0) return at;
    throw std::runtime_error("entry not found");
}

TEST(CascDamage, DamagedStorageFailsToOpen) {
    struct Case {
        const char* name;
        std::function<void(const WrittenStorage&)> damage;
        std::uint32_t error;
    };
    // Stream offsets count a 12-byte header and 24 bytes for each frame row. The encoding has two
    // rows, so 12 + 48 + 3 lands inside its first frame; the root has one, so 12 + 24 + 4 does the
    // same there. The expected codes tell content that fails its hash (ERROR_FILE_CORRUPT) from
    // structure that cannot be read (ERROR_BAD_FORMAT).
    const Case cases[] = {
        {"no build info", [](auto& w) { stdfs::remove(w.root / ".build.info"); }, ERROR_FILE_NOT_FOUND},
        {"build key not hex",
         [](auto& w) {
             auto text = read_all(w.root / ".build.info");
             std::string s(reinterpret_cast<const char*>(text.data()), text.size());
             // Swaps one digit of the key for an 'x', so the length stays right and only the digit
             // check can object.
             s.replace(s.find(w.build_key), 1, "x");
             write_file(w.root / ".build.info", as_bytes(s));
         },
         ERROR_BAD_FORMAT},
        {"build config altered", [](auto& w) { poke(w.config_path(), 2, 'b'); }, ERROR_FILE_CORRUPT},
        {"build config missing", [](auto& w) { stdfs::remove(w.config_path()); }, ERROR_FILE_NOT_FOUND},
        {"index header hash", [](auto& w) { poke(w.index_files[3], 0x10, 0x41); }, ERROR_FILE_CORRUPT},
        {"index version", [](auto& w) {
             auto f = read_all(w.index_files[3]);
             f[8] = std::byte{8};
             // The header hash covers the changed version byte. It is computed anew so that the
             // open gets past the hash and fails on the version itself.
             patch_u32(f, 4, hashlittle(ByteSpan(f).subspan(8, 16), 0));
             write_file(w.index_files[3], f);
         }, ERROR_BAD_FORMAT},
        {"index entries hash",
         [](auto& w) { poke(w.index_files[bucket_of(w.encoding_blob)], entry_offset(w, w.encoding_blob) + 17, 1); },
         ERROR_FILE_CORRUPT},
        {"index block past the end", [](auto& w) { put_u32(w.index_files[5], 0x20, 18 * 100000); }, ERROR_FILE_CORRUPT},
        {"index truncated", [](auto& w) { stdfs::resize_file(w.index_files[7], 0x20); }, ERROR_BAD_FORMAT},
        {"encoding stream magic", [](auto& w) { poke(w.archive(w.encoding_blob.archive), w.blte_offset(w.encoding_blob), 'X'); },
         ERROR_BAD_FORMAT},
        {"encoding frame checksum",
         [](auto& w) { poke(w.archive(w.encoding_blob.archive), w.blte_offset(w.encoding_blob) + 12 + 48 + 3, 'Y'); },
         ERROR_FILE_CORRUPT},
        {"root frame checksum",
         [](auto& w) { poke(w.archive(w.root_blob.archive), w.blte_offset(w.root_blob) + 12 + 24 + 4, 0); },
         ERROR_FILE_CORRUPT},
        {"archive truncated under the encoding",
         [](auto& w) { stdfs::resize_file(w.archive(w.encoding_blob.archive), w.blte_offset(w.encoding_blob) + 40); },
         ERROR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        // Damage is done on disk, so each case needs a storage of its own.
        TempDir dir;
        const auto w = write_storage(dir.path(), two_files());
        c.damage(w);
        EXPECT_EQ(open_error(dir.path()), c.error) << c.name;
    }
}

TEST(CascDamage, DamagedFileFailsToRead) {
    struct Case {
        const char* name;
        std::function<void(const WrittenStorage&)> damage;
        std::uint32_t error;
    };
    // All of these hit file 1's own stream or index entry. Byte 11 is the low byte of the frame
    // count, byte 12 the high byte of the first frame's encoded size, and 12 + 7 = 19 the low byte
    // of its content size.
    const Case cases[] = {
        {"stream magic", [](auto& w) { poke(w.archive(0), w.blte_offset(w.files.at(1)), 'X'); }, ERROR_BAD_FORMAT},
        {"frame count", [](auto& w) { poke(w.archive(0), w.blte_offset(w.files.at(1)) + 11, 9); }, ERROR_BAD_FORMAT},
        {"frame size beyond the blob",
         [](auto& w) { poke(w.archive(0), w.blte_offset(w.files.at(1)) + 12, 0x7F); }, ERROR_BAD_FORMAT},
        {"content size disagrees with encoding",
         [](auto& w) { poke(w.archive(0), w.blte_offset(w.files.at(1)) + 12 + 7, 0x01); }, ERROR_FILE_CORRUPT},
        {"index size past the archive",
         [](auto& w) {
             // An entry is 9 key bytes, 5 for archive and offset, then 4 for the size, so the size
             // starts at 14.
             put_u32(w.index_files[bucket_of(w.files.at(1))], entry_offset(w, w.files.at(1)) + 14, 0x7FFFFFFF);
             auto f = read_all(w.index_files[bucket_of(w.files.at(1))]);
             // The hash of the entry block is chained over the entries, each result seeding the
             // next. It is recomputed and stored at 0x24 because a stale hash would make the
             // storage fail to open, and the oversized entry would never be reached.
             JenkinsPair chain{0, 0};
             std::uint32_t size;
             std::memcpy(&size, f.data() + 0x20, 4);
             for (std::size_t at = 0; at < size; at += 18)
                 chain = hashlittle2(ByteSpan(f).subspan(0x28 + at, 18), chain.primary, chain.secondary);
             put_u32(w.index_files[bucket_of(w.files.at(1))], 0x24, chain.primary);
         },
         ERROR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto w = write_storage(dir.path(), two_files());
        c.damage(w);
        auto storage = open_storage(dir.path());
        // Opening the storage, and the file after it, must still succeed: this kind of damage may
        // show only when the content is read.
        ASSERT_TRUE(storage) << c.name;
        auto f = open_fdid(storage.get(), 1);
        ASSERT_TRUE(f) << c.name;
        const auto r = read_whole(f.get());
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_TRUE(read_fdid(storage.get(), 2).ok) << c.name;  // the neighbour is unharmed
    }
}

// Deterministic random mutations of valid index files, encoding tables and
// root manifests: the parsers return values or errors, never crash, and never
// allocate beyond a small multiple of their input.
TEST(CascDamage, FuzzedTablesNeverCrash) {
    // Varies names, locale bits and flags so that the manifests hold several kinds of block. For
    // instance, i = 0 gives id 1 without a name, and i = 1 gives id 4 named "f1.bin".
    std::vector<FileSpec> files;
    for (std::uint32_t i = 0; i < 40; ++i)
        files.push_back({i * 3 + 1, i % 2 ? fmt::format("f{}.bin", i) : "", pattern(20 + i, i), std::nullopt,
                         i % 3 ? 0x2u : 0x20u, i % 5 ? 0u : 0x10000000u});
    std::vector<Bytes> roots;
    for (auto form : {RootFormat::Legacy, RootFormat::Mfst82, RootFormat::Mfst1017, RootFormat::Mfst1017Wide})
        roots.push_back(root_manifest(files, form));
    std::vector<EncodedBlob> blobs;
    for (const FileSpec& f : files) blobs.push_back({md5(f.content), md5(f.content), f.content.size(), {}});
    std::vector<const EncodedBlob*> listed;
    // The pointers are taken once blobs is complete; collected while it was still growing, they
    // could dangle after a reallocation.
    for (auto& b : blobs) listed.push_back(&b);
    const Bytes encoding = encoding_table(listed);
    std::vector<IndexEntry> entries;
    for (auto& b : blobs) {
        IndexEntry e;
        std::memcpy(e.key.data(), b.ekey.data(), 9);
        e.archive = 1;
        e.offset = 100;
        e.size = 200;
        entries.push_back(e);
    }
    Bytes index = index_file(4, entries);
    // Cut to the header and the 40 entries, 40 + 18 * 40 = 760 bytes, so that edits fall on bytes
    // that carry meaning.
    index.resize(0x28 + 18 * entries.size());
    const EncodingTable table = *EncodingTable::parse(encoding);

    // The fixed seed makes each run produce the same mutations, so a failure can be repeated.
    std::mt19937 rng(99);
    // Works on a copy and changes one to three bytes within the first `hot` ones. About one time
    // in eight it also cuts the copy to a random shorter length, which can be zero.
    const auto mutate = [&](Bytes b, std::size_t hot) {
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) b[rng() % std::min(b.size(), hot)] = static_cast<std::byte>(rng());
        if (rng() % 8 == 0) b.resize(rng() % b.size());
        return b;
    };
    for (int round = 0; round < 1500; ++round) {
        const Bytes& root = roots[round % roots.size()];
        // Odd rounds aim at the first 64 bytes, where the header is, and even rounds at the whole
        // manifest. Edits spread evenly would seldom touch the header.
        if (auto parsed = parse_root(mutate(root, round % 2 ? 64 : root.size()))) {
            // Bounds the records by the input size, so a forged count cannot make the parser
            // return more than the bytes could hold.
            EXPECT_LE(parsed->records.size(), root.size() / 20 + 1);
            (void)select_root_entries(*parsed, 0x2, table);
        }
        (void)EncodingTable::parse(mutate(encoding, round % 2 ? 200 : encoding.size()));
        if (auto parsed = parse_index_file(mutate(index, index.size()), 4)) {
            // No edit makes the file longer, so it can never yield more than the 40 entries it was
            // built with.
            EXPECT_LE(parsed->size(), 40u);
        }
    }
}

}  // namespace
}  // namespace vostrel::fs::casc

namespace vostrel::fs::casc {
namespace {

using namespace testing;

TEST(CascIndex, JournalRecordsOverrideTheSortedBlock) {
    TempDir dir;
    const auto w = write_storage(dir.path(), {{1, "", pattern(500, 1)}, {2, "", pattern(600, 2)}, {3, "", pattern(70, 3)}});
    const BlobPlace one = w.files.at(1), two = w.files.at(2);
    // File 2 moves: a copy at the end of its archive, the old place destroyed.
    Bytes archive = read_all(w.archive(two.archive));
    // Taken before the copy is appended, so it is the offset at which the copy begins.
    const auto moved_to = static_cast<std::uint32_t>(archive.size());
    archive.insert(archive.end(), archive.begin() + two.offset, archive.begin() + two.offset + two.size);
    // Ruins the stream magic at the old place, so a reader that still used the sorted block's
    // entry would fail instead of returning the right bytes by luck.
    archive[w.blte_offset(two)] = std::byte{'X'};
    write_file(w.archive(two.archive), archive);

    const auto entry = [](const BlobPlace& p, std::uint32_t offset) {
        IndexEntry e;
        std::memcpy(e.key.data(), p.ekey.data(), index_key_bytes);
        e.archive = p.archive;
        e.offset = offset;
        e.size = p.size;
        return e;
    };
    const auto bucket = [](const BlobPlace& p) { return index_bucket(std::span(p.ekey).first(index_key_bytes)); };
    // Both files may fall into the same bucket and so share one index file; their records then go
    // into a single journal. In either branch file 2 first gets a wrong offset, 12345, and then
    // the right one, so both taking the first record and ignoring the journal would show. The
    // record marked 3 takes file 1 away.
    if (bucket(one) == bucket(two)) {
        append_journal(w.index_files[bucket(one)], {{entry(two, 12345), 0}, {entry(one, one.offset), 3},
                                                    {entry(two, moved_to), 0}});
    } else {
        append_journal(w.index_files[bucket(two)], {{entry(two, 12345), 0}, {entry(two, moved_to), 0}});
        append_journal(w.index_files[bucket(one)], {{entry(one, one.offset), 3}});
    }

    auto storage = open_storage(dir.path());
    ASSERT_TRUE(storage);
    EXPECT_EQ(read_fdid(storage.get(), 2).data, pattern(600, 2));  // the last record wins
    EXPECT_EQ(read_fdid(storage.get(), 1).error, ERROR_FILE_NOT_FOUND);
    // File 3 has no journal record, so its entry in the sorted block must still hold.
    EXPECT_TRUE(read_fdid(storage.get(), 3).ok);
    CASC_FIND_DATA fd{};
    HANDLE find = CascFindFirstFile(storage.get(), "*", &fd, nullptr);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // File 1 is still named by the root, so the search returns it, but marked as not available.
    EXPECT_EQ(fd.dwFileDataId, 1u);
    EXPECT_EQ(fd.bFileAvailable, 0u);
    CascFindClose(find);
}

}  // namespace
}  // namespace vostrel::fs::casc
