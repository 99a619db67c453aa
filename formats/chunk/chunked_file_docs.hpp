/*
 * Holds compile-time help strings for reading, writing and validating, pairing each operation's
 * summary with a text on its result; only the validation summary is assembled by a shared helper.
 */
#pragma once
// The Python-facing texts of the operations every chunked entity offers
// (ensure_valid's are those of every entity).

#include <string_view>

#include "core/entity_operations.hpp"

namespace vostrel::formats::chunked_file_doc {

inline constexpr std::string_view read =
    "Deserialize file bytes into this entity, replacing its contents. Unmodeled chunks are preserved so an "
    "unmodified entity rewrites byte-for-byte.";
inline constexpr std::string_view read_returns = {};

inline constexpr std::string_view write = "Serialize this entity.";
inline constexpr std::string_view write_returns = "the file bytes";

inline constexpr auto validate_text = describe::entity::validate_summary(
    "file", "companion-chunk counts, index ranges, flag/presence coherence", "the result", "A file");
// Borrows the characters of `validate_text`, so that object must stay a named namespace-scope
// constant: a view into a temporary would dangle.
inline constexpr std::string_view validate = validate_text.view();
inline constexpr std::string_view validate_returns = "every violated contract, in member order";

}  // namespace vostrel::formats::chunked_file_doc
