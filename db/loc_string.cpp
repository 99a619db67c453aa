/*
 * Instantiates both LocString sizes here, matching the header's extern template declarations.
 */
#include "db/loc_string.hpp"

namespace vostrel::db {

template struct LocString<8>;
template struct LocString<16>;

}  // namespace vostrel::db
