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

// The entries a block lists are copies of its own, which change only through
// add: a listed entry refuses an assignment, which would change a copy that
// nothing reads. It is an Entry of its own class, whose offset and value are
// read-only; an Entry a script makes, and a copy of a listed one, take them.
void listed_entries(const Package& p) {
    using Entry = vostrel::formats::StringBlock::Entry;
    nb::object block = p.formats.attr("StringBlock");
    nb::object entry = block.attr("Entry");
    nb::module_ builtins = nb::module_::import_("builtins");
    nb::object refuse = nb::cpp_function([](nb::handle, nb::handle) {
        throw nb::attribute_error("a listed StringBlock entry is a copy, and the block changes only through add()");
    });
    nb::dict members;
    members["__slots__"] = nb::tuple();
    for (const char* name : {"__module__", "__qualname__", "__doc__"}) members[name] = entry.attr(name);
    for (const char* name : {"offset", "value"}) {
        nb::object member = entry.attr(name);
        members[name] = builtins.attr("property")(member.attr("fget"), refuse, nb::none(), member.attr("__doc__"));
    }
    // A copy is the script's own, and takes assignments.
    members["__copy__"] = nb::cpp_function(
        [entry](nb::handle self) { return entry(self.attr("offset"), self.attr("value")); }, nb::is_method());
    members["__deepcopy__"] = nb::cpp_function(
        [entry](nb::handle self, nb::handle) { return entry(self.attr("offset"), self.attr("value")); },
        nb::is_method());
    nb::object listed = builtins.attr("type")("Entry", nb::make_tuple(entry), members);
    nb::object copies = block.attr("entries").attr("fget");
    const char* doc = tarsel::persist(std::string(nb::str(block.attr("entries").attr("__doc__")).c_str()));
    nb::object getter = nb::cpp_function(
        [copies, listed](nb::handle self) -> nb::typed<nb::list, Entry> {
            nb::list out;
            for (nb::handle e : copies(self)) out.append(listed(e.attr("offset"), e.attr("value")));
            return nb::typed<nb::list, Entry>(out);
        },
        nb::is_method(), nb::scope(block), doc);
    tarsel::install_property(block, "entries", getter, nb::handle(), doc);
}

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

constexpr ModuleTree formats_tree{formats_modules, nullptr, &listed_entries};

}  // namespace vostrel_py
