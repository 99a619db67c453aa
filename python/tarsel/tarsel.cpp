// The non-template parts of the binding generator.
#include <deque>
#include <string>

#include "python/tarsel/containers.hpp"
#include "python/tarsel/module.hpp"

namespace tarsel {

const char* persist(std::string text) {
    static auto* store = new std::deque<std::string>();
    store->push_back(std::move(text));
    return store->back().c_str();
}

void* owner_storage(nb::handle self, nb::handle cls) {
    if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(cls.ptr()))) throw nb::next_overload();
    // A Python subclass whose __init__ never reached the bound one has storage
    // but no native value in it yet.
    if (!nb::inst_ready(self))
        throw nb::type_error((std::string("the ") + nb::type_name(self.type()).c_str() +
                              " object holds no native value: its __init__ did not call the base class's")
                                 .c_str());
    return resolve(self);
}

void* resolve_at_offset(void* owner, std::size_t offset) { return static_cast<std::byte*>(owner) + offset; }

std::string method_docstring(std::string_view summary, std::span<const describe::arg> args, std::string_view returns) {
    FunctionDoc doc{text(summary), {}, text(returns)};
    for (const auto& a : args) doc.params.emplace_back(text(a.name), text(a.doc));
    return function_docstring(doc);
}

void install_property(nb::handle cls, const char* name, nb::handle getter, nb::handle setter, const char* doc) {
    nb::object property = nb::module_::import_("builtins").attr("property");
    nb::object prop = property(getter, setter.is_valid() ? nb::borrow(setter) : nb::none(), nb::none(),
                               doc ? nb::object(nb::str(doc)) : nb::none());
    nb::setattr(cls, name, prop);
}

namespace {
void finish_copy(nb::handle src, nb::handle dst, nb::handle memo, bool deep) {
    nb::module_ copy = nb::module_::import_("copy");
    if (nb::hasattr(src, "__dict__")) {
        nb::object dict = src.attr("__dict__");
        if (deep) dict = copy.attr("deepcopy")(dict, memo);
        dst.attr("__dict__").attr("update")(dict);
    }
    nb::object names = nb::module_::import_("copyreg").attr("_slotnames")(src.type());
    for (nb::handle name : names) {
        if (!nb::hasattr(src, name)) continue;
        nb::object value = nb::getattr(src, name);
        if (deep) value = copy.attr("deepcopy")(value, memo);
        nb::setattr(dst, name, value);
    }
}

// A Python subclass whose __init__ never reached the bound one holds no value to copy.
nb::object copy_object(nb::handle obj, nb::handle cls, nb::handle memo, copy_fn copy) {
    const void* source = owner_storage(obj, cls);
    nb::handle type = obj.type();
    nb::object result = nb::inst_alloc(type);
    const bool deep = memo.is_valid() && !memo.is_none();
    if (deep) memo[nb::int_(reinterpret_cast<std::uintptr_t>(obj.ptr()))] = result;
    copy(nb::inst_ptr<void>(result), source);
    nb::inst_mark_ready(result);
    finish_copy(obj, result, memo, deep);
    return result;
}
}  // namespace

void def_copy(nb::handle cls, copy_fn copy) {
    PyObject* owner = cls.ptr();  // a bound class lives as long as the process
    def(cls, "__copy__", [copy, owner](nb::handle self) { return copy_object(self, owner, nb::handle(), copy); },
        nb::is_method());
    def(cls, "__deepcopy__",
        [copy, owner](nb::handle self, nb::handle memo) { return copy_object(self, owner, memo, copy); },
        nb::is_method(), nb::arg("memo"));
}

std::size_t normalize_index(std::int64_t index, std::size_t n) {
    std::int64_t i = index < 0 ? index + static_cast<std::int64_t>(n) : index;
    if (i < 0 || static_cast<std::uint64_t>(i) >= n) throw nb::index_error("array index out of range");
    return static_cast<std::size_t>(i);
}

std::int64_t slice_positions(nb::handle slice, std::size_t size, std::size_t& start, std::size_t& step) {
    Py_ssize_t b, e, st;
    if (PySlice_Unpack(slice.ptr(), &b, &e, &st) < 0) nb::raise_python_error();
    Py_ssize_t n = PySlice_AdjustIndices(static_cast<Py_ssize_t>(size), &b, &e, st);
    if (st < 0) {
        // Visit the same positions in ascending order.
        if (n > 0) b = b + (n - 1) * st;
        st = -st;
    }
    start = static_cast<std::size_t>(b);
    step = static_cast<std::size_t>(st);
    return n;
}

// Python's own index iterator: each step calls __getitem__ with the next index
// until IndexError, so iteration sees the container as it is at that moment.
nb::object sequence_iterator(nb::handle self) {
    PyObject* it = PySeqIter_New(self.ptr());
    if (!it) nb::raise_python_error();
    return nb::steal(it);
}

nb::object numpy_adjust(nb::object view, nb::handle dtype, nb::handle copy) {
    const bool want_copy = copy.is_valid() && !copy.is_none() && PyObject_IsTrue(copy.ptr()) == 1;
    const bool never_copy = copy.is_valid() && !copy.is_none() && PyObject_IsTrue(copy.ptr()) == 0;
    bool other_dtype = false;
    if (dtype.is_valid() && !dtype.is_none()) {
        nb::object wanted = nb::module_::import_("numpy").attr("dtype")(dtype);
        other_dtype = !wanted.equal(view.attr("dtype"));
        if (other_dtype) {
            if (never_copy) throw nb::value_error("unable to avoid a copy while converting to the requested dtype");
            return view.attr("astype")(wanted);
        }
    }
    if (want_copy) return view.attr("copy")();
    return view;
}

nb::dict array_interface(nb::handle obj, const void* data, std::size_t count, std::size_t item_size,
                         const void* own_buffer, nb::list descr) {
    nb::dict out;
    out["shape"] = nb::make_tuple(count);
    out["typestr"] = nb::str(("|V" + std::to_string(item_size)).c_str());
    out["descr"] = descr;
    if (data == nullptr || count == 0) {
        out["data"] = nb::make_tuple(reinterpret_cast<std::uintptr_t>(data), false);
    } else {
        std::size_t shape[1] = {count * item_size};
        nb::capsule owner = pin_owner(obj, own_buffer);
        out["data"] = nb::cast(nb::ndarray<nb::numpy, std::uint8_t, nb::ndim<1>, nb::c_contig>(
                                   const_cast<void*>(data), 1, shape, owner),
                               nb::rv_policy::reference);
    }
    out["version"] = 3;
    return out;
}

void install_live_module(nb::handle module, nb::dict mapping) {
    if (mapping.size() == 0) return;
    nb::object type = nb::module_::import_("builtins").attr("type");
    nb::object live = type("tarsel_live_module", nb::make_tuple(module.attr("__class__")), mapping);
    live.attr("__module__") = module.attr("__name__");
    module.attr("__class__") = live;
}

nb::module_ submodule(nb::module_& parent, const char* name) { return parent.def_submodule(name); }

}  // namespace tarsel
