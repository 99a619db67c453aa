#include "fs/file_key.hpp"

#include <algorithm>

namespace vostrel {

std::string normalize_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!out.empty() && out.back() != '\\') out.push_back('\\');
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + ('a' - 'A')));
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

std::string to_forward_slashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

namespace fs {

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
