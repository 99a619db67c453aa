// vostrel.formats.blp: the texture enums, the decoded image, the encoding
// settings and the BLP entity, all from their type descriptions.
#include "formats/blp/blp.hpp"
#include "fs/file_system.hpp"
#include "python/hooks.hpp"
#include "python/tarsel/module.hpp"

namespace vostrel_py {
namespace {

void bind_blp(nb::module_& m) {
    namespace blp = vostrel::formats::blp;
    m.doc() = "The BLP texture format: the version-stable BLP2 entity with byte-perfect\n"
              "round-trips, RGBA8 decode of every shipped encoding (palettized,\n"
              "DXT1/3/5, BC5, raw BGRA) and full re-encoding (palette quantization, DXT\n"
              "compression, mip-chain generation).";
    tarsel::bind_types<blp::ColorEncoding, blp::PixelFormat, blp::Image, blp::EncodeSettings, blp::BLP>(m);
    tarsel::install_live_module(m, nb::dict());
}

}  // namespace

VOSTREL_PY_BINDER("formats.blp", bind_blp);

}  // namespace vostrel_py
