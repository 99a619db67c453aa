/*
 * Turns path strings into the form used as lookup keys and decides which strings are refused.
 * FileKey::checked runs the refusals (NUL byte, host path) on the raw text and only then builds
 * the key, whose path goes through key_path. stays_inside is a separate test, made on a finished
 * path before it is joined to a directory. The functions share no state.
 */
#include "fs/file_key.hpp"

#include <algorithm>

namespace vostrel {

void normalize_path_into(std::string& out, std::string_view path) {
    // One pass; the output is never longer than the input, so a buffer that
    // is reused across calls stops allocating once it has grown.
    out.resize_and_overwrite(path.size(), [path](char* dst, std::size_t) {
        std::size_t n = 0;
        for (const char c : path) {
            if (c == '/' || c == '\\') {
                // A separator is written only after a part, so leading and repeated ones vanish:
                // "/World//Maps/" gives "world\maps", its last separator being dropped after the
                // loop.
                if (n != 0 && dst[n - 1] != '\\') dst[n++] = '\\';
            } else {
                dst[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
            }
        }
        if (n != 0 && dst[n - 1] == '\\') --n;
        return n;
    });
}

std::string normalize_path(std::string_view path) {
    std::string out;
    normalize_path_into(out, path);
    return out;
}

std::string to_forward_slashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

namespace fs {

Result<void> refuse_nul_path(std::string_view path) {
    if (const auto at = path.find('\0'); at != std::string_view::npos)
        return fail(ErrorCode::InvalidPath, "the path holds a NUL byte at {}; no file can be named by it", at);
    return {};
}

bool is_host_path(std::string_view path) noexcept {
    if (path.starts_with('/') || path.starts_with("\\\\")) return true;
    // Setting bit 0x20 lowers an ASCII letter ('C', 0x43, becomes 'c', 0x63) and moves no other
    // byte into a to z, so one range test covers both cases.
    const char drive = path.empty() ? '\0' : static_cast<char>(path[0] | 0x20);
    return path.size() >= 2 && drive >= 'a' && drive <= 'z' && path[1] == ':';
}

Result<void> refuse_unusable_key_path(std::string_view path) {
    VOSTREL_TRY(refuse_nul_path(path));
    if (is_host_path(path))
        return fail(ErrorCode::InvalidPath,
                    "'{}' is an absolute path on this machine; keys are client paths, relative to the client's "
                    "data (such as 'World/wmo/Dungeon/Test.wmo')",
                    path);
    return {};
}

std::string key_path(std::string_view path) { return is_host_path(path) ? std::string(path) : normalize_path(path); }

Result<FileKey> FileKey::checked(std::string_view file_path) {
    VOSTREL_TRY(refuse_unusable_key_path(file_path));
    return FileKey(file_path);
}

Result<FileKey> FileKey::checked(std::string_view file_path, FileDataID file_id) {
    VOSTREL_TRY_ASSIGN(FileKey key, checked(file_path));
    key.fdid = file_id;
    return key;
}

// Parts are judged one by one and ".." is never resolved, so "a\..\b" is refused although it would
// end up inside. A colon counts only in the first part: "c:\x" is refused, "a\b:c" passes.
bool stays_inside(std::string_view path) noexcept {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    bool first = true;
    while (true) {
        const auto end = path.find_first_of("\\/");
        const auto part = path.substr(0, end);
        if (part == "..") return false;
        if (first && part.find(':') != std::string_view::npos) return false;
        first = false;
        if (end == std::string_view::npos) return true;
        path.remove_prefix(end + 1);
    }
}

}  // namespace fs
}  // namespace vostrel
