// nanobind's own classes for the element-access benchmark: the same shapes
// as the library's vertex records and vectors, bound the way nanobind binds
// them by itself, so that one run prints both side by side.

#include <array>
#include <cstdint>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/array.h>
#include <nanobind/stl/bind_vector.h>

namespace nb = nanobind;

namespace {

struct Point {
    float x = 0, y = 0, z = 0;
};

struct Vertex {
    Point pos;
    std::array<std::uint8_t, 4> bone_weights{};
};

template <typename T>
nb::ndarray<nb::numpy, T> export_array(nb::handle owner, T* data, std::size_t rows, std::size_t columns) {
    std::size_t shape[2] = {rows, columns};
    return nb::ndarray<nb::numpy, T>(data, columns == 1 ? 1 : 2, shape, owner);
}

}  // namespace

NB_MODULE(nanobind_reference, m) {
    nb::class_<Point>(m, "Point")
        .def(nb::init<float, float, float>())
        .def_rw("x", &Point::x)
        .def_rw("y", &Point::y)
        .def_rw("z", &Point::z);
    nb::class_<Vertex>(m, "Vertex")
        .def(nb::init<>())
        .def_rw("pos", &Vertex::pos)
        .def_rw("bone_weights", &Vertex::bone_weights);
    nb::bind_vector<std::vector<Vertex>>(m, "Vertices");
    nb::bind_vector<std::vector<Point>>(m, "Points")
        // nanobind has no structured dtypes: its closest export of a record
        // vector is the (n, 3) float array of its members.
        .def("__array__", [](nb::handle self, nb::handle, nb::handle) {
            auto& v = nb::cast<std::vector<Point>&>(self);
            return export_array(self, &v.data()->x, v.size(), 3);
        }, nb::arg("dtype") = nb::none(), nb::arg("copy") = nb::none());
    nb::bind_vector<std::vector<float>>(m, "Floats")
        .def("__array__", [](nb::handle self, nb::handle, nb::handle) {
            auto& v = nb::cast<std::vector<float>&>(self);
            return export_array(self, v.data(), v.size(), 1);
        }, nb::arg("dtype") = nb::none(), nb::arg("copy") = nb::none());
}
