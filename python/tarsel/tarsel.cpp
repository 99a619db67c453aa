// The non-template parts of the binding generator.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/tarsel/containers.hpp"
#include "python/tarsel/module.hpp"

namespace tarsel {

// Gives bound classes their Python behaviour: constructors, comparisons, copying, properties and
// NumPy arrays over their storage. The per-type work comes in as function pointers and operation
// tables, so this code deals with untyped storage and Python objects. Methods on an existing value
// check the object against its class and resolve its storage, which for a view lies inside another
// object. Constructors ask for storage that holds no value yet, build into it and mark the
// instance ready last. Persisted text goes into a deque that is not freed; adding at its back
// leaves earlier strings in place, so pointers to them stay valid.
const char* persist(std::string text) {
    static auto* store = new std::deque<std::string>();
    store->push_back(std::move(text));
    return store->back().c_str();
}

// Accepts an instance of `cls` (or a subclass) that is not ready yet. A second `__init__` on a
// ready object would build over a live value, so it counts as no match. The storage returned is
// raw: the caller constructs in it, then marks the instance ready.
void* fresh_storage(nb::handle self, PyObject* cls) {
    if (!PyObject_TypeCheck(self.ptr(), reinterpret_cast<PyTypeObject*>(cls)) || nb::inst_ready(self))
        throw nb::next_overload();
    return nb::inst_ptr<void>(self);
}

void def_default_init(nb::handle cls, construct_fn construct) {
    PyObject* owner = cls.ptr();  // a bound class lives as long as the process
    def(cls, "__init__",
        [construct, owner](nb::handle self) {
            construct(fresh_storage(self, owner));
            // Comes after `construct`: if that throws, the instance stays unready and the binding
            // library does not destroy a value that was not built.
            nb::inst_mark_ready(self);
        },
        nb::is_method());
}

// Derives the four orderings from `less` by swapping the operands and negating, so `less` has to
// be a strict weak ordering. For a = 2 and b = 3, `__le__` asks less(3, 2), gets false and answers
// True. The function pointers are copied into the lambdas, so `ops` itself need not outlive this
// call.
void def_comparisons(nb::handle cls, const ComparisonOps* ops) {
    PyObject* owner = cls.ptr();
    const std::string arg = "(self, arg: " + type_text(cls) + ", /) -> bool";
    // Wraps a relation on raw storage into one on Python objects. An operand of another class
    // makes `owner_storage` throw `next_overload`, which `is_operator` turns into NotImplemented,
    // so Python goes on to try the other operand's method.
    auto compare = [owner](auto relation) {
        return [owner, relation](nb::handle a, nb::handle b) {
            return relation(owner_storage(a, owner), owner_storage(b, owner));
        };
    };
    if (ops->less) {
        auto less = ops->less;
        nb::cpp_function_def(compare([less](const void* a, const void* b) { return less(a, b); }), nb::scope(cls),
                             nb::sig(("def __lt__" + arg).c_str()), nb::is_method(), nb::is_operator());
        nb::cpp_function_def(compare([less](const void* a, const void* b) { return !less(b, a); }), nb::scope(cls),
                             nb::sig(("def __le__" + arg).c_str()), nb::is_method(), nb::is_operator());
        nb::cpp_function_def(compare([less](const void* a, const void* b) { return less(b, a); }), nb::scope(cls),
                             nb::sig(("def __gt__" + arg).c_str()), nb::is_method(), nb::is_operator());
        nb::cpp_function_def(compare([less](const void* a, const void* b) { return !less(a, b); }), nb::scope(cls),
                             nb::sig(("def __ge__" + arg).c_str()), nb::is_method(), nb::is_operator());
    }
    if (ops->equal) {
        auto equal = ops->equal;
        nb::cpp_function_def(compare([equal](const void* a, const void* b) { return equal(a, b); }), nb::scope(cls),
                             nb::sig(("def __eq__" + arg).c_str()), nb::is_method(), nb::is_operator());
        if (ops->hash) {
            auto hash = ops->hash;
            nb::cpp_function_def([owner, hash](nb::handle a) { return hash(owner_storage(a, owner)); },
                                 nb::scope(cls), nb::name("__hash__"), nb::is_method());
        } else {
            // Python clears `__hash__` itself when a class body defines `__eq__`, but not when
            // `__eq__` is added afterwards. Without this line the inherited identity hash would
            // stay, and two equal objects could land in different dict slots.
            nb::setattr(cls, "__hash__", nb::none());
        }
    }
}

// A step for `make_view` whose index is a byte offset: the view stores the offset and adds it to
// its parent's current address at each access.
void* resolve_at_offset(void* owner, std::size_t offset) { return static_cast<std::byte*>(owner) + offset; }

std::string method_docstring(std::string_view summary, std::span<const describe::arg> args, std::string_view returns) {
    FunctionDoc doc{text(summary), {}, text(returns)};
    for (const auto& a : args) doc.params.emplace_back(text(a.name), text(a.doc));
    return function_docstring(doc);
}

void install_property(nb::handle cls, const char* name, nb::handle getter, nb::handle setter, const char* doc) {
    nb::object property = nb::module_::import_("builtins").attr("property");
    // A null setter becomes None, which makes the property read-only: assigning raises
    // AttributeError. The deleter is None in either case, so `del obj.name` is refused too.
    nb::object prop = property(getter, setter.is_valid() ? nb::borrow(setter) : nb::none(), nb::none(),
                               doc ? nb::object(nb::str(doc)) : nb::none());
    nb::setattr(cls, name, prop);
}

void def_file_name_property(nb::handle cls, const char* name, const char* doc, bool read_only, std::size_t offset) {
    using V = std::optional<std::string>;
    // The lambdas take this pair by value; the object's storage is looked up again at each access,
    // because a view's address can change between two of them.
    const member_link link{cls.ptr(), offset};
    nb::object getter = nb::cpp_function(
        [link](nb::handle self) -> nb::typed<nb::object, V> {
            const auto& member = member_at<V>(link.storage(self), link.offset);
            return nb::typed<nb::object, V>(member ? nb::object(file_name_of(*member)) : nb::none());
        },
        nb::is_method(), nb::scope(cls), doc_text(doc));
    nb::object setter;
    if (!read_only)
        setter = nb::cpp_function(
            [link](nb::handle self, std::optional<FileName> value) {
                // The new value is completed here before the member is touched, so a name that is
                // refused leaves the old one in place. Passing None skips the checks and stores an
                // empty optional.
                V loaded;
                if (value) {
                    loaded = value->checked();
                    refuse_nul(*loaded);
                }
                member_at<V>(link.storage(self), link.offset) = std::move(loaded);
            },
            nb::is_method(), nb::scope(cls), doc_text(doc));
    install_property(cls, name, getter, setter, doc);
}

namespace {
// Carries over what a Python subclass added to the object, which the native copy knows nothing of:
// the instance dict and the filled `__slots__`. A shallow copy shares those values with the
// source; a deep one copies them through `memo`.
void finish_copy(nb::handle src, nb::handle dst, nb::handle memo, bool deep) {
    nb::module_ copy = nb::module_::import_("copy");
    if (nb::hasattr(src, "__dict__")) {
        nb::object dict = src.attr("__dict__");
        if (deep) dict = copy.attr("deepcopy")(dict, memo);
        dst.attr("__dict__").attr("update")(dict);
    }
    // `_slotnames` gathers the slots declared along the whole class hierarchy, leaving out
    // `__dict__` and `__weakref__`.
    nb::object names = nb::module_::import_("copyreg").attr("_slotnames")(src.type());
    for (nb::handle name : names) {
        // A slot that was declared but not assigned raises AttributeError on reading; it stays
        // unassigned in the copy.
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
    // Allocated from the object's own type, so a copy of a subclass instance is of that subclass,
    // and without running its `__init__`.
    nb::object result = nb::inst_alloc(type);
    const bool deep = memo.is_valid() && !memo.is_none();
    // Entered under the source's id before the attributes are copied: an object that refers back
    // to itself through an attribute then finds this result in `memo` instead of being copied
    // again without end.
    if (deep) memo[nb::int_(reinterpret_cast<std::uintptr_t>(obj.ptr()))] = result;
    copy(nb::inst_ptr<void>(result), source);
    // Readiness follows the native copy, so a throwing `copy` leaves nothing to destroy. It
    // precedes `finish_copy`, whose attribute writes run Python code that may use the result as a
    // complete object.
    nb::inst_mark_ready(result);
    finish_copy(obj, result, memo, deep);
    return result;
}
}  // namespace

void def_copy(nb::handle cls, copy_fn copy) {
    PyObject* owner = cls.ptr();  // a bound class lives as long as the process
    // The null memo is what selects a shallow copy of the Python attributes in `copy_object`.
    def(cls, "__copy__", [copy, owner](nb::handle self) { return copy_object(self, owner, nb::handle(), copy); },
        nb::is_method());
    def(cls, "__deepcopy__",
        [copy, owner](nb::handle self, nb::handle memo) { return copy_object(self, owner, memo, copy); },
        nb::is_method(), nb::arg("memo"));
}

// Flattens a type description into signature text, taking the argument form wherever two forms are
// given. "list[@a@b@]" gives "list[a]": "a" is copied up to the second '@', "b" is skipped, and
// the loop resumes after the third. A '%' outside such a pair stands for a bound class, which
// cannot be written as plain text here.
std::string signature_text(const char* descr) {
    std::string out;
    for (const char* p = descr; *p; ++p) {
        if (*p == '@') {
            // "@argument form@result form@": an argument shows the first.
            for (++p; *p && *p != '@'; ++p) out += *p;
            if (*p) ++p;
            while (*p && *p != '@') ++p;
            // The description ended inside a pair: the loop's own increment would step past the
            // terminator.
            if (!*p) break;
        } else if (*p == '%') {
            throw std::logic_error("tarsel: a member type converted by value names a bound class");
        } else {
            out += *p;
        }
    }
    return out;
}

// An unbound class shows as its C++ name in quotes, demangled where that works and as
// `type.name()` gives it otherwise.
std::string class_text(nb::handle cls, const std::type_info& type) {
    if (cls.is_valid()) return type_text(cls);
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = "\"" + std::string(status == 0 && demangled ? demangled : type.name()) + "\"";
    // The demangler allocates its result with malloc, hence `free`; on failure the pointer is
    // null, which `free` accepts.
    std::free(demangled);
    return out;
}

// Reading the member gives a live view into `self`, not a copy, while assignment goes through
// `ops->store`. The lambdas keep the `ops` pointer itself, so the table must outlive the class.
void def_class_member(nb::handle cls, const char* name, const char* doc, bool read_only, std::size_t offset,
                      const ClassMemberOps* ops) {
    const member_link link{cls.ptr(), offset};
    const std::string type = ops->text();
    nb::object getter = nb::cpp_function(
        [link, ops](nb::handle self) {
            // `make_view` checks neither the class of `self` nor whether it holds a value, so the
            // storage is asked for first; the pointer is not needed, as the view finds the member
            // through `self`.
            link.storage(self);
            return make_view(ops->type(), ops->view(), self, &resolve_at_offset, link.offset);
        },
        nb::is_method(), nb::scope(cls), nb::sig(("def (self) -> " + type).c_str()), doc_text(doc));
    nb::object setter;
    if (!read_only)
        setter = nb::cpp_function([link, ops](nb::handle self, nb::handle value) { ops->store(self, link, value); },
                                  nb::is_method(), nb::scope(cls),
                                  nb::sig(("def (self, arg: " + type + ", /) -> None").c_str()), doc_text(doc));
    install_property(cls, name, getter, setter, doc);
}

namespace {
// The signature of a keyword constructor: every member with its type and,
// unless required, its default ("..." for a class, whose default is built
// when the argument is left out).
std::string keyword_init_text(const InitTable* table) {
    // The defaults shown in the signature are read from a real default-constructed value, so they
    // follow the C++ initialisers. It lives in raw storage with the type's own alignment, which
    // the matching delete has to be given too.
    void* defaults = ::operator new(table->size, std::align_val_t(table->align));
    table->construct(defaults);
    std::string text = "def __init__(self";
    try {
        // An optional int member `n` that defaults to 3 adds ", n: int = 3"; a required one stops
        // after its type.
        for (const InitArg& a : table->args) {
            text += ", ";
            text += a.name;
            text += ": " + a.text();
            if (a.accepts_none) text += " | None";
            if (a.required) continue;
            text += " = ";
            if (a.class_typed)
                text += "...";
            else
                text += nb::repr(a.default_value(static_cast<std::byte*>(defaults) + a.offset)).c_str();
        }
    } catch (...) {
        // Reading a default or its repr can throw; the temporary value is destroyed and its
        // storage freed before the exception goes on.
        table->destroy(defaults);
        ::operator delete(defaults, std::align_val_t(table->align));
        throw;
    }
    table->destroy(defaults);
    ::operator delete(defaults, std::align_val_t(table->align));
    return text + ") -> None";
}

// The argument given for each member (null where left out); a call that
// names no member, names one twice, gives too many or leaves a required one
// out does not match.
std::vector<PyObject*> keyword_values(const InitTable* table, nb::args args, nb::kwargs kwargs) {
    const auto& members = table->args;
    if (args.size() > members.size()) throw nb::next_overload();
    // Borrowed pointers, one per member in table order: `args` and `kwargs` own the objects, so
    // the result must not outlive the call.
    std::vector<PyObject*> values(members.size(), nullptr);
    for (std::size_t i = 0; i < args.size(); ++i) values[i] = args[i].ptr();
    for (auto [key, value] : kwargs) {
        const nb::str key_text(key);
        const char* name = key_text.c_str();
        std::size_t i = 0;
        while (i < members.size() && std::strcmp(members[i].name, name) != 0) ++i;
        // The bounds test has to come first, as `i` equals the size for an unknown name. A filled
        // slot means the member was given twice: with members a and b, the call (1, a=2) fills
        // slot 0 by position and is refused at the keyword.
        if (i == members.size() || values[i]) throw nb::next_overload();
        values[i] = value.ptr();
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!values[i]) {
            if (members[i].required) throw nb::next_overload();
        } else if (members[i].class_typed && values[i] == Py_None) {
            // None leaves a class-typed member at its default; a required one takes no None.
            if (members[i].required) throw nb::next_overload();
            values[i] = nullptr;
        }
    }
    return values;
}
}  // namespace

// Gives a null handle for a member left out, for a class-typed one given as None, and also for a
// name the table does not have, so a misspelt name looks like a missing argument.
nb::handle InitArgs::operator[](std::string_view member) const {
    for (std::size_t i = 0; i < table->args.size(); ++i)
        if (member == table->args[i].name) return values[i];
    return {};
}

// Builds the signature once, at definition, and keeps `table` for the calls, so the table must
// outlive the class.
void def_keyword_init(nb::handle cls, const InitTable* table) {
    const std::string text = keyword_init_text(table);
    nb::cpp_function_def(
        [table](nb::handle self, nb::args args, nb::kwargs kwargs) {
            std::byte* at = static_cast<std::byte*>(fresh_storage(self, reinterpret_cast<PyObject*>(table->cls)));
            // The arguments are matched before anything is constructed: a call that does not fit
            // moves to the next overload with the storage still raw.
            const std::vector<PyObject*> values = keyword_values(table, args, kwargs);
            const auto& members = table->args;
            // Builds all members at their defaults; the given arguments are then assigned over
            // them, and those left out need no further step.
            table->construct(at);
            try {
                // Numbers and texts first, as the binding library converts
                // them before a call; then the classes, in member order.
                for (bool classes : {false, true})
                    for (std::size_t i = 0; i < members.size(); ++i)
                        if (values[i] && members[i].class_typed == classes)
                            members[i].assign(at + members[i].offset, values[i]);
                // Runs on the finished value, with the original arguments beside it, so a check
                // can tell a member that was given from one left at its default.
                if (table->check) table->check(at, InitArgs{table, values.data()});
            } catch (...) {
                // The instance is not ready yet, so the binding library will not destroy the
                // value: it has to go here, after a failed conversion as after a failed check.
                table->destroy(at);
                throw;
            }
            nb::inst_mark_ready(self);
        },
        nb::scope(cls), nb::sig(text.c_str()), nb::is_method());
}

// Applies Python's negative indexing. With n = 5, -1 becomes 4, while -6 becomes -1 and is
// refused, as is 5. An empty array refuses any index.
std::size_t normalize_index(std::int64_t index, std::size_t n) {
    std::int64_t i = index < 0 ? index + static_cast<std::int64_t>(n) : index;
    if (i < 0 || static_cast<std::uint64_t>(i) >= n) throw nb::index_error("array index out of range");
    return static_cast<std::size_t>(i);
}

// Returns how many items the slice selects and describes them in ascending order, with the
// direction reported apart. For size 5 and [::-2] the positions 4, 2, 0 come back as start 0, step
// 2, count 3 and `backwards` true. `start` names a position only when the count is above 0.
std::int64_t slice_positions(nb::handle slice, std::size_t size, std::size_t& start, std::size_t& step,
                             bool* backwards) {
    Py_ssize_t b, e, st;
    // Fails with ValueError on a step of zero, so `st` is nonzero from here on.
    if (PySlice_Unpack(slice.ptr(), &b, &e, &st) < 0) nb::raise_python_error();
    Py_ssize_t n = PySlice_AdjustIndices(static_cast<Py_ssize_t>(size), &b, &e, st);
    // Fewer than two items read the same in both directions, so the caller is spared a reversal.
    if (backwards) *backwards = st < 0 && n > 1;
    if (st < 0) {
        // The same positions in ascending order.
        if (n > 0) b = b + (n - 1) * st;
        // Cannot overflow: `PySlice_Unpack` keeps the step no lower than -PY_SSIZE_T_MAX.
        st = -st;
    }
    start = static_cast<std::size_t>(b);
    step = static_cast<std::size_t>(st);
    return n;
}

// Turns the exception being handled into a pending Python error. Call it inside a catch block,
// since a bare `throw` with nothing in flight ends the process, and then return the failure value
// Python expects. The specific handlers stand before `std::exception`, which would otherwise take
// them and lose the Python type.
void raise_current_exception() noexcept {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        PyObject* type = PyExc_RuntimeError;
        switch (e.type()) {
            case nb::exception_type::stop_iteration: type = PyExc_StopIteration; break;
            case nb::exception_type::index_error: type = PyExc_IndexError; break;
            case nb::exception_type::key_error: type = PyExc_KeyError; break;
            case nb::exception_type::value_error: type = PyExc_ValueError; break;
            case nb::exception_type::type_error: type = PyExc_TypeError; break;
            case nb::exception_type::buffer_error: type = PyExc_BufferError; break;
            case nb::exception_type::import_error: type = PyExc_ImportError; break;
            case nb::exception_type::attribute_error: type = PyExc_AttributeError; break;
            default: break;
        }
        PyErr_SetString(type, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "an unknown C++ exception reached Python");
    }
}

namespace {
// Turns a NumPy view into a copy when `copy` is True or `dtype` differs.
nb::object numpy_adjust(nb::object view, nb::handle dtype, nb::handle copy) {
    // `copy` has three states, as in NumPy's `__array__` protocol: True asks for a copy, False
    // forbids one, and None or no argument allows one where it is needed.
    const bool want_copy = copy.is_valid() && !copy.is_none() && PyObject_IsTrue(copy.ptr()) == 1;
    const bool never_copy = copy.is_valid() && !copy.is_none() && PyObject_IsTrue(copy.ptr()) == 0;
    bool other_dtype = false;
    if (dtype.is_valid() && !dtype.is_none()) {
        // Passing the request through `numpy.dtype` lets a string or a scalar type compare equal
        // to the view's dtype.
        nb::object wanted = nb::module_::import_("numpy").attr("dtype")(dtype);
        other_dtype = !wanted.equal(view.attr("dtype"));
        if (other_dtype) {
            if (never_copy) throw nb::value_error("unable to avoid a copy while converting to the requested dtype");
            // `astype` already makes a new array, so `copy=True` needs nothing more on this path.
            return view.attr("astype")(wanted);
        }
    }
    if (want_copy) return view.attr("copy")();
    return view;
}
}  // namespace

namespace {
// NumPy's own table of entry points, which its extensions find through a
// capsule of its core module; its slots are NumPy's binary interface, the
// same in every release since 1.7. An array made through it costs a fifth of
// one from numpy.frombuffer, which parses its arguments and asks the owner
// for a buffer. Without the table (a NumPy that has none where it is looked
// for) arrays come from numpy.frombuffer.
struct NumpyEntryPoints {
    using new_from_descr_fn = PyObject* (*)(PyTypeObject*, PyObject* descr, int nd, const Py_ssize_t* dims,
                                            const Py_ssize_t* strides, void* data, int flags, PyObject* obj);
    using set_base_fn = int (*)(PyObject* array, PyObject* base);
    PyTypeObject* array_type = nullptr;
    // Null sends `numpy_view` to `frombuffer`. The three pointers taken from the table are set
    // together, so testing this one is enough.
    new_from_descr_fn new_from_descr = nullptr;
    set_base_fn set_base = nullptr;
    PyObject* frombuffer = nullptr;
};

// Looks the table up once and keeps the result for the process. If importing numpy throws, the
// static stays uninitialised and the next call tries again.
const NumpyEntryPoints& numpy_entry_points() {
    static const NumpyEntryPoints points = [] {
        NumpyEntryPoints p;
        p.frombuffer = nb::object(nb::module_::import_("numpy").attr("frombuffer")).release().ptr();
        // NumPy 2 renamed the core package, so the newer name is tried first.
        for (const char* core : {"numpy._core._multiarray_umath", "numpy.core._multiarray_umath"}) {
            PyObject* module = PyImport_ImportModule(core);
            PyObject* capsule = module ? PyObject_GetAttrString(module, "_ARRAY_API") : nullptr;
            Py_XDECREF(module);
            void** table = capsule && PyCapsule_CheckExact(capsule)
                               ? static_cast<void**>(PyCapsule_GetPointer(capsule, nullptr))
                               : nullptr;
            Py_XDECREF(capsule);
            // A missing module or attribute leaves a Python error set; it has to go before the
            // next name is tried or the fallback is used.
            PyErr_Clear();
            if (!table) continue;
            // The table's binary version (slot 0) and its feature level (slot 211): 1.7 brought the base setter.
            using version_fn = unsigned (*)();
            const unsigned abi = reinterpret_cast<version_fn>(table[0])();
            const unsigned features = reinterpret_cast<version_fn>(table[211])();
            if (abi < 0x01000009u || features < 7) break;
            p.array_type = static_cast<PyTypeObject*>(table[2]);
            p.new_from_descr = reinterpret_cast<NumpyEntryPoints::new_from_descr_fn>(table[94]);
            p.set_base = reinterpret_cast<NumpyEntryPoints::set_base_fn>(table[282]);
            break;
        }
        return p;
    }();
    return points;
}
}  // namespace

nb::object numpy_view(nb::handle obj, void* data, std::size_t count, std::size_t item_size,
                      const void* own_vector, nb::handle element, nb::handle dtype, nb::handle copy) {
    const NumpyEntryPoints& numpy = numpy_entry_points();
    // This object holds `obj` and pins the vectors on the way to the data. It becomes the array's
    // base, so the pins last as long as an array over the storage does.
    nb::object bytes = pinned_bytes(obj, data, count * item_size, own_vector);
    nb::object view;
    if (numpy.new_from_descr) {
        // An empty vector may have no storage at all: its array of nothing
        // points anywhere but null, where NumPy would allocate its own.
        alignas(std::max_align_t) static std::byte nothing[1];
        const Py_ssize_t dims[] = {static_cast<Py_ssize_t>(count)};
        constexpr int c_contiguous = 0x0001, writeable = 0x0400;
        Py_INCREF(element.ptr());  // the constructor takes the type's reference
        view = nb::steal(numpy.new_from_descr(numpy.array_type, element.ptr(), 1, dims, nullptr,
                                              data ? data : nothing, c_contiguous | writeable, nullptr));
        if (!view.is_valid()) nb::raise_python_error();
        // `set_base` takes over the reference even when it fails, hence `release`. Without a base
        // nothing would keep the storage alive under the array.
        if (numpy.set_base(view.ptr(), bytes.release().ptr()) < 0) nb::raise_python_error();
    } else {
        PyObject* args[] = {bytes.ptr(), element.ptr()};
        view = nb::steal(PyObject_Vectorcall(numpy.frombuffer, args, 2, nullptr));
        if (!view.is_valid()) nb::raise_python_error();
    }
    // If this makes a copy, the view is dropped on return and its pin goes with it.
    return numpy_adjust(view, dtype, copy);
}

// Tests once whether an array made from `__array_struct__` keeps the capsule alive for as long as
// it lives, which the pins of such an export depend on. A Python error during the test counts as
// no.
bool numpy_keeps_array_struct() {
    static const bool keeps = [] {
        static bool released = false;
        alignas(std::max_align_t) static std::byte one[1];
        static Py_ssize_t shape[] = {1};
        static NumpyArrayStruct probe{2, 1, 'u', 1, 0x0001 | 0x0100 | 0x0200, shape, nullptr, one, nullptr};
        try {
            nb::object asarray = nb::module_::import_("numpy").attr("asarray");
            nb::object capsule = nb::steal(PyCapsule_New(&probe, nullptr, [](PyObject*) { released = true; }));
            if (!capsule.is_valid()) nb::raise_python_error();
            nb::object holder = nb::module_::import_("types").attr("SimpleNamespace")();
            nb::setattr(holder, "__array_struct__", capsule);
            // The local references to the capsule, and below to its holder, are dropped before
            // looking, so that what still keeps the capsule alive is the array.
            capsule = nb::object();
            nb::object array = asarray(holder);
            holder = nb::object();
            const bool held = !released;
            array = nb::object();
            // Both halves count: the capsule must survive while the array exists and be destroyed
            // once the array is gone.
            return held && released;
        } catch (nb::python_error&) {
            return false;
        }
    }();
    return keeps;
}

// Python looks up properties on an object's type, not on the object, so a module can have computed
// attributes only through its class. This derives a class from the module's present one, with
// `mapping` as its body, and switches the module to it; an empty mapping leaves the module as it
// is.
void install_live_module(nb::handle module, nb::dict mapping) {
    if (mapping.size() == 0) return;
    nb::object type = nb::module_::import_("builtins").attr("type");
    nb::object live = type("tarsel_live_module", nb::make_tuple(module.attr("__class__")), mapping);
    live.attr("__module__") = module.attr("__name__");
    module.attr("__class__") = live;
}

nb::module_ submodule(nb::module_& parent, const char* name) { return parent.def_submodule(name); }

}  // namespace tarsel
