#pragma once
// The operations every file entity offers Python: read, write, validate and
// ensure_valid, described once for the chunked entities, the tables and the
// offset images. Each kind of entity passes the texts that differ between
// kinds; the names and the shared texts live here.

#include <string_view>

#include "core/describe.hpp"

namespace vostrel::describe::entity {

// A docstring paragraph assembled and wrapped at compile time; kept in the
// static storage of the constant that holds it.
struct paragraph {
    static constexpr std::size_t capacity = 640;
    char text[capacity]{};
    std::size_t size = 0;

    constexpr paragraph& operator+=(std::string_view s) {
        if (size + s.size() > capacity) throw "a paragraph is longer than its buffer";
        for (char c : s) text[size++] = c;
        return *this;
    }
    constexpr std::string_view view() const { return {text, size}; }
};

// The words of `text` (separated by single spaces) wrapped greedily into
// lines of at most `width` characters, a UTF-8 sequence counting as one.
constexpr paragraph wrapped(std::string_view text, std::size_t width = 71) {
    paragraph out;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        std::size_t chars = 0;
        for (char c : word) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (line != 0 && line + 1 + chars > width) {
            out += "\n";
            line = 0;
        } else if (line != 0) {
            out += " ";
            ++line;
        }
        out += word;
        line += chars;
    }
    return out;
}

// The summary of validate(): what the entity is, what its checks span (empty,
// or the words between two dashes), what the caller learns, and who reads it.
constexpr paragraph validate_summary(std::string_view entity, std::string_view scope, std::string_view outcome,
                                     std::string_view reader) {
    paragraph text;
    text += "Check the logical integrity contracts this ";
    text += entity;
    text += " must satisfy to LOAD in the client";
    if (scope.empty()) {
        text += ",";
    } else {
        text += " \xe2\x80\x94 ";
        text += scope;
        text += " \xe2\x80\x94";
    }
    text += " which write() deliberately never enforces. Call it before writing when you want to know ";
    text += outcome;
    text += " will load. ";
    text += reader;
    text += " read from a client and left unmodified reports no errors; warnings mark states real client files ship.";
    return wrapped(text.view());
}

inline constexpr std::string_view ensure_valid_summary =
    "Validate and raise on the first error instead of returning a report \xe2\x80\x94 the assert-style face of "
    "validate().";
inline constexpr std::string_view ensure_valid_returns = "nothing; raises when validate() finds any error";

// read(data): file bytes in, the entity's contents replaced.
template <auto Fn>
constexpr auto read(std::string_view summary, std::string_view returns = {}, arg data = {"data"}) {
    return method<Fn>("read", summary, returns, data);
}

// read(fs, key): the same from a client filesystem.
template <auto Fn>
constexpr auto read_from(std::string_view summary, std::string_view returns, arg fs, arg key) {
    return method<Fn>("read", summary, returns, fs, key);
}

template <auto Fn, class... Args>
constexpr auto write(std::string_view summary, std::string_view returns, Args... args) {
    return method<Fn>("write", summary, returns, args...);
}

template <auto Fn>
constexpr auto validate(std::string_view summary, std::string_view returns) {
    return method<Fn>("validate", summary, returns);
}

template <auto Fn>
constexpr auto ensure_valid() {
    return method<Fn>("ensure_valid", ensure_valid_summary, ensure_valid_returns);
}

}  // namespace vostrel::describe::entity
