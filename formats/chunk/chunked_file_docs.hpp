#pragma once
// The Python-facing texts of the operations every chunked entity offers
// (ensure_valid's are those of every entity).

#include <string_view>

namespace vostrel::formats::chunked_file_doc {

inline constexpr std::string_view read =
    "Deserialize file bytes into this entity, replacing its contents. Unmodeled chunks are preserved so an "
    "unmodified entity rewrites byte-for-byte.";
inline constexpr std::string_view read_returns = {};

inline constexpr std::string_view write = "Serialize this entity.";
inline constexpr std::string_view write_returns = "the file bytes";

inline constexpr std::string_view validate =
    "Check the logical integrity contracts this file must satisfy to LOAD in\n"
    "the client \xe2\x80\x94 companion-chunk counts, index ranges, flag/presence\n"
    "coherence \xe2\x80\x94 which write() deliberately never enforces. Call it before\n"
    "writing when you want to know the result will load. A file read from a\n"
    "client and left unmodified reports no errors; warnings mark states real\n"
    "client files ship.";
inline constexpr std::string_view validate_returns = "every violated contract, in member order";

}  // namespace vostrel::formats::chunked_file_doc
