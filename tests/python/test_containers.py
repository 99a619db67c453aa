import copy
import gc
import os
import subprocess
import sys
import weakref

import numpy as np
import pytest

import vostrel
from vostrel.formats import common as c


class TestArrays:
    def test_construction_from_iterables(self):
        a = vostrel.ArrayUnsignedIntx8(range(8))
        assert list(a) == list(range(8)) and len(a) == 8 and bool(a)
        for bad in (range(7), range(9)):
            with pytest.raises(ValueError, match="expected a sequence of the array's fixed length"):
                vostrel.ArrayUnsignedIntx8(bad)
        consumed = []

        def gen():
            for i in range(100):
                consumed.append(i)
                yield i

        with pytest.raises(ValueError):
            vostrel.ArrayUnsignedIntx8(gen())
        assert len(consumed) == 9
        with pytest.raises(TypeError):
            vostrel.ArrayUnsignedIntx8(5)
        assert list(vostrel.ArrayUnsignedIntx8()) == [0] * 8

    @pytest.mark.parametrize("index,ok", [(-1, 7), (-8, 0), (0, 0), (7, 7), (8, None), (-9, None)])
    def test_indexing(self, index, ok):
        a = vostrel.ArrayUnsignedIntx8(range(8))
        if ok is None:
            with pytest.raises(IndexError, match="array index out of range"):
                a[index]
            with pytest.raises(IndexError):
                a[index] = 1
        else:
            assert a[index] == ok
            a[index] = 42
            assert a[ok] == 42

    def test_element_range_and_kind(self):
        a = vostrel.ArrayUnsignedCharx4()
        with pytest.raises(TypeError):
            a[0] = 256
        with pytest.raises(TypeError):
            a[0] = "x"
        assert a[0] == 0

    def test_record_elements_are_live(self):
        a = vostrel.ArrayC3Vectorx3()
        a[1].y = 2.0
        assert a[1].y == 2.0
        e = a[2]
        del a
        gc.collect()
        e.z = 1.0  # the view keeps its array alive
        assert e.z == 1.0

    def test_numpy_shares_memory(self):
        a = vostrel.ArrayUnsignedIntx8(range(8))
        n = np.asarray(a)
        assert n.dtype == np.uint32 and n.shape == (8,)
        n[0] = 99
        assert a[0] == 99

    @pytest.mark.parametrize("kwargs", [{"copy": True}, {"dtype": np.float64}])
    def test_array_protocol_copies_when_asked(self, kwargs):
        a = vostrel.ArrayUnsignedIntx8(range(8))
        n = a.__array__(**kwargs)
        n[1] = 77
        assert a[1] == 1
        assert list(n[2:4]) == [2, 3]
        same = a.__array__(dtype=np.uint32)
        same[1] = 5
        assert a[1] == 5

    def test_records_export_as_structured_arrays(self):
        a = vostrel.ArrayC3Vectorx3()
        a[1].y = 2.0
        n = np.asarray(a)
        assert n.shape == (3,) and n.dtype == np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4")])
        assert n["y"][1] == 2.0
        n["x"][0] = 4.0
        assert a[0].x == 4.0
        assert np.asarray(a).dtype is n.dtype  # one type for every export of the class
        assert np.array(a, copy=True).base is None
        assert not hasattr(vostrel.ArrayC4Planex6(), "__array__")
        assert not hasattr(vostrel.ArrayC4Planex6(), "__array_struct__")
        assert not hasattr(a, "__array_interface__")


@pytest.mark.parametrize("cls,field,n", [
    (c.C33Matrix, "columns", 3),
    (c.C34Matrix, "columns", 4),
    (c.C44Matrix, "columns", 4),
])
@pytest.mark.parametrize("bad", [
    lambda n: [c.C3Vector()] * (n - 1),  # too short
    lambda n: [c.C3Vector()] * (n + 1),  # too long
    lambda n: [],
    lambda n: 5,  # not iterable
    lambda n: ["x"] * n,  # elements that do not convert
])
def test_array_member_refuses_a_value_that_is_not_one_array(cls, field, n, bad):
    owner = cls()
    getattr(owner, field)[0].x = 7.0
    with pytest.raises(TypeError, match="incompatible function arguments"):
        setattr(owner, field, bad(n))
    member = getattr(owner, field)
    assert len(member) == n and member[0].x == 7.0


@pytest.mark.parametrize("cls,fill", [
    (vostrel.ArrayUnsignedIntx8, lambda a: [a.__setitem__(i, i * 3) for i in range(8)]),
    (vostrel.ArrayFloatx3, lambda a: [a.__setitem__(i, i + 0.5) for i in range(3)]),
    (vostrel.ArrayC3Vectorx3, lambda a: [setattr(a[i], "y", float(i)) for i in range(3)]),
])
def test_array_iterator_class(cls, fill):
    a = cls()
    fill(a)
    it = iter(a)
    assert type(it) is cls.Iterator and cls.Iterator.__name__ == "Iterator"
    assert cls.Iterator.__qualname__ == cls.__name__ + ".Iterator"
    assert iter(it) is it
    expected = [a[i] for i in range(len(a))]
    del a
    gc.collect()
    got = list(it)  # the iterator keeps its array alive
    if hasattr(expected[0], "y"):
        assert [e.y for e in got] == [e.y for e in expected]
    else:
        assert got == expected
    with pytest.raises(StopIteration):
        next(it)


def test_array_iterator_steps_alike_by_next_and_by_name():
    a = vostrel.ArrayFloatx3([0.5, 1.5, 2.5])
    by_next, by_name = iter(a), iter(a)
    assert [next(by_next), by_name.__next__(), next(by_name), by_next.__next__()] == [0.5, 0.5, 1.5, 1.5]
    assert next(by_next) == by_name.__next__() == 2.5
    with pytest.raises(StopIteration):
        by_name.__next__()
    with pytest.raises(StopIteration):
        next(by_next)
    with pytest.raises(TypeError):
        vostrel.ArrayFloatx3.Iterator.__next__(a)


@pytest.mark.parametrize("step", [next, lambda it: it.__next__()])
def test_array_iterator_refuses_what_it_cannot_read(step):
    # An iterator over an array its owner dropped reads on in the array as it was, not in freed memory.
    vv = vostrel.VectorArrayUnsignedCharx4([[1, 2, 3, 4]])
    it = iter(vv[0])
    assert step(it) == 1
    vv.clear()
    assert step(it) == 2
    vv.append([5, 6, 7, 8])  # another element at the same index is another array
    assert step(it) == 3
    # An instance that no array's __iter__ built holds nothing to read.
    blank = vostrel.ArrayUnsignedCharx4.Iterator.__new__(vostrel.ArrayUnsignedCharx4.Iterator)
    with pytest.raises(TypeError):
        step(blank)


def test_iterating_a_member_view_sees_live_elements():
    m = c.C33Matrix()
    for col in m.columns:
        col.z = 2.0
    assert [col.z for col in m.columns] == [2.0, 2.0, 2.0]


class TestVectors:
    def test_list_protocol(self):
        v = vostrel.VectorUnsignedInt([1, 2, 3])
        v.append(4)
        v.extend([5, 6])
        v.insert(0, 0)
        assert list(v) == [0, 1, 2, 3, 4, 5, 6]
        assert v.pop() == 6 and v.pop(0) == 0
        del v[0]
        assert list(v) == [2, 3, 4, 5] and 3 in v and v.count(3) == 1
        v.remove(3)
        assert v[1:] == vostrel.VectorUnsignedInt([4, 5])
        v[::2] = [7, 8]
        assert list(v) == [7, 4, 8]
        del v[::2]
        assert list(v) == [4]
        v.clear()
        assert not v and repr(v) == "vostrel.VectorUnsignedInt([])"
        # Inserting and removing anywhere keeps the others in order.
        w = vostrel.VectorUnsignedInt([1, 2, 3])
        w.insert(1, 9)
        w.insert(-1, 8)
        w.insert(len(w), 7)
        w.insert(-len(w), 0)
        assert list(w) == [0, 1, 9, 2, 8, 3, 7]
        assert w.pop(3) == 2 and list(w) == [0, 1, 9, 8, 3, 7]
        w.remove(9)
        del w[-2]
        assert list(w) == [0, 1, 8, 7]
        for outside in (100, -100):
            with pytest.raises(IndexError):
                w.insert(outside, 1)

    def test_equality_with_other_objects(self):
        # A list builds a vector to compare with, as the constructor would; what builds
        # none is simply unequal. Comparing with a list used to read the list's own
        # memory as a vector.
        v = vostrel.VectorFloat([1, 2])
        assert v == [1.0, 2.0] and not (v != [1, 2]) and v != [1.0] and v == (1, 2)
        for other in ("ab", 5, None, [1.0, "x"], [1, 2, 3]):
            assert v != other and not (v == other)
        points = vostrel.VectorC3Vector([vostrel.formats.common.C3Vector()])
        assert points == [vostrel.formats.common.C3Vector()] and points != [1]

    def test_wrong_element_reports_the_signatures(self):
        v = vostrel.VectorUnsignedInt([1])
        for call in (lambda: v.append("x"), lambda: v.insert(0, 1.5), lambda: v.__setitem__(0, "x"),
                     lambda: v.count("x"), lambda: v.remove(None)):
            with pytest.raises(TypeError, match="incompatible function arguments"):
                call()
        with pytest.raises(TypeError, match=r"append\(self, arg: int\)"):
            v.append("x")
        with pytest.raises(TypeError, match="incompatible function arguments"):
            v.__init__([2])  # an instance is built once
        assert list(v) == [1]

    def test_reserve_resize_new(self):
        v = vostrel.VectorM2CompQuat() if hasattr(vostrel, "VectorM2CompQuat") else vostrel.VectorC3Vector()
        v.reserve(4)
        v.resize(2)
        assert len(v) == 2
        last = v.new()
        last.x = 3
        assert v[2].x == 3
        v.resize(0)
        assert len(v) == 0
        with pytest.raises(TypeError):
            v.reserve(-1)
        s = vostrel.VectorString()
        assert s.new() == "" and list(s) == [""]
        assert not hasattr(vostrel.VectorFloat(), "new")

    def test_numpy_and_interface(self):
        v = vostrel.VectorFloat([1, 2, 3])
        n = np.asarray(v)
        assert n.shape == (3,) and n.dtype == np.float32
        n[0] = 5
        assert v[0] == 5
        del n
        assert not hasattr(vostrel.VectorC4Plane(), "__array__")


# Every vector of numbers with the NumPy type of its element.
NUMBER_VECTORS = [("VectorUnsignedChar", np.uint8), ("VectorShortInt", np.int16),
                  ("VectorShortUnsignedInt", np.uint16), ("VectorInt", np.int32),
                  ("VectorUnsignedInt", np.uint32), ("VectorFloat", np.float32)]


class TestBuffers:
    """A buffer of the element's own type goes in as one block; one of another type is refused by its type."""

    @pytest.mark.parametrize("name,dtype", NUMBER_VECTORS)
    @pytest.mark.parametrize("shape", [(0,), (5,), (2, 3), (2, 2, 4)])
    def test_array_of_any_shape_fills_construction_extend_and_slices(self, name, dtype, shape):
        cls = getattr(vostrel, name)
        a = np.arange(int(np.prod(shape)), dtype=dtype).reshape(shape)
        flat = a.ravel().tolist()
        v = cls(a)
        assert list(v) == flat and v == a
        v.extend(a)
        assert list(v) == flat * 2
        v[: len(flat)] = a[::-1] if a.ndim == 1 else a
        assert list(v) == (flat[::-1] if a.ndim == 1 else flat) + flat
        a.ravel()[:] = 0  # the vector took a copy
        assert list(v)[len(flat):] == flat

    @pytest.mark.parametrize("source", [
        bytes(range(10)), bytearray(range(10)), memoryview(bytes(range(20)))[::2],
        np.arange(20, dtype=np.uint8)[::2], np.arange(20, dtype=np.uint8).reshape(4, 5)[:, 1::2],
    ])
    def test_bytes_and_strided_buffers_copy_in_order(self, source):
        expected = source.ravel().tolist() if isinstance(source, np.ndarray) else list(bytes(source))
        assert list(vostrel.VectorUnsignedChar(source)) == expected

    @pytest.mark.parametrize("name,dtype", NUMBER_VECTORS)
    def test_buffer_of_another_element_type_is_refused_naming_both(self, name, dtype):
        cls = getattr(vostrel, name)
        want = np.dtype(dtype).name
        others = [np.float64, np.int64, np.bool_, np.uint8 if dtype is not np.uint8 else np.int8]
        sources = [np.full((64, 64), 7, dtype=o) for o in others]
        if dtype is not np.uint8:  # a byte has no byte order
            sources += [np.arange(64, dtype=np.dtype(dtype).newbyteorder(">")), bytes(64)]
        for source in sources:
            if not isinstance(source, np.ndarray):
                got = "uint8"
            else:
                got = "bool" if source.dtype == np.bool_ else source.dtype.newbyteorder("=").name
            for act in (lambda: cls(source), lambda: cls().extend(source),
                        lambda: cls([0] * 64).__setitem__(slice(None), source)):
                with pytest.raises(TypeError) as caught:
                    act()
                text = str(caught.value)
                assert f"buffer of {want} elements" in text and got in text, text
                assert len(text) < 200 and "7, 7" not in text

    def test_extending_a_vector_by_its_own_export(self):
        v = vostrel.VectorFloat([1, 2, 3])
        v.reserve(8)
        own = np.asarray(v)
        # Even within its room: the export holds the vector's length as a memoryview holds a bytearray's.
        with pytest.raises(BufferError):
            v.extend(own)
        with pytest.raises(BufferError):
            v.extend(np.zeros(10, dtype=np.float32))
        assert len(v) == 3
        copied = own.copy()
        del own
        v.extend(copied)
        assert list(v) == [1, 2, 3] * 2

    def test_nested_vectors_and_members_take_buffers(self):
        per_sequence = vostrel.VectorSequenceArrayUnsignedInt([np.array([1, 2], dtype=np.uint32), []])
        per_sequence[1] = np.array([[3, 4], [5, 6]], dtype=np.uint32)
        assert [list(s) for s in per_sequence] == [[1, 2], [3, 4, 5, 6]]
        pixels = np.arange(2 * 3 * 4, dtype=np.uint8).reshape(2, 3, 4)
        image = vostrel.formats.blp.Image(3, 2, pixels)
        assert list(image.pixels) == pixels.ravel().tolist()
        assert list(vostrel.formats.blp.Image(1, 1, b"\x01\x02\x03\x04").pixels) == [1, 2, 3, 4]
        with pytest.raises(TypeError, match="buffer of uint8 elements.*float32"):
            vostrel.formats.blp.Image(3, 2, pixels.astype(np.float32))


class TestNoDanglingViews:
    """Element views re-find their element on every access; views whose element is gone keep its value."""

    def fill(self, n):
        v = vostrel.VectorC3Vector()
        for i in range(n):
            v.append(c.C3Vector(i, 0, 0))
        return v

    def test_view_survives_reallocation(self):
        v = self.fill(2)
        view = v[1]
        for i in range(1000):
            v.append(c.C3Vector())
        assert view.x == 1.0
        view.y = 7
        assert v[1].y == 7.0

    @pytest.mark.parametrize("shrink", [
        lambda v: v.clear(), lambda v: v.resize(1), lambda v: v.pop(), lambda v: v.__delitem__(slice(1, None)),
    ])
    def test_view_of_a_removed_element_keeps_it(self, shrink):
        v = self.fill(3)
        view = v[2]
        shrink(v)
        assert view.x == 2.0
        view.x = 1.0  # edits the detached value, not the vector
        v.resize(3)  # another element at the same index is not the view's
        assert view.x == 1.0 and v[2].x == 0.0

    @pytest.mark.parametrize("n", [3, 40])
    def test_held_views_follow_edits_and_share_their_places(self, n):
        # A vector finds the places of a few held views in a list of its own,
        # of many in the table of places: either way they follow the edits.
        v = self.fill(n)
        views = list(v)
        v.insert(0, c.C3Vector(-1, 0, 0))
        v.pop()
        assert [e.x for e in views] == list(range(n))
        views[-1].x = 99  # its element left the vector: the view keeps a copy
        assert [e.x for e in v] == list(range(-1, n - 1))
        del v[0:1]
        again = list(v)
        again[1].y = 6
        assert views[1].y == 6.0 and v[1].y == 6.0
        del views, again
        gc.collect()
        v[1].z = 7
        assert (v[1].y, v[1].z) == (6.0, 7.0) and [e.x for e in v] == list(range(n - 1))

    def test_nested_views_follow_their_owner(self):
        v = vostrel.VectorSMDoodadDef()
        v.new().position.x = 3.0
        pos = v[0].position
        v.reserve(1000)
        assert pos.x == 3.0
        v.clear()
        assert pos.x == 3.0

    def test_vector_of_vectors(self):
        vv = vostrel.VectorSequenceArrayUnsignedInt([[1], [2, 3]])
        inner = vv[1]
        inner.append(4)
        assert list(vv[1]) == [2, 3, 4]
        vv.append([9] * 10)
        vv.extend([[0]] * 100)
        assert list(inner) == [2, 3, 4]
        vv.clear()
        assert list(inner) == [2, 3, 4]

    def test_iteration_is_live(self):
        v = self.fill(3)
        seen = []
        for e in v:
            seen.append(e.x)
            if len(v) < 5:
                v.append(c.C3Vector(9, 0, 0))
        assert seen == [0.0, 1.0, 2.0, 9.0, 9.0]

    def test_iteration_ends_where_the_vector_does(self):
        # Shrunk under the iterator, the iteration ends, as Python's own index
        # iterator ends; an iterator over an element the vector dropped reads on
        # in the element as it was.
        v = vostrel.VectorFloat([1.0, 2.0, 3.0])
        it = iter(v)
        assert next(it) == 1.0
        v.clear()
        assert list(it) == []
        v.append(5.0)
        assert list(it) == []
        vv = vostrel.VectorSequenceArrayFloat([[1.0], [2.0, 3.0]])
        it = iter(vv[1])
        assert next(it) == 2.0
        del vv[1]
        assert list(it) == [3.0]

    def test_an_iterator_held_by_its_vector_is_collected(self):
        class Held(vostrel.VectorFloat):
            pass

        v = Held([1.0])
        v.iterator = iter(v)
        watch = weakref.ref(v)
        del v
        gc.collect()
        assert watch() is None

    def test_report_issues_view(self):
        report = vostrel.formats.ValidationReport()
        issues = report.issues
        del report
        gc.collect()
        issues.append(vostrel.formats.ValidationIssue())
        assert len(issues) == 1


class TestExportsPinStorage:
    def test_export_refuses_reallocation(self):
        v = vostrel.VectorFloat([1, 2, 3])
        n = np.asarray(v)
        with pytest.raises(BufferError):
            for i in range(100):
                v.append(0.0)
        assert n[0] == 1.0
        with pytest.raises(BufferError):
            v.reserve(10**6)
        v[0] = 8.0  # changes in place are fine
        assert n[0] == 8.0
        del n
        gc.collect()
        v.reserve(10**4)
        v.append(1.0)

    def test_export_of_an_element_array_pins_the_outer_vector(self):
        vv = vostrel.VectorArrayUnsignedCharx4([[1, 2, 3, 4]])
        n = np.asarray(vv[0])
        assert list(n) == [1, 2, 3, 4]
        with pytest.raises(BufferError):
            vv.extend([[0, 0, 0, 0]] * 64)
        n[0] = 7
        assert vv[0][0] == 7
        del n
        gc.collect()
        vv.extend([[0, 0, 0, 0]] * 64)

    def test_export_of_an_inner_vector_pins_it_against_destruction(self):
        vv = vostrel.VectorSequenceArrayFloat([[1.0, 2.0]])
        n = np.asarray(vv[0])
        with pytest.raises(BufferError):
            vv.clear()
        with pytest.raises(BufferError):
            vv[0] = [5.0]
        assert n.tolist() == [1.0, 2.0]
        del n
        gc.collect()
        vv.clear()

    def test_array_interface_pins_too(self):
        v = vostrel.VectorC3Vector([c.C3Vector(1, 2, 3)])
        n = np.asarray(v)
        assert n["z"][0] == 3.0
        with pytest.raises(BufferError):
            v.reserve(1000)
        del n
        gc.collect()
        v.reserve(1000)

    @pytest.mark.parametrize("make,view,first", [
        (lambda: vostrel.VectorC3Vector([c.C3Vector(1, 2, 3)] * 4), lambda v: v, (9.0, 2.0, 3.0)),
        (lambda: vostrel.VectorFloat([1.0, 2.0, 3.0]), lambda v: v, 9.0),
        # Records inside a vector element: the export pins the outer vector.
        (lambda: vostrel.VectorM2Vertex([vostrel.formats.m2.root.record.M2Vertex()] * 2),
         lambda v: v[1].tex_coords, (9.0, 0.0)),
    ])
    def test_export_is_writable_keeps_its_owner_and_pins_until_it_dies(self, make, view, first):
        v = make()
        n = np.asarray(view(v))
        assert n.flags.writeable and n.flags.c_contiguous and n.flags.aligned and n.shape == (len(view(v)),)
        with pytest.raises(BufferError):
            v.reserve(10**4)
        if n.dtype.names:
            n[n.dtype.names[0]][0] = 9.0
            assert view(v)[0].x == 9.0
        else:
            n[0] = 9.0
            assert view(v)[0] == 9.0
        del v
        gc.collect()
        assert n.tolist()[0] == first  # the array keeps the storage alive
        # What NumPy keeps besides the exporting view cannot be made from Python.
        kept = n.base if isinstance(n.base, tuple) else (n.base,)
        exporter = type(view(make()))
        for held in kept:
            if not isinstance(held, exporter):
                with pytest.raises(TypeError):
                    type(held)()
        owner = make()
        m = np.asarray(view(owner))
        del m, n
        gc.collect()
        owner.reserve(10**4)  # the pins went with the arrays

    @pytest.mark.parametrize("name", sorted(n for n, c in vars(vostrel).items()
                                            if n.startswith(("Array", "Vector")) and hasattr(c, "__array__")
                                            and "dtype=void" not in c.__array__.__doc__))
    def test_numbers_export_as_the_signature_names_them(self, name):
        cls = getattr(vostrel, name)
        obj = cls(range(1, len(cls()) + 1)) if name.startswith("Array") else cls([1, 2, 3, 4, 5])
        n = np.asarray(obj)
        assert f"dtype={n.dtype}," in cls.__array__.__doc__ and n.shape == (len(obj),)
        assert n.tolist() == list(obj)
        n[-1] = 100
        assert obj[len(obj) - 1] == 100

    def test_an_array_struct_capsule_pins_until_it_dies(self):
        # The capsule NumPy asks for first holds the pins itself, whether or
        # not an array is ever made from it.
        v = vostrel.VectorFloat([1.0, 2.0])
        capsule = v.__array_struct__
        with pytest.raises(BufferError):
            v.reserve(10**4)
        del capsule
        v.reserve(10**4)
        v.append(3.0)
        assert np.asarray(v).tolist() == [1.0, 2.0, 3.0]

    def test_without_numpy_there_is_no_array_struct(self):
        code = (
            "import sys; sys.modules['numpy'] = None\n"
            "import vostrel\n"
            "v = vostrel.VectorFloat([1.0, 2.0])\n"
            "assert not hasattr(v, '__array_struct__')\n"
            "v.reserve(10**4); v.append(3.0)\n"
            "assert list(v) == [1.0, 2.0, 3.0]\n"
        )
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
        subprocess.run([sys.executable, "-c", code], env=env, check=True, timeout=60)

    @pytest.mark.parametrize("take", [
        lambda v: np.asarray(v)["y"],  # a field: a strided view over the records
        lambda v: np.asarray(v)[::2],
        lambda v: np.asarray(v).view(np.float32).reshape(-1, 3)[:, 2],
    ], ids=["field", "every-other", "reinterpreted"])
    def test_a_view_of_an_export_pins_and_keeps_the_model(self, take):
        model = vostrel.formats.m2.M2Wotlk()
        model.root.bones.resize(2)
        track = model.root.bones[1].translation
        track.values = [[], [c.C3Vector(k, 10 + k, 20 + k) for k in range(4)]]
        part = take(track.values[1])
        first = part.tolist()[0]
        root = model.root
        with pytest.raises(BufferError):
            root.bones.resize(100)
        with pytest.raises(BufferError):
            track.values[1].append(c.C3Vector())
        del model, root, track
        gc.collect()
        assert part.tolist()[0] == first  # the model lives as long as the view of its storage
        model = vostrel.formats.m2.M2Wotlk()
        model.root.bones.resize(2)
        model.root.bones[1].translation.values = [[c.C3Vector()] * 3]
        held = take(model.root.bones[1].translation.values[0])
        del held
        gc.collect()
        model.root.bones.resize(100)  # the pins went with the last view
        model.root.bones[1].translation.values[0].append(c.C3Vector())

    @pytest.mark.parametrize("convert", [
        lambda v: np.array(v), lambda v: np.asarray(v, dtype=np.float64), lambda v: np.ascontiguousarray(v) + 1,
    ], ids=["copy", "other-dtype", "arithmetic"])
    def test_a_copy_pins_nothing(self, convert):
        v = vostrel.VectorFloat([1.0, 2.0, 3.0])
        out = convert(v)
        v.reserve(10**4)
        v.extend([4.0] * 100)
        assert out.tolist()[:3] in ([1.0, 2.0, 3.0], [2.0, 3.0, 4.0])

    def test_export_of_an_empty_vector(self):
        records = vostrel.VectorC3Vector()
        n = np.asarray(records)
        assert n.shape == (0,) and n.dtype.names == ("x", "y", "z")
        numbers = vostrel.VectorFloat()
        m = np.asarray(numbers)
        assert m.shape == (0,) and m.dtype == np.float32
        # An array of nothing holds its vector as any other export does.
        with pytest.raises(BufferError):
            records.extend([c.C3Vector()] * 100)
        with pytest.raises(BufferError):
            numbers.extend([1.0] * 100)
        assert len(n) == 0 and len(m) == 0
        del n, m
        records.extend([c.C3Vector()] * 100)
        numbers.extend([1.0] * 100)
        assert len(records) == len(numbers) == 100

    def test_member_vector_assignment_respects_pins(self):
        report = vostrel.formats.ValidationReport()
        report.issues.append(vostrel.formats.ValidationIssue())
        track = vostrel.VectorSequenceArrayUnsignedInt([[1, 2]])
        n = np.asarray(track[0])
        with pytest.raises(BufferError):
            track[0] = [3]
        del n

    @pytest.mark.parametrize("track", ["timestamps", "values"])
    @pytest.mark.parametrize("edit", [
        lambda root, t: root.bones.resize(64),
        lambda root, t: getattr(root.bones[1].translation, t).clear(),
        lambda root, t: getattr(root.bones[1].translation, t)[1].reserve(10**4),
    ], ids=["bones", "sequences", "keys"])
    def test_keyframes_deep_in_a_model_pin_every_vector_they_live_in(self, track, edit):
        model = vostrel.formats.m2.M2Wotlk()
        root = model.root
        root.bones.resize(3)
        bone = root.bones[1]
        bone.translation.timestamps = [[0, 10], [20, 30, 40], [50]]
        bone.translation.values = [[c.C3Vector(0, 0, 0)] * 2, [c.C3Vector(s, 1, 2) for s in range(3)], []]
        n = np.asarray(getattr(bone.translation, track)[1])
        first = n.tolist()[0]
        with pytest.raises(BufferError):
            edit(root, track)
        assert n.tolist()[0] == first
        n[0] = n[2]
        assert getattr(root.bones[1].translation, track)[1][0] == getattr(bone.translation, track)[1][2]
        del n
        gc.collect()
        edit(root, track)  # every pin went with the array


def test_container_classes_are_bound_in_three_sorted_groups():
    names = [n for n in vars(vostrel) if n.startswith(("Array", "Vector"))]
    arrays = [n for n in names if n.startswith("Array")]
    nested = [n for n in names if n.startswith(("VectorArray", "VectorSequenceArray", "VectorVector"))]
    plain = [n for n in names if n.startswith("Vector") and n not in nested]
    assert names == arrays + plain + nested
    for group in (arrays, plain, nested):
        assert group == sorted(group, key=lambda s: s.encode())


# Every array and vector class the library's members use, once every format is bound.
ALL_ARRAYS = [
    'ArrayC2Vectorx2', 'ArrayC3Vectorx3', 'ArrayC3Vectorx4', 'ArrayC4Planex6', 'ArrayC4Vectorx4',
    'ArrayCImVectorx256', 'ArrayCImVectorx3', 'ArrayFloatx16', 'ArrayFloatx3', 'ArrayIntx4',
    'ArrayM2Vec2FP69x2', 'ArrayShortIntx2', 'ArrayShortIntx256', 'ArrayShortIntx289', 'ArrayShortIntx3',
    'ArrayShortIntx9', 'ArrayShortUnsignedIntx16', 'ArrayShortUnsignedIntx3', 'ArraySignedCharx2',
    'ArraySignedCharx3', 'ArrayUnsignedCharx16', 'ArrayUnsignedCharx2', 'ArrayUnsignedCharx32',
    'ArrayUnsignedCharx4', 'ArrayUnsignedCharx8', 'ArrayUnsignedIntx4', 'ArrayUnsignedIntx6',
    'ArrayUnsignedIntx8',
]
ALL_VECTORS = [
    'VectorAmbientBoxVolume', 'VectorAmbientVolume', 'VectorAnimFileEntry', 'VectorBoneFile',
    'VectorC2Vector', 'VectorC3Vector', 'VectorC44Matrix', 'VectorC4Plane', 'VectorC4Quaternion',
    'VectorCAaBspNode', 'VectorCArgb', 'VectorCImVector', 'VectorCWSoundEmitter',
    'VectorCWSoundEmitterVanilla', 'VectorChunkBlob', 'VectorFloat', 'VectorFogExtra', 'VectorGroupInfo2',
    'VectorInt', 'VectorLightAnimation', 'VectorLightExtension', 'VectorLightSet', 'VectorLiquidInstance',
    'VectorLodDoodadFade', 'VectorLodExtent', 'VectorLodMapObjDef', 'VectorMCLQData', 'VectorM2AttachmentVanilla',
    'VectorM2AttachmentWotlk', 'VectorM2Batch', 'VectorM2Bounds', 'VectorM2CameraCata',
    'VectorM2CameraVanilla', 'VectorM2CameraWotlk', 'VectorM2ColorVanilla', 'VectorM2ColorWotlk',
    'VectorM2CompBoneTbc', 'VectorM2CompBoneVanilla', 'VectorM2CompBoneWotlk', 'VectorM2CompQuat',
    'VectorM2EventVanilla', 'VectorM2EventWotlk', 'VectorM2ExtendedParticle',
    'VectorM2ExtendedParticleSimple', 'VectorM2LightVanilla', 'VectorM2LightWotlk', 'VectorM2Loop',
    'VectorM2Material', 'VectorM2ParticleCata', 'VectorM2ParticleTbc', 'VectorM2ParticleVanilla',
    'VectorM2ParticleWotlk', 'VectorM2Range', 'VectorM2RibbonVanilla', 'VectorM2RibbonWotlk',
    'VectorM2SequenceFallback', 'VectorM2SequenceVanilla', 'VectorM2SequenceWod', 'VectorM2SequenceWotlk',
    'VectorM2ShadowBatch', 'VectorM2SkinProfileTbc', 'VectorM2SkinProfileVanilla', 'VectorM2SkinSectionTbc',
    'VectorM2SkinSectionVanilla', 'VectorM2Texture', 'VectorM2TextureFlipbookVanilla',
    'VectorM2TextureTransformVanilla', 'VectorM2TextureTransformWotlk', 'VectorM2TextureWeightVanilla',
    'VectorM2TextureWeightWotlk', 'VectorM2Vertex', 'VectorMCNREntry', 'VectorMapChunkCata',
    'VectorMapChunkLiquid', 'VectorMapChunkVanilla', 'VectorMapChunkWotlk', 'VectorMapFileDataIDs',
    'VectorMapPointLight', 'VectorMapPointLight3', 'VectorMapPointLightLegacy', 'VectorMapSpotLight',
    'VectorNewLight', 'VectorOcclusionIndex', 'VectorParticulateBounds', 'VectorParticulatePoint',
    'VectorPointLight', 'VectorPointLightAnim', 'VectorPoly2', 'VectorPortalExtra',
    'VectorRenderBatchOverride', 'VectorSLVert', 'VectorSMAreaInfo', 'VectorSMDoodadDef', 'VectorSMLayer',
    'VectorSMMapObjDef', 'VectorSMOBatchLegion', 'VectorSMOBatchVanilla', 'VectorSMODoodadDef',
    'VectorSMODoodadSet', 'VectorSMOFog', 'VectorSMOGroupInfo', 'VectorSMOLTile', 'VectorSMOLVert',
    'VectorSMOLight', 'VectorSMOMaterial', 'VectorSMOPoly', 'VectorSMOPortal', 'VectorSMOPortalRef',
    'VectorSMOVisibleBlock', 'VectorSMTerrainMaterial', 'VectorSMTextureFlags', 'VectorSMTextureParams',
    'VectorSWFlowv', 'VectorSceneLivingDef', 'VectorSequenceKey', 'VectorShadowBatch', 'VectorShortInt',
    'VectorShortUnsignedInt',
    'VectorSkelParentData', 'VectorSkinCata', 'VectorSkinWotlk', 'VectorSkyScene', 'VectorSkySceneCondition',
    'VectorSkySceneObject', 'VectorSkySceneObjectParams', 'VectorString', 'VectorTileHeights',
    'VectorTileHoles', 'VectorTileOcean', 'VectorUVAnimation', 'VectorUVMapEntry', 'VectorUnsignedChar',
    'VectorUnsignedInt', 'VectorVolumetricFog', 'VectorVolumetricFogExtra',
    'VectorVostrelFormatsM2RootRecordM2SplineKeyFloat',
    'VectorVostrelFormatsM2RootRecordM2SplineKeyVostrelFormatsCommonC3Vector',
    'VectorVostrelFormatsValidationIssue', 'VectorWMOGroupBfa', 'VectorWMOGroupCata',
    'VectorWMOGroupDragonflight', 'VectorWMOGroupLegion', 'VectorWMOGroupMop', 'VectorWMOGroupShadowlands',
    'VectorWMOGroupVanilla', 'VectorWMOGroupWod', 'Vectorfixed16',
]
ALL_NESTED_VECTORS = [
    'VectorArrayUnsignedCharx2', 'VectorArrayUnsignedCharx4', 'VectorSequenceArrayFloat',
    'VectorSequenceArrayShortUnsignedInt', 'VectorSequenceArrayUnsignedChar', 'VectorSequenceArrayUnsignedInt',
    'VectorSequenceArrayVostrelFormatsCommonC3Vector', 'VectorSequenceArrayVostrelFormatsCommonC4Quaternion',
    'VectorSequenceArrayVostrelFormatsCommonFixed16', 'VectorSequenceArrayVostrelFormatsM2RootRecordM2CompQuat',
    'VectorSequenceArrayVostrelFormatsM2RootRecordM2SplineKeyFloat',
    'VectorSequenceArrayVostrelFormatsM2RootRecordM2SplineKeyVostrelFormatsCommonC3Vector',
    'VectorVectorUnsignedChar', 'VectorVectorVostrelFormatsWdtMpvChunksParticulateBounds',
    'VectorVectorVostrelFormatsWdtMpvChunksParticulatePoint',
]


def test_container_classes_are_those_of_the_library():
    bound = {n for n in vars(vostrel) if n.startswith(("Array", "Vector"))}
    expected = set(ALL_ARRAYS) | set(ALL_VECTORS) | set(ALL_NESTED_VECTORS)
    # Every class is named as the library names it, and every class of every format is there.
    assert bound == expected, sorted(bound ^ expected)


# --- an element view follows its element ------------------------------------------------------------

def bones(n=4):
    from vostrel.formats import m2

    root = m2.root.M2RootWotlk()
    for i in range(n):
        root.bones.new().key_bone_id = i
    return root


def key_ids(root):
    return [b.key_bone_id for b in root.bones]


def tuple_swap(r):
    r.bones[0], r.bones[1] = r.bones[1], r.bones[0]


def two_step_swap(r):
    a, b = r.bones[2], r.bones[3]
    r.bones[2] = b
    r.bones[3] = a


def move_to_the_end(r):
    x = r.bones[2]
    del r.bones[2]
    r.bones.append(x)


def rotate_by_slice(r):
    r.bones[0:3] = [r.bones[1], r.bones[2], r.bones[0]]


@pytest.mark.parametrize("edit, ids", [
    (tuple_swap, [1, 0, 2, 3]),
    (two_step_swap, [0, 1, 3, 2]),
    (move_to_the_end, [0, 1, 3, 2]),
    (rotate_by_slice, [1, 2, 0, 3]),
], ids=lambda x: getattr(x, "__name__", ""))
def test_python_list_idioms_move_elements(edit, ids):
    r = bones()
    edit(r)
    assert key_ids(r) == ids


def test_member_views_swap():
    from vostrel.formats import m2

    r = m2.root.M2RootWotlk()
    u, v = r.vertices.new(), r.vertices.new()
    u.pos.x, v.pos.x = 1, 2
    u.pos, v.pos = v.pos, u.pos
    assert (r.vertices[0].pos.x, r.vertices[1].pos.x) == (2, 1)


@pytest.mark.parametrize("before", [lambda r: r.bones.insert(0, r.bones[0]), lambda r: r.bones.insert(-3, r.bones[0]),
                                    lambda r: r.bones.pop(0), lambda r: r.bones.__delitem__(slice(0, 2)),
                                    lambda r: r.bones.remove(r.bones[1])], ids=["insert", "insert -3", "pop", "del slice",
                                                                                "remove"])
def test_a_view_moves_with_its_element(before):
    r = bones()
    held, pivot = r.bones[3], r.bones[3].pivot
    before(r)
    at = key_ids(r).index(3)
    assert held.key_bone_id == 3
    held.key_bone_id, pivot.y = 99, 5
    assert r.bones[at].key_bone_id == 99 and r.bones[at].pivot.y == 5
    assert key_ids(r).count(99) == 1


def test_an_element_of_an_inner_list_follows_when_the_outer_list_moves():
    from vostrel.formats import adt

    t = adt.ADTWotlk()
    for i in range(3):
        t.chunks.new().layers.new().texture_id = i
    layer, header = t.chunks[1].layers[0], t.chunks[1].header
    t.chunks.insert(0, adt.MapChunkWotlk())
    t.chunks.extend([adt.MapChunkWotlk()] * 100)  # reallocates the cells, and moves the inner lists
    layer.texture_id, header.index_y = 7, 3
    assert t.chunks[2].layers[0].texture_id == 7 and t.chunks[2].header.index_y == 3
    t.chunks[2] = adt.MapChunkWotlk()
    layer.texture_id = 8  # detached with its cell: the tile no longer holds it
    assert t.chunks[2].layers.__len__() == 0 and layer.texture_id == 8


def test_copies_stay_copies():
    import copy

    r = bones()
    for take in (copy.copy, copy.deepcopy):
        mine = take(r.bones[1])
        mine.key_bone_id = 50
        assert key_ids(r) == [0, 1, 2, 3]
    value = r.bones[0]
    r.bones[1] = value
    value.key_bone_id = 40  # assignment copied the value in
    assert key_ids(r) == [40, 0, 2, 3]


LIST_CLASSES = [
    ("record list", lambda r: r.bones, lambda e: e.key_bone_id, lambda e: setattr(e, "key_bone_id", 70)),
    ("VectorInt", lambda r: vostrel.VectorInt([1, 2, 3]), lambda e: e, None),
    ("per-sequence list", lambda r: r.bones[1].translation.values, lambda e: [k.x for k in e],
     lambda e: e.append(c.C3Vector(70, 0, 0))),
    ("per-sequence array", lambda r: r.bones[1].translation.values[3], lambda e: e.x, lambda e: setattr(e, "x", 70)),
]


@pytest.mark.parametrize("take", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("reach, key, edit", [k[1:] for k in LIST_CLASSES], ids=[k[0] for k in LIST_CLASSES])
def test_lists_copy_detached(take, reach, key, edit):
    r = bones()
    r.bones[1].translation.values = [[c.C3Vector(i, 0, 0) for i in range(j)] for j in range(4)]
    source = reach(r)
    before = [key(e) for e in source]
    mine = take(source)
    assert type(mine) is type(source) and mine == source and [key(e) for e in mine] == before
    mine[0] = source[2]
    if edit:
        edit(mine[1])
        edit(source[2])
    assert [key(e) for e in reach(r)] != [key(e) for e in mine]
    assert [key(e) for e in mine][2:] == before[2:] and [key(e) for e in reach(r)][:2] == before[:2]
    both = take([source, source])
    assert both[0] is both[1] if take is copy.deepcopy else both[0] is source


def test_a_list_subclass_copies_as_itself():
    class Keys(vostrel.VectorInt):
        pass

    k = Keys([1, 2])
    k.note = ["a"]
    for take in (copy.copy, copy.deepcopy):
        mine = take(k)
        assert type(mine) is Keys and list(mine) == [1, 2] and mine.note == ["a"]
        assert (mine.note is k.note) == (take is copy.copy)


def test_a_detached_view_outlives_its_owner():
    v = vostrel.VectorC3Vector([c.C3Vector(i, 0, 0) for i in range(3)])
    inner = vostrel.VectorSequenceArrayFloat([[1.0], [2.0]])
    held, row = v[1], inner[1]
    del v[1], inner[1]
    del v, inner
    gc.collect()
    held.x += 1
    row.append(3.0)
    assert held.x == 2.0 and list(row) == [2.0, 3.0]


def test_a_pinned_vector_still_refuses_to_move_with_views_held():
    v = vostrel.VectorC3Vector([c.C3Vector(1, 2, 3)])
    held = v[0]
    exported = np.asarray(v)
    with pytest.raises(BufferError):
        v.extend([c.C3Vector()] * 100)
    with pytest.raises(BufferError):
        v.reserve(1000)
    del exported
    v.extend([c.C3Vector()] * 100)
    assert held.z == 3


def test_weak_references_die_with_their_objects():
    from vostrel.formats import m2

    class Root(m2.root.M2RootWotlk):
        pass

    for make in (m2.root.M2RootWotlk, Root):
        owner = make()
        owner.bones.new()
        view = owner.bones[0]
        called = []
        refs = [weakref.ref(owner, called.append), weakref.ref(view, called.append)]
        del view
        assert refs[1]() is None
        del owner
        gc.collect()
        assert refs[0]() is None and len(called) == 2
