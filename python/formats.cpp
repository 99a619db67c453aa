// vostrel.formats: the types every format shares, the common records module,
// and the format submodules in their fixed order.
#include "core/common_types.hpp"
#include "core/string_block.hpp"
#include "core/validation.hpp"
#include "python/hooks.hpp"
#include "python/root.hpp"
#include "python/tarsel/module.hpp"

#if __has_include("formats/chunk/chunk_blob.hpp")
#include "formats/chunk/chunk_blob.hpp"
#define VOSTREL_PY_HAS_CHUNK_BLOB 1
#endif

namespace tarsel {
// StringBlock.Entry is created inside its owner before the owner's members.
template <>
struct nested_classes<vostrel::formats::StringBlock> {
    static void bind(nb::handle owner) { tarse_class<vostrel::formats::StringBlock::Entry>(owner, "Entry"); }
};
}  // namespace tarsel

namespace vostrel_py {
namespace {

using namespace vostrel::formats::common;

void bind_common(nb::module_& m) {
    tarsel::bind_types<C2Vector, C2iVector, C3Vector, C3iVector, C4Vector, C4Quaternion, C33Matrix, C34Matrix,
                       C44Matrix, C4Plane, CAaBox, CAaSphere, CRange, CArgb, CImVector, fixed16, MapObjDefFlags,
                       DoodadDefFlags, SMMapObjDef, SMDoodadDef>(m);
    tarsel::install_live_module(m, nb::dict());
}

// A format module whose binder another part of the layer registers under `path`.
void bind_format_module(nb::module_& formats, const char* name, const char* path) {
    nb::module_ sub = tarsel::submodule(formats, name);
    if (run_binders(path, sub) == 0) tarsel::install_live_module(sub, nb::dict());
}

void bind_wdl_shell(nb::module_& formats) {
    nb::module_ wdl = tarsel::submodule(formats, "wdl");
    wdl.doc() = "The WDL low-resolution heightmap format: the WDL entity and its\n"
                "per-version classes, with the chunk binary structs in the chunks\n"
                "submodule.";
    // The WDL class itself, its chunk records and per-version classes come with
    // the WDL format's own binders.
    run_binders("formats.wdl", wdl);
    nb::module_ chunks = tarsel::submodule(wdl, "chunks");
    if (run_binders("formats.wdl.chunks", chunks) == 0) tarsel::install_live_module(chunks, nb::dict());
    tarsel::install_live_module(wdl, nb::dict());
}

}  // namespace

void bind_formats(nb::module_& m) {
    namespace f = vostrel::formats;
    m.doc() = "Client file formats: chunked binary serialization with byte-perfect\n"
              "round-trips. Versioned formats are flat suffixed classes (WMOWotlk,\n"
              "WMOShadowlands, ...) plus load_* factories keyed on Expansion.";
    tarsel::create_type<f::StringBlock>(m);
    tarsel::create_type<f::ValidationSeverity>(m);
    tarsel::create_type<f::ValidationIssue>(m);
    tarsel::create_type<f::ValidationReport>(m);
#ifdef VOSTREL_PY_HAS_CHUNK_BLOB
    tarsel::create_type<f::ChunkBlob>(m);
#endif
    tarsel::populate_type<f::StringBlock>(m);
    tarsel::populate_type<f::ValidationIssue>(m);
    tarsel::populate_type<f::ValidationReport>(m);
#ifdef VOSTREL_PY_HAS_CHUNK_BLOB
    tarsel::populate_type<f::ChunkBlob>(m);
#endif

    nb::module_ common = tarsel::submodule(m, "common");
    bind_common(common);
    bind_format_module(m, "wmo", "formats.wmo");
    bind_format_module(m, "m2", "formats.m2");
    bind_format_module(m, "wdt", "formats.wdt");
    bind_wdl_shell(m);
    bind_format_module(m, "adt", "formats.adt");
    // The texture module's binder lives with the texture bindings (python/blp/).
    bind_format_module(m, "blp", "formats.blp");
    tarsel::install_live_module(m, nb::dict());
}

}  // namespace vostrel_py
