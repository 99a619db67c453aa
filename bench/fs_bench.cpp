// File-system benchmark.
//
// 1. Reads every file of a test MPQ chain of a few thousand files through
//    FileSystem::read_file and, in the same run, the same files through bare
//    StormLib calls over the same archives; prints the ratio (goal <= 1.1).
// 2. Loads a listfile of one million lines (goal < 1 s), beside the time of
//    reading the same file's bytes.
//    Then listfiles of 100,000 FileDataIDs and of 20,000 paths chosen to share
//    one probe run of an unseeded table, beside plain ones (goal: ratio ~1).
// 3. Lists every path of a chain of 1,000 and of 100,000 small files through
//    FileSystem::enumerate_paths and through StormLib alone; prints the ratio
//    at each size and how the time a path grows (goal <= 2).
//
// Usage: bench_fs_bench [files=4000] [listfile lines=1000000] [large listing=100000]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The gateway first: StormLib's header defines Windows-style error macros.
#include "fs/file_system.hpp"
#include "tests/support/mpq_chain_builder.hpp"

#include <StormLib.h>

using namespace vostrel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double best_of(int rounds, F&& f) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The same chain opened with StormLib alone, read the way a caller without
// the gateway would: the last archive that has the file serves it.
struct BareChain {
    std::vector<HANDLE> archives;
    explicit BareChain(const test::ChainLayout& layout) {
        for (const auto& rel : layout.archives) {
            HANDLE h = nullptr;
            const auto path = (layout.data_directory / rel).string();
            if (SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES |
                                                       MPQ_OPEN_NO_HEADER_SEARCH,
                                 &h))
                archives.push_back(h);
        }
    }
    ~BareChain() {
        for (auto h : archives) SFileCloseArchive(h);
    }
    // Returns the bytes in a vector of their own, as the caller keeps them.
    std::size_t read(const char* name) const {
        std::vector<char> buffer;
        for (auto it = archives.rbegin(); it != archives.rend(); ++it) {
            if (!SFileHasFile(*it, name)) continue;
            HANDLE file = nullptr;
            if (!SFileOpenFileEx(*it, name, SFILE_OPEN_FROM_MPQ, &file)) return 0;
            DWORD high = 0;
            const DWORD size = SFileGetFileSize(file, &high);
            buffer.assign(size, 0);
            DWORD read = 0;
            if (size) SFileReadFile(file, buffer.data(), size, &read, nullptr);
            SFileCloseFile(file);
            return read;
        }
        return 0;
    }
};

void bench_chain(std::size_t file_count) {
    test::TempDir dir("vostrel-fs-bench");
    test::ChainOptions options;
    options.extra_files = file_count;
    options.extra_file_size = 4096;
    const auto build_start = Clock::now();
    const auto layout = test::build_standard_chain(dir / "client", versions::wotlk, options);
    std::printf("chain: %zu files in %zu archives, built in %.2f s\n", layout.expected.size(), layout.archives.size(),
                seconds_since(build_start));

    std::vector<std::string> paths;
    for (const auto& [path, _] : layout.expected) paths.push_back(path);

    auto opened = fs::FileSystem::open({.client_path = layout.client_path, .version = versions::wotlk});
    if (!opened) {
        std::printf("open failed: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    auto& gateway = *opened;
    const BareChain bare(layout);

    std::size_t gateway_bytes = 0, bare_bytes = 0;
    // Warm both paths (page cache, StormLib's tables) before timing.
    for (const auto& p : paths) {
        (void)gateway.read_file(p);
        bare.read(p.c_str());
    }
    // Rounds alternate between the two so that a noisy neighbour slows both.
    double t_gateway = 1e30, t_bare = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        gateway_bytes = 0;
        for (const auto& p : paths)
            if (auto r = gateway.read_file(p)) gateway_bytes += r->size();
        t_gateway = std::min(t_gateway, seconds_since(start));
        start = Clock::now();
        bare_bytes = 0;
        for (const auto& p : paths) bare_bytes += bare.read(p.c_str());
        t_bare = std::min(t_bare, seconds_since(start));
    }
    if (gateway_bytes != bare_bytes) std::printf("warning: byte counts differ (%zu vs %zu)\n", gateway_bytes, bare_bytes);
    std::printf("read %zu files (%.1f MiB): FileSystem::read_file %.1f ms, bare StormLib %.1f ms, ratio %.3f (goal <= 1.1)\n",
                paths.size(), gateway_bytes / 1048576.0, t_gateway * 1e3, t_bare * 1e3, t_gateway / t_bare);
}

void bench_listfile(std::size_t lines) {
    test::TempDir dir("vostrel-fs-bench");
    const auto path = dir / "listfile.csv";
    {
        std::ofstream out(path, std::ios::binary);
        std::string line;
        for (std::size_t i = 0; i < lines; ++i) {
            line = std::to_string(i + 1);
            line += ";World/Maps/Azeroth/Doodads/Set";
            line += std::to_string(i % 977);
            line += "/Model_";
            line += std::to_string(i);
            line += ".M2\n";
            out << line;
        }
    }
    const double t_bytes = best_of(3, [&] {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    });
    std::size_t entries = 0;
    double t_load = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        auto lf = fs::Listfile::load(path, FileDataID{fs::default_custom_fdid_start});
        const double t = seconds_since(start);  // the load alone, not the table's destruction
        t_load = std::min(t_load, t);
        entries = lf ? lf->size() : 0;
    }
    std::printf("listfile of %zu lines (%zu entries): load %.3f s (goal < 1 s), reading its bytes %.3f s, ratio %.1f\n",
                lines, entries, t_load, t_bytes, t_load / t_bytes);
}

// Loads a listfile whose FileDataIDs, and one whose paths, were chosen to
// share one probe run of a table hashed without a seed (a multiplicative hash
// of the id, std::hash of the path), beside a listfile of as many plain
// lines: a table no file can aim at loads both alike.
double load_time(const std::filesystem::path& path) {
    return best_of(3, [&] { (void)fs::Listfile::load(path, FileDataID{fs::default_custom_fdid_start}); });
}

void bench_crowded_listfile(std::size_t ids, std::size_t paths) {
    test::TempDir dir("vostrel-fs-bench");
    const auto write = [&](const char* name, auto&& lines) {
        const auto path = dir / name;
        std::ofstream out(path, std::ios::binary);
        out << lines;
        return path;
    };
    std::string plain, crowded;
    constexpr std::uint64_t slots = 1u << 18;  // the table's size at `ids` entries
    std::size_t found = 0;
    for (std::uint64_t id = 1; found < ids && id < 0xFFFFFFFFu; ++id) {
        if ((((id * 0x9E3779B97F4A7C15ull) >> 17) & (slots - 1)) >= 64) continue;
        crowded += std::to_string(id) + ";x/" + std::to_string(found) + ".m2\n";
        plain += std::to_string(found + 1) + ";x/" + std::to_string(found) + ".m2\n";
        ++found;
    }
    const double t_plain_ids = load_time(write("plain-ids.csv", plain));
    const double t_crowded_ids = load_time(write("crowded-ids.csv", crowded));
    std::printf("listfile of %zu ids aimed at one probe run: load %.3f s, %zu plain ids %.3f s, ratio %.1f\n", found,
                t_crowded_ids, found, t_plain_ids, t_crowded_ids / t_plain_ids);

    plain.clear();
    crowded.clear();
    constexpr std::uint64_t path_slots = 1u << 16;  // the table's size at `paths` entries
    found = 0;
    std::string name;
    for (std::uint64_t n = 0; found < paths; ++n) {
        name = "x\\" + std::to_string(n) + ".m2";
        const auto h = static_cast<std::uint64_t>(std::hash<std::string_view>{}(name));
        if (((static_cast<std::uint32_t>(h ^ (h >> 32)) | 1u) & (path_slots - 1)) >= 64) continue;
        ++found;
        crowded += std::to_string(found) + ";" + name + "\n";
        plain += std::to_string(found) + ";x\\" + std::to_string(found) + ".m2\n";
    }
    const double t_plain_paths = load_time(write("plain-paths.csv", plain));
    const double t_crowded_paths = load_time(write("crowded-paths.csv", crowded));
    std::printf("listfile of %zu paths aimed at one probe run: load %.3f s, %zu plain paths %.3f s, ratio %.1f\n", found,
                t_crowded_paths, found, t_plain_paths, t_crowded_paths / t_plain_paths);
}

// Lists a chain of `file_count` tiny files through enumerate_paths and, in
// the same run, through StormLib alone (each archive's listfile, then its
// search); prints both and returns their ratio. `per_path` is the listing's
// time a path.
double bench_listing_of(std::size_t file_count, double& per_path) {
    test::TempDir dir("vostrel-fs-bench");
    test::ChainOptions options;
    options.extra_files = file_count;
    options.extra_file_size = 16;
    const auto layout = test::build_standard_chain(dir / "client", versions::wotlk, options);
    auto opened = fs::FileSystem::open({.client_path = layout.client_path, .version = versions::wotlk});
    if (!opened) {
        std::printf("open failed: %s\n", opened.error().message.c_str());
        std::exit(1);
    }
    const BareChain bare(layout);
    std::size_t listed = 0, found_names = 0;
    double t = 1e30, t_bare = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        if (auto r = opened->enumerate_paths()) listed = r->size();
        t = std::min(t, seconds_since(start));
        start = Clock::now();
        found_names = 0;
        for (auto h : bare.archives) {
            SFileAddListFile(h, nullptr);
            SFILE_FIND_DATA found{};
            HANDLE search = SFileFindFirstFile(h, "*", &found, nullptr);
            if (!search) continue;
            do ++found_names;
            while (SFileFindNextFile(search, &found));
            SFileFindClose(search);
        }
        t_bare = std::min(t_bare, seconds_since(start));
    }
    per_path = t / static_cast<double>(std::max<std::size_t>(listed, 1));
    std::printf("enumerate_paths over %zu files: %.1f ms (%zu paths, %.2f us a path), bare StormLib listing %.1f ms "
                "(%zu names), ratio %.2f\n",
                file_count, t * 1e3, listed, per_path * 1e6, t_bare * 1e3, found_names, t / t_bare);
    return t / t_bare;
}

void bench_listing(std::size_t large) {
    double small_per_path = 0, large_per_path = 0;
    bench_listing_of(1000, small_per_path);
    bench_listing_of(large, large_per_path);
    // The sort the listing owes its order is the only step that grows faster
    // than the names (n log n); a tree built name by name grew far more.
    std::printf("enumerate_paths: a path over %zu files costs %.2fx a path over 1000 (goal <= 2)\n", large,
                large_per_path / small_per_path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000;
    const std::size_t lines = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
    bench_chain(files);
    bench_listfile(lines);
    bench_crowded_listfile(100000, 20000);
    bench_listing(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000);
    return 0;
}
