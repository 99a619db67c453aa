/*
 * Helpers that open storages and files through the C-style Casc calls and turn the outcome into
 * values a test can compare. Storage and file handles are wrapped in owning pointers that close
 * them, so a file handle should be declared after its storage and so be closed first. Failures are
 * read back with GetCascError straight after the failing call. The byte generator gives writer and
 * test the same content from a size and a seed.
 */
#pragma once
// Opening written storages through the reader's calls, for the tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fs/casc/casc_lib.hpp"
#include "tests/support/casc_storage_writer.hpp"

namespace vostrel::fs::casc::testing {

// The result points into path and product, so both must outlive it.
inline CASC_OPEN_STORAGE_ARGS open_args(const std::string& path, const char* product = "wow",
                                        std::uint32_t locale_mask = 0) {
    CASC_OPEN_STORAGE_ARGS args{};
    args.Size = sizeof args;
    args.szLocalPath = path.c_str();
    args.szCodeName = product;
    args.dwLocaleMask = locale_mask;
    return args;
}

// The error of a failed open, or 0 with the handle closed again.
inline std::uint32_t open_error(const stdfs::path& path, const char* product = "wow", std::uint32_t mask = 0) {
    const std::string p = path.string();
    const auto args = open_args(p, product, mask);
    HANDLE h = nullptr;
    if (CascOpenStorageEx(nullptr, &args, false, &h)) {
        CascCloseStorage(h);
        return 0;
    }
    // A failed open must not leave a handle behind.
    EXPECT_EQ(h, nullptr);
    return GetCascError();
}

struct StorageCloser {
    void operator()(void* h) const {
        if (h) CascCloseStorage(h);
    }
};
using StorageHandle = std::unique_ptr<void, StorageCloser>;

struct FileCloser {
    void operator()(void* h) const {
        if (h) CascCloseFile(h);
    }
};
using FileHandle = std::unique_ptr<void, FileCloser>;

// A failed open is recorded but does not stop the test; callers check the returned pointer.
inline StorageHandle open_storage(const stdfs::path& path, std::uint32_t mask = 0, const char* product = "wow") {
    const std::string p = path.string();
    const auto args = open_args(p, product, mask);
    HANDLE h = nullptr;
    EXPECT_TRUE(CascOpenStorageEx(nullptr, &args, false, &h)) << "error " << GetCascError();
    return StorageHandle(h);
}

inline FileHandle open_fdid(HANDLE storage, std::uint32_t fdid, std::uint32_t flags = 0) {
    HANDLE f = nullptr;
    // The id itself travels in the pointer argument, and the flag tells the call not to read it as
    // a name.
    if (!CascOpenFile(storage, reinterpret_cast<const void*>(std::uintptr_t{fdid}), 0, CASC_OPEN_BY_FILEID | flags, &f))
        return nullptr;
    return FileHandle(f);
}

struct ReadOutcome {
    bool ok;
    Bytes data;
    std::uint32_t error;
};

// Sizes and reads a whole file with one read call.
inline ReadOutcome read_whole(HANDLE file) {
    std::uint64_t size = 0;
    if (!CascGetFileSize64(file, &size)) return {false, {}, GetCascError()};
    Bytes data(static_cast<std::size_t>(size));
    std::uint32_t got = 0;
    std::byte spare;  // the buffer of an empty file must still be non-null
    const bool ok = CascReadFile(file, size ? data.data() : &spare, static_cast<std::uint32_t>(size), &got);
    const std::uint32_t error = GetCascError();
    data.resize(got);
    // A short read is not ok, though the bytes that did arrive are kept. The error has meaning
    // only when ok is false.
    return {ok && got == size, std::move(data), error};
}

inline ReadOutcome read_fdid(HANDLE storage, std::uint32_t fdid, std::uint32_t flags = 0) {
    auto f = open_fdid(storage, fdid, flags);
    if (!f) return {false, {}, GetCascError()};
    return read_whole(f.get());
}

inline Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes b(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat quickly.
        v = static_cast<std::byte>(x >> 16);
    }
    return b;
}

}  // namespace vostrel::fs::casc::testing
