/*
 * Builds a small CASC storage on disk from a list of files. Content is wrapped into BLTE frames,
 * and each blob gets a content key and an encoding key, then a place in an archive and an index
 * entry. The root manifest, download manifest and encoding table are generated in that order,
 * since each later one lists blobs made before it; the build config naming all three follows.
 * Further helpers read, patch and extend files already written.
 */
#include "tests/support/casc_storage_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

#include <zlib.h>

namespace vostrel::fs::casc::testing {

// Writes only the low bytes of v, highest first, and drops the bits above them: 0x0102 in 3 bytes
// gives 00 01 02.
void put_be(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
}

void put_le(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
}

void put(Bytes& out, std::string_view s) { append_bytes(out, as_bytes(s)); }

void put(Bytes& out, const Md5Digest& d) { append_bytes(out, std::as_bytes(std::span(d))); }

Bytes to_bytes(std::string_view s) { return Bytes(as_bytes(s).begin(), as_bytes(s).end()); }

std::string hex(const Md5Digest& d) { return to_hex(std::as_bytes(std::span(d))); }

Bytes zlib_compress(ByteSpan data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Frame plain_frame(ByteSpan content) {
    Frame f{to_bytes("N"), static_cast<std::uint32_t>(content.size())};
    append_bytes(f.encoded, content);
    return f;
}

Frame zlib_frame(ByteSpan content) {
    Frame f{to_bytes("Z"), static_cast<std::uint32_t>(content.size())};
    append_bytes(f.encoded, zlib_compress(content));
    return f;
}

// Encrypts a finished frame, its mode byte included, so a reader has to decode the decrypted bytes
// as a frame again. The content size stays that of the inner frame. The IV is stored as given, but
// the cipher runs with the frame index mixed in, so the frame's position matters.
Frame encrypted_frame(const Frame& inner, std::uint64_t key_name, const TactKey& key, std::uint32_t iv,
                      std::uint32_t index) {
    Frame f{to_bytes("E"), inner.content_size};
    f.encoded.push_back(std::byte{8});
    put_le(f.encoded, key_name, 8);
    f.encoded.push_back(std::byte{4});
    put_le(f.encoded, iv, 4);
    f.encoded.push_back(std::byte{'S'});
    std::vector<std::uint8_t> body(inner.encoded.size());
    std::memcpy(body.data(), inner.encoded.data(), body.size());
    salsa20_xor(key, std::uint64_t{iv ^ index}, body);
    append_bytes(f.encoded, std::as_bytes(std::span(body)));
    return f;
}

Bytes blte_single(const Frame& frame) {
    Bytes out = to_bytes("BLTE");
    put_be(out, 0, 4);
    append_bytes(out, frame.encoded);
    return out;
}

Bytes blte_table(const std::vector<Frame>& frames) {
    Bytes out = to_bytes("BLTE");
    // The header size is 12 bytes for magic, size, flag and count, plus 24 per frame for two sizes
    // and an MD5: two frames give 60. blte_ekey finds the end of the header by it.
    put_be(out, 12 + 24 * frames.size(), 4);
    out.push_back(std::byte{0x0F});
    put_be(out, frames.size(), 3);
    for (const Frame& f : frames) {
        put_be(out, f.encoded.size(), 4);
        put_be(out, f.content_size, 4);
        put(out, md5(f.encoded));
    }
    for (const Frame& f : frames) append_bytes(out, f.encoded);
    return out;
}

Frame nested_frame(const std::vector<Frame>& inner) {
    std::uint64_t size = 0;
    for (const Frame& f : inner) size += f.content_size;
    Frame f{to_bytes("F"), static_cast<std::uint32_t>(size)};
    append_bytes(f.encoded, blte_table(inner));
    return f;
}

// With a frame table only the header is hashed, so damage to a frame body alone leaves the key
// unchanged; without one the whole blob is hashed. The input needs at least 8 bytes, also when a
// FileSpec brings its own blob.
Md5Digest blte_ekey(ByteSpan blte) {
    std::uint32_t header = 0;
    for (int i = 4; i < 8; ++i) header = header << 8 | std::to_integer<std::uint8_t>(blte[i]);
    return md5(header == 0 ? blte : blte.first(header));
}

Bytes encode_file(const FileSpec& planned, const WriterOptions& options) {
    const ByteSpan content = planned.content;
    std::vector<Frame> frames;
    switch (planned.mode) {
    case FrameMode::Plain:
        if (!planned.key_name) return blte_single(plain_frame(content));
        frames.push_back(plain_frame(content));
        break;
    case FrameMode::Zlib:
        frames.push_back(zlib_frame(content));
        break;
    case FrameMode::Frames: {
        const std::size_t step = std::max<std::uint32_t>(options.frame_size, 1);
        // Plain and zlib frames alternate: 10 bytes at a step of 4 give plain 4, zlib 4, plain 2.
        // The test on i gives empty content one empty frame, and the minimum step of 1 keeps the
        // loop advancing.
        for (std::size_t at = 0, i = 0; at < content.size() || i == 0; at += step, ++i) {
            const ByteSpan part = content.subspan(at, std::min(step, content.size() - at));
            frames.push_back(i % 2 ? zlib_frame(part) : plain_frame(part));
        }
        break;
    }
    case FrameMode::Nested: {
        const std::size_t half = content.size() / 2;
        frames.push_back(nested_frame({plain_frame(content.first(half)), zlib_frame(content.subspan(half))}));
        break;
    }
    }
    if (planned.key_name) {
        const TactKey& key = options.keys.at(*planned.key_name);
        // The fdid goes into the IV, so the same content under two fdids gets different encoded
        // bytes and is not stored as one blob.
        for (std::uint32_t i = 0; i < frames.size(); ++i)
            frames[i] = encrypted_frame(frames[i], *planned.key_name, key, 0xA0B0C0D0u ^ planned.fdid, i);
    }
    return blte_table(frames);
}

// Files with equal content and locale flags share a block, in order of first appearance. The
// formats differ in their header, in the order of the two flag fields and in how the hashes are
// laid out.
Bytes root_manifest(const std::vector<FileSpec>& files, RootFormat format) {
    struct Block {
        std::uint32_t content_flags, locale_flags;
        std::vector<const FileSpec*> files;
    };
    std::vector<Block> blocks;
    for (const FileSpec& f : files) {
        auto it = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
            return b.content_flags == f.content_flags && b.locale_flags == f.locale_flags;
        });
        if (it == blocks.end()) it = blocks.insert(blocks.end(), Block{f.content_flags, f.locale_flags, {}});
        it->files.push_back(&f);
    }
    std::size_t named = 0;
    for (const FileSpec& f : files) named += !f.path.empty();
    Bytes out;
    if (format == RootFormat::Mfst82) {
        put(out, "TSFM");
        put_le(out, files.size(), 4);
        put_le(out, named, 4);
    } else if (format != RootFormat::Legacy) {
        put(out, "TSFM");
        put_le(out, 20, 4);
        put_le(out, format == RootFormat::Mfst1017Wide ? 2 : 1, 4);
        put_le(out, files.size(), 4);
        put_le(out, named, 4);
    }
    for (Block& b : blocks) {
        // The deltas below need ascending fdids; files with the same fdid keep the order they were
        // given in.
        std::stable_sort(b.files.begin(), b.files.end(), [](auto* x, auto* y) { return x->fdid < y->fdid; });
        put_le(out, b.files.size(), 4);
        if (format == RootFormat::Mfst1017Wide) {
            put_le(out, b.locale_flags, 4);
            put_le(out, b.content_flags, 4);
            put_le(out, 0, 4);
            put_le(out, 0, 1);
        } else {
            put_le(out, b.content_flags, 4);
            put_le(out, b.locale_flags, 4);
        }
        std::uint32_t previous = 0;
        for (std::size_t i = 0; i < b.files.size(); ++i) {
            // The first fdid is stored whole, each later one as the gap minus one: 10, 11, 15
            // become 10, 0, 3. A repeated fdid gives 0xFFFFFFFF, which leads back to the same
            // number in 32-bit arithmetic.
            put_le(out, i == 0 ? b.files[i]->fdid : b.files[i]->fdid - previous - 1, 4);
            previous = b.files[i]->fdid;
        }
        const auto hash_of = [](const FileSpec* f) { return f->path.empty() ? 0 : name_hash(f->path); };
        // The legacy form pairs each content hash with its name hash. The others write all content
        // hashes first, then the name hashes unless the block's flags leave them out. A file
        // without a path gets hash 0.
        if (format == RootFormat::Legacy) {
            for (const FileSpec* f : b.files) {
                put(out, md5(f->content));
                put_le(out, hash_of(f), 8);
            }
        } else {
            for (const FileSpec* f : b.files) put(out, md5(f->content));
            if (!(b.content_flags & content_flag_no_name_hash))
                for (const FileSpec* f : b.files) put_le(out, hash_of(f), 8);
        }
    }
    return out;
}

Bytes download_manifest(const std::vector<const EncodedBlob*>& blobs) {
    Bytes out = to_bytes("DL");
    // The version 1 header below would end after 11 bytes when there are no entries; this one
    // comes to 16, from 5 + 4 + 2 + 1 + 4.
    if (blobs.empty()) {  // version 3 header: the manifest must reach 16 bytes
        out.push_back(std::byte{3});
        out.push_back(std::byte{16});
        out.push_back(std::byte{0});
        put_be(out, 0, 4);
        put_be(out, 0, 2);
        put_be(out, 0, 1);
        put_be(out, 0, 4);
        return out;
    }
    out.push_back(std::byte{1});
    out.push_back(std::byte{16});
    out.push_back(std::byte{0});
    put_be(out, blobs.size(), 4);
    put_be(out, 0, 2);
    for (const EncodedBlob* b : blobs) {
        put(out, b->ekey);
        put_be(out, b->blte.size(), 5);
        out.push_back(std::byte{0});
    }
    return out;
}

// Writes pages that lead from content keys to encoding keys, then pages that lead from encoding
// keys to encoded sizes, both in key order through the maps. Blobs with equal content but
// different encodings share one entry, whose size comes from the first of them, so a claimed size
// on a later one has no effect.
Bytes encoding_table(std::vector<const EncodedBlob*> blobs) {
    constexpr std::size_t page = 4096;
    std::map<Md5Digest, std::vector<const EncodedBlob*>> by_ckey;
    for (const EncodedBlob* b : blobs) {
        auto& v = by_ckey[b->ckey];
        if (std::none_of(v.begin(), v.end(), [&](auto* x) { return x->ekey == b->ekey; })) v.push_back(b);
    }
    std::vector<std::pair<Md5Digest, Bytes>> ckey_pages, ekey_pages;
    const auto add_entry = [&](std::vector<std::pair<Md5Digest, Bytes>>& pages, const Md5Digest& first,
                               const Bytes& entry) {
        // An entry is never split: if it no longer fits, it opens a new page, which is indexed by
        // that entry's key. An encoding key entry takes 25 bytes, so 163 fit and 21 bytes are left
        // as padding.
        if (pages.empty() || pages.back().second.size() + entry.size() > page) pages.push_back({first, {}});
        append_bytes(pages.back().second, entry);
    };
    for (const auto& [ckey, list] : by_ckey) {
        Bytes e;
        e.push_back(static_cast<std::byte>(list.size()));
        put_be(e, list.front()->content_size, 5);
        put(e, ckey);
        for (auto* b : list) put(e, b->ekey);
        add_entry(ckey_pages, ckey, e);
    }
    std::map<Md5Digest, const EncodedBlob*> by_ekey;
    for (const EncodedBlob* b : blobs) by_ekey.emplace(b->ekey, b);
    for (const auto& [ekey, b] : by_ekey) {
        Bytes e;
        put(e, ekey);
        put_be(e, 0, 4);
        put_be(e, b->blte.size(), 5);
        add_entry(ekey_pages, ekey, e);
    }
    // Padding has to come before the page index is written, because the MD5 there covers the full
    // 4096 bytes.
    for (auto* pages : {&ckey_pages, &ekey_pages})
        for (auto& [first, bytes] : *pages) bytes.resize(page);

    Bytes out = to_bytes("EN");
    out.push_back(std::byte{1});
    out.push_back(std::byte{16});
    out.push_back(std::byte{16});
    put_be(out, 4, 2);
    put_be(out, 4, 2);
    put_be(out, ckey_pages.size(), 4);
    put_be(out, ekey_pages.size(), 4);
    out.push_back(std::byte{0});
    put_be(out, 2, 4);
    // The explicit length keeps the closing null, one of the 2 bytes announced above. The encoding
    // key entries refer to this string by index 0.
    put(out, std::string_view("n\0", 2));
    for (auto* pages : {&ckey_pages, &ekey_pages}) {
        for (const auto& [first, bytes] : *pages) {
            put(out, first);
            put(out, md5(bytes));
        }
        for (const auto& [first, bytes] : *pages) append_bytes(out, bytes);
    }
    return out;
}

// The key is stored in reverse byte order, and the size counts the header too. The hash covers the
// 22 bytes before it, so those must be complete first.
Bytes data_header(const Md5Digest& ekey, std::uint32_t blte_size) {
    Bytes h;
    for (int i = 15; i >= 0; --i) h.push_back(static_cast<std::byte>(ekey[i]));
    put_le(h, data_header_size + blte_size, 4);
    h.push_back(std::byte{0});
    h.push_back(std::byte{0});
    put_le(h, hashlittle(h, 0x3D6BE971), 4);
    put_le(h, 0, 4);  // checksum B: no reader checks it
    return h;
}

Bytes index_file(std::uint8_t bucket, std::vector<IndexEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    Bytes out;
    put_le(out, 0x10, 4);
    put_le(out, 0, 4);  // header hash, patched below
    put_le(out, 7, 2);
    out.push_back(static_cast<std::byte>(bucket));
    // After the zero come the widths the entries below must match: 4 bytes of size, 5 of location,
    // 9 of key, and 30 bits of offset.
    for (int v : {0, 4, 5, 9, 30}) out.push_back(static_cast<std::byte>(v));
    put_le(out, 0x4000000000, 8);
    patch_u32(out, 4, hashlittle(ByteSpan(out).subspan(8, 16), 0));
    put_le(out, 0, 8);
    Bytes block;
    for (const IndexEntry& e : entries) {
        append_bytes(block, std::as_bytes(std::span(e.key)));
        // The archive number sits above a 30-bit offset: archive 3 at offset 0x100 becomes 00 C0
        // 00 01 00. A larger offset would run into the archive number.
        put_be(block, std::uint64_t{e.archive} << 30 | e.offset, 5);
        put_le(block, e.size, 4);
    }
    JenkinsPair chain{0, 0};
    for (std::size_t at = 0; at < block.size(); at += 18)
        chain = hashlittle2(ByteSpan(block).subspan(at, 18), chain.primary, chain.secondary);
    put_le(out, block.size(), 4);
    put_le(out, chain.primary, 4);
    append_bytes(out, block);
    if (out.size() < 0x10000) out.resize(0x10000);
    return out;
}

void write_file(const stdfs::path& path, ByteSpan bytes) {
    stdfs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string build_info_text(const std::string& build_key, const WriterOptions& options) {
    std::string text =
        "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Install Key!HEX:16|IM Size!DEC:4|"
        "CDN Path!STRING:0|CDN Hosts!STRING:0|CDN Servers!STRING:0|Tags!STRING:0|Armadillo!STRING:0|"
        "Last Activated!STRING:0|Version!STRING:0|KeyRing!HEX:16|Product!STRING:0\n";
    // A row has 15 fields in the order of the heading, eight of them empty. Rows of other products
    // come first with a made-up build key, so a reader must match the product, not take the first
    // row.
    const auto row = [&](const std::string& key, const std::string& product) {
        text += fmt::format("us|1|{}||||tpr/wow|||{}|||{}||{}\n", key, options.tags, options.version, product);
    };
    for (const std::string& other : options.other_products) row(std::string(32, 'a'), other);
    row(build_key, options.product);
    return text;
}

WrittenStorage write_storage(const stdfs::path& root, const std::vector<FileSpec>& files,
                             const WriterOptions& options) {
    WrittenStorage out;
    out.root = root;
    out.data_dir = root / "Data";
    stdfs::create_directories(out.data_dir / "data");
    stdfs::create_directories(out.data_dir / "config");

    std::vector<EncodedBlob> file_blobs;
    file_blobs.reserve(files.size());
    for (const FileSpec& f : files) {
        // The content key comes from the real content even when claimed_size or blte replaces the
        // size or the encoded bytes, so a test can store data that contradicts the tables.
        EncodedBlob b{md5(f.content), {}, f.claimed_size.value_or(f.content.size()),
                      f.blte ? *f.blte : encode_file(f, options)};
        b.ekey = blte_ekey(b.blte);
        file_blobs.push_back(std::move(b));
    }
    const auto internal = [](Bytes content, bool two_frames) {
        EncodedBlob b{md5(content), {}, content.size(), {}};
        // The first 22 bytes are the encoding table's fixed header, 2 + 3 + 4 + 8 + 1 + 4, which
        // so gets a plain frame of its own.
        if (two_frames && content.size() > 22)
            b.blte = blte_table({plain_frame(ByteSpan(content).first(22)), zlib_frame(ByteSpan(content).subspan(22))});
        else
            b.blte = blte_table({zlib_frame(content)});
        b.ekey = blte_ekey(b.blte);
        return b;
    };
    EncodedBlob root_blob = internal(root_manifest(files, options.root_format), false);
    std::vector<const EncodedBlob*> stored;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].indexed) stored.push_back(&file_blobs[i]);
    stored.push_back(&root_blob);
    EncodedBlob download_blob = internal(download_manifest(stored), false);
    std::vector<const EncodedBlob*> listed;
    // Files that are not indexed are listed here too, though not in the download manifest: their
    // content key resolves to an encoding key that has no index entry, unless an indexed file
    // shares it.
    for (const EncodedBlob& b : file_blobs) listed.push_back(&b);
    listed.push_back(&root_blob);
    listed.push_back(&download_blob);
    EncodedBlob encoding_blob = internal(encoding_table(listed), true);

    // Archives: 16 reserved segment headers, then blobs; a new archive past the limit.
    std::vector<Bytes> archives(1, Bytes(16 * data_header_size));
    std::array<std::vector<IndexEntry>, 16> buckets;
    std::map<Md5Digest, BlobPlace> placed;
    // Stores one copy per encoding key and returns the first place for repeats. Offset and size
    // both include the data header, so the BLTE data begins data_header_size bytes after the
    // offset.
    const auto place = [&](const EncodedBlob& b) {
        if (auto it = placed.find(b.ekey); it != placed.end()) return it->second;
        const std::uint64_t size = data_header_size + b.blte.size();
        // The second condition lets a blob larger than the limit go into an archive that holds
        // only its reserved headers, instead of leaving that one empty.
        if (archives.back().size() + size > options.archive_limit && archives.back().size() > 16 * data_header_size)
            archives.emplace_back(16 * data_header_size);
        BlobPlace p{b.ckey, b.ekey, static_cast<std::uint16_t>(archives.size() - 1),
                    static_cast<std::uint32_t>(archives.back().size()), static_cast<std::uint32_t>(size), true};
        append_bytes(archives.back(), data_header(b.ekey, static_cast<std::uint32_t>(b.blte.size())));
        append_bytes(archives.back(), b.blte);
        IndexEntry e;
        std::memcpy(e.key.data(), b.ekey.data(), e.key.size());
        e.archive = p.archive;
        e.offset = p.offset;
        e.size = p.size;
        buckets[index_bucket(std::span(b.ekey).first(index_key_bytes))].push_back(e);
        placed.emplace(b.ekey, p);
        return p;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        BlobPlace p{file_blobs[i].ckey, file_blobs[i].ekey, 0, 0, 0, false};
        if (files[i].indexed) p = place(file_blobs[i]);
        out.files.emplace(files[i].fdid, p);
    }
    out.root_blob = place(root_blob);
    out.download_blob = place(download_blob);
    out.encoding_blob = place(encoding_blob);
    for (std::size_t n = 0; n < archives.size(); ++n) write_file(out.archive(static_cast<std::uint16_t>(n)), archives[n]);
    for (std::uint8_t b = 0; b < 16; ++b) {
        // Buckets without entries get a file as well. Bucket 10 is written as 0a00000001.idx.
        out.index_files[b] = out.data_dir / "data" / fmt::format("{:02x}{:08x}.idx", b, 1);
        write_file(out.index_files[b], index_file(b, buckets[b]));
    }

    std::string config = "# Build Configuration\n\n";
    // The root is named by content key alone and has to be resolved through the encoding table.
    // That table does not list itself, so its own line carries both keys.
    config += fmt::format("root = {}\n", hex(root_blob.ckey));
    config += fmt::format("download = {} {}\n", hex(download_blob.ckey), hex(download_blob.ekey));
    config += fmt::format("encoding = {} {}\n", hex(encoding_blob.ckey), hex(encoding_blob.ekey));
    if (options.encoding_size_line)
        config += fmt::format("encoding-size = {} {}\n", encoding_blob.content_size, encoding_blob.blte.size());
    config += fmt::format("build-name = {}\n", options.build_name);
    config += "build-uid = wow\n";
    out.build_config_text = config;
    // The build key is the MD5 of the whole text, so every line has to be in place by now.
    out.build_key = hex(md5(as_bytes(config)));
    write_file(out.config_path(), as_bytes(config));
    if (options.build_info) write_file(root / ".build.info", as_bytes(build_info_text(out.build_key, options)));
    return out;
}

Bytes read_all(const stdfs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return to_bytes(s);
}

void patch_file(const stdfs::path& path, std::uint64_t offset, ByteSpan bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot patch " + path.string());
}

// The block size at 0x20 tells where the journal starts. Resizing to that point drops records from
// an earlier call, so each call replaces the journal instead of extending it.
void append_journal(const stdfs::path& index_path, const std::vector<JournalRecord>& records) {
    Bytes file = read_all(index_path);
    std::uint32_t block_size;
    std::memcpy(&block_size, file.data() + 0x20, 4);
    file.resize(index_journal_offset(block_size));
    for (std::size_t i = 0; i < records.size(); ++i) {
        // A record takes 24 bytes, so 21 fill 504 of a 512-byte page; the remaining 8 are skipped
        // before records 21, 42 and so on.
        if (i % 21 == 0) file.resize(file.size() + (i ? 512 - 21 * 24 : 0));
        Bytes body;
        append_bytes(body, std::as_bytes(std::span(records[i].entry.key)));
        put_be(body, std::uint64_t{records[i].entry.archive} << 30 | records[i].entry.offset, 5);
        put_le(body, records[i].entry.size, 4);
        body.push_back(std::byte{records[i].status});
        // The top bit keeps this word from being zero, so a record cannot look like the zero
        // guard. The hash covers the 19 bytes of key, location, size and status.
        put_le(file, hashlittle(body, 0) | 0x80000000u, 4);
        append_bytes(file, body);
        file.push_back(std::byte{0});
    }
    file.resize(file.size() + 512);  // a zero guard ends the last page
    write_file(index_path, file);
}

TempDir::TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "vostrel-casc-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    stdfs::remove_all(path_, ec);
}

}  // namespace vostrel::fs::casc::testing
