/*
 * Holds the single instantiation of each chunked test entity, matching the header's extern
 * declarations.
 */
#include "test_entities.hpp"

VOSTREL_INSTANTIATE_CHUNKED(chunk_test::BoneLike);
VOSTREL_INSTANTIATE_CHUNKED(chunk_test::RootLike);
VOSTREL_INSTANTIATE_CHUNKED(chunk_test::GroupBodyLike);
VOSTREL_INSTANTIATE_CHUNKED(chunk_test::GroupLike);
VOSTREL_INSTANTIATE_CHUNKED(chunk_test::WdlLike);
