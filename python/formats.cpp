// vostrel.formats: the types every format shares and the common records
// module (the format submodules are parts of the tree of their own).
#include "python/bound_types.hpp"
#include "python/module_tree.hpp"

namespace tarsel {
// StringBlock.Entry is created inside its owner before the owner's members.
template <>
struct nested_classes<vostrel::formats::StringBlock> {
    static void bind(nb::handle owner) { tarse_class<vostrel::formats::StringBlock::Entry>(owner, "Entry"); }
};
}  // namespace tarsel

namespace vostrel_py {

namespace {

constexpr ModuleTypes formats_module_types = module_types<formats_types>;
constexpr ModuleTypes common = module_types<common_types>;
constexpr ModuleNode formats_modules[] = {
    {&Package::formats, &Package::root, "formats",
     "Client file formats: chunked binary serialization with byte-perfect\n"
     "round-trips. Versioned formats are flat suffixed classes (WMOWotlk,\n"
     "WMOShadowlands, ...) plus load_* factories keyed on Expansion.",
     &formats_module_types},
    {&Package::common, &Package::formats, "common", nullptr, &common},
};

}  // namespace

constexpr ModuleTree formats_tree{formats_modules};

}  // namespace vostrel_py
