// vostrel.formats.blp: the texture enums, the decoded image, the encoding
// settings and the BLP entity, all from their type descriptions.
#include "python/bound_types.hpp"
#include "python/package.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {

void create_blp(Package& p) {
    nb::module_ formats = nb::borrow<nb::module_>(p.formats);
    nb::module_ m = tarsel::submodule(formats, "blp");
    m.doc() = "The BLP texture format: the version-stable BLP2 entity with byte-perfect\n"
              "round-trips, RGBA8 decode of every shipped encoding (palettized,\n"
              "DXT1/3/5, BC5, raw BGRA) and full re-encoding (palette quantization, DXT\n"
              "compression, mip-chain generation).";
    tarsel::create_types(m, blp_types{});
    p.blp = m;
}

void populate_blp(const Package& p) { tarsel::populate_types(p.blp, blp_types{}); }

}  // namespace vostrel_py
