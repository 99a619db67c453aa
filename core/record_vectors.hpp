#pragma once
// A vector of one of the library's own records is compiled once, in a unit of
// the library that defines the record, and every other unit calls that copy.
// Without it each unit that copies, grows, compares or destroys such a vector
// emits all of its members again: the record trees of a format hold dozens of
// vector types, and an unoptimised build spells out thousands of members in
// every unit that holds a file. An optimised build may still inline them.
//
// Beside the records, outside every namespace (an explicit instantiation of
// std::vector stands in an enclosing namespace of std):
//
//     #define VOSTREL_WDL_RECORD_VECTORS(M) M(vostrel::formats::wdl::chunks::TileHeights) ...
//     VOSTREL_WDL_RECORD_VECTORS(VOSTREL_EXTERN_VECTOR)
//
// and once, in the library's record_vectors.cpp:
//
//     VOSTREL_WDL_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
//
// A vector of a standard type (std::vector<std::uint16_t>) may not be
// instantiated by a program, and stays implicit.

#include <cstddef>
#include <vector>

// The members of a vector that units holding records call, each compiled once:
// copy, assign, compare, walk, grow and destroy. What a unit calls besides
// (insert, erase) it compiles itself, and the defaulted constructors are
// compiled wherever they are used.
#define VOSTREL_VECTOR_MEMBERS(prefix, ...)                                                                        \
    prefix template std::vector<__VA_ARGS__>::vector(const std::vector<__VA_ARGS__>&);                             \
    prefix template std::vector<__VA_ARGS__>::~vector();                                                           \
    prefix template std::vector<__VA_ARGS__>& std::vector<__VA_ARGS__>::operator=(const std::vector<__VA_ARGS__>&); \
    prefix template std::vector<__VA_ARGS__>& std::vector<__VA_ARGS__>::operator=(std::vector<__VA_ARGS__>&&);     \
    prefix template bool std::operator==(const std::vector<__VA_ARGS__>&, const std::vector<__VA_ARGS__>&);       \
    prefix template std::size_t std::vector<__VA_ARGS__>::size() const;                                            \
    prefix template bool std::vector<__VA_ARGS__>::empty() const;                                                  \
    prefix template std::vector<__VA_ARGS__>::iterator std::vector<__VA_ARGS__>::begin();                          \
    prefix template std::vector<__VA_ARGS__>::iterator std::vector<__VA_ARGS__>::end();                            \
    prefix template std::vector<__VA_ARGS__>::const_iterator std::vector<__VA_ARGS__>::begin() const;              \
    prefix template std::vector<__VA_ARGS__>::const_iterator std::vector<__VA_ARGS__>::end() const;                \
    prefix template __VA_ARGS__& std::vector<__VA_ARGS__>::operator[](std::size_t);                                \
    prefix template const __VA_ARGS__& std::vector<__VA_ARGS__>::operator[](std::size_t) const;                    \
    prefix template __VA_ARGS__* std::vector<__VA_ARGS__>::data();                                                 \
    prefix template const __VA_ARGS__* std::vector<__VA_ARGS__>::data() const;                                     \
    prefix template void std::vector<__VA_ARGS__>::resize(std::size_t);                                            \
    prefix template void std::vector<__VA_ARGS__>::reserve(std::size_t);                                           \
    prefix template void std::vector<__VA_ARGS__>::clear();                                                        \
    prefix template void std::vector<__VA_ARGS__>::push_back(const __VA_ARGS__&);                                  \
    prefix template void std::vector<__VA_ARGS__>::push_back(__VA_ARGS__&&);

#define VOSTREL_EXTERN_VECTOR(...) VOSTREL_VECTOR_MEMBERS(extern, __VA_ARGS__)
#define VOSTREL_DEFINE_VECTOR(...) VOSTREL_VECTOR_MEMBERS(, __VA_ARGS__)
