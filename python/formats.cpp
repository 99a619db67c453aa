// vostrel.formats: the types every format shares, the common records module,
// and the format submodules in their fixed order.
#include "python/adt/adt.hpp"
#include "python/bound_types.hpp"
#include "python/m2/m2.hpp"
#include "python/package.hpp"
#include "python/wdl/wdl.hpp"
#include "python/wdt/wdt.hpp"
#include "python/wmo/wmo.hpp"
#include "python/tarsel/module.hpp"

namespace tarsel {
// StringBlock.Entry is created inside its owner before the owner's members.
template <>
struct nested_classes<vostrel::formats::StringBlock> {
    static void bind(nb::handle owner) { tarse_class<vostrel::formats::StringBlock::Entry>(owner, "Entry"); }
};
}  // namespace tarsel

namespace vostrel_py {

void create_formats(Package& p) {
    nb::module_ m = tarsel::submodule(p.root, "formats");
    m.doc() = "Client file formats: chunked binary serialization with byte-perfect\n"
              "round-trips. Versioned formats are flat suffixed classes (WMOWotlk,\n"
              "WMOShadowlands, ...) plus load_* factories keyed on Expansion.";
    tarsel::create_types(m, formats_types{});
    p.formats = m;

    nb::module_ common = tarsel::submodule(m, "common");
    tarsel::create_types(common, common_types{});
    p.common = common;

    create_wmo(p, m);
    create_m2(p, m);
    create_wdt(p, m);
    create_wdl(p, m);
    create_adt(p, m);
    create_blp(p);
}

void populate_formats(const Package& p) {
    tarsel::populate_types(p.formats, formats_types{});
    tarsel::populate_types(p.common, common_types{});
    populate_wmo(p);
    populate_m2(p);
    populate_adt(p);
    populate_wdt(p);
    populate_wdl(p);
}

}  // namespace vostrel_py
