#pragma once
// Google-style docstrings assembled from the documentation texts of the type
// descriptions. An empty result means "register without a docstring".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsel {

// A text that may be absent, which is not the same as present and empty.
struct Text {
    const char* data{nullptr};
    std::size_t size{0};
    constexpr Text() = default;
    constexpr Text(std::nullptr_t) {}
    constexpr Text(const char* s) : data(s), size(s ? std::char_traits<char>::length(s) : 0) {}
    constexpr Text(std::string_view s, bool present) : data(present ? s.data() : nullptr), size(s.size()) {}
    constexpr bool present() const noexcept { return data != nullptr; }
    constexpr std::string_view view() const noexcept { return data ? std::string_view(data, size) : std::string_view(); }
};

// Description texts are string_views: an empty view counts as absent.
constexpr Text text(std::string_view s) noexcept { return Text(s, !s.empty()); }

struct ClassDoc {
    Text summary;
    std::vector<std::pair<std::string_view, Text>> attributes;
};

struct FunctionDoc {
    Text summary;
    std::vector<std::pair<Text, Text>> params;  // (name, doc), every parameter in order
    Text returns;
};

std::string class_docstring(const ClassDoc& doc);
std::string function_docstring(const FunctionDoc& doc);

}  // namespace tarsel
