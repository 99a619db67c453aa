/*
 * Joins member names with dots into the paths that validation warnings carry.
 */
#include "core/unwritten.hpp"

namespace vostrel::formats::validation {

std::string member_path(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : fmt::format("{}.{}", path, name);
}

}  // namespace vostrel::formats::validation
