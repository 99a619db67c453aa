"""NumPy and buffer exports hold their vectors as a memoryview holds a bytearray.

While an array over a vector, or over anything inside one of its elements,
lives, every edit that would change the vector's length or move its elements
raises BufferError and changes nothing; edits in place land. The array keeps
alive the object that owns the storage it shows, so no order of drops frees
memory it points into (the sanitizers report any read or write of freed memory).
"""

import gc

import numpy as np
import pytest

import vostrel
from vostrel.formats import m2
from vostrel.formats.common import C2Vector, C3Vector

# Both ways an array is made: the array structure NumPy asks for first, and
# the __array__ method (over a buffer of the exported bytes).
EXPORTS = [np.asarray, lambda obj: obj.__array__()]
EXPORT_IDS = ["array-struct", "array-method"]


def vertices(n=4):
    r = m2.root.M2RootWotlk()
    r.vertices.resize(n)
    for i, v in enumerate(r.vertices):
        v.pos.x = i
        v.tex_coords[0].x, v.tex_coords[0].y = 10 * i, 10 * i + 1
    return r


def snapshot(r):
    return [(v.pos.x, v.tex_coords[0].x, v.tex_coords[0].y) for v in r.vertices]


# Every edit of a vector that changes its length or moves its elements.
MOVES = {
    "append": lambda s, make: s.append(make()),
    "extend": lambda s, make: s.extend([make()]),
    "insert": lambda s, make: s.insert(0, make()),
    "insert at the end": lambda s, make: s.insert(len(s), make()),
    "pop": lambda s, make: s.pop(),
    "pop first": lambda s, make: s.pop(0),
    "remove": lambda s, make: s.remove(s[1]),
    "del": lambda s, make: s.__delitem__(1),
    "del slice": lambda s, make: s.__delitem__(slice(0, None, 2)),
    "clear": lambda s, make: s.clear(),
    "shrink": lambda s, make: s.resize(2),
    "grow": lambda s, make: s.resize(len(s) + 1),
    "reserve": lambda s, make: s.reserve(10**5),
    "new": lambda s, make: s.new() if hasattr(s, "new") else s.append(make()),
}


@pytest.mark.parametrize("export", EXPORTS, ids=EXPORT_IDS)
@pytest.mark.parametrize("how", ["del", "assign", "clear", "pop", "remove", "shrink", "slice"])
def test_an_element_holding_an_exported_member_does_not_leave(export, how):
    r = vertices()
    uv = export(r.vertices[1].tex_coords)
    before = snapshot(r)
    leave = {
        "del": lambda s: s.__delitem__(1),
        "assign": lambda s: s.__setitem__(1, type(s[0])()),
        "clear": lambda s: s.clear(),
        "pop": lambda s: s.pop(1),
        "remove": lambda s: s.remove(s[1]),
        "shrink": lambda s: s.resize(1),
        "slice": lambda s: s.__setitem__(slice(0, 3), [type(s[0])()] * 3),
    }[how]
    with pytest.raises(BufferError, match="exported"):
        leave(r.vertices)
    assert snapshot(r) == before
    # The array keeps the model: no order of drops frees what it shows.
    del r
    gc.collect()
    assert uv.tobytes() == np.array([(10, 11), (0, 0)], dtype=uv.dtype).tobytes()
    uv["x"][0] = 1.0
    assert uv["x"][0] == 1.0


@pytest.mark.parametrize("export", EXPORTS, ids=EXPORT_IDS)
def test_an_export_shows_its_element_while_others_are_refused(export):
    r = vertices()
    uv = export(r.vertices[1].tex_coords)
    held = r.vertices[1]
    with pytest.raises(BufferError):
        del r.vertices[0]
    assert held.pos.x == 1 and len(r.vertices) == 4
    uv["x"][0] = 99
    assert held.tex_coords[0].x == 99 and r.vertices[2].tex_coords[0].x == 20
    # Edits in place land: another element replaced, a member of this one,
    # a slice of the same length that leaves this element.
    r.vertices[0] = r.vertices[3]
    held.tex_coords[0].y = 5
    r.vertices[2:4] = [r.vertices[0], r.vertices[0]]
    assert uv["y"][0] == 5 and r.vertices[2].pos.x == 3
    del uv
    gc.collect()
    del r.vertices[0]
    assert held.pos.x == 1 and r.vertices[0].pos.x == 1


def test_a_member_replaced_in_place_lands_and_the_model_stays():
    r = vertices()
    uv = np.asarray(r.vertices[1].tex_coords)
    # The member view the array came from detaches; the array shows the storage.
    r.vertices[1].tex_coords = [C2Vector(5, 6), C2Vector(7, 8)]
    assert uv.tolist() == [(5.0, 6.0), (7.0, 8.0)]
    del r
    gc.collect()
    uv["x"][1] = 3.0
    assert uv.tolist() == [(5.0, 6.0), (3.0, 8.0)]


@pytest.mark.parametrize("export", EXPORTS, ids=EXPORT_IDS)
@pytest.mark.parametrize("move", sorted(MOVES))
@pytest.mark.parametrize("kind", ["numbers", "records", "element member", "inner vector"])
def test_every_move_of_a_pinned_vector_is_refused_and_changes_nothing(export, move, kind):
    if kind == "numbers":
        owner = vostrel.VectorFloat(range(5))
        s, make, shown, state = owner, float, lambda: owner, lambda: list(owner)
    elif kind == "records":
        owner = vostrel.VectorC3Vector([C3Vector(i, 0, 0) for i in range(5)])
        s, make, shown, state = owner, C3Vector, lambda: owner, lambda: [e.x for e in owner]
    elif kind == "element member":
        owner = vertices(5)
        s, make, shown = owner.vertices, lambda: type(owner.vertices[0])(), lambda: owner.vertices[2].tex_coords
        state = lambda: snapshot(owner)  # noqa: E731
    else:
        owner = vostrel.VectorSequenceArrayFloat([[float(i)] * 3 for i in range(5)])
        s, make, shown, state = owner, lambda: [1.0], lambda: owner[2], lambda: [list(e) for e in owner]
    array = export(shown())
    before = state()
    with pytest.raises(BufferError, match="cannot .*: the vector is exported"):
        MOVES[move](s, make)
    assert state() == before
    assert array.tobytes() == np.asarray(shown(), dtype=array.dtype).tobytes()
    del array
    gc.collect()
    MOVES[move](s, make)  # the pin went with the array


def test_a_shrink_under_an_export_is_refused():
    v = vostrel.VectorFloat([1, 2, 3, 4, 5])
    a = np.asarray(v)
    with pytest.raises(BufferError):
        v.clear()
    with pytest.raises(BufferError):
        v.extend(a)
    assert list(v) == [1, 2, 3, 4, 5]
    w = vostrel.VectorFloat(range(10))
    b = np.asarray(w)
    with pytest.raises(BufferError):
        w.resize(5)
    with pytest.raises(BufferError):
        w.extend(b[3:8])
    # A copy of the array extends once the array is gone.
    part = b[3:8].copy()
    del b
    gc.collect()
    w.resize(5)
    w.extend(part)
    assert list(w) == [0, 1, 2, 3, 4, 3, 4, 5, 6, 7]


def test_in_place_edits_land():
    v = vostrel.VectorFloat(range(5))
    a = np.asarray(v)
    v[0] = 9.0
    v[1:3] = [7.0, 8.0]
    v.resize(5)  # the same length
    v.reserve(len(v))  # no growth of the storage
    assert a.tolist() == [9.0, 7.0, 8.0, 3.0, 4.0]
    a[4] = 1.0
    assert v[4] == 1.0


def test_a_view_of_a_gone_element_exports_its_copy():
    r = vertices()
    x = r.vertices[1]
    del r.vertices[1]
    uv = np.asarray(x.tex_coords)
    del x, r
    gc.collect()
    assert uv["x"].tolist() == [10.0, 0.0]
    uv["y"][0] = 4.0
    assert uv["y"][0] == 4.0


def test_an_export_keeps_the_root_not_only_the_view():
    # The array holds the object that owns what it shows, however deep the
    # exported vector lies; what would replace that vector is refused.
    model = m2.M2Wotlk()
    model.root.bones.resize(2)
    model.root.bones[1].translation.values = [[C3Vector(1, 2, 3)] * 2]
    keys = np.asarray(model.root.bones[1].translation.values[0])
    with pytest.raises(BufferError):
        model.root.bones[1].translation = type(model.root.bones[1].translation)()
    with pytest.raises(BufferError):
        model.root.read(m2.root.M2RootWotlk().write())
    del model
    gc.collect()
    assert keys["z"].tolist() == [3.0, 3.0]
    keys["z"][1] = 4.0
    assert keys["z"].tolist() == [3.0, 4.0]


def test_no_pin_is_left_behind():
    # Exports dropped in any order leave no pin that refuses a later vector at
    # the same address.
    for _ in range(50):
        r = vertices()
        uv = np.asarray(r.vertices[1].tex_coords)
        whole = r.vertices.__array__() if hasattr(r.vertices, "__array__") else None
        del r
        gc.collect()
        del uv, whole
        gc.collect()
        v = vostrel.VectorFloat([1.0])
        v.extend([2.0] * 10)
        s = m2.root.M2RootWotlk()
        s.vertices.resize(3)
        s.vertices.append(type(s.vertices[0])())
