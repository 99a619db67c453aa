// The vectors of the shared records, compiled once (record_vectors.hpp).
#include "core/record_vectors.hpp"

#include "core/common_types.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"

VOSTREL_COMMON_RECORD_VECTORS(VOSTREL_DEFINE_VECTOR)
VOSTREL_DEFINE_VECTOR(vostrel::formats::StringBlock::Span)
VOSTREL_DEFINE_VECTOR(vostrel::formats::StringBlock::Entry)
VOSTREL_DEFINE_VECTOR(vostrel::formats::ValidationIssue)
