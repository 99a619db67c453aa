// Reads a whole model through a FileSystem, the body with 4 skins and 20
// .anim files: a 3.3.5 model named by path in an MPQ chain written by
// StormLib, and a 7.3.5 chunked model named by FileDataID in a CASC storage.
// Prints each read as a ratio to its parts measured in the same run: reading
// the same files' bytes through the same FileSystem, plus decoding the body
// from them. Goal: within 1.2x, so that the whole-model machinery (names,
// the .anim cache, skin decoding, the satellite lookups) adds little.

#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_timer.hpp"
#include "formats/m2/m2.hpp"
#include "fs/file_system.hpp"
#include "tests/support/casc_storage_writer.hpp"
#include "tests/support/mpq_chain_builder.hpp"

using namespace vostrel;
using namespace vostrel::formats::m2;
namespace cw = vostrel::fs::casc::testing;

namespace {

// Drives the whole layout: 20 external keys give 40 sequences and 20 .anim files, so each model
// has 25 files with its body and four skins.
constexpr std::uint32_t external_keys = 20;
constexpr std::uint32_t sequence_count = 2 * external_keys;  // every other one in the model
constexpr std::uint32_t bone_count = 120;
constexpr std::uint32_t keys_per_sequence = 4;
constexpr std::uint32_t vertex_count = 8000;
constexpr std::uint32_t skin_count = 4;

template <class Root>
Root make_body() {
    Root b;
    b.name = "bench";
    b.num_skin_profiles = skin_count;
    b.sequences.resize(sequence_count);
    for (std::uint32_t s = 0; s < sequence_count; ++s) {
        // Sequences 2k and 2k + 1 share id k: sequences 6 and 7 both get id 3. The even one of a
        // pair leaves 0x20 clear, so its keys go to a .anim buffer, and the external ids run from
        // 0 to 19 without gaps, which measure() depends on.
        b.sequences[s].id = static_cast<std::uint16_t>(s / 2);
        b.sequences[s].flags = s % 2 ? 0x20 : 0;
    }
    b.bones.resize(bone_count);
    for (std::uint32_t i = 0; i < bone_count; ++i) {
        auto& t = b.bones[i].translation;
        t.timestamps.resize(sequence_count);
        t.values.resize(sequence_count);
        for (std::uint32_t s = 0; s < sequence_count; ++s)
            for (std::uint32_t k = 0; k < keys_per_sequence; ++k) {
                t.timestamps[s].push_back(k * 100);
                t.values[s].push_back({float(i), float(s), float(k)});
            }
        b.bones[i].rotation.timestamps.resize(sequence_count);
        b.bones[i].rotation.values.resize(sequence_count);
        for (std::uint32_t s = 0; s < sequence_count; ++s) {
            b.bones[i].rotation.timestamps[s] = {0, 500};
            b.bones[i].rotation.values[s] = {{0, 0, 0, 32767}, {1, 2, 3, 32767}};
        }
    }
    b.vertices.resize(vertex_count);
    for (std::uint32_t i = 0; i < vertex_count; ++i) b.vertices[i].pos = {float(i), 0, 1};
    return b;
}

template <class Skin>
Bytes make_skin(std::uint32_t lod) {
    Skin s;
    // Halves the vertex count per level: 8000, 4000, 2000 and 1000 for lod 0 to 3, all within the
    // 16-bit indices filled in below.
    const std::uint32_t n = vertex_count >> lod;
    s.profile.vertices.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) s.profile.vertices[i] = static_cast<std::uint16_t>(i);
    s.profile.indices.resize(n * 3);
    s.profile.bones.resize(n);
    s.profile.submeshes.resize(4);
    s.profile.batches.resize(4);
    return *s.write();
}

// The files of one model: the model's key, and every file's key and bytes.
struct ModelFiles {
    fs::FileKey model_key;
    std::vector<fs::FileKey> keys;  // the model first
    // Parallel to keys. Both builders add the model, then the skins, then the .anim files, and
    // measure() finds a file by that position.
    std::vector<Bytes> bytes;
};

struct Timing {
    double parts_s;
    double whole_s;
};

// The parts: every file read through the file system, then the body decoded
// with its .anim data served from the bytes just read.
template <class Model>
Timing measure(fs::FileSystem& source, const ModelFiles& files, ByteSpan (*body_of)(const Bytes&)) {
    using Root = typename Model::Root;
    // Shared by both timed lambdas and all their rounds, so a single failed read is enough to stop
    // the result from being reported.
    bool ok = true;
    Model whole;
    const auto [parts_s, whole_s] = bench::best_seconds_beside(
        15,
        [&] {
            std::vector<Bytes> read;
            read.reserve(files.keys.size());
            for (const auto& key : files.keys) {
                auto r = source.read_file(key);
                ok = ok && r.has_value();
                // A failed read still adds an empty entry, so that later files keep their
                // positions; ok already records the failure.
                read.push_back(r ? std::move(*r) : Bytes{});
            }
            std::map<SequenceKey, Bytes> anims;
            // With four skins, animation k lies at read[5 + k]: id 0 at index 5, id 19 at index
            // 24. The second half of the key is 0 throughout.
            for (std::uint32_t k = 0; k < external_keys; ++k)
                anims.emplace(SequenceKey{static_cast<std::uint16_t>(k), 0}, std::move(read[1 + skin_count + k]));
            // Hands a buffer over by moving it out of the map, so this callback adds no copy to
            // the timed parts. A second request for the same key in one round would find a
            // moved-from buffer, and a key outside the map makes at() throw.
            AnimCache cache([&](SequenceKey key) -> Result<Bytes> { return std::move(anims.at(key)); });
            const ByteSpan image = body_of(read[0]);
            Root body;
            ok = ok && body.read(image, cache.sequence_base(body.sequences, image, anim_tag_afm2)).has_value();
        },
        [&] { ok = ok && whole.read(source, files.model_key).has_value(); });
    // Looks at the last whole read as well: a model with skins missing or .anim files left
    // unloaded would have done less work than the parts and seem too fast.
    if (!ok || whole.skins.size() != skin_count || !whole.unloaded_anims.empty()) {
        std::puts("m2_whole_bench: a read failed");
        std::exit(1);
    }
    return {parts_s, whole_s};
}

void report(const char* road, const ModelFiles& files, Timing t) {
    std::size_t total = 0;
    for (const Bytes& b : files.bytes) total += b.size();
    std::printf("m2_whole_bench: %s: %zu files, %.2f MB; files + body %.3f ms; whole model %.3f ms\n", road,
                files.bytes.size(), static_cast<double>(total) / 1e6, t.parts_s * 1e3, t.whole_s * 1e3);
    // With 10 ms for the parts and 11.5 ms for the whole model this prints 1.15x, which meets the
    // goal.
    std::printf("m2_whole_bench: %s: whole model = %.2fx its parts (goal: within 1.2x)\n", road, t.whole_s / t.parts_s);
}

ModelFiles mpq_files() {
    using Model = M2<versions::wotlk>;
    const auto body = make_body<Model::Root>();
    AnimBuffers anim;
    ModelFiles f;
    f.model_key = fs::FileKey("creature\\bench\\bench.m2");
    f.keys.push_back(f.model_key);
    // Serialising the body is what fills anim.buffers, through the sink, so it has to come before
    // the loop over those buffers.
    f.bytes.push_back(*body.to_bytes(anim.sink(body.sequences)));
    for (std::uint32_t i = 0; i < skin_count; ++i) {
        f.keys.emplace_back(fmt::format("creature\\bench\\bench{:02}.skin", i));
        f.bytes.push_back(make_skin<Model::Skin>(i));
    }
    for (const auto& [key, bytes] : anim.buffers) {
        f.keys.emplace_back(anim_file_name("creature\\bench\\bench", key));
        f.bytes.push_back(bytes);
    }
    return f;
}

ModelFiles casc_files(std::vector<cw::FileSpec>& specs) {
    using Model = M2<versions::legion>;
    const auto body = make_body<Model::Root>();
    AnimBuffers anim;
    shell::M2ChunkedFile<versions::legion> shell;
    shell.md21.data = *body.to_bytes(anim.sink(body.sequences));
    ModelFiles f;
    f.model_key = fs::FileKey(FileDataID{1000});
    f.keys.push_back(f.model_key);
    // Holds the model's place at index 0. Its bytes can be written only after the shell has
    // collected the ids of the skins and .anim files, so they are filled in after both loops.
    f.bytes.push_back({});
    for (std::uint32_t i = 0; i < skin_count; ++i) {
        shell.skin_fdids.push_back(1100 + i);
        f.keys.emplace_back(FileDataID{1100 + i});
        f.bytes.push_back(make_skin<Model::Skin>(i));
    }
    std::uint32_t id = 1200;
    for (const auto& [key, bytes] : anim.buffers) {
        shell.anim_fdids.push_back({key.anim_id, key.sub_anim_id, id});
        // The shell records the id before it advances here, so both name the same file: 1200 for
        // the first .anim file, 1219 for the twentieth.
        f.keys.emplace_back(FileDataID{id++});
        Bytes chunked;
        (void)anim.append_chunk(chunked, key);
        f.bytes.push_back(std::move(chunked));
    }
    f.bytes[0] = *shell.write();
    for (std::size_t i = 0; i < f.keys.size(); ++i)
        specs.push_back({.fdid = f.keys[i].fdid->value, .path = "", .content = f.bytes[i]});
    // Has to match the path that main() writes into listfile.csv for id 1000. The other files keep
    // an empty path and are found by id.
    specs[0].path = "creature/bench/bench.m2";
    return f;
}

// The MD21 payload of a chunked model, found by walking the chunk headers.
ByteSpan md21_of(const Bytes& file) {
    const ByteSpan bytes = file;
    // The size check inside the loop keeps at within the file, so the unsigned subtraction does
    // not wrap. Fewer than eight bytes left cannot hold a chunk header and end the walk.
    for (std::size_t at = 0; bytes.size() - at >= 8;) {
        const auto code = load_le<std::uint32_t>(bytes, at);
        const auto size = load_le<std::uint32_t>(bytes, at + 4);
        if (size > bytes.size() - at - 8) break;
        // The file bytes 4D 44 32 31, "MD21", load as this number in little-endian order.
        if (code == 0x3132444D) return bytes.subspan(at + 8, size);
        at += 8 + size;
    }
    return {};
}

ByteSpan whole_file(const Bytes& file) { return file; }

}  // namespace

int main() {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    // Asks the allocator to keep up to 1 GiB of freed memory at the top of the heap, so that later
    // rounds reuse pages instead of timing the kernel's zeroing of new ones.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    {
        // Declared first in its block, so it is destroyed after the FileSystem opened on its
        // contents. The block also ends the MPQ half before the CASC half starts.
        test::TempDir dir{"vostrel-m2-whole-bench"};
        const ModelFiles files = mpq_files();
        test::ChainOptions options;
        for (std::size_t i = 0; i < files.keys.size(); ++i) {
            const auto host = dir / fmt::format("file{}", i);
            test::spit(host, {reinterpret_cast<const char*>(files.bytes[i].data()), files.bytes[i].size()});
            options.samples.emplace_back(*files.keys[i].path, host);
        }
        const auto layout = test::build_standard_chain(dir / "WoW", versions::wotlk, options);
        auto source = fs::FileSystem::open({.client_path = layout.client_path, .version = versions::wotlk});
        if (!source) {
            std::printf("m2_whole_bench: %s\n", source.error().message.c_str());
            return 1;
        }
        report("MPQ chain, 3.3.5 by path", files, measure<M2<versions::wotlk>>(*source, files, whole_file));
    }
    {
        cw::TempDir dir;
        std::vector<cw::FileSpec> specs;
        const ModelFiles files = casc_files(specs);
        const auto storage = cw::write_storage(dir.path() / "client", specs);
        test::spit(dir.path() / "listfile.csv", "1000;creature/bench/bench.m2\n");
        auto source = fs::FileSystem::open(
            {.client_path = storage.root, .version = versions::legion, .listfile_csv = dir.path() / "listfile.csv"});
        if (!source) {
            std::printf("m2_whole_bench: %s\n", source.error().message.c_str());
            return 1;
        }
        report("CASC storage, 7.3.5 chunked by FileDataID", files,
               measure<M2<versions::legion>>(*source, files, md21_of));
    }
    return 0;
}
