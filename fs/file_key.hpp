#pragma once
// Client paths in canonical form and the file request value `FileKey`.
//
// Canonical form: ASCII capitals lowered (other bytes untouched), one
// backslash between parts, none leading or trailing. Every lookup by path goes
// through normalize_path, so callers may use any case and either separator.

#include <optional>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/version.hpp"

namespace vostrel {

std::string normalize_path(std::string_view path);
// normalize_path into an existing string, for loops that reuse one buffer.
void normalize_path_into(std::string& out, std::string_view path);
std::string to_forward_slashes(std::string_view path);

namespace fs {

using vostrel::normalize_path;
using vostrel::normalize_path_into;
using vostrel::to_forward_slashes;

// Whether a path names a place on the host rather than in the client: it
// starts at a root ("/home/me"), at a network share (\\server) or at a
// drive ("C:").
bool is_host_path(std::string_view path) noexcept;

// What every path a caller gives as a key passes first: refuse_nul_path, and
// a host path refused with InvalidPath. Canonical form would drop a leading
// separator, so the check comes before it, and a key made of a host path
// keeps it as given (key_path) for the file system to refuse.
Result<void> refuse_unusable_key_path(std::string_view path);

// The path a key stores: the canonical form, or a host path as given.
std::string key_path(std::string_view path);

// A file request: by client-internal path, by FileDataID, or both.
struct FileKey {
    std::optional<FileDataID> fdid;
    std::optional<std::string> path;

    FileKey() = default;
    explicit FileKey(std::string_view file_path) : path(key_path(file_path)) {}
    explicit FileKey(FileDataID file_id) : fdid(file_id) {}
    FileKey(std::string_view file_path, FileDataID file_id) : fdid(file_id), path(key_path(file_path)) {}

    // The constructors with a path, refusing one that no file can have (a NUL
    // byte) or a path of the host rather than of the client (an absolute one)
    // with InvalidPath, rather than leaving that to the first read or write,
    // which could only call the path one that leaves its directory.
    static Result<FileKey> checked(std::string_view file_path);
    static Result<FileKey> checked(std::string_view file_path, FileDataID file_id);

    static constexpr auto description() {
        VOSTREL_SELF(FileKey);
        using describe::arg;
        return describe::type<vostrel_self>(
                   "FileKey",
                   "A file request: by client-internal path, by FileDataID, or both. The\n"
                   "generic file identity for version-independent tools \xE2\x80\x94 code that handles\n"
                   "any client generation operates on FileKeys without caring which half is\n"
                   "available (on pre-CASC clients the FileDataID is simply absent); the\n"
                   "storage backend uses the half it needs and FileSystem.resolve fills gaps\n"
                   "through the listfile. The constructors store the path in canonical form.")
            .fields(VOSTREL_FIELD(fdid, "The numeric identifier, if known."),
                    VOSTREL_FIELD(path,
                                  "The client-internal path, if known: canonical as the constructors store\n"
                                  "it; a path assigned here is kept as given, and a FileSystem brings it\n"
                                  "into canonical form when it looks the file up.",
                                  describe::names_file))
            .ctors(describe::ctor<>(), describe::ctor<describe::file_name>(arg{"file_path"}),
                   describe::ctor<FileDataID>(arg{"file_id"}),
                   describe::ctor<describe::file_name, FileDataID>(arg{"file_path"}, arg{"file_id"}));
    }
};

// Refuses, with InvalidPath, a path that no file can have: one holding a NUL
// byte. Every path string that enters the file system passes this first, so
// such a path is named for what it is, not as one leading outside a directory.
Result<void> refuse_nul_path(std::string_view path);

// Whether a canonical client path may be joined to a host directory without
// leaving it: not empty, no ".." part, no drive or device prefix (a colon in
// the first part) and no NUL byte, which the host cannot name.
bool stays_inside(std::string_view canonical_path) noexcept;

}  // namespace fs

// Every layer names a file request as vostrel::FileKey.
using fs::FileKey;

}  // namespace vostrel
