#pragma once
// The file operations of an entity as the family classes bind them: read and
// write of bytes, and validate/ensure_valid with the findings of the members
// a layout does not write. One set for every format; each format passes the
// texts that differ between its kinds of entity.

#include <string_view>
#include <tuple>

#include "core/bytes.hpp"
#include "core/entity_operations.hpp"
#include "core/error.hpp"
#include "core/validation.hpp"
#include "formats/chunk/chunked_file_docs.hpp"

namespace vostrel_py {

template <class T>
vostrel::Result<void> entity_read(T& entity, vostrel::ByteSpan data) {
    return entity.read(data);
}
template <class T>
vostrel::Result<vostrel::Bytes> entity_write(const T& entity) {
    return entity.write();
}
template <class T>
vostrel::formats::ValidationReport entity_validate(const T& entity) {
    return entity.validate();
}
template <class T>
vostrel::Result<void> entity_ensure_valid(const T& entity) {
    return entity.validate().to_result();
}

// validate and ensure_valid with the texts of one kind of entity.
template <class T>
constexpr auto check_operations(std::string_view validate_doc, std::string_view validate_returns) {
    namespace e = vostrel::describe::entity;
    return vostrel::describe::make_list(e::validate<&entity_validate<T>>(validate_doc, validate_returns),
                                        e::ensure_valid<&entity_ensure_valid<T>>());
}

// read and write of bytes, then the checks, with the texts of one kind of
// entity; `Read` is the entity's read of bytes.
template <class T, auto Read = &entity_read<T>>
constexpr auto file_operations(std::string_view read_doc, vostrel::describe::arg data, std::string_view write_doc,
                               std::string_view write_returns, std::string_view validate_doc,
                               std::string_view validate_returns) {
    namespace e = vostrel::describe::entity;
    return vostrel::describe::cat(
        vostrel::describe::make_list(e::read<Read>(read_doc, {}, data).guarded("read into this entity"),
                                     e::write<&entity_write<T>>(write_doc, write_returns)),
        check_operations<T>(validate_doc, validate_returns));
}

// The operations of a chunked file.
template <class T>
constexpr auto chunked_operations() {
    namespace d = vostrel::formats::chunked_file_doc;
    return file_operations<T>(d::read, vostrel::describe::arg{"data", "the file bytes"}, d::write, d::write_returns,
                              d::validate, d::validate_returns);
}

}  // namespace vostrel_py
