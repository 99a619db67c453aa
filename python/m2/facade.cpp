// The model's family methods: the whole model's reads and writes and the
// skeleton's (facade_io.cpp) and the whole model's convert texts (its
// overloads compiled in a unit of their own, python/CMakeLists.txt), named by the format's catalogue
// rows, which the one installer walks.
#include <nanobind/nanobind.h>

#include "python/families/facade.hpp"
#include "python/m2/m2.hpp"
#include "python/m2/m2_parts.hpp"

namespace vostrel_py {

// Instantiated in a unit of their own (python/CMakeLists.txt, facade_convert).
extern template void bind_convert<EraClassesOf<m2::rows::M2>>(nb::handle, const char*, const char*, const char*);

namespace {

using namespace m2;

constexpr FamilyConvert model_convert{
    "Rebuild this model as the target expansion's concrete class, stepping\n"
    "the version ladder one adjacent release at a time (this instance is\n"
    "left unchanged). The return type narrows when the target is a literal.\n\nArgs:\n"
    "    target: the expansion to convert to\n\nReturns:\n"
    "    the converted model; raises when a ladder step is not implemented",
    "convert() expects an M2 instance"};

}  // namespace

void bind_m2_families(const Package& p) { VOSTREL_PY_M2_FAMILIES(VOSTREL_PY_INSTALL_ROW) }

}  // namespace vostrel_py
