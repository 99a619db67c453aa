#pragma once
// The types each module of the package binds, in binding order. The module
// binders create their classes from these lists; the array and vector classes
// of the root module are generated from the members of the types listed here
// and, in each format's own units, of that format's entities
// (python/container_table.hpp).

#include <vector>

#include "core/common_types.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "core/version.hpp"
#include "db/dyn_table.hpp"
#include "db/loc_string.hpp"
#include "db/schema.hpp"
#include "db/table_base.hpp"
#include "db/table_state.hpp"
#include "formats/blp/blp.hpp"
#include "formats/chunk/chunk_blob.hpp"
#include "fs/file_key.hpp"
#include "fs/file_system.hpp"
#include "python/families/era_containers.hpp"
#include "python/tarsel/container_name.hpp"
#include "python/tarsel/container_set.hpp"

namespace vostrel_py {

using tarsel::type_list;

// vostrel (the versions submodule holds constants only).
using root_types =
    type_list<vostrel::StorageKind, vostrel::ClientVersion, vostrel::Locale, vostrel::Expansion, vostrel::FileDataID,
              vostrel::FileKey>;

// vostrel.fs
using fs_types = type_list<vostrel::fs::FileSystemSettings, vostrel::fs::FileSystem>;

// vostrel.formats; StringBlock.Entry is created inside StringBlock.
using formats_types =
    type_list<vostrel::formats::StringBlock, vostrel::formats::ValidationSeverity, vostrel::formats::ValidationIssue,
              vostrel::formats::ValidationReport, vostrel::formats::ChunkBlob>;

// vostrel.formats.common
namespace common_names {
using namespace vostrel::formats::common;
using types = type_list<C2Vector, C2iVector, C3Vector, C3iVector, C4Vector, C4Quaternion, C33Matrix, C34Matrix,
                        C44Matrix, C4Plane, CAaBox, CAaSphere, CRange, CArgb, CImVector, fixed16, MapObjDefFlags,
                        DoodadDefFlags, SMMapObjDef, SMDoodadDef>;
}  // namespace common_names
using common_types = common_names::types;

// vostrel.formats.blp
namespace blp_names {
using namespace vostrel::formats::blp;
using types = type_list<ColorEncoding, PixelFormat, Image, EncodeSettings, BLP>;
}  // namespace blp_names
using blp_types = blp_names::types;

// vostrel.db, whose binder creates these one by one and gives them members of
// its own making (python/db/db.cpp): their fields need no container classes.
namespace db_names {
using namespace vostrel::db;
using types = type_list<LocString8, LocString16, ColumnType, Column, EncryptedPolicy, EncryptedSection, TableBase,
                        DynTable>;
}  // namespace db_names
using db_types = db_names::types;

// The types whose members the class binder binds.
using described_types = tarsel::concat_t<root_types, fs_types, formats_types, common_types, blp_types>;

// Container classes no bound member reaches: the lists that functions hand
// out (the paths a file system enumerates).
namespace kept_names {
using types = type_list<std::vector<std::string>>;
}  // namespace kept_names

// The container classes bound by the core and kept parts: a format's own
// container unit leaves these out.
using core_container_types = tarsel::containers_of<described_types>;
using shared_container_types = tarsel::containers_of<tarsel::concat_t<described_types, kept_names::types>>;

}  // namespace vostrel_py

// The findings of a validation pass keep the qualified form the package has
// always shown for them.
template <>
struct tarsel::container_name<std::vector<vostrel::formats::ValidationIssue>>
    : tarsel::qualified_vector<vostrel::formats::ValidationIssue> {};
