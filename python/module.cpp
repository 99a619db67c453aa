#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(vostrel, m) {
    m.doc() = "Read, write, validate, convert and round-trip-audit World of Warcraft client files.";
}
