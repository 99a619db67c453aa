// vostrel.formats.blp: the texture enums, the decoded image, the encoding
// settings and the BLP entity, all from their type descriptions.
#include <fmt/format.h>

#include "python/bound_types.hpp"
#include "python/module_tree.hpp"
#include "python/tarsel/module.hpp"

// A read or an encode replaces the whole texture, as every entity's read
// does: it refuses while NumPy points into it, and the views held on it
// detach where it replaced something (one that fails at a level has).
template <>
struct tarsel::call_guard<vostrel::formats::blp::BLP> {
    static constexpr tarsel::guard_fn check = &tarsel::guard_entity<vostrel::formats::blp::BLP>;
    static constexpr bool replaces = true;
};

// An array with a shape holds the pixels row by row, (height, width, 4): one
// of another shape (width and height swapped) would be taken as a striped
// texture. A flat buffer is taken as it is.
template <>
struct tarsel::init_check<vostrel::formats::blp::Image> {
    static void check(const vostrel::formats::blp::Image& image, const tarsel::InitArgs& given) {
        const nb::handle pixels = given["pixels"];
        if (!pixels.is_valid() || !nb::hasattr(pixels, "shape")) return;
        const nb::object shape = pixels.attr("shape");
        if (!nb::isinstance<nb::tuple>(shape) || nb::len(shape) <= 1) return;
        const nb::tuple expected = nb::make_tuple(image.height, image.width, 4);
        if (!shape.equal(expected))
            throw nb::value_error(fmt::format("a {}x{} Image takes pixels of shape {} (height, width, 4) or flat, "
                                              "not of shape {}",
                                              image.width, image.height, nb::repr(expected).c_str(),
                                              nb::repr(shape).c_str())
                                      .c_str());
    }
};

namespace vostrel_py {

namespace {

constexpr ModuleTypes blp_module_types = module_types<blp_types>;
constexpr ModuleNode blp_modules[] = {
    {&Package::blp, &Package::formats, "blp",
     "The BLP texture format: the version-stable BLP2 entity with byte-perfect\n"
     "round-trips, RGBA8 decode of every shipped encoding (palettized,\n"
     "DXT1/3/5, BC5, raw BGRA) and full re-encoding (palette quantization, DXT\n"
     "compression, mip-chain generation).",
     &blp_module_types},
};

}  // namespace

constexpr ModuleTree blp_tree{blp_modules};

}  // namespace vostrel_py
