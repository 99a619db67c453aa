"""Slices of the bound list classes against a Python list given the same slice: reads, assignments of the same
length and deletions visit the slice's positions in its own order, a negative step backwards."""

import copy

import numpy as np
import pytest

import vostrel
from vostrel.formats import m2
from vostrel.formats.common import C3Vector

N = 10
SLICES = [
    slice(None, None, -1), slice(None, None, -2), slice(4, 1, -1), slice(-1, None, -1), slice(5, None, -3),
    slice(10, -10, -1), slice(None, None, -20), slice(3, 3, -1), slice(2, 8, -1), slice(8, 2, -2),
    slice(None, None, 2), slice(1, 8, 3), slice(2, 5), slice(-3, None), slice(None, 0), slice(-20, 20, 4),
]

BONE = type(m2.root.M2RootWotlk().bones.new())


def bone(i):
    b = BONE()
    b.key_bone_id = i
    return b


def keys(i):
    return [C3Vector(i, j, 0) for j in range(i % 3 + 1)]


def track_owner(rows):
    def owner():
        r = m2.root.M2RootWotlk()
        r.bones.new().translation.values = rows()
        return r
    return owner


def bones_owner():
    r = m2.root.M2RootWotlk()
    r.bones.extend([bone(i) for i in range(N)])
    return r


# (name, owner, the list in it, an element from a number, what compares of an element)
KINDS = [
    ("VectorInt", lambda: vostrel.VectorInt(range(N)), lambda v: v, lambda i: i, lambda e: e),
    ("VectorFloat", lambda: vostrel.VectorFloat(range(N)), lambda v: v, float, lambda e: e),
    ("VectorC3Vector", lambda: vostrel.VectorC3Vector([C3Vector(i, 0, 0) for i in range(N)]), lambda v: v,
     lambda i: C3Vector(i, 0, 0), lambda e: e.x),
    ("record list", bones_owner, lambda r: r.bones, bone, lambda e: e.key_bone_id),
    ("per-sequence list", track_owner(lambda: [keys(i) for i in range(N)]),
     lambda r: r.bones[0].translation.values, keys, lambda e: [k.x + k.y for k in e]),
    ("per-sequence array", track_owner(lambda: [[C3Vector(i, 0, 0) for i in range(N)]]),
     lambda r: r.bones[0].translation.values[0], lambda i: C3Vector(i, 0, 0), lambda e: e.x),
]


def values(live, key):
    return [key(e) for e in live]


@pytest.fixture(params=KINDS, ids=[k[0] for k in KINDS])
def kind(request):
    return request.param


@pytest.mark.parametrize("s", SLICES, ids=str)
def test_a_slice_reads_assigns_and_deletes_in_its_own_order(kind, s):
    _, owner, reach, make, key = kind
    expected = list(range(N))
    o = owner()
    live = reach(o)
    assert values(live[s], key) == values([make(i) for i in expected[s]], key)

    items = [make(100 + i) for i in range(len(expected[s]))]
    live[s] = items
    expected[s] = [100 + i for i in range(len(items))]
    assert values(live, key) == values([make(i) for i in expected], key)

    del live[s]
    del expected[s]
    assert values(live, key) == values([make(i) for i in expected], key)


@pytest.mark.parametrize("s", [s for s in SLICES if len(range(N)[s]) > 1], ids=str)
def test_a_slice_assigned_from_itself_backwards(kind, s):
    _, owner, reach, make, key = kind
    o = owner()
    live = reach(o)
    expected = list(range(N))
    live[s] = live[s][::-1]
    expected[s] = expected[s][::-1]
    assert values(live, key) == values([make(i) for i in expected], key)
    live[:] = live[::-1]
    assert values(live, key) == values([make(i) for i in reversed(expected)], key)


def test_a_numeric_slice_takes_arrays_and_gives_them_backwards():
    v = vostrel.VectorFloat(range(6))
    v[::-2] = np.array([10, 11, 12], dtype=np.float32)
    assert list(v) == [0, 12, 2, 11, 4, 10]
    assert np.asarray(v[4:1:-1]).tolist() == [4, 11, 2]
    with pytest.raises(ValueError, match="different sizes"):
        v[::-1] = [1, 2]
    assert list(v) == [0, 12, 2, 11, 4, 10]


def test_bones_reversed_in_place_keep_their_views_as_assignment_does():
    r = bones_owner()
    held = list(r.bones)
    r.bones[:] = r.bones[::-1]
    assert [b.key_bone_id for b in r.bones] == list(range(N))[::-1]
    # Every bone was replaced: the views keep what they showed, and edit no bone of the model.
    assert [b.key_bone_id for b in held] == list(range(N))
    held[0].key_bone_id = 50
    assert [b.key_bone_id for b in r.bones] == list(range(N))[::-1]

    # A backward slice replaces only its own positions: a view outside it still reaches its bone.
    r = bones_owner()
    outside, inside = r.bones[9], r.bones[3]
    r.bones[4:1:-1] = [bone(20), bone(21), bone(22)]
    assert [b.key_bone_id for b in r.bones] == [0, 1, 22, 21, 20, 5, 6, 7, 8, 9]
    outside.key_bone_id, inside.key_bone_id = 90, 30
    assert r.bones[9].key_bone_id == 90 and r.bones[3].key_bone_id == 21 and inside.key_bone_id == 30

    # A read is a copy in the slice's order.
    back = r.bones[::-3]
    assert [b.key_bone_id for b in back] == [90, 6, 21, 0]
    back[0].key_bone_id = 1
    assert r.bones[9].key_bone_id == 90
    assert [b.key_bone_id for b in copy.deepcopy(back)] == [1, 6, 21, 0]
