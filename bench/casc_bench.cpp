// Opening a local CASC storage and reading every file by FileDataID, next to
// reading the storage's data archives straight from disk in the same run.
//
// Builds a storage of about 50,000 small files (100 MB) with the test-side
// writer in a temporary directory. Goals: open < 0.5 s; reading every file
// within 2x the raw read of the archives.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "fs/casc/casc_lib.hpp"
#include "tests/support/casc_storage_writer.hpp"

namespace casc = vostrel::fs::casc;
namespace writer = vostrel::fs::casc::testing;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Reads each archive whole and returns the bytes received. Archives are numbered from 0 without
// gaps, and the loop ends at the first number that has no file.
std::uint64_t raw_read(const writer::WrittenStorage& w) {
    std::uint64_t total = 0;
    std::vector<char> buffer;
    for (std::uint16_t n = 0; std::filesystem::exists(w.archive(n)); ++n) {
        std::ifstream f(w.archive(n), std::ios::binary);
        // One buffer serves all archives, so memory is allocated only when an archive is larger
        // than those before it.
        buffer.resize(std::filesystem::file_size(w.archive(n)));
        f.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        total += static_cast<std::uint64_t>(f.gcount());
    }
    return total;
}

}  // namespace

int main() {
    constexpr std::uint32_t file_count = 50000;
    // A fixed seed builds the same sizes and contents on every run.
    std::mt19937 rng(7);
    std::vector<writer::FileSpec> files;
    files.reserve(file_count);
    std::uint64_t content_bytes = 0;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        // Sizes run from 200 to 3999 bytes, about 2100 on average, which gives roughly 105 MB over
        // 50,000 files.
        const std::size_t size = 200 + rng() % 3800;
        vostrel::Bytes content(size);
        for (auto& b : content) b = static_cast<std::byte>(rng());
        content_bytes += size;
        // The ids go up in steps of 3, from 100000 to 249997, so the id range has gaps. The
        // content is moved away here, so its size has to be added up before this.
        files.push_back({100000 + i * 3, "", std::move(content)});
    }
    writer::TempDir dir;
    auto start = clock_type::now();
    const auto w = writer::write_storage(dir.path(), files);
    std::printf("storage: %u files, %.1f MB of content, written in %.2f s\n", file_count, content_bytes / 1e6,
                seconds_since(start));

    raw_read(w);  // both measurements start from a warm page cache
    start = clock_type::now();
    const std::uint64_t archive_bytes = raw_read(w);
    const double raw = seconds_since(start);

    // args only borrows this string's pointer, so the string needs a name that outlives the open
    // call.
    const std::string path = dir.path().string();
    casc::CASC_OPEN_STORAGE_ARGS args{};
    // The library's convention is that the caller states the size of the structure; the braces
    // above set every other field to zero.
    args.Size = sizeof args;
    args.szLocalPath = path.c_str();
    args.szCodeName = "wow";
    casc::HANDLE storage = nullptr;
    start = clock_type::now();
    if (!casc::CascOpenStorageEx(nullptr, &args, false, &storage)) {
        std::printf("open failed: %u\n", casc::GetCascError());
        return 1;
    }
    const double open = seconds_since(start);

    std::vector<std::byte> buffer;
    std::uint64_t read_bytes = 0;
    start = clock_type::now();
    for (const auto& f : files) {
        casc::HANDLE file = nullptr;
        std::uint64_t size = 0;
        std::uint32_t got = 0;
        // With CASC_OPEN_BY_FILEID the name argument carries the id itself, cast to a pointer, and
        // not the address of a string.
        if (!casc::CascOpenFile(storage, reinterpret_cast<const void*>(std::uintptr_t{f.fdid}), 0,
                                casc::CASC_OPEN_BY_FILEID, &file) ||
            !casc::CascGetFileSize64(file, &size)) {
            std::printf("FileDataID %u failed: %u\n", f.fdid, casc::GetCascError());
            return 1;
        }
        buffer.resize(size);
        // A short read counts as a failure, so the total below is made of complete files. Sizes
        // stay under 4000, so the cast to 32 bits loses nothing.
        if (!casc::CascReadFile(file, buffer.data(), static_cast<std::uint32_t>(size), &got) || got != size) {
            std::printf("FileDataID %u read failed: %u\n", f.fdid, casc::GetCascError());
            return 1;
        }
        read_bytes += got;
        // Closing is inside the timed loop, so the cost per file covers open, size query, read and
        // close.
        casc::CascCloseFile(file);
    }
    const double read_all = seconds_since(start);
    casc::CascCloseStorage(storage);

    std::printf("raw read of the archives:    %8.3f s (%.1f MB)\n", raw, archive_bytes / 1e6);
    // Both ratios divide by the second raw_read, the one made with a warm cache.
    std::printf("open storage:                %8.3f s  (%.2fx raw read; goal < 0.5 s)\n", open, open / raw);
    std::printf("read every file by FileDataID: %6.3f s  (%.2fx raw read; goal <= 2x; %.1f MB)\n", read_all,
                read_all / raw, read_bytes / 1e6);
    return 0;
}
